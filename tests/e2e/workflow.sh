#!/usr/bin/env bash
# The Snakemake workflow on its tiny data set (one cohort plain, one with a
# .tbi and one with a .csi index), in a scratch copy: sharded by stretches
# whose edges cut through an associated locus, and by whole chromosomes, the
# gathered file is byte for byte one unsharded vantro run; its tabix index
# answers region queries; the plots and the summary are there, the summary's
# lambda is the plotting command's and its loci are the hits below 5e-8
# merged within 500 kb; --strict shards succeed where a stretch has no rows;
# with --genomic-control, --sample-overlap and --meta-gc (one estimation job,
# then the shards with its estimates, then vantro's gather) the gathered file
# is one unsharded run's, and every job's warnings reach the console and the
# report; with --top-snp it holds the K rows of one run, in genome order; the
# SLURM profile's dry run needs no cluster, and a run with its placeholder
# account stops before submitting; without an account or $USER the jobs reach
# sbatch without -A, with their configured resources; bad resources are
# refused; --quiet tells no job's
# selection; the report is written beside the summary, with the QC plots of
# the shards' QC tables, which together are one unsharded run's table; names
# with a space, a quote and a $( ) in every configured path are quoted.
source "$(dirname "$0")/prologue.sh"
source "$e2e/workflow_fixture.sh"

# config NAME OUTDIR REGION_SIZE OPTIONS: a configuration over the example's.
config() {
  cat > "$1" <<EOF
manifest: cohorts.tsv
vantro: $bin
plot: $plot
outdir: $2
options: "$4"
per_chromosome: [X, 2, 1]  # any order: the shards are gathered in genome order
region_size: $3
chromosome_lengths: {1: 3000000, 2: 2000000, X: 1000000}
EOF
}
run_workflow() {  # CONFIG, then snakemake's options
  local file=$1
  shift
  if ! "$snakemake" --snakefile workflow/Snakefile --configfile "$file" "$@" > "$file.log" 2>&1; then
    fail "snakemake with $file failed:"; tail -30 "$file.log"; return 1
  fi
}

"$bin" --manifest cohorts.tsv --method 1 --format ssf --layout ssf --output whole.tsv --qc-table whole_qc.tsv \
  > /dev/null 2>&1 || fail "the unsharded run failed"

# Loci of the hits below 5e-8 (P as written, or -log10 P where P underflowed),
# merged within 500 kb: lead variant, chromosome, start, end, count, lead P,
# then the lead's alleles, beta, se, direction and number of cohorts.
expected_loci() {
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i; next }
  function lead_fields() {
    lead = $at["rsid"]; lead_p = $at["p_value"]
    extra = $at["effect_allele"] "\t" $at["other_allele"] "\t" $at["beta"] "\t" $at["standard_error"] "\t" \
      $at["direction"] "\t" $at["n_studies"]
  }
  {
    p = $at["p_value"] + 0; m = $at["neg_log_10_p_value"] + 0
    if (!(p > 0 ? p < 5e-8 : m > 7.30103)) next
    if (n && $1 == chromosome && $2 - end <= 500000) {
      end = $2; count++
      if (m > best) { best = m; lead_fields() }
      next
    }
    if (n) print lead "\t" chromosome "\t" start "\t" end "\t" count "\t" lead_p "\t" extra
    n++; chromosome = $1; start = end = $2; count = 1; best = m; lead_fields()
  }
  END { if (n) print lead "\t" chromosome "\t" start "\t" end "\t" count "\t" lead_p "\t" extra }' "$1"
}

# Sharded by 500 kb stretches (a locus spans the edge at 1,000,001), then by
# chromosome (region_size: null), the latter --quiet.
for mode in "stretches 500000" "chromosomes null --quiet"; do
  read -r name size quiet <<< "$mode"
  config "$name.yaml" "out_$name" "$size" "--format ssf"
  # shellcheck disable=SC2086
  run_workflow "$name.yaml" --cores 2 $quiet || continue
  out=out_$name
  if [ -n "$quiet" ]; then
    ! grep -q "Select jobs to execute" "$name.yaml.log" || fail "$name: --quiet still tells each job's selection"
  fi
  zcat "$out/meta.tsv.gz" | cmp -s - whole.tsv || fail "$name: the gathered file is not the unsharded run's"
  shards=$(ls "$out"/shards | wc -l)
  want=$([ "$name" = stretches ] && echo 12 || echo 3)
  [ "$shards" = "$want" ] || fail "$name: $shards shards, not $want"
  [ -s "$out/meta.tsv.gz.tbi" ] || fail "$name: no tabix index"
  for query in "1:900000-1100000 1 900000 1100000" "23:1-400000 23 1 400000" "2:1999000-5000000 2 1999000 5000000"; do
    read -r region chromosome from to <<< "$query"
    tabix "$out/meta.tsv.gz" "$region" > answer.tsv
    awk -F'\t' -v c="$chromosome" -v s="$from" -v e="$to" 'NR > 1 && $1 == c && $2 >= s && $2 <= e' whole.tsv |
      diff -u --label "expected ($name, tabix $region)" --label "answer" - answer.tsv || failed=1
  done
  for plot_file in manhattan.png manhattan.pdf qq.png qq.pdf; do
    [ -s "$out/plots/meta.$plot_file" ] || fail "$name: no plots/meta.$plot_file"
  done
  summary=$out/summary.txt
  [ -s "$summary" ] || { fail "$name: no summary"; continue; }
  [ "$(sed -n 's/^variants\t//p' "$summary")" = "$(($(wc -l < whole.tsv) - 1))" ] || fail "$name: summary's variant count"
  plot_lambda=$(sed -n 's/^lambda = //p' "$out/logs/plots.log")
  [ -n "$plot_lambda" ] && [ "$(sed -n 's/^lambda\t//p' "$summary")" = "$plot_lambda" ] ||
    fail "$name: the summary's lambda is not vantro-plot's ($plot_lambda)"
  expected_loci whole.tsv > loci.expected
  [ "$(wc -l < loci.expected)" -ge 2 ] || fail "the data set should have loci to merge"
  sed '1,/^lead_variant/d' "$summary" | diff -u --label "expected loci" --label "summary's loci" loci.expected - ||
    failed=1
  [ "$(sed -n 's/^loci_below_5e-8\t//p' "$summary")" = "$(wc -l < loci.expected)" ] || fail "$name: loci count"
  # The report beside the summary, from every job's run log, names every locus.
  [ "$(ls "$out"/runlogs | wc -l)" = "$want" ] || fail "$name: not one run log per shard"
  report=$out/report.html
  [ -s "$report" ] || { fail "$name: no report.html"; continue; }
  cut -f 1 loci.expected | while read -r lead; do
    grep -q "<td>$lead</td>" "$report" || echo "$lead"
  done | grep -q . && fail "$name: the report misses a locus of the summary"
  grep -q '<section id="qc">' "$report" || fail "$name: the report has no QC section"
  # Each shard's QC table, in genome order, holds the unsharded run's rows.
  [ "$(ls "$out"/qc/*.tsv.gz | wc -l)" = "$want" ] || fail "$name: not one QC table per shard"
  for table in $(ls "$out"/shards | sed 's/\.piece$//' | sort -t_ -k1,1V -k2,2n); do
    zcat "$out/qc/$table.tsv.gz" | tail -n +2
  done | sort -s -t "$(printf '\t')" -k1,1n -k2,2n | cmp -s - <(tail -n +2 whole_qc.tsv) ||
    fail "$name: the shards' QC tables are not the unsharded run's"
  qc_section=$(sed -n '/<section id="qc">/,/<\/section>/p' "$report")
  [ "$(grep -oE 'alt="(cohort [123] (pz|freq|qq)|SE-N) plot"' <<< "$qc_section" | wc -l)" = 10 ] ||
    fail "$name: the report's QC section lacks a cohort's plots"
  ! grep -q 'Not drawn' <<< "$qc_section" || fail "$name: the report's QC section says: $(grep -o 'Not drawn[^<]*' <<< "$qc_section")"
done

# --strict among the options: a stretch that a cohort, or every cohort, has
# no row in is expected of a sharded run, never an error (chromosome 2 made
# longer than its rows, so that its last two stretches hold none).
config strict.yaml out_strict 500000 "--format ssf --strict"
sed -i 's/^chromosome_lengths: .*/chromosome_lengths: {1: 3000000, 2: 3000000, X: 1000000}/' strict.yaml
if run_workflow strict.yaml --cores 2; then
  zcat out_strict/meta.tsv.gz | cmp -s - whole.tsv || fail "--strict: the gathered file is not the unsharded run's"
  [ "$(ls out_strict/shards | wc -l)" = 14 ] || fail "--strict: $(ls out_strict/shards | wc -l) shards, not 14"
  grep -q 'has no row in the region' out_strict/logs/* || fail "--strict: no shard noted a cohort without rows"
fi

# The genome-wide estimates made once and handed to the shards, the result's
# lambda over every shard: byte for byte one unsharded run, on the cohorts
# inflated (their standard errors divided by 1.3), so that genomic control
# corrects each of them. The tiny data set has too few variants for an
# overlap estimate: the warning that says so, told by the estimation job,
# reaches the console and the report.
printf 'path\tsample_size\n' > inflated.tsv
for k in 1 2 3; do
  awk -F'\t' -v OFS='\t' 'NR > 1 { $6 = sprintf("%.5f", $6 / 1.3) } 1' workflow/test/cohorts/cohort$k.tsv > cohorts/inflated$k.tsv
  printf 'cohorts/inflated%s.tsv\t%s\n' $k $((3000 * k)) >> inflated.tsv
done
config gc.yaml out_gc 500000 "--format ssf --genomic-control --sample-overlap --meta-gc"
sed -i 's/^manifest: .*/manifest: inflated.tsv/' gc.yaml
if run_workflow gc.yaml --cores 2; then
  "$bin" --manifest inflated.tsv --method 1 --format ssf --genomic-control --sample-overlap --meta-gc --layout ssf \
    --output whole_gc.tsv --log whole_gc.log > whole_gc.out 2>&1 || fail "the unsharded --genomic-control run failed"
  grep -q "(estimated, applied)" whole_gc.log || fail "--genomic-control: the inflated cohorts are not corrected"
  zcat out_gc/meta.tsv.gz | cmp -s - whole_gc.tsv || fail "--genomic-control: the gathered file is not the unsharded run's"
  [ "$(ls out_gc/shards | wc -l)" = 12 ] || fail "--genomic-control: $(ls out_gc/shards | wc -l) shards, not 12"
  [ -s out_gc/estimates.tsv ] || fail "--genomic-control: no estimates file"
  # The result's lambda, to its last digit, is the unsharded run's.
  [ "$(grep '^lambda_meta' out_gc/gather.log)" = "$(grep '^lambda_meta' whole_gc.log)" ] ||
    fail "--genomic-control: the gather's lambda is not the unsharded run's"
  grep -q "fewer than the 1000" whole_gc.out || fail "the data set should warn of too few variants for the overlap"
  grep "^WARNING" whole_gc.out | sed 's/^/estimates: /' | while read -r line; do
    grep -qF -- "$line" gc.yaml.log || echo "$line"
  done | grep -q . && fail "--genomic-control: a warning of the estimation job is not on the console"
  grep -q '<section id="warnings">' out_gc/report.html && grep -q "<b>estimates</b>: WARNING! Cohorts 1" out_gc/report.html ||
    fail "--genomic-control: the report does not list the estimation job's warnings"
fi
# A shard's own warning reaches the console and the report, under the
# shard's name: a cohort list's row with cases and no controls, which every
# job reads.
printf 'path\tsample_size\tn_cases\ncohorts/cohort1.tsv.gz\t6000\t\ncohorts/cohort2.tsv\t9000\t3000\n' > cases.tsv
config warn.yaml out_warn 1000000 "--format ssf"
sed -i 's/^manifest: .*/manifest: cases.tsv/' warn.yaml
warning="WARNING! Cohort list cases.tsv, line 3: n_cases is given without n_controls, and is not used"
if run_workflow warn.yaml --cores 2; then
  for shard in 1_1 2_1000001 X_1; do
    grep -qF "shard $shard: $warning" warn.yaml.log || fail "shard $shard's warning is not on the console"
    grep -qF "<b>$shard</b>: $warning" out_warn/report.html || fail "shard $shard's warning is not in the report"
  done
fi

# --top-snp: the K best of the shards' K best, as one run gives them, put in genome order.
config top.yaml out_top 500000 "--format ssf --top-snp 25"
if run_workflow top.yaml --cores 2; then
  [ "$(ls out_top/shards | wc -l)" = 12 ] || fail "--top-snp: the workflow did not shard"
  "$bin" --manifest cohorts.tsv --method 1 --format ssf --top-snp 25 --layout ssf --output top.tsv > /dev/null 2>&1
  { head -n 1 top.tsv; tail -n +2 top.tsv | sort -s -t "$(printf '\t')" -k1,1n -k2,2n; } > top_sorted.tsv
  zcat out_top/meta.tsv.gz | cmp -s - top_sorted.tsv || fail "--top-snp: not the unsharded run's rows in genome order"
  [ "$(tabix out_top/meta.tsv.gz 1 | wc -l)" = "$(awk -F'\t' '$1 == 1' top.tsv | wc -l)" ] ||
    fail "--top-snp: the index does not answer"
fi

# Each job's run log and QC table are the workflow's own: a --log or a
# --qc-table among the options is refused.
for option in --log --qc-table --use-estimates; do
  config own.yaml out_own 500000 "--format ssf $option mine.txt"
  if "$snakemake" --snakefile workflow/Snakefile --configfile own.yaml -n > own.log 2>&1; then
    fail "a $option among the options was taken"
  fi
  grep -q "the workflow gives $option itself" own.log || { fail "a $option among the options:"; tail -3 own.log; }
done

# The SLURM profile, dry: the jobs it would submit, without a cluster.
config slurm.yaml out_slurm 500000 "--format ssf"
if run_workflow slurm.yaml -n --profile workflow/profiles/slurm; then
  grep -Eq '^shard +12 ' slurm.yaml.log || { fail "the SLURM dry run does not plan 12 shards:"; tail -20 slurm.yaml.log; }
  [ ! -e out_slurm ] || fail "the dry run wrote results"
fi
# A real run with the profile's placeholder account (its commented lines
# taken in as they stand) stops before anything is submitted, naming the
# setting; with an account given it reaches sbatch; without one, and without
# $USER, sbatch gets no -A, sacctmgr is never asked, and each job asks for
# the cores, memory and time its rule's configured resources give.
# Stubs of SLURM's commands note each call (sbatch refuses every job);
# Snakemake asks sacctmgr for the accounts of $USER.
cp -R workflow/profiles/slurm placeholder_profile
sed -i 's/^# default-resources:/default-resources:/; s/^#   - slurm_/  - slurm_/' placeholder_profile/config.yaml
grep -q '^  - slurm_account=YOUR_ACCOUNT' placeholder_profile/config.yaml ||
  fail "the profile shows no placeholder account to fill in"
mkdir stubs
for tool in sbatch sacctmgr sinfo squeue sacct scontrol; do
  printf '#!/bin/sh\necho "%s $*" >> %s/slurm_calls\n' "$tool" "$PWD" > "stubs/$tool"
done
echo 'echo YOUR_ACCOUNT; echo myproject' >> stubs/sacctmgr
echo 'exit 1' >> stubs/sbatch
chmod +x stubs/*
if PATH="$PWD/stubs:$PATH" "$snakemake" --snakefile workflow/Snakefile --configfile slurm.yaml \
  --profile placeholder_profile > placeholder.log 2>&1; then
  fail "the run with the placeholder account succeeded"
fi
grep -q "slurm_account is still the profile's placeholder YOUR_ACCOUNT" placeholder.log ||
  { fail "the placeholder account's stop does not name the setting:"; tail -5 placeholder.log; }
[ ! -e slurm_calls ] || { fail "a SLURM command ran with the placeholder account:"; cat slurm_calls; }
PATH="$PWD/stubs:$PATH" "$snakemake" --snakefile workflow/Snakefile --configfile slurm.yaml \
  --profile workflow/profiles/slurm --restart-times 0 \
  --default-resources slurm_account=myproject slurm_partition=compute mem_mb=2000 runtime=60 > given.log 2>&1
grep -q "^sbatch .*-A myproject -p compute" slurm_calls 2>/dev/null ||
  { fail "the run with an account given did not reach sbatch:"; tail -5 given.log; }
rm -f slurm_calls
echo 'resources: {shard: {mem_mb: 1234, runtime: 7, threads: 3}}' >> slurm.yaml
env -u USER PATH="$PWD/stubs:$PATH" "$snakemake" --snakefile workflow/Snakefile --configfile slurm.yaml \
  --profile workflow/profiles/slurm --restart-times 0 > no_account.log 2>&1
if grep -q '^sbatch .*-J snakejob_shard_' slurm_calls 2>/dev/null; then
  grep '^sbatch' slurm_calls | grep -- ' -A ' && fail "a job without an account was submitted with -A"
  grep -q '^sbatch .*-J snakejob_shard_.* -t 7 --mem 1234 --cpus-per-task=3 ' slurm_calls ||
    { fail "the shard was not submitted with its configured resources:"; grep '^sbatch' slurm_calls; }
else
  fail "the run without an account or \$USER did not reach sbatch:"
  tail -5 no_account.log
fi
grep '^sacctmgr' slurm_calls && fail "sacctmgr was asked without an account"

# Each rule's resources: a rule the workflow has not, a key that is none of
# threads, mem_mb and runtime, and a value that is no whole number above 0
# are refused.
for case in "shards: {mem_mb: 100}|names the rule shards" "shard: {memory: 100}|memory is none of" \
  "plots: {mem_mb: 0}|mem_mb must be a whole number above 0" "report: {runtime: 1.5}|runtime must be a whole number"; do
  IFS='|' read -r given want <<< "$case"
  config resources.yaml out_resources 500000 "--format ssf"
  echo "resources: {$given}" >> resources.yaml
  if "$snakemake" --snakefile workflow/Snakefile --configfile resources.yaml -n > resources.log 2>&1; then
    fail "resources {$given} was taken"
  fi
  grep -q "$want" resources.log || { fail "resources {$given}:"; tail -3 resources.log; }
done

# Every configured value that reaches a shell is quoted: the workflow, the
# programs, the cohort list, a cohort and the output folder under names with
# a space, a quote, a $ and a $( ) run as one run under plain names.
odd="it's \$(touch PWNED) \$HOME"
mkdir "wf $odd" "tools $odd" "list $odd"
cp -R workflow/* "wf $odd/"
cp "$bin" "$plot" "$(dirname "$plot")/vantro-report" "$(dirname "$plot")/vantro_common.py" "tools $odd/"
cp cohorts/cohort2.tsv "list $odd/cohort 2 $odd.tsv"
printf 'path\tsample_size\n%s\t6000\n%s\t9000\n%s\t4000\n' "$PWD/cohorts/cohort1.tsv.gz" \
  "$PWD/list $odd/cohort 2 $odd.tsv" "$PWD/cohorts/cohort3.tsv.gz" > "list $odd/cohorts $odd.tsv"
cat > quoted.yaml <<EOF
manifest: "list $odd/cohorts $odd.tsv"
vantro: "$PWD/tools $odd/vantro"
plot: "$PWD/tools $odd/vantro-plot"
outdir: "out $odd"
options: "--format ssf"
per_chromosome: [X, 2, 1]
region_size: null
EOF
if "$snakemake" --snakefile "wf $odd/Snakefile" --configfile quoted.yaml --cores 2 > quoted.log 2>&1; then
  zcat "out $odd/meta.tsv.gz" | cmp -s - whole.tsv || fail "quoted: the gathered file is not the unsharded run's"
  for file in summary.txt report.html plots/meta.manhattan.png; do
    [ -s "out $odd/$file" ] || fail "quoted: no $file"
  done
else
  fail "quoted: snakemake failed:"
  tail -30 quoted.log
fi
[ -z "$(find . -name PWNED)" ] || fail "quoted: a configured \$( ) was run: $(find . -name PWNED)"
[ ! -e out ] || fail "quoted: a configured path was split at its space"
# On a cluster Snakemake puts the jobs' file names in double quotes where they
# hold a ': an outdir, a cohort list or a cohort named so is refused there.
sed "s|^manifest: .*|manifest: cohorts.tsv|; s|^outdir: .*|outdir: out_plain|" quoted.yaml > plain.yaml
printf 'path\n%s\n' "$PWD/list $odd/cohort 2 $odd.tsv" > cohort_list.tsv
for case in "outdir|outdir: \"out $odd\"" "manifest|manifest: \"list $odd/cohorts $odd.tsv\"" \
  "a cohort of the manifest|manifest: cohort_list.tsv"; do
  IFS='|' read -r what line <<< "$case"
  { grep -v "^${line%%:*}:" plain.yaml; echo "$line"; } > cluster.yaml
  if "$snakemake" --snakefile workflow/Snakefile --configfile cluster.yaml -n --profile workflow/profiles/slurm \
    > cluster.log 2>&1; then
    fail "on a cluster, $what with a ' in its name was taken"
  fi
  grep -q "config: $what .* holds a '" cluster.log || { fail "on a cluster, $what with a ':"; tail -3 cluster.log; }
done
exit $failed
