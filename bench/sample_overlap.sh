#!/usr/bin/env bash
# The sample-overlap estimate on the base workload with two cohorts given
# twice under new names: the estimated correlation of the two pairs given
# twice (expected 1) and of the others (expected near 0), the result's lambda
# with and without the correction, and the wall time of the run with
# --sample-overlap over the run without, in runs taken in turn.
#
#   bench/sample_overlap.sh [--cohorts K] [--snps M] [--repeat N] [--data DIR] [--vantro PATH]
#
# K cohorts (default 10) of M rows (default 1,000,000) from generate_cohorts
# with the benchmark's seed, cohorts 1 and 2 copied as dup01 and dup02; method
# 1, both runs pinned to the cores of VANTRO_BENCH_CORES (default 0,1); N
# pairs of runs (default 5), the median of their ratios reported. DIR (default
# $VANTRO_BENCH_DATA/overlap, else /tmp/vantro_bench/overlap) must not contain
# "-". PATH: the vantro binary (default: build-bench/vantro of this tree).
set -euo pipefail

usage() { sed -n '2,16s/^# \{0,1\}//p' "$0"; }

K=10
M=1000000
repeat=5
data=${VANTRO_BENCH_DATA:-/tmp/vantro_bench}/overlap
vantro=""
while [ $# -gt 0 ]; do
  case $1 in
    --cohorts) K=$2; shift ;;
    --snps) M=$2; shift ;;
    --repeat) repeat=$2; shift ;;
    --data) data=$2; shift ;;
    --vantro) vantro=$2; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "sample_overlap.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
case $data in *-*) echo "sample_overlap.sh: the data folder must not contain '-': $data" >&2; exit 2 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRO_BENCH=ON -DVANTRO_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target generate_cohorts vantro >/dev/null
[ -n "$vantro" ] || vantro=$build/vantro
cores=${VANTRO_BENCH_CORES:-0,1}

mkdir -p "$data"
cd "$data"
stamp="K=$K M=$M $(sha256sum "$root/bench/generate_cohorts.cpp" | cut -d' ' -f1)"
if [ "$(cat stamp 2>/dev/null)" != "$stamp" ]; then
  echo "Generating $K cohorts x $M SNPs ..."
  rm -rf cohorts stamp
  "$build/bench/generate_cohorts" --cohorts "$K" --snps "$M" --seed 20240611 --out cohorts > /dev/null
  cp cohorts/c01.txt.gz cohorts/dup01.txt.gz
  cp cohorts/c02.txt.gz cohorts/dup02.txt.gz
  echo "$stamp" > stamp
fi
files=(cohorts/c*.txt.gz cohorts/dup01.txt.gz cohorts/dup02.txt.gz)
n=${#files[@]}

# run NAME ARGS...: one run's wall seconds; its log in NAME.log.
run() {
  local name=$1 start end
  shift
  start=$(date +%s.%N)
  taskset -c "$cores" "$vantro" --cohort "${files[@]}" --method 1 "$@" --output "$name.txt" --log "$name.log" \
    > "$name.out" 2>&1 || { echo "sample_overlap.sh: the $name run failed; see $data/$name.out" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
run plain > /dev/null  # warm the page cache
ratios=()
for _ in $(seq 1 "$repeat"); do
  with=$(run overlap --sample-overlap)
  without=$(run plain)
  ratios+=("$(echo "scale=4; $with / $without" | bc)")
done
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

echo "$n cohorts ($K generated x $M SNPs, cohorts 1 and 2 again as $((K + 1)) and $((K + 2))), method 1, cores $cores"
awk -F'\t' -v a=$((K + 1)) -v b=$((K + 2)) '$1 == "overlap" && $2 != "cohort_1" {
    if (($2 == 1 && $3 == a) || ($2 == 2 && $3 == b)) { printf "rho of cohorts %s and %s (given twice): %s over %s variants\n", $2, $3, $4, $6; next }
    k++; s += $4; if (k == 1 || $4 < lo) lo = $4; if (k == 1 || $4 > hi) hi = $4
  } END { printf "rho of the other %d pairs: mean %.4g, from %.4g to %.4g\n", k, s / k, lo, hi }' overlap.log
echo "lambda of the result: $(awk -F'\t' '$1 == "lambda_meta" {print $2}' overlap.log) with --sample-overlap," \
  "$(awk -F'\t' '$1 == "lambda_meta" {print $2}' plain.log) without"
echo "wall with / without --sample-overlap: median $(median "${ratios[@]}") of $repeat pairs (${ratios[*]})"
