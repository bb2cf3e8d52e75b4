#!/usr/bin/env bash
# Times a whole run on cohorts whose rows all lie at one position, each row a
# variant of its own (indels of every length): what a `--columns pos=` pointing
# at a constant column gives. Prints the CPU seconds (user + system) of the
# run, median of the repeats, for the vantro given (default build/vantro).
#   bench/one_position.sh [--vantro PATH] [--rows N] [--cohorts K] [--repeat R]
set -euo pipefail
cd "$(dirname "$0")/.."
vantro=build/vantro rows=20000 cohorts=2 repeat=3
while [ $# -gt 0 ]; do
  case $1 in
    --vantro) vantro=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --cohorts) cohorts=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    *) echo "one_position.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=()
for k in $(seq 1 "$cohorts"); do
  # Row i: an insertion of i bases of A after G, its effect and standard error
  # alike in every cohort but for a shift.
  awk -v n="$rows" -v k="$k" 'BEGIN {
    print "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value";
    for (i = 1; i <= n; i++) {
      ins = "G"; for (j = 0; j < i % 997 + 1; j++) ins = ins "A";
      printf "1\t1000\t%s%d\tG\t%.4f\t0.1\t0.5\n", ins, i, 0.001 * k + 0.0001 * (i % 13);
    }
  }' > "$work/c$k.tsv"
  files+=("$work/c$k.tsv")
done
times=()
for _ in $(seq 1 "$repeat"); do
  /usr/bin/time -f "%U %S" -o "$work/time" "$vantro" --cohort "${files[@]}" --format ssf --method 1 \
    --output "$work/out.txt" > /dev/null
  times+=("$(awk '{ printf "%.3f", $1 + $2 }' "$work/time")")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "$cohorts cohorts x $rows variants at one position: $(($(wc -l < "$work/out.txt") - 1)) results, CPU $median s (runs: ${times[*]})"
