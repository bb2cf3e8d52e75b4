#!/usr/bin/env bash
# The run log lists the rows that cannot be used, cohort by cohort, each with
# its row, rsid and reason (the first 100 of a cohort, then how many more),
# and notes a cohort without a row in the --region stretch.
source "$(dirname "$0")/prologue.sh"
kinds() { grep -E "^($1)	" "$2"; }  # the log's records of these kinds

h='rsid pos allele_A allele_B beta se P_value info\n'
printf "${h}rs1 100 A G 0.2 0.1 0.05 0.9\nrs2 200 A G NA 0.1 0.5 0.9\nrs3 300.5 A G 0.1 0.1 0.5 0.9\n\
rs4 400 A G 0.1 1e-300 0.5 0.9\n" > a.txt
{
  printf "$h"
  for i in $(seq 1 103); do echo "rs$i $i A G 0.1 0.1 -1 0.9"; done
  echo "rs104 104 A G 0.1 0.1 0.5 0.9"
} > b.txt
"$bin" --cohort a.txt b.txt --method 1 --output out.txt --log run.log > /dev/null 2> stderr || { fail "the run failed"; cat stderr; }
{
  printf 'unused\tcohort\trow\trsid\treason\n'
  printf 'unused\t1\t2\trs2\tbeta is not a number\n'
  printf 'unused\t1\t3\trs3\tpos is not a whole number\n'
  printf 'unused\t1\t4\trs4\tse is so small that 1/se^2 cannot be combined\n'
  for i in $(seq 1 100); do printf 'unused\t2\t%s\trs%s\tP_value is outside [0, 1]\n' "$i" "$i"; done
  printf 'unused_more\t2\t3\n'
} > expected
kinds 'unused|unused_more' run.log | diff -u --label "expected unused rows" --label "run log" expected - || failed=1
# Each cohort's records follow its own summary.
[ "$(grep -nE '^(cohort|unused_more)	' run.log | cut -f1 | tr -d ':0-9' | tr '\n' ' ')" = "cohort cohort unused_more " ] ||
  fail "the cohorts' records are out of order"

# A cohort without a row in the region is noted in the log as on standard error.
c='chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\n'
printf "${c}1\t100\tG\tA\t0.2\t0.1\t0.05\n" > one.tsv
printf "${c}2\t100\tG\tA\t0.2\t0.1\t0.05\n" > two.tsv
"$bin" --format ssf --region 1:1-1000 --cohort one.tsv two.tsv --method 1 --output out2.txt --log region.log \
  > /dev/null 2> stderr || fail "the region run failed"
grep -qx 'NOTE: two.tsv has no row in the region' stderr || fail "no note on standard error"
kinds note region.log | diff -u --label "expected notes" --label "run log" <(printf 'note\ttwo.tsv has no row in the region\n') - ||
  failed=1
# Rows on a sequence that names no chromosome, and rows with an indel in
# the standard layout, are listed with their reasons; the fields read as
# missing (a frequency of 1.5, a size of 12,345: two) are counted in the
# cohort's qc record.
c='chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\teffect_allele_frequency\tp_value\trsid\tn\n'
printf "${c}1\t100\tG\tA\t0.2\t0.1\t0.3\t0.05\trs1\t1000\nchrUn_gl000220\t150\tG\tA\t0.2\t0.1\t0.3\t0.05\trs2\t1000
1\t200\tG\tA\t0.2\t0.1\t1.5\t0.05\trs3\t12,345\n" > contig.tsv
printf "${c}1\t100\tG\tA\t0.2\t0.1\t0.3\t0.05\trs1\t1000\n" > plain.tsv
"$bin" --format ssf --cohort contig.tsv plain.tsv --min-maf 0.01 --method 1 --output out4.txt --log contig.log \
  > /dev/null 2>&1 || fail "the run with a contig failed"
kinds unused contig.log | diff -u --label "expected unused rows" --label "run log" \
  <(printf 'unused\tcohort\trow\trsid\treason\nunused\t1\t2\trs2\tchromosome names none of 1-22, X, Y, MT\n') - ||
  failed=1
[ "$(kinds qc contig.log | cut -f 1,2,15)" = "$(printf 'qc\tcohort\tread_as_missing\nqc\t1\t2\nqc\t2\t0')" ] ||
  fail "the fields read as missing: $(kinds qc contig.log | cut -f 1,2,15 | paste -sd' ')"
printf "${h}rs1 100 A G 0.2 0.1 0.05 0.9\nrs2 200 AT G 0.2 0.1 0.05 0.9\n" > indel.txt
"$bin" --cohort a.txt indel.txt --method 1 --output out5.txt --log indel.log > /dev/null 2>&1 || fail "the indel run failed"
kinds unused indel.log | grep -x 'unused	2	2	rs2	allele_A has more than one base' > /dev/null ||
  fail "the indel's row: $(kinds unused indel.log | tail -n 1)"
# A run without such rows logs none.
"$bin" --format ssf --cohort one.tsv one.tsv --method 1 --output out3.txt --log clean.log > /dev/null 2>&1
! kinds 'unused|unused_more|note' clean.log || fail "a clean run logs rows not used"
exit $failed
