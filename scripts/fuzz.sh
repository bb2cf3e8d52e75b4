#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (ASan + UBSan) in
# build-fuzz/ and runs each for a bounded time on a copy of its seed corpus
# (fuzz/corpus/<harness>/, left untouched). Exits non-zero on any crash; the
# input that crashed is kept in build-fuzz/artifacts/<harness>/.
#   scripts/fuzz.sh [SECONDS_EACH]      default 15 seconds per harness
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
case $seconds in
  '' | *[!0-9]* | 0) echo "fuzz.sh: SECONDS_EACH must be a whole number above 0" >&2; exit 2 ;;
esac
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev
dir=build-fuzz
CXX=clang++ cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTRO_FUZZ=ON -DVANTRO_TESTS=OFF >/dev/null
cmake --build "$dir" -j 2
status=0
for name in fuzz_numbers fuzz_format_general fuzz_line_source fuzz_cohort_readers fuzz_variant_groups \
  fuzz_cohort_list; do
  harness=$dir/fuzz/$name
  if [ ! -x "$harness" ]; then
    echo "== $name: not built (the line source harness needs ISA-L)"
    continue
  fi
  corpus=$dir/corpus/$name
  artifacts=$dir/artifacts/$name
  rm -rf "$corpus"
  mkdir -p "$corpus" "$artifacts"
  cp -R "fuzz/corpus/$name/." "$corpus/"
  log=$dir/$name.log
  echo "== $name: ${seconds}s on $(find "$corpus" -type f | wc -l) seed inputs"
  if "$harness" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    grep -E '^(Done|#[0-9]+[[:space:]]+DONE)' "$log" | tail -n 1 || true
  else
    echo "FAILED: $name crashed; the input is in $artifacts/, the log in $log:"
    tail -n 30 "$log"
    status=1
  fi
done
exit $status
