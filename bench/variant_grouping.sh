#!/usr/bin/env bash
# Times the grouping of the rows at one key into variants
# (bench/group_variants.cpp) as this tree builds it and as an earlier
# revision did (default 8297a17, the last with the grouping that matched each
# row against every variant), in one session on one core, and prints both,
# their ratio and whether the groupings' checksums agree (exit status 1 when
# they do not).
#   bench/variant_grouping.sh [--against REV] [group_variants arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
against=8297a17
if [ "${1:-}" = --against ]; then
  against=$2
  shift 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# build SRC OUTPUT: the benchmark on the grouping of the source tree SRC.
build() {
  local sources=(bench/group_variants.cpp)
  if [ -f "$1/merge/variant_groups.cpp" ]; then sources+=("$1/merge/variant_groups.cpp"); fi
  g++ -std=c++17 -O3 -DNDEBUG -I"$1" -Itests/support "${sources[@]}" -o "$2"
}
mkdir -p "$work/then"
git archive "$against" src | tar -x -C "$work/then"
build src "$work/now_bin"
build "$work/then/src" "$work/then_bin"
pin=()
if command -v taskset > /dev/null; then pin=(taskset -c 0); fi
"${pin[@]}" "$work/then_bin" "$@" > "$work/then.txt"
"${pin[@]}" "$work/now_bin" "$@" > "$work/now.txt"
echo "workload          $against s    this tree s   ratio   checksums"
status=0
while read -r name then_s _ _ then_sum && read -r _ now_s _ _ now_sum <&3; do
  agree=agree
  if [ "$then_sum" != "$now_sum" ]; then agree=DIFFER; status=1; fi
  awk -v n="$name" -v a="$then_s" -v b="$now_s" -v c="$agree" \
    'BEGIN { printf "%-16s %10.4f %13.4f %8.1f   %s\n", n, a, b, (b > 0 ? a / b : 0), c }'
done < "$work/then.txt" 3< "$work/now.txt"
exit $status
