#!/usr/bin/env bash
# Benchmarks vantro on synthetic cohorts against the floor of merely
# decompressing them (zcat, igzip) and against GWAMA and PLINK 1.9 doing the
# same fixed-effects meta-analysis.
#
#   bench/run_benchmark.sh [--full] [--repeat N] [--data DIR] [--cohorts K] [--snps M]
#
# Base workload: K = 10 gzip cohorts x M = 1,000,000 SNPs, standard layout,
# fixed seed (smaller K and M make a quick smoke run). --full adds 2K x M and
# K x 2M cohorts, methods 2 and 3, SNPTEST input (K x M), --top-snp 100 and
# the per-stage split of the base run. Each run of vantro, zcat and igzip is
# repeated N times (default 3) and its median wall time reported.
# DIR (default $VANTRO_BENCH_DATA, else /tmp/vantro_bench) holds the cohorts,
# the other tools' inputs and every run's output and log; data whose
# generator arguments are unchanged is reused. Its path must not contain "-":
# vantro's --cohort list ends at the first argument holding one.
# Installs missing Debian packages when run as root. Exits non-zero if any
# timed run failed.
set -euo pipefail

usage() { sed -n '2,19s/^# \{0,1\}//p' "$0"; }

full=0
repeat=3
data=${VANTRO_BENCH_DATA:-/tmp/vantro_bench}
K=10
M=1000000
while [ $# -gt 0 ]; do
  case $1 in
    --full) full=1 ;;
    --repeat) [ $# -ge 2 ] || { usage >&2; exit 2; }; repeat=$2; shift ;;
    --data) [ $# -ge 2 ] || { usage >&2; exit 2; }; data=$2; shift ;;
    --cohorts) [ $# -ge 2 ] || { usage >&2; exit 2; }; K=$2; shift ;;
    --snps) [ $# -ge 2 ] || { usage >&2; exit 2; }; M=$2; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run_benchmark.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
for n in "$K" "$M"; do
  case $n in
    '' | *[!0-9]* | 0) echo "run_benchmark.sh: --cohorts and --snps take whole numbers above 0" >&2; exit 2 ;;
  esac
done
case $data in
  *-*) echo "run_benchmark.sh: data directory '$data' contains '-'; choose one without" >&2; exit 2 ;;
  /*) ;;
  *) echo "run_benchmark.sh: data directory '$data' must be an absolute path" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
base=std_${K}x$M
runs=$data/runs_${K}x$M
seed=20240611

# --- tools -------------------------------------------------------------------
# shellcheck source=../scripts/deps.sh
source "$root/scripts/deps.sh"
ensure_packages cmake make g++ zlib1g-dev libboost-dev libisal-dev libgtest-dev gzip isal gwama plink1.9 time util-linux

echo "== building vantro (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRO_BENCH=ON -DVANTRO_TESTS=OFF >/dev/null
targets=(vantro generate_cohorts)
[ $full = 1 ] && targets+=(stage_times)
cmake --build "$build" -j 2 --target "${targets[@]}" >/dev/null
vantro=$build/vantro
generator=$build/bench/generate_cohorts

# --- data --------------------------------------------------------------------
mkdir -p "$data" "$runs"

# generate NAME ARGS...: cohorts into $data/NAME, kept while the generator's
# arguments and source are unchanged.
generate() {
  local name=$1
  shift
  local dir=$data/$name
  local stamp
  stamp="generate_cohorts $* source $(sha256sum "$root/bench/generate_cohorts.cpp" | cut -d' ' -f1)"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
    echo "reusing $dir"
    return
  fi
  echo "== generating $dir: $*"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$generator" "$@" --out "$dir"
  echo "$stamp" >"$dir/stamp"
}

cohorts_of() { printf '%s\n' "$data/$1"/c*.txt.gz; }

# The other tools get what vantro keeps: rows with info >= 0.5 or info == -1
# and se > 0, so that all of them combine the same rows. beta is the effect
# of allele_B, so allele_B is the effect allele (GWAMA's EA, PLINK's A1).
to_gwama() {
  zcat "$1" | awk 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; print "MARKERNAME\tEA\tNEA\tBETA\tSE"; next }
    ($c["info"] >= 0.5 || $c["info"] == -1) && $c["se"] > 0 {
      print $c["rsid"] "\t" $c["allele_B"] "\t" $c["allele_A"] "\t" $c["beta"] "\t" $c["se"] }' >"$2"
}
# One coordinate, as vantro sees it: everything on chromosome 1.
to_plink() {
  zcat "$1" | awk 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; print "CHR\tBP\tSNP\tA1\tA2\tBETA\tSE\tP"; next }
    ($c["info"] >= 0.5 || $c["info"] == -1) && $c["se"] > 0 {
      print "1\t" $c["pos"] "\t" $c["rsid"] "\t" $c["allele_B"] "\t" $c["allele_A"] "\t" $c["beta"] "\t" $c["se"] "\t" $c["P_value"] }' |
    gzip -1 >"$2"
}

# convert NAME: GWAMA input (plain text: GWAMA reads no gzip) and PLINK input
# (gzip) for the cohorts of $data/NAME, redone when the cohorts or the
# converters change. Two files at a time, one per core.
convert() {
  local dir=$data/$1
  local stamp
  stamp="$(cat "$dir/stamp") $(declare -f to_gwama to_plink | sha256sum | cut -d' ' -f1)"
  if [ -f "$dir/converted" ] && [ "$(cat "$dir/converted")" = "$stamp" ]; then
    echo "reusing GWAMA and PLINK inputs in $dir"
    return
  fi
  echo "== converting $dir for GWAMA and PLINK"
  rm -rf "$dir/gwama" "$dir/plink" "$dir/converted"
  mkdir -p "$dir/gwama" "$dir/plink"
  local f base
  local files
  mapfile -t files < <(cohorts_of "$1")
  for f in "${files[@]}"; do
    base=$(basename "$f" .txt.gz)
    to_gwama "$f" "$dir/gwama/$base.txt" &
    to_plink "$f" "$dir/plink/$base.txt.gz"
    wait $!
  done
  ls "$dir"/gwama/c*.txt >"$dir/gwama/gwama.in"
  echo "$stamp" >"$dir/converted"
}

# One directory per workload, so that a smoke run leaves the full data alone.
more_cohorts=std_$((2 * K))x$M
more_snps=std_${K}x$((2 * M))
snptest=snptest_${K}x$M
generate "$base" --cohorts "$K" --snps "$M" --layout standard --seed $seed
convert "$base"
if [ $full = 1 ]; then
  generate "$more_cohorts" --cohorts $((2 * K)) --snps "$M" --layout standard --seed $((seed + 1))
  generate "$more_snps" --cohorts "$K" --snps $((2 * M)) --layout standard --seed $((seed + 2))
  generate "$snptest" --cohorts "$K" --snps "$M" --layout snptest --seed $seed
fi

# --- timing ------------------------------------------------------------------
labels=() walls=() rss_mb=() rows=() notes=()
failed=0

# measure LABEL STDOUT RESULTS CMD...: runs CMD under /usr/bin/time -v with its
# standard output to STDOUT and standard error to $runs/LABEL.err; RESULTS is
# the results file whose data lines are counted ("-" for none). Runs of the
# fast tools are repeated ($repeat times) and the median wall time is kept,
# with the largest peak memory: on a virtual machine the cost of the first
# touch of fresh memory varies from run to run.
measure() {
  local label=$1 out=$2 results=$3
  shift 3
  local t=$runs/$label.time note="" reps=$repeat
  case $label in gwama | plink) reps=1 ;; esac
  echo "-- $label"
  local all_walls=() all_rss=() i
  for ((i = 0; i < reps; i++)); do
    # A run that fails must not be credited with an earlier run's results.
    [ "$results" = - ] || rm -f "$results"
    if ! /usr/bin/time -v -o "$t" "$@" >"$out" 2>"$runs/$label.err"; then
      note=FAILED
      failed=1
      echo "   FAILED, see $runs/$label.err" >&2
    fi
    all_walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$t")")
    all_rss+=("$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$t")")
  done
  local wall rss n="-"
  wall=$(printf '%s\n' "${all_walls[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  rss=$(printf '%s\n' "${all_rss[@]}" | sort -g | tail -n 1)
  [ "$reps" -gt 1 ] && echo "   wall times: ${all_walls[*]}"
  if [ "$results" != - ] && [ -f "$results" ]; then n=$(($(wc -l <"$results") - 1)); fi
  labels+=("$label") walls+=("${wall:-0}") rss_mb+=("${rss:-0}") rows+=("$n") notes+=("$note")
}

mapfile -t base_files < <(cohorts_of "$base")
base_dir=$data/$base
echo "== timing (logs in $runs)"
read -r load _ </proc/loadavg
awk -v l="$load" 'BEGIN { if (l > 0.5) printf "warning: load average %s: other work on the machine will skew the timings\n", l }'
# Warm the page cache so that every run reads its input from memory.
cat "${base_files[@]}" "$base_dir"/gwama/*.txt "$base_dir"/plink/*.gz >/dev/null

measure zcat /dev/null - taskset -c 0 zcat "${base_files[@]}"
measure igzip /dev/null - taskset -c 0 igzip -dc "${base_files[@]}"
measure vantro "$runs/vantro.log" "$runs/vantro.txt" \
  "$vantro" --cohort "${base_files[@]}" --method 1 --output "$runs/vantro.txt"
measure vantro_t1 "$runs/vantro_t1.log" "$runs/vantro_t1.txt" \
  taskset -c 0 "$vantro" --cohort "${base_files[@]}" --method 1 --output "$runs/vantro_t1.txt" --threads 1
measure gwama "$runs/gwama.log" "$runs/gwama.out" \
  GWAMA --filelist "$base_dir/gwama/gwama.in" --quantitative --output "$runs/gwama"
measure plink "$runs/plink.log" "$runs/plink.meta" \
  plink1.9 --meta-analysis "$base_dir"/plink/c*.txt.gz + qt --out "$runs/plink"

if [ $full = 1 ]; then
  read -r -a sizes <"$base_dir/sample_sizes.txt"
  measure vantro_method2 "$runs/vantro_method2.log" "$runs/vantro_method2.txt" \
    "$vantro" --cohort "${base_files[@]}" --method 2 --output "$runs/vantro_method2.txt"
  measure vantro_method3 "$runs/vantro_method3.log" "$runs/vantro_method3.txt" \
    "$vantro" --cohort "${base_files[@]}" --method 3 --sample-size "${sizes[@]}" --output "$runs/vantro_method3.txt"
  measure vantro_top100 "$runs/vantro_top100.log" "$runs/vantro_top100.txt" \
    "$vantro" --cohort "${base_files[@]}" --method 1 --top-snp 100 --output "$runs/vantro_top100.txt"
  mapfile -t files_2k < <(cohorts_of "$more_cohorts")
  cat "${files_2k[@]}" >/dev/null
  measure vantro_2k "$runs/vantro_2k.log" "$runs/vantro_2k.txt" \
    "$vantro" --cohort "${files_2k[@]}" --method 1 --output "$runs/vantro_2k.txt"
  mapfile -t files_2m < <(cohorts_of "$more_snps")
  cat "${files_2m[@]}" >/dev/null
  measure vantro_2m "$runs/vantro_2m.log" "$runs/vantro_2m.txt" \
    "$vantro" --cohort "${files_2m[@]}" --method 1 --output "$runs/vantro_2m.txt"
  mapfile -t files_snptest < <(cohorts_of "$snptest")
  cat "${files_snptest[@]}" >/dev/null
  measure vantro_snptest "$runs/vantro_snptest.log" "$runs/vantro_snptest.txt" \
    "$vantro" --cohort "${files_snptest[@]}" --snptest --method 1 --output "$runs/vantro_snptest.txt"
  echo "-- stage split (stage_times, base workload, method 1)"
  if ! "$build/bench/stage_times" --cohort "${base_files[@]}" --method 1 --output "$runs/stage_times.txt" \
    >"$runs/stage_times.log" 2>"$runs/stage_times.err"; then
    failed=1
    echo "   FAILED, see $runs/stage_times.err" >&2
  fi
fi

# --- report ------------------------------------------------------------------
index_of() {
  local i
  for i in "${!labels[@]}"; do [ "${labels[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

describe() {
  case $1 in
    zcat) echo "zcat of the cohorts, 1 core" ;;
    igzip) echo "igzip -dc of the cohorts, 1 core" ;;
    vantro) echo "vantro method 1, default threads" ;;
    vantro_t1) echo "vantro method 1, --threads 1, 1 core" ;;
    gwama) echo "GWAMA fixed effects (plain input)" ;;
    plink) echo "PLINK 1.9 --meta-analysis qt" ;;
    vantro_method2) echo "vantro method 2 (random effects)" ;;
    vantro_method3) echo "vantro method 3 (--sample-size)" ;;
    vantro_top100) echo "vantro method 1, --top-snp 100" ;;
    vantro_2k) echo "vantro method 1, $((2 * K)) x $M" ;;
    vantro_2m) echo "vantro method 1, $K x $((2 * M))" ;;
    vantro_snptest) echo "vantro method 1, --snptest $K x $M" ;;
  esac
}

iz=$(index_of zcat)
ib=$(index_of vantro)
zcat_wall=${walls[$iz]}
base_wall=${walls[$ib]}
base_rss=${rss_mb[$ib]}
table=$runs/table.txt
{
  echo "vantro benchmark, $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'): base = $K gzip cohorts x $M SNPs"
  printf '%-15s %-37s %8s %8s %7s %7s %7s %9s\n' run what "wall s" "peak MB" "/zcat" "/base t" "/base M" "rows out"
  for i in "${!labels[@]}"; do
    l=${labels[$i]}
    bt="" bm=""
    case $l in vantro?*)
      bt=$(ratio "${walls[$i]}" "$base_wall") bm=$(ratio "${rss_mb[$i]}" "$base_rss") ;;
    esac
    printf '%-15s %-37s %8.2f %8s %7s %7s %7s %9s %s\n' "$l" "$(describe "$l")" "${walls[$i]}" "${rss_mb[$i]}" \
      "$(ratio "${walls[$i]}" "$zcat_wall")" "$bt" "$bm" "${rows[$i]}" "${notes[$i]}"
  done
  echo
  for other in zcat igzip gwama plink; do
    printf 'vantro wall / %-6s %s\n' "$other" "$(ratio "$base_wall" "${walls[$(index_of $other)]}")"
  done
  if [ $full = 1 ] && [ -s "$runs/stage_times.err" ]; then
    echo
    echo "stage split of the base run (stage_times, method 1):"
    grep '^stage ' "$runs/stage_times.err" || true
  fi
} | tee "$table"
echo "(table saved to $table)"
exit $failed
