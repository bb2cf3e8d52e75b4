#!/usr/bin/env bash
# Every results row has its header's number of fields whatever the cohorts'
# texts hold. From tab- and comma-separated cohorts an rsid may be empty or
# hold white space: the standard results write an empty rsid as "." and each
# white-space byte of an rsid as "_"; GWAS-SSF results write #NA for what is
# not an rsid. GWAS-SSF's n, a sum of whole sample sizes, keeps every digit.
source "$(dirname "$0")/prologue.sh"

# expect FILE: the expected standard results, from the cohorts' rows on
# standard input (tests/e2e/fixed_effects.py).
expect() { /usr/bin/python3 "$e2e/fixed_effects.py" > "$1"; }
# fields_as_header FILE [SEPARATOR]: every row has as many fields as the header,
# split on white space (awk's default) or at every SEPARATOR.
fields_as_header() {
  awk ${2:+-F"$2"} 'NR == 1 { n = NF; next } NF != n { print FILENAME ": row " NR " has " NF " fields, the header " n; bad = 1 }
    END { exit bad }' "$1"
}
# check LABEL EXPECTED ARGS...: a fixed-effects run with standard results.
check() {
  local label=$1 expected=$2
  shift 2
  rm -f out.txt
  if ! "$bin" "$@" --method 1 --output out.txt > stdout 2> stderr; then
    fail "$label: the run failed"; cat stderr; return
  fi
  fields_as_header out.txt || fail "$label: a row's fields are not the header's"
  diff -u --label "expected ($label)" --label "actual ($label)" "$expected" out.txt || failed=1
}

# GWAS-SSF cohorts (tab-separated): rsids with a blank, empty, with a
# vertical tab and blanks around it; the last row's rsid is plain.
{
  printf 'chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\tn\n'
  printf '1\t100\tG\tA\t0.1\t0.05\t0.04\trs2 b\t1222568\n'
  printf '1\t200\tG\tA\t0.2\t0.1\t0.045\t\t1000.25\n'
  printf '1\t300\tC\tT\t-0.3\t0.125\t0.016\t rs4\vz \t1222568.5\n'
  printf '1\t400\tC\tT\t0.05\t0.0625\t0.42\trs5\t1000\n'
} > tabs1.tsv
{
  printf 'chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\tn\n'
  printf '1\t100\tG\tA\t0.4\t0.1\t6.3e-05\trs2\t412000\n'
  printf '1\t200\tG\tA\t0.25\t0.125\t0.045\trs3\t2000.5\n'
  printf '1\t300\tT\tC\t0.15\t0.05\t0.0027\trs4\t412000\n'
} > tabs2.tsv
expect tabs.expected <<'END'
1 rs2_b 100 A G 0.1,0.05,0.04 0.4,0.1,6.3e-05
1 . 200 A G 0.2,0.1,0.045 0.25,0.125,0.045
1 _rs4_z_ 300 T C -0.3,0.125,0.016 -0.15,0.05,0.0027
1 rs5 400 T C 0.05,0.0625,0.42 -
END
check "tab-separated GWAS-SSF" tabs.expected --format ssf --cohort tabs1.tsv tabs2.tsv

# The same rows comma-separated, read through a column map: the rsid of
# 1:100 holds a tab, that of 1:300 a blank.
tr '\t' ',' < tabs1.tsv | sed -e '2s/rs2 b/rs2\tb/' -e '4s/ rs4\vz /rs4 z/' > commas1.csv
tr '\t' ',' < tabs2.tsv > commas2.csv
map=chromosome=chromosome,pos=base_pair_location,allele_B=effect_allele,allele_A=other_allele
map=$map,beta=beta,se=standard_error,P_value=p_value,rsid=rsid
sed -e 's/ _rs4_z_ / rs4_z /' tabs.expected > commas.expected
check "comma-separated through a column map" commas.expected --columns "$map" --cohort commas1.csv commas2.csv

# GWAS-SSF results of the tab-separated cohorts: one field per column split
# on tabs or on white space, #NA for each rsid that is not one, and n the sum
# of the sizes: in full where they are whole, as %g where they are not.
rm -f out.tsv
if "$bin" --format ssf --cohort tabs1.tsv tabs2.tsv --method 1 --layout ssf --output out.tsv > stdout 2> stderr; then
  fields_as_header out.tsv "$(printf '\t')" || fail "GWAS-SSF results: a row's tab-separated fields are not the header's"
  fields_as_header out.tsv || fail "GWAS-SSF results: a row's fields are not the header's"
  cat > ssf.expected <<'END'
100 #NA 1634568
200 #NA 3000.75
300 #NA 1.63457e+06
400 rs5 1000
END
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
    { print $column["base_pair_location"], $column["rsid"], $column["n"] }' out.tsv |
    diff -u --label "expected (GWAS-SSF position, rsid, n)" --label "actual" ssf.expected - || failed=1
else
  fail "GWAS-SSF results: the run failed"
  cat stderr
fi
exit $failed
