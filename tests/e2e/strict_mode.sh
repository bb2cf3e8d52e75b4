#!/usr/bin/env bash
# --strict turns into errors what otherwise passes with a warning or in
# silence: each condition stops the run with exit 1, its message, and no
# results file; without --strict the same run finishes (exit 0).
source "$(dirname "$0")/prologue.sh"
fixtures=$(cd "$e2e/../fixtures" && pwd)
cp "$fixtures"/study1.txt "$fixtures"/study2.txt "$fixtures"/no_pvalue.txt .
head -n 1 study1.txt > header_only.txt
# Cohorts whose only SNP has alleles that match nowhere: every SNP is removed.
printf 'rsid pos allele_A allele_B beta se P_value info\nrs1 100 A G 0.1 0.1 0.3 0.9\n' > one.txt
printf 'rsid pos allele_A allele_B beta se P_value info\nrs1 100 A C 0.1 0.1 0.3 0.9\n' > other.txt
# A row with an indel in the standard layout; GWAS-SSF rows on an unplaced
# contig, with a frequency outside [0, 1].
printf 'rsid pos allele_A allele_B beta se P_value info\nrs1 100 A G 0.1 0.1 0.3 0.9\nrs2 200 AT G 0.1 0.1 0.3 0.9\n' > indel.txt
c='chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\teffect_allele_frequency\tp_value\n'
printf "${c}1\t100\tG\tA\t0.2\t0.1\t0.3\t0.05\n" > ssf.tsv
printf "${c}1\t100\tG\tA\t0.2\t0.1\t0.3\t0.05\nchrUn_gl000220\t100\tG\tA\t0.2\t0.1\t0.3\t0.05\n" > contig.tsv
printf "${c}1\t100\tG\tA\t0.2\t0.1\t1.5\t0.05\n" > frequency.tsv
# case MESSAGE ARGS...: the message that ends the strict run.
case_() {
  local message=$1
  shift
  rm -f out.txt
  "$bin" "$@" --method 1 --output out.txt > /dev/null 2> stderr
  local status=$?
  if [ $status != 1 ] || [ "$(tail -n 1 stderr)" != "Exiting: $message" ] || [ -e out.txt ]; then
    echo "strict $*: exit $status, expected 1 with: Exiting: $message"; cat stderr; failed=1
  fi
  local args=()
  local a
  for a in "$@"; do [ "$a" = --strict ] || args+=("$a"); done
  if ! "$bin" "${args[@]}" --method 1 --output out.txt > /dev/null 2>&1 || [ ! -e out.txt ]; then
    echo "without --strict, $* should finish"; failed=1
  fi
}
case_ "ERROR! Column [ P_value ] is not in the header of no_pvalue.txt." --strict --cohort study1.txt no_pvalue.txt
case_ "ERROR! --sample-size is not used in this run." --strict --cohort study1.txt study2.txt --sample-size 100 200
case_ "ERROR! No row of header_only.txt is used." --strict --cohort study1.txt header_only.txt
case_ "ERROR! No SNP is left to combine: the union list is empty, or every SNP in it was removed." \
  --strict --cohort one.txt other.txt
case_ "ERROR! Cohort 2 (indel.txt): 1 row has an allele of more than one base (the first: row 2, AT), which the \
standard layout does not read. Read the file with --format or --columns, which keep whole alleles." \
  --strict --cohort study1.txt indel.txt
case_ "ERROR! Cohort 2 (contig.tsv): 1 row is on a sequence that names none of chromosomes 1-22, X, Y and MT (the \
first: row 2, chrUn_gl000220). Name the chromosome as 1-22, X, Y or MT (chr1, 01 and 23 are read too), or leave \
unplaced contigs and alternative haplotypes out." --strict --format ssf --cohort ssf.tsv contig.tsv
case_ "ERROR! Cohort 2 (frequency.tsv): 1 value of its column effect_allele_frequency (eaf) is not a frequency from 0 \
to 1 (the first: row 1, 1.5). Write the effect allele's frequency as a plain number from 0 to 1, and NA where none \
is known." --strict --format ssf --cohort ssf.tsv frequency.tsv
exit $failed
