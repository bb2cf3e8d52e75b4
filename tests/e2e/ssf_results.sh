#!/usr/bin/env bash
# GWAS-SSF results (--layout ssf): each method on the GWAS-SSF fixtures gives
# its expected file, and every file obeys the standard's column rules; a P
# below the smallest double is written from -log10 P, never as 0; X, Y and MT
# are numbered 23-25; an effect of exactly 0 is 0 in the direction; a .gz name
# gives BGZF with a tabix index that answers a region query.
source "$(dirname "$0")/prologue.sh"
source=$e2e/layouts
# Relative names: a path with a dash in it would end the --cohort list.
cp -R "$source" layouts
here=layouts

source "$e2e/ssf_rules.sh"

# run LABEL EXPECTED ARGS...: runs vantro, compares out.tsv with EXPECTED and checks the rules.
run() {
  local label=$1 expected=$2
  shift 2
  rm -f out.tsv
  if ! "$bin" "$@" --layout ssf --output out.tsv >stdout 2>stderr; then
    fail "$label: the run failed"; cat stderr; return
  fi
  diff -u --label "expected ($label)" --label "actual ($label)" "$expected" out.tsv || failed=1
  valid_ssf out.tsv || fail "$label: not a valid GWAS-SSF file"
}
ssf=(--format ssf --cohort "$here/ssf/cohort1.tsv" "$here/ssf/cohort2.tsv")
run "method 1" "$here/expected_ssf_method1.tsv" "${ssf[@]}" --method 1
run "method 2" "$here/expected_ssf_method2.tsv" "${ssf[@]}" --method 2
run "method 3" "$here/expected_ssf_method3.tsv" "${ssf[@]}" --method 3 --sample-size 5000 8000 --per-cohort-p
# The frequencies' spread, least and most after the standard's columns and
# the meta-analysis's own, before each cohort's P; the rest as without them.
for method in 1 3; do
  rm -f out.tsv
  sizes=()
  [ $method = 3 ] && sizes=(--sample-size 5000 8000)
  "$bin" "${ssf[@]}" --method $method "${sizes[@]}" --layout ssf --freq-summary --per-cohort-p \
    --output out.tsv > stdout 2> stderr || { fail "--freq-summary, method $method: the run failed"; cat stderr; }
  valid_ssf out.tsv || fail "--freq-summary, method $method: not a valid GWAS-SSF file"
  [ "$(head -n 1 out.tsv | cut -f 21-)" = "$(printf 'effect_allele_frequency_se\teffect_allele_frequency_min\teffect_allele_frequency_max\tp_value_cohort_1\tp_value_cohort_2')" ] ||
    fail "--freq-summary, method $method: the columns after direction are $(head -n 1 out.tsv | cut -f 21-)"
  [ $method = 1 ] && expected=$here/expected_ssf_method1.tsv || expected=$here/expected_ssf_method3.tsv
  [ $method = 1 ] && columns=1-20 || columns=1-20,24-
  cut -f "$columns" out.tsv | diff -q - "$expected" > /dev/null ||
    fail "--freq-summary, method $method: the other columns changed"
done

# Two cohorts at z = 40 (one with its alleles swapped): z = 56.5685, and P =
# 1.896961e-697 (mpmath, 40 digits: erfc(z / sqrt(2))), far below any double.
header='chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\n'
printf "$header"'1\t500\tA\tG\t1\t0.025\t0\trs1\n' > strong1.tsv
printf "$header"'1\t500\tG\tA\t-1\t0.025\t0\trs1\n' > strong2.tsv
printf 'chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\teffect_allele_frequency\tp_value\tneg_log_10_p_value\tci_upper\tci_lower\trsid\tn\tz\tq\tp_heterogeneity\ti2\ttau2\tn_studies\tdirection\n1\t500\tA\tG\t1\t0.0176777\t#NA\t1.89696e-697\t696.722\t1.03465\t0.965352\trs1\t#NA\t56.5685\t0\t1\t0\t0\t2\t++\n' > strong.expected
run "P below the smallest double" strong.expected --format ssf --cohort strong1.tsv strong2.tsv --method 1

# columns LABEL FIELDS EXPECTED ARGS...: those columns of a valid GWAS-SSF run.
columns() {
  local label=$1 fields=$2 expected=$3
  shift 3
  rm -f out.tsv
  if ! "$bin" "$@" --layout ssf --output out.tsv > stdout 2> stderr; then
    fail "$label: the run failed"; cat stderr; return
  fi
  cut -f "$fields" out.tsv | diff -u --label "expected ($label)" --label "actual ($label)" <(printf "$expected") - ||
    failed=1
  valid_ssf out.tsv || fail "$label: not a valid GWAS-SSF file"
}
# X, Y and the mitochondrion, however a cohort names them, are numbered 23,
# 24 and 25, after 22: M and chrM are one variant, MT and 25 the same chromosome.
printf "$header"'22\t100\tA\tG\t0.1\t0.05\t0.045\trs1\nchrX\t100\tA\tG\t0.1\t0.05\t0.045\trs2\n' > chromosomes1.tsv
printf 'y\t100\tA\tG\t0.1\t0.05\t0.045\trs3\nM\t100\tA\tG\t0.1\t0.05\t0.045\trs4\n' >> chromosomes1.tsv
printf 'MT\t200\tA\tG\t0.1\t0.05\t0.045\trs5\n' >> chromosomes1.tsv
printf "$header"'chrM\t100\tA\tG\t0.2\t0.05\t0.045\trs4\n25\t300\tC\tT\t0.1\t0.05\t0.045\trs6\n' > chromosomes2.tsv
columns "X, Y and MT numbered" 1,2,19 \
  'chromosome\tbase_pair_location\tn_studies\n22\t100\t1\n23\t100\t1\n24\t100\t1\n25\t100\t2\n25\t200\t1\n25\t300\t1\n' \
  --format ssf --cohort chromosomes1.tsv chromosomes2.tsv --method 1

# direction: an aligned effect of exactly 0 is 0, whether written 0 or -0 or
# negated by a swap of alleles; ? where a cohort lacks the variant.
printf "$header"'1\t100\tA\tG\t0\t0.05\t1\trs1\n1\t200\tA\tG\t0.1\t0.05\t0.045\trs2\n' > zero1.tsv
printf "$header"'1\t100\tG\tA\t0.0\t0.05\t1\trs1\n1\t200\tG\tA\t0.2\t0.05\t0.045\trs2\n' > zero2.tsv
printf "$header"'1\t100\tA\tG\t-0\t0.05\t1\trs1\n' > zero3.tsv
directions='chromosome\tbase_pair_location\tdirection\n1\t100\t000\n1\t200\t+-?\n'
columns "an effect of 0, method 1" 1,2,20 "$directions" --format ssf --cohort zero1.tsv zero2.tsv zero3.tsv --method 1
columns "an effect of 0, method 3" 1,2,20 "$directions" --format ssf --cohort zero1.tsv zero2.tsv zero3.tsv --method 3 \
  --sample-size 100 100 100

# A .gz name: bgzip, with a tabix index that answers region queries exactly
# as filtering the plain results does.
if "$bin" "${ssf[@]}" --method 1 --layout ssf --output out.tsv.gz > /dev/null 2> stderr; then
  zcat out.tsv.gz | diff -q - "$here/expected_ssf_method1.tsv" > /dev/null || fail ".gz: not the plain results"
  [ -f out.tsv.gz.tbi ] || fail ".gz: no tabix index"
  for region in 1:3000-5000 2:1-9000 23:1-100000; do
    chromosome=${region%%:*} range=${region#*:}
    awk -F'\t' -v c="$chromosome" -v lo="${range%-*}" -v hi="${range#*-}" \
      'NR > 1 && $1 == c && $2 >= lo && $2 <= hi' "$here/expected_ssf_method1.tsv" > wanted
    [ -s wanted ] || fail "tabix $region: the fixture has no rows there"
    tabix out.tsv.gz "$region" | diff -u wanted - || fail "tabix $region: other rows"
  done
else
  fail ".gz: the run failed"; cat stderr
fi
# A top-SNP report is not in position order: compressed, not indexed.
rm -f top.tsv.gz top.tsv.gz.tbi
"$bin" "${ssf[@]}" --method 1 --layout ssf --top-snp 3 --output top.tsv.gz > /dev/null 2> stderr || fail "top-SNP .gz: the run failed"
[ "$(zcat top.tsv.gz | wc -l)" = 4 ] || fail "top-SNP .gz: not a header and 3 rows"
[ ! -e top.tsv.gz.tbi ] || fail "top-SNP .gz: indexed"
exit $failed
