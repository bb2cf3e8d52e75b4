#!/usr/bin/env bash
# Benchmarks vantro on synthetic cohorts against the floor of merely
# decompressing them (zcat, igzip) and against GWAMA and PLINK 1.9 doing the
# same fixed-effects meta-analysis, and judges the runs by vantro's targets.
#
#   bench/run_benchmark.sh [--full] [--repeat N] [--data DIR] [--cohorts K] [--snps M]
#                          [--vantro PATH] [--no-peers]
#
# Base workload: K = 10 gzip cohorts x M = 1,000,000 SNPs, standard layout,
# fixed seed (smaller K and M make a quick smoke run). --full adds K x 2M and
# 2K x M cohorts, methods 2 and 3, SNPTEST input (K x M), the base cohorts in
# GWAS-SSF (--format ssf; its results also in GWAS-SSF, plain and .gz), --top-snp 100,
# --genomic-control, many
# cohorts (10K x M/10, the base's rows), small cohorts (100K x 200 rows) and
# the per-stage split of the base run. Each run but GWAMA's and PLINK's is
# repeated N times (default 3) and its median wall time reported.
# --vantro PATH times that binary instead of building this tree (the stage
# split is then left out); --no-peers leaves out GWAMA and PLINK.
# DIR (default $VANTRO_BENCH_DATA, else /tmp/vantro_bench) holds the cohorts,
# the other tools' inputs and every run's output and log; data whose
# generator arguments are unchanged is reused. Its path must not contain "-":
# vantro's --cohort list ends at the first argument holding one.
# Installs missing Debian packages when run as root. Exits non-zero if any
# timed run failed (a missed target is only reported).
set -euo pipefail

usage() { sed -n '2,23s/^# \{0,1\}//p' "$0"; }

full=0
peers=1
repeat=3
data=${VANTRO_BENCH_DATA:-/tmp/vantro_bench}
K=10
M=1000000
vantro=""
while [ $# -gt 0 ]; do
  case $1 in
    --full) full=1 ;;
    --no-peers) peers=0 ;;
    --repeat) [ $# -ge 2 ] || { usage >&2; exit 2; }; repeat=$2; shift ;;
    --data) [ $# -ge 2 ] || { usage >&2; exit 2; }; data=$2; shift ;;
    --cohorts) [ $# -ge 2 ] || { usage >&2; exit 2; }; K=$2; shift ;;
    --snps) [ $# -ge 2 ] || { usage >&2; exit 2; }; M=$2; shift ;;
    --vantro) [ $# -ge 2 ] || { usage >&2; exit 2; }; vantro=$2; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run_benchmark.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
for n in "$K" "$M" "$repeat"; do
  case $n in
    '' | *[!0-9]* | 0) echo "run_benchmark.sh: --cohorts, --snps and --repeat take whole numbers above 0" >&2; exit 2 ;;
  esac
done
# The many-cohort workload has 10K cohorts of M/10 SNPs, the small one 100K
# cohorts; the generator writes at most 9,999.
if [ $full = 1 ] && { [ "$M" -lt 10 ] || [ "$K" -gt 99 ]; }; then
  echo "run_benchmark.sh: --full needs --snps of at least 10 and --cohorts of at most 99" >&2
  exit 2
fi
case $data in
  *-*) echo "run_benchmark.sh: data directory '$data' contains '-'; choose one without" >&2; exit 2 ;;
  /*) ;;
  *) echo "run_benchmark.sh: data directory '$data' must be an absolute path" >&2; exit 2 ;;
esac
if [ -n "$vantro" ]; then
  if [ ! -f "$vantro" ] || [ ! -x "$vantro" ]; then
    echo "run_benchmark.sh: '$vantro' is not an executable file" >&2
    exit 2
  fi
  vantro=$(realpath "$vantro")
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
base=std_${K}x$M
runs=$data/runs_${K}x$M
# Runs of another binary keep their own logs and table beside this tree's.
[ -n "$vantro" ] && runs=${runs}_$(printf '%s' "${vantro#/}" | tr -c 'A-Za-z0-9_.' '_')
seed=20240611

# --- tools -------------------------------------------------------------------
# shellcheck source=../scripts/deps.sh
source "$root/scripts/deps.sh"
packages=(cmake make g++ zlib1g-dev libboost-dev libisal-dev libgtest-dev gzip isal tabix time util-linux)
[ $peers = 1 ] && packages+=(gwama plink1.9)
ensure_packages "${packages[@]}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRO_BENCH=ON -DVANTRO_TESTS=OFF >/dev/null
targets=(generate_cohorts)
stage_split=0
if [ -z "$vantro" ]; then
  echo "== building vantro (Release) in $build"
  targets+=(vantro)
  # The stage split instruments this tree's code, so it says nothing of another binary.
  [ $full = 1 ] && { targets+=(stage_times); stage_split=1; }
  vantro=$build/vantro
else
  echo "== building the cohort generator in $build; timing $vantro"
fi
cmake --build "$build" -j 2 --target "${targets[@]}" >/dev/null
generator=$build/bench/generate_cohorts

# Runs with default threads get two cores, the single-thread run one;
# VANTRO_BENCH_CORES=A,B picks other cores, to keep clear of other work.
cores=${VANTRO_BENCH_CORES:-0,1}
one=${cores%%,*}
if [ "$(nproc)" -lt 2 ]; then
  cores=0 one=0
  echo "warning: $(nproc) core: the default-thread runs get one core, not the two the targets assume"
fi

# --- data --------------------------------------------------------------------
mkdir -p "$data" "$runs"

# Sources of the generator that write the same bytes as an earlier source for
# every argument that one accepted; their data keeps the earlier stamp.
declare -A same_output=(
  [5eb4916100c4ac4c41a321b8f7b5f2fb4fb777e67a0344e1d4da81d0d962a3e1]=cfd713559b3d5cf222b679ec8c031cf58668d9bbaba4c9c458784598e033187e
)

# generate NAME ARGS...: cohorts into $data/NAME, kept while the generator's
# arguments and output are unchanged.
generate() {
  local name=$1
  shift
  local dir=$data/$name
  local src stamp
  src=$(sha256sum "$root/bench/generate_cohorts.cpp" | cut -d" " -f1)
  stamp="generate_cohorts $* source ${same_output[$src]:-$src}"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
    echo "reusing $dir"
    return
  fi
  echo "== generating $dir: $*"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$generator" "$@" --out "$dir" >"$dir/generate.log"
  # One line per cohort: a thousand of them say nothing more than the first few.
  head -n 5 "$dir/generate.log"
  local lines
  lines=$(wc -l <"$dir/generate.log")
  [ "$lines" -le 5 ] || echo "... $((lines - 5)) more in $dir/generate.log"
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

# The same cohort in GWAS-SSF (tab-separated, chromosome and full alleles,
# #NA for the missing frequency), as a consortium receives it today.
to_ssf() {
  zcat "$1" | awk 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i
      print "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\teffect_allele_frequency\tp_value\trsid\tinfo"; next }
    { print "1\t" $c["pos"] "\t" $c["allele_B"] "\t" $c["allele_A"] "\t" $c["beta"] "\t" $c["se"] "\t#NA\t" $c["P_value"] "\t" $c["rsid"] "\t" $c["info"] }' |
    gzip -1 >"$2"
}

# The same in GWAS-SSF with an allele frequency, for the meta-regression: a
# frequency of each variant drawn from its position, shifted by one of three
# populations that the cohort's number gives.
to_ssf_freq() {
  local population=$(($(basename "$1" .txt.gz | tr -cd '0-9') % 3))
  zcat "$1" | awk -v shift="$population" 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i
      print "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\teffect_allele_frequency\tp_value\trsid\tinfo"; next }
    { f = 0.1 + 0.7 * (($c["pos"] * 2654435761) % 1000003) / 1000003 + 0.05 * shift
      print "1\t" $c["pos"] "\t" $c["allele_B"] "\t" $c["allele_A"] "\t" $c["beta"] "\t" $c["se"] "\t" f "\t" $c["P_value"] "\t" $c["rsid"] "\t" $c["info"] }' |
    gzip -1 >"$2"
}

# convert_ssf NAME [CONVERTER FOLDER]: GWAS-SSF copies of the cohorts of
# $data/NAME in $data/NAME/ssf (or FOLDER, made by CONVERTER).
convert_ssf() {
  local dir=$data/$1 converter=${2:-to_ssf} folder=${3:-ssf}
  local stamp
  stamp="$(cat "$dir/stamp") $(declare -f "$converter" | sha256sum | cut -d' ' -f1)"
  if [ -f "$dir/${folder}_converted" ] && [ "$(cat "$dir/${folder}_converted")" = "$stamp" ]; then
    echo "reusing GWAS-SSF copies in $dir/$folder"
    return
  fi
  echo "== converting $dir to GWAS-SSF in $folder"
  rm -rf "${dir:?}/$folder" "$dir/${folder}_converted"
  mkdir -p "$dir/$folder"
  local f files
  mapfile -t files < <(cohorts_of "$1")
  for f in "${files[@]}"; do "$converter" "$f" "$dir/$folder/$(basename "$f" .txt.gz).tsv.gz"; done
  echo "$stamp" >"$dir/${folder}_converted"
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
K_more=$((2 * K)) M_more=$((2 * M))
K_many=$((10 * K)) M_many=$((M / 10))
K_small=$((100 * K)) M_small=200
more_cohorts=std_${K_more}x$M
more_snps=std_${K}x$M_more
snptest=snptest_${K}x$M
many=many_${K_many}x$M_many
small=small_${K_small}x$M_small
generate "$base" --cohorts "$K" --snps "$M" --layout standard --seed $seed
[ $peers = 1 ] && convert "$base"
if [ $full = 1 ]; then
  generate "$more_cohorts" --cohorts "$K_more" --snps "$M" --layout standard --seed $((seed + 1))
  generate "$more_snps" --cohorts "$K" --snps "$M_more" --layout standard --seed $((seed + 2))
  generate "$snptest" --cohorts "$K" --snps "$M" --layout snptest --seed $seed
  generate "$many" --cohorts "$K_many" --snps "$M_many" --layout standard --seed $((seed + 3))
  generate "$small" --cohorts "$K_small" --snps "$M_small" --layout standard --seed $((seed + 4))
  convert_ssf "$base"
  convert_ssf "$base" to_ssf_freq ssf_freq
fi

# --- timing ------------------------------------------------------------------
labels=() walls=() rss_mb=() rows=() notes=() whats=()
failed=0

# measure LABEL WHAT STDOUT RESULTS CMD...: runs CMD under /usr/bin/time -v
# with its standard output to STDOUT and standard error to $runs/LABEL.err;
# RESULTS is the results file whose data lines are counted ("-" for none).
# Runs of the fast tools are repeated ($repeat times) and the median wall
# time is kept, with the largest peak memory: on a virtual machine the cost
# of the first touch of fresh memory varies from run to run.
measure() {
  local label=$1 what=$2 out=$3 results=$4
  shift 4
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
  wall=$(printf '%s\n' "${all_walls[@]}" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }')
  rss=$(printf '%s\n' "${all_rss[@]}" | sort -g | tail -n 1)
  [ "$reps" -gt 1 ] && echo "   wall times: ${all_walls[*]}"
  if [ "$results" != - ] && [ -f "$results" ]; then
    case $results in
      *.gz) n=$(($(zcat "$results" | wc -l) - 1)) ;;
      *) n=$(($(wc -l <"$results") - 1)) ;;
    esac
  fi
  labels+=("$label") whats+=("$what") walls+=("${wall:-0}") rss_mb+=("${rss:-0}") rows+=("$n") notes+=("$note")
}

# time_vantro LABEL WHAT TASKSET_CORES ARGS...: one vantro run writing
# $runs/LABEL.txt; ARGS are vantro's arguments before --output.
time_vantro() {
  local label=$1 what=$2 on=$3
  shift 3
  time_vantro_to "$label" "$what" "$on" "$runs/$label.txt" "$@"
}
# time_vantro_to LABEL WHAT TASKSET_CORES OUTPUT ARGS...: the same, writing OUTPUT,
# and the run log $runs/LABEL.runlog, whose thread_cpu records give each thread's CPU time.
time_vantro_to() {
  local label=$1 what=$2 on=$3 output=$4
  shift 4
  measure "$label" "$what" "$runs/$label.log" "$output" taskset -c "$on" "$vantro" "$@" --output "$output" \
    --log "$runs/$label.runlog"
}

# time_zcat LABEL WORKLOAD_WHAT FILES...: the decompression floor of a
# workload, one core; the cache is warmed first so every run reads memory.
time_zcat() {
  local label=$1 what=$2
  shift 2
  cat "$@" >/dev/null
  measure "$label" "zcat of $what, 1 core" /dev/null - taskset -c "$one" zcat "$@"
}

mapfile -t base_files < <(cohorts_of "$base")
base_dir=$data/$base
echo "== timing (logs in $runs)"
read -r load _ </proc/loadavg
awk -v l="$load" 'BEGIN { if (l > 0.5) printf "warning: load average %s: other work on the machine will skew the timings\n", l }'
[ $peers = 1 ] && cat "$base_dir"/gwama/*.txt "$base_dir"/plink/*.gz >/dev/null

time_zcat zcat "the base cohorts" "${base_files[@]}"
measure igzip "igzip -dc of the base cohorts, 1 core" /dev/null - taskset -c "$one" igzip -dc "${base_files[@]}"
time_vantro vantro "method 1, default threads, 2 cores" "$cores" --cohort "${base_files[@]}" --method 1
time_vantro vantro_t1 "method 1, --threads 1, 1 core" "$one" --cohort "${base_files[@]}" --method 1 --threads 1
if [ $peers = 1 ]; then
  measure gwama "GWAMA fixed effects (plain input)" "$runs/gwama.log" "$runs/gwama.out" \
    GWAMA --filelist "$base_dir/gwama/gwama.in" --quantitative --output "$runs/gwama"
  measure plink "PLINK 1.9 --meta-analysis qt" "$runs/plink.log" "$runs/plink.meta" \
    plink1.9 --meta-analysis "$base_dir"/plink/c*.txt.gz + qt --out "$runs/plink"
fi

if [ $full = 1 ]; then
  read -r -a sizes <"$base_dir/sample_sizes.txt"
  time_vantro vantro_method2 "method 2 (random effects)" "$cores" --cohort "${base_files[@]}" --method 2
  time_vantro vantro_method3 "method 3 (--sample-size)" "$cores" --cohort "${base_files[@]}" --method 3 --sample-size "${sizes[@]}"
  time_vantro vantro_top100 "method 1, --top-snp 100" "$cores" --cohort "${base_files[@]}" --method 1 --top-snp 100
  time_vantro vantro_gc "method 1, --genomic-control" "$cores" --cohort "${base_files[@]}" --method 1 --genomic-control
  time_vantro vantro_overlap "method 1, --sample-overlap" "$cores" --cohort "${base_files[@]}" --method 1 --sample-overlap
  # Both estimates from one pass, each cohort read once for both.
  time_vantro vantro_gc_overlap "method 1, --genomic-control --sample-overlap" "$cores" --cohort "${base_files[@]}" \
    --method 1 --genomic-control --sample-overlap

  files=("$base_dir"/ssf/c*.tsv.gz)
  time_zcat zcat_ssf "the GWAS-SSF cohorts" "${files[@]}"
  time_vantro vantro_ssf "method 1, --format ssf $K x $M" "$cores" --format ssf --cohort "${files[@]}" --method 1
  # GWAS-SSF results, plain and as BGZF with their index (meta.tsv.gz).
  time_vantro_to vantro_ssf_out "--format ssf --layout ssf, meta.tsv" "$cores" "$runs/vantro_ssf_out.tsv" \
    --format ssf --cohort "${files[@]}" --method 1 --layout ssf
  time_vantro_to vantro_ssf_gz "--format ssf --layout ssf, meta.tsv.gz" "$cores" "$runs/vantro_ssf_gz.tsv.gz" \
    --format ssf --cohort "${files[@]}" --method 1 --layout ssf
  # The meta-regression (its pass for the axes, then a regression per
  # variant) against method 1 on the same cohorts with frequencies.
  files=("$base_dir"/ssf_freq/c*.tsv.gz)
  time_vantro_to vantro_ssf_freq "--format ssf --layout ssf, frequencies" "$cores" "$runs/vantro_ssf_freq.tsv" \
    --format ssf --cohort "${files[@]}" --method 1 --layout ssf
  time_vantro_to vantro_mr "--meta-regression, frequencies" "$cores" "$runs/vantro_mr.tsv" \
    --format ssf --cohort "${files[@]}" --method 1 --layout ssf --meta-regression

  mapfile -t files < <(cohorts_of "$snptest")
  time_zcat zcat_snptest "the SNPTEST cohorts" "${files[@]}"
  time_vantro vantro_snptest "method 1, --snptest $K x $M" "$cores" --cohort "${files[@]}" --snptest --method 1

  mapfile -t files < <(cohorts_of "$more_snps")
  cat "${files[@]}" >/dev/null
  time_vantro vantro_2m "method 1, $K x $M_more" "$cores" --cohort "${files[@]}" --method 1

  mapfile -t files < <(cohorts_of "$more_cohorts")
  cat "${files[@]}" >/dev/null
  time_vantro vantro_2k "method 1, $K_more x $M" "$cores" --cohort "${files[@]}" --method 1

  mapfile -t files < <(cohorts_of "$many")
  time_zcat zcat_many "the $K_many cohorts" "${files[@]}"
  time_vantro vantro_many "method 1, $K_many x $M_many" "$cores" --cohort "${files[@]}" --method 1

  mapfile -t files < <(cohorts_of "$small")
  time_zcat zcat_small "the $K_small cohorts" "${files[@]}"
  time_vantro vantro_small "method 1, $K_small x $M_small" "$cores" --cohort "${files[@]}" --method 1

  if [ $stage_split = 1 ]; then
    echo "-- stage split (stage_times, base workload, method 1)"
    if ! "$build/bench/stage_times" --cohort "${base_files[@]}" --method 1 --output "$runs/stage_times.txt" \
      >"$runs/stage_times.log" 2>"$runs/stage_times.err"; then
      failed=1
      echo "   FAILED, see $runs/stage_times.err" >&2
    fi
  fi
fi

# --- judging -----------------------------------------------------------------
index_of() {
  local i
  for i in "${!labels[@]}"; do [ "${labels[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
wall_of() { local i; i=$(index_of "$1"); [ "$i" -ge 0 ] && echo "${walls[$i]}" || echo 0; }
rss_of() { local i; i=$(index_of "$1"); [ "$i" -ge 0 ] && echo "${rss_mb[$i]}" || echo 0; }
failed_run() { local i; i=$(index_of "$1"); [ "$i" -lt 0 ] || [ -n "${notes[$i]}" ]; }
# The main thread's share of a run's CPU time, from its last run's log; "-" where
# the log has none (a binary that does not record it).
main_share_of() {
  local share
  share=$(awk -F'\t' '$1 == "thread_cpu" && $2 == "main" { sub("share=", "", $4); print $4 }' \
    "$runs/$1.runlog" 2>/dev/null | tail -n 1)
  echo "${share:--}"
}
# The size of a run's .gz results over bgzip's of its plain twin's, to two decimals.
bgzip_ratio() {
  local gz=$1 plain=$2
  if [ -f "$gz" ] && [ -f "$plain" ]; then
    ratio "$(stat -c %s "$gz")" "$(bgzip -c "$plain" | wc -c)"
  else
    echo -
  fi
}
# A over B to two decimals; "-" when either is unknown or B is zero.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "-" && b != "-" && b > 0) printf "%.2f", a / b; else printf "-" }'; }

# The zcat run whose files a vantro run reads, for the /zcat column.
zcat_for() {
  case $1 in
    vantro_snptest) echo zcat_snptest ;;
    vantro_ssf | vantro_ssf_out | vantro_ssf_gz) echo zcat_ssf ;;
    vantro_ssf_freq | vantro_mr) echo - ;;
    vantro_many) echo zcat_many ;;
    vantro_small) echo zcat_small ;;
    vantro_2m | vantro_2k) echo - ;;
    *) echo zcat ;;
  esac
}

# Every check: the run it judges, the target's number ("-" for a figure shown
# without a target), what is measured, its value and the limit.
ck_label=() ck_target=() ck_what=() ck_value=() ck_limit=() ck_result=()
# check TARGET LABEL WHAT VALUE LIMIT RUNS...: RUNS are the runs the value
# comes from; if one of them failed, so does the check.
check() {
  local target=$1 label=$2 what=$3 value=$4 limit=$5 result=-
  shift 5
  [ "$(index_of "$label")" -ge 0 ] || return 0
  if [ "$limit" != - ]; then
    result=$(awk -v v="$value" -v l="$limit" 'BEGIN { if (v == "-") print "n/a"; else if (v + 0 <= l + 0) print "met"; else print "missed" }')
  fi
  local run
  for run in "$label" "$@"; do failed_run "$run" && result=FAILED; done
  ck_label+=("$label") ck_target+=("$target") ck_what+=("$what") ck_value+=("$value") ck_limit+=("$limit") ck_result+=("$result")
}

base_wall=$(wall_of vantro)
base_rss=$(rss_of vantro)
base_over_zcat=$(ratio "$base_wall" "$(wall_of zcat)")
check 1 vantro "wall / zcat" "$base_over_zcat" 0.45 zcat
check 3 vantro "peak MB" "$base_rss" 150
check 10 vantro "main thread's CPU share" "$(main_share_of vantro)" 0.45
check 2 vantro_t1 "wall / zcat" "$(ratio "$(wall_of vantro_t1)" "$(wall_of zcat)")" 0.75 zcat
for l in vantro_method2 vantro_method3 vantro_top100; do
  check 5 $l "wall / vantro wall" "$(ratio "$(wall_of $l)" "$base_wall")" 1.20 vantro
done
check 7 vantro_gc "wall / vantro wall" "$(ratio "$(wall_of vantro_gc)" "$base_wall")" 1.50 vantro
check - vantro_overlap "wall / vantro wall" "$(ratio "$(wall_of vantro_overlap)" "$base_wall")" - vantro
check 9 vantro_gc_overlap "wall / vantro wall" "$(ratio "$(wall_of vantro_gc_overlap)" "$base_wall")" 1.80 vantro
check 5 vantro_snptest "(wall / zcat) / vantro's" \
  "$(ratio "$(ratio "$(wall_of vantro_snptest)" "$(wall_of zcat_snptest)")" "$base_over_zcat")" 1.20 zcat_snptest vantro zcat
# GWAS-SSF: variants keyed by chromosome, position and alleles, read in full.
check 5 vantro_ssf "(wall / zcat) / vantro's" \
  "$(ratio "$(ratio "$(wall_of vantro_ssf)" "$(wall_of zcat_ssf)")" "$base_over_zcat")" 1.10 zcat_ssf vantro zcat
check - vantro_ssf "wall / vantro wall" "$(ratio "$(wall_of vantro_ssf)" "$base_wall")" - vantro
check 3 vantro_ssf "peak MB" "$(rss_of vantro_ssf)" 150
check 8 vantro_ssf_gz "wall / vantro_ssf_out wall" "$(ratio "$(wall_of vantro_ssf_gz)" "$(wall_of vantro_ssf_out)")" 1.15 \
  vantro_ssf_out
check 8 vantro_ssf_gz "size / bgzip's" "$(bgzip_ratio "$runs/vantro_ssf_gz.tsv.gz" "$runs/vantro_ssf_out.tsv")" 1.10 \
  vantro_ssf_out
check - vantro_ssf_gz "main thread's CPU share" "$(main_share_of vantro_ssf_gz)" -
check - vantro_mr "wall / vantro_ssf_freq wall" "$(ratio "$(wall_of vantro_mr)" "$(wall_of vantro_ssf_freq)")" 2.00 \
  vantro_ssf_freq
check 3 vantro_2m "peak / vantro peak" "$(ratio "$(rss_of vantro_2m)" "$base_rss")" 1.10 vantro
check - vantro_2m "wall / vantro wall" "$(ratio "$(wall_of vantro_2m)" "$base_wall")" - vantro
check - vantro_2k "wall / vantro wall" "$(ratio "$(wall_of vantro_2k)" "$base_wall")" - vantro
check - vantro_2k "peak / vantro peak" "$(ratio "$(rss_of vantro_2k)" "$base_rss")" - vantro
check 4 vantro_many "wall / vantro wall" "$(ratio "$(wall_of vantro_many)" "$base_wall")" 1.30 vantro
check 4 vantro_many "peak MB" "$(rss_of vantro_many)" 600
check 6 vantro_small "peak MB" "$(rss_of vantro_small)" 1024

# --- report ------------------------------------------------------------------
table=$runs/table.txt
row_format='%-15s %-38s %7s %8s %6s %9s  %-6s %-25s %6s %6s  %s\n'
{
  echo "vantro benchmark, $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'): base = $K gzip cohorts x $M SNPs"
  echo "binary: $vantro"
  # shellcheck disable=SC2059
  printf "$row_format" run what "wall s" "peak MB" /zcat "rows out" target "judged by" value limit result
  met=0 judged=0
  for i in "${!labels[@]}"; do
    l=${labels[$i]}
    z=- first=1
    case $l in vantro*)
      zl=$(zcat_for "$l")
      [ "$zl" = - ] || z=$(ratio "${walls[$i]}" "$(wall_of "$zl")") ;;
    esac
    # The run's own line, with its first check; further checks on lines below.
    for c in "${!ck_label[@]}"; do
      [ "${ck_label[$c]}" = "$l" ] || continue
      if [ $first = 1 ]; then
        # shellcheck disable=SC2059
        printf "$row_format" "$l" "${whats[$i]}" "${walls[$i]}" "${rss_mb[$i]}" "$z" "${rows[$i]}" \
          "${ck_target[$c]}" "${ck_what[$c]}" "${ck_value[$c]}" "${ck_limit[$c]}" "${ck_result[$c]}"
        first=0
      else
        # shellcheck disable=SC2059
        printf "$row_format" "" "" "" "" "" "" "${ck_target[$c]}" "${ck_what[$c]}" "${ck_value[$c]}" "${ck_limit[$c]}" "${ck_result[$c]}"
      fi
      if [ "${ck_target[$c]}" != - ]; then
        judged=$((judged + 1))
        if [ "${ck_result[$c]}" = met ]; then met=$((met + 1)); fi
      fi
    done
    if [ $first = 1 ]; then
      # shellcheck disable=SC2059
      printf "$row_format" "$l" "${whats[$i]}" "${walls[$i]}" "${rss_mb[$i]}" "$z" "${rows[$i]}" "" "" "" "" "${notes[$i]}"
    fi
  done
  echo
  echo "checks met: $met of $judged"
  if [ "$K" != 10 ] || [ "$M" != 1000000 ]; then
    echo "(the targets are set for 10 x 1000000; at this size the verdicts are only indicative)"
  fi
  echo "wall s: median of the repeated runs; peak MB: the largest maximum resident set size (MiB);"
  echo "/zcat: wall over the zcat of the run's own files; rows out: data lines of the results file."
  if [ $peers = 1 ]; then
    echo
    for other in zcat igzip gwama plink; do
      printf 'vantro wall / %-6s %s\n' "$other" "$(ratio "$base_wall" "$(wall_of $other)")"
    done
  fi
  if grep -q '^thread_cpu' "$runs/vantro.runlog" 2>/dev/null; then
    echo
    echo "CPU time of the base run's threads (the last run's log, $runs/vantro.runlog):"
    awk -F'\t' '$1 == "thread_cpu" { printf "  %-14s %s %s\n", $2, $3, $4 }' "$runs/vantro.runlog"
  fi
  if [ $stage_split = 1 ] && [ -s "$runs/stage_times.err" ]; then
    echo
    echo "stage split of the base run (stage_times, method 1):"
    grep '^stage ' "$runs/stage_times.err" || true
  fi
} | sed 's/ *$//' | tee "$table"
echo "(table saved to $table)"
exit $failed
