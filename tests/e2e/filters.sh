#!/usr/bin/env bash
# The filters, each at its bound, checked against expectations made here.
# --min-maf and --min-mac: a run equals one on the cohort files with the rows
# below the bounds taken out by awk (a value equal to a bound passes; a row
# without the frequency or the size passes; the size is the row's n, else
# its cohort's), and its summary lines count those rows as read, not used.
# --min-cohorts and --min-n: a run writes the rows of the unfiltered run
# whose n_studies and n reach the bounds (a variant without n passes), tells
# the run log how many it left out, and prints what the unfiltered run does.
source "$(dirname "$0")/prologue.sh"
source "$e2e/ssf_rules.sh"

header='chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\teffect_allele_frequency\tn\trsid\n'
# cohort FILE ROWS...: each row "POS BETA SE EAF N" (NA for a missing value).
cohort() {
  local file=$1
  shift
  printf "$header" > "$file"
  for row in "$@"; do
    set -- $row
    printf '1\t%s\tG\tA\t%s\t%s\t0.05\t%s\t%s\trs%s\n' "$1" "$2" "$3" "$4" "$5" "$1" >> "$file"
  done
}
# MAF at 0.25 exactly (0.25 and 0.75) and just below; MAC 2 x 100 x 0.25 =
# 50 exactly and 2 x 62 x 0.4 = 49.6 below; rows without eaf or n; variants
# at 700 and 800 in one cohort only, 800 without any size.
cohort c1.tsv "100 0.10 0.05 0.25 100" "200 0.12 0.05 0.2 1000" "300 -0.08 0.04 0.75 100" \
  "400 0.05 0.03 NA 100" "500 0.20 0.06 0.3 NA" "600 0.02 0.05 0.4 62"
cohort c2.tsv "100 0.14 0.05 0.26 200" "200 0.10 0.04 0.22 200" "300 -0.05 0.05 0.7 300" \
  "500 0.15 0.05 0.35 400" "600 0.04 0.06 0.41 500"
cohort c3.tsv "100 0.09 0.05 0.24 300" "300 -0.06 0.04 0.74 100" "400 0.07 0.05 0.1 NA" \
  "700 0.30 0.08 0.3 50" "800 0.11 0.05 0.3 NA"

# prefilter MAF MAC SIZES... : each cohort file with the rows below the bounds taken out, as f1.tsv ...
prefilter() {
  local maf=$1 mac=$2
  shift 2
  local k=0
  for file in c1.tsv c2.tsv c3.tsv; do
    k=$((k + 1))
    awk -F'\t' -v maf="$maf" -v mac="$mac" -v size="${1:-NA}" '
      NR == 1 { print; next }
      {
        f = $8; n = $9 == "NA" ? size : $9
        if (f != "NA") {
          minor = f < 1 - f ? f : 1 - f
          if (minor < maf) next
          if (n != "NA" && 2 * n * minor < mac) next
        }
        print
      }' "$file" > "f$k.tsv"
    [ $# -gt 0 ] && shift
  done
}

# run LABEL OUTPUT ARGS...: a GWAS-SSF run that must succeed and obey the standard.
run() {
  local label=$1 output=$2
  shift 2
  if ! "$bin" --format ssf "$@" --layout ssf --per-cohort-p --output "$output" > "$output.stdout" 2> stderr; then
    fail "$label: the run failed"
    cat stderr
    return 1
  fi
  valid_ssf "$output" || fail "$label: not a valid GWAS-SSF file"
}

# rows_filter LABEL MAF MAC [SIZES...]
rows_filter() {
  local label=$1 maf=$2 mac=$3
  shift 3
  local sizes=()
  [ $# -gt 0 ] && sizes=(--sample-size "$@")
  prefilter "$maf" "$mac" "$@"
  run "$label" filtered.tsv --cohort c1.tsv c2.tsv c3.tsv --method 1 --min-maf "$maf" --min-mac "$mac" "${sizes[@]}" ||
    return
  run "$label, rows taken out" expected.tsv --cohort f1.tsv f2.tsv f3.tsv --method 1 "${sizes[@]}" || return
  diff -u --label "expected ($label)" --label "actual ($label)" expected.tsv filtered.tsv || failed=1
  for k in 1 2 3; do
    local used=$(($(wc -l < "f$k.tsv") - 1)) read=$(($(wc -l < "c$k.tsv") - 1))
    grep -q "^Cohort $k: c$k.tsv, $used out of $read " filtered.tsv.stdout ||
      fail "$label: cohort $k's summary line is not $used out of $read"
  done
}
rows_filter "MAF and MAC" 0.25 50
rows_filter "MAC from the cohorts' sizes" 0.25 50 80 1000 1000
rows_filter "MAF alone" 0.25 0
rows_filter "MAC alone" 0 50.5
# The run log's quality-control table counts each cohort's rows by the
# filter they fail first (MAF before MAC), as awk counts them here.
"$bin" --format ssf --cohort c1.tsv c2.tsv c3.tsv --method 1 --min-maf 0.25 --min-mac 50 --log qc.log \
  --output qc.tsv > qc.stdout 2>&1 || fail "quality-control table: the run failed"
for k in 1 2 3; do
  want=$(awk -F'\t' 'NR > 1 && $8 != "NA" {
      m = $8 < 1 - $8 ? $8 : 1 - $8
      if (m < 0.25) maf++; else if ($9 != "NA" && 2 * $9 * m < 50) mac++
    } END { print maf + 0 "\t" mac + 0 }' "c$k.tsv")
  got=$(awk -F'\t' -v k="$k" '$1 == "qc" && $2 == k { print $6 "\t" $7 }' qc.log)
  [ "$got" = "$want" ] || fail "quality-control table: cohort $k's MAF and MAC counts are '$got', not '$want'"
done
# The fixture meets each bound: rows are taken out, rows at a bound stay.
prefilter 0.25 50
[ "$(cat f1.tsv f2.tsv f3.tsv | wc -l)" = 13 ] || fail "the fixture's rows at and below the bounds are not as meant"

# Variants: the unfiltered run's rows whose n_studies and n reach the bounds.
run "all variants" all.tsv --cohort c1.tsv c2.tsv c3.tsv --method 1 || exit 1
# variants LABEL MIN_COHORTS MIN_N
variants() {
  local label=$1 cohorts=$2 n=$3
  run "$label" some.tsv --cohort c1.tsv c2.tsv c3.tsv --method 1 --min-cohorts "$cohorts" --min-n "$n" --log some.log ||
    return
  awk -F'\t' -v k="$cohorts" -v n="$n" 'NR == 1 || ($19 >= k && ($13 == "#NA" || $13 >= n))' all.tsv |
    diff -u --label "expected ($label)" --label "actual ($label)" - some.tsv || failed=1
  local few small
  few=$(awk -F'\t' -v k="$cohorts" 'NR > 1 && $19 < k' all.tsv | wc -l)
  small=$(awk -F'\t' -v k="$cohorts" -v n="$n" 'NR > 1 && $19 >= k && $13 != "#NA" && $13 < n' all.tsv | wc -l)
  grep -qx "not_written	below_min_cohorts=$few	below_min_n=$small" some.log ||
    fail "$label: the log does not count $few and $small variants not written"
  sed 's/some\.tsv/all.tsv/' some.tsv.stdout | cmp -s - all.tsv.stdout || fail "$label: standard output differs"
}
# n: 100 600, 200 1200, 300 500, 400 100, 500 400 (c1 has none), 600 562, 700 50, 800 #NA.
variants "two cohorts" 2 0
variants "three cohorts" 3 0
variants "n of 500" 1 500
variants "n just above 500" 1 500.5
variants "both" 2 562
[ "$(wc -l < some.tsv)" = 4 ] || fail "both: the fixture does not meet the bounds as meant"
# One filter alone records its own count.
run "one filter" one.tsv --cohort c1.tsv c2.tsv c3.tsv --method 1 --min-cohorts 2 --log one.log &&
  { grep -qx "not_written	below_min_cohorts=2" one.log || fail "one filter: its count in the log"; }
run "no filter" none.tsv --cohort c1.tsv c2.tsv c3.tsv --method 1 --log none.log &&
  { grep -q "^not_written" none.log && fail "no filter: a count of variants not written"; }
# A --top-snp report takes its rows from the variants written.
run "top" top.tsv --cohort c1.tsv c2.tsv c3.tsv --method 1 --min-cohorts 3 --top-snp 5 &&
  run "three cohorts" three.tsv --cohort c1.tsv c2.tsv c3.tsv --method 1 --min-cohorts 3 &&
  { [ "$(sort top.tsv)" = "$(sort three.tsv)" ] || fail "top: not the variants written"; }
exit $failed
