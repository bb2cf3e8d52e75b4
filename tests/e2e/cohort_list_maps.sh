#!/usr/bin/env bash
# A column map per cohort (the cohort list's columns column): two cohorts that
# name their chromosome CHR and chrom, and their other columns differently
# too, read in one run give the results computed independently for the data
# (layouts/expected_method1.txt); a cohort without a map of its own takes
# --columns. A map's column that its cohort's header lacks, and a malformed
# map, stop the run naming the list's line; --columns, where every cohort has
# a map of its own, is refused; the run log records each cohort's map.
source "$(dirname "$0")/prologue.sh"
layouts=$e2e/layouts
# rename FILE OLD=NEW...: FILE's header with those columns renamed.
rename() {
  local file=$1
  shift
  awk -F'\t' -v OFS='\t' -v pairs="$*" 'BEGIN {
    n = split(pairs, p, " ")
    for (i = 1; i <= n; i++) { split(p[i], kv, "="); name[kv[1]] = kv[2] }
  }
  NR == 1 { for (i = 1; i <= NF; i++) if ($i in name) $i = name[$i] }
  { print }' "$file"
}
rename "$layouts/ssf/cohort1.tsv" chromosome=CHR base_pair_location=BP effect_allele=EA > c1.tsv
rename "$layouts/ssf/cohort2.tsv" chromosome=chrom base_pair_location=position odds_ratio=OR p_value=P > c2.tsv
map1=chromosome=CHR,pos=BP,allele_B=EA
map2=chromosome=chrom,pos=position,or=OR,P_value=P

# check LABEL ARGS...: runs vantro (method 1) and compares its results with the expected ones.
check() {
  local label=$1
  shift
  rm -f out.txt
  if ! "$bin" "$@" --method 1 --output out.txt > stdout 2> stderr; then
    fail "$label: the run failed"; cat stderr; return
  fi
  [ -s stderr ] && { fail "$label: unexpected standard error"; cat stderr; }
  diff -u --label "expected ($label)" --label "actual ($label)" "$layouts/expected_method1.txt" out.txt || failed=1
}
printf 'path\tformat\tcolumns\nc1.tsv\tssf\t%s\nc2.tsv\tssf\t%s\n' "$map1" "$map2" > list.tsv
check "a map per cohort" --manifest list.tsv --log run.log
# The log records each cohort's map as the list gives it.
printf '1\tc1.tsv\tformat=ssf\tcolumns=%s\n2\tc2.tsv\tformat=ssf\tcolumns=%s\n' "$map1" "$map2" |
  diff -u --label "expected log inputs" --label "actual log inputs" - <(grep -P '^input\t' run.log | cut -f 2,3,8-) ||
  failed=1

# An empty field takes --columns.
printf 'path\tcolumns\tformat\nc1.tsv\t%s\tssf\nc2.tsv\t\tssf\n' "$map1" > half.tsv
check "a map for cohort 1, --columns for cohort 2" --manifest half.tsv --columns "$map2"

# refused LABEL EXPECTED-STDERR ARGS...: the run stops with that error and writes no results.
refused() {
  local label=$1 expected=$2
  shift 2
  rm -f out.txt
  "$bin" "$@" --method 1 --output out.txt > stdout 2> stderr
  local status=$?
  [ "$status" = 1 ] || fail "$label: exit status $status, not 1"
  diff -u --label "expected stderr ($label)" --label "actual stderr ($label)" <(printf '%s\n' "$expected") stderr ||
    failed=1
  [ -e out.txt ] && fail "$label: a results file was written"
}
printf 'path\tcolumns\tformat\nc1.tsv\t%s\tssf\n\nc2.tsv\t%s\tssf\n' "$map1" "chromosome=CHR,pos=position,or=OR,P_value=P" > wrong.tsv
refused "a map's column not in its cohort's header" \
  "Exiting: ERROR! Column [ CHR ] of chromosome=CHR in cohort list wrong.tsv, line 4 is not in the header of c2.tsv." \
  --manifest wrong.tsv
printf 'path\tcolumns\nc1.tsv\tchromosome=CHR,BP\n' > malformed.tsv
refused "a malformed map" \
  'Exiting: ERROR! Cohort list malformed.tsv, line 2: columns takes FIELD=COLUMN pairs separated by commas, not "BP".' \
  --manifest malformed.tsv
refused "--columns where every cohort has its own map" \
  "Cause: --columns needs a cohort without its own columns in the cohort list
Exiting: ERROR! Argument [ --columns ] is not used." --manifest list.tsv --columns "$map2"
exit $failed
