#!/usr/bin/env bash
# The cohort list's names: a run whose list names its cohorts writes the same
# results byte for byte as one whose list does not, and tells the same on
# standard output, standard error and in the run log, with each name beside
# its cohort's number (a cohort the list leaves unnamed keeps its number
# alone); the results' columns keep the numbers.
source "$(dirname "$0")/prologue.sh"

# Cohort 2 has more rows that cannot be used than the log lists and, by position, a SNP whose
# alleles cannot be matched; cohort 3's frequency at 300 is far from the others'.
ssf_cohort a.tsv "100 A G 0.10 0.02 0.20 1e-6 5000" "200 A G 0.05 0.03 0.30 0.1 5000" \
  "300 C T 0.02 0.02 0.20 0.3 5000" "400 A G 0.03 0.02 0.40 0.1 5000"
unusable=()
for pos in $(seq 500 600); do unusable+=("$pos A G NA 0.02 0.40 0.1 6000"); done
ssf_cohort b.tsv "100 A G 0.08 0.02 0.22 1e-5 6000" "200 G A -0.04 0.03 0.70 0.2 6000" \
  "300 C T 0.01 0.02 0.25 0.6 6000" "400 A C 0.03 0.02 0.40 0.1 6000" "${unusable[@]}"
ssf_cohort c.tsv "100 A G 0.09 0.03 0.21 1e-4 4000" "200 A G 0.06 0.04 0.31 0.1 4000" \
  "300 C T 0.03 0.02 0.90 0.2 4000"
mkdir plain named
printf 'path\tsample_size\n../a.tsv\t5000\n../b.tsv\t6000\n../c.tsv\t4000\n' > plain/list.tsv
printf 'path\tname\tsample_size\n../a.tsv\tUKB\t5000\n../b.tsv\tEAS\t6000\n../c.tsv\t\t4000\n' > named/list.tsv

# Standard output and error with the names taken out again.
unname() { sed -e 's/ UKB//g' -e 's/ EAS//g' -e 's/ (cohort [0-9]*)//g' "$1"; }
# The run log's records of the cohorts, their name columns and fields taken
# out again (the times, the threads' CPU times and the list's own record left aside).
unname_log() {
  awk -F'\t' -v OFS='\t' '
    $1 == "started" || $1 == "finished" || $1 == "thread_cpu" || $1 == "cohort_list" || $1 == "command" { next }
    $1 == "input" { sub(/\tmodified=[^\t]*/, "") }
    {
      if ($2 == "cohort" || $2 == "rsid" || $2 == "cohort_1") {
        drop[$1] = ""
        for (i = 2; i <= NF; i++) if ($i == "name" || $i ~ /^name_[12]$/) drop[$1] = drop[$1] " " i
      }
      kind = $1 == "unused_more" ? "unused" : $1  # its columns are those of the unused rows
      line = $1
      for (i = 2; i <= NF; i++) {
        if (index(drop[kind] " ", " " i " ") > 0 || $i ~ /^name=/) continue
        line = line OFS $i
      }
      print line
    }' "$1" | sed 's/ (cohort \([0-9]*\) [A-Z]*)/ (cohort \1)/'
}

runs=(
  "--method 1 --per-cohort-p --sample-overlap --max-freq-diff 0.3 --genomic-control"
  "--method 2 --per-cohort-effects --by-position"
  "--method 3 --per-cohort-p --by-position"
)
for options in "${runs[@]}"; do
  for d in plain named; do
    # shellcheck disable=SC2086
    (cd $d && "$bin" --manifest list.tsv --format ssf --layout ssf $options --output out.tsv --log run.log \
      > stdout 2> stderr) || fail "$options: the $d run failed: $(cat $d/stderr)"
  done
  cmp -s plain/out.tsv named/out.tsv || fail "$options: the names changed the results"
  head -1 named/out.tsv | grep -q '_cohort_2' || fail "$options: the results' columns lost their numbers"
  unname named/stdout | diff -u --label "$options: plain stdout" --label "named stdout, names taken out" \
    plain/stdout - || failed=1
  unname named/stderr | diff -u --label "$options: plain stderr" --label "named stderr, names taken out" \
    plain/stderr - || failed=1
  unname_log named/run.log | diff -u --label "$options: plain run log" --label "named run log, names taken out" \
    <(unname_log plain/run.log) - || failed=1
  # The names are there, beside the numbers; the unnamed cohort has none.
  grep -qx 'Cohort 2 EAS: ../b.tsv, 4 out of 105 (3.81%) SNPs are used (threshold >= 0.5)' named/stdout ||
    fail "$options: no summary line with the name"
  grep -qx 'Cohort 3: ../c.tsv, 3 out of 3 (100%) SNPs are used (threshold >= 0.5)' named/stdout ||
    fail "$options: the unnamed cohort's summary line changed"
  grep -qxF "$(printf 'input\t1\t../a.tsv\tbytes=277')" <(cut -f1-4 named/run.log) || fail "$options: no input record"
  grep -q "^input	1	.*	name=UKB$" named/run.log || fail "$options: the input record has no name"
  ! grep -qE "^(input|cohort)	3	.*name=" named/run.log || fail "$options: the unnamed cohort's records have a name"
  grep -q "^cohort	2	.*	name=EAS$" named/run.log || fail "$options: the cohort record has no name"
  grep -qx "$(printf 'unused\t2\tEAS\t5\trs500\tbeta is missing')" named/run.log ||
    fail "$options: the unused row's record has no name"
  grep -qx "$(printf 'unused_more\t2\tEAS\t1')" named/run.log || fail "$options: the unlisted rows' record has no name"
done

# The first run's records that only it makes.
options=${runs[0]}
for d in plain named; do
  # shellcheck disable=SC2086
  (cd $d && "$bin" --manifest list.tsv --format ssf --layout ssf $options --output out.tsv --log run.log \
    > stdout 2> stderr)
done
grep -qx 'Cohort 2 EAS: lambda = 4.427 (estimated, applied)' named/stdout || fail "no lambda line with the name"
printf 'rho\t1 UKB\t2 EAS\t3\n1 UKB\t1\t0\t0\n2 EAS\t0\t1\t0\n3\t0\t0\t1\n' > matrix
grep -A4 '^==> Sample overlap' named/stdout | tail -4 | diff -u --label "overlap matrix with names" --label stdout matrix - ||
  failed=1
grep -qxF 'WARNING! Cohorts 1 UKB (../a.tsv) and 3 (../c.tsv) share 1 variants with |z| < 1.96, fewer than the 1000 an estimate of their overlap needs: their correlation is taken as 0.' \
  named/stderr || fail "the overlap warning names no cohort"
{
  printf 'overlap\tcohort_1\tname_1\tcohort_2\tname_2\trho\tr\tvariants\n'
  printf 'overlap\t1\tUKB\t2\tEAS\t0\t0.983547\t2\n'
  printf 'overlap\t1\tUKB\t3\t.\t0\t1\t1\n'
  printf 'overlap\t2\tEAS\t3\t.\t0\t1\t1\n'
  printf 'qc\tcohort\tname\trows_read\n'
  printf 'qc\t1\tUKB\t4\n'
  printf 'qc\t2\tEAS\t105\n'
  printf 'qc\t3\t.\t3\n'
  printf 'freq_outlier\tcohort\tname\trsid\n'
  printf 'freq_outlier\t3\t.\trs300\n'
} > expected
grep -E '^(overlap|qc|freq_outlier)	' named/run.log | awk -F'\t' -v OFS='\t' '$1 != "overlap" { NF = 4 } 1' |
  diff -u --label "expected records" --label "run log" expected - || failed=1
# The variant removed at alignment: its cohort and the reference's, by name.
(cd named && "$bin" --manifest list.tsv --format ssf --layout ssf --by-position --method 1 --output out.tsv \
  --log run.log > /dev/null 2>&1)
grep -qxF "$(printf 'removed\trs400\t1\t400\t2\tEAS\tC/A\tG/A (cohort 1 UKB)\talleles match the reference neither as they are, strand-flipped nor swapped')" \
  named/run.log || fail "the removed variant's record has no names"

# An overlap matrix may give a named cohort by its name in place of its file.
printf 'x\t../a.tsv\t../b.tsv\t../c.tsv\n../a.tsv\t1\t0.2\t0\n../b.tsv\t0.2\t1\t0.1\n../c.tsv\t0\t0.1\t1\n' > plain/matrix.tsv
printf 'x\tUKB\tEAS\t../c.tsv\nEAS\t0.2\t1\t0.1\n../c.tsv\t0\t0.1\t1\nUKB\t1\t0.2\t0\n' > named/matrix.tsv
for d in plain named; do
  (cd $d && "$bin" --manifest list.tsv --format ssf --layout ssf --method 1 --overlap-matrix matrix.tsv \
    --output overlap.tsv > overlap.stdout 2>&1) || fail "the $d run with an overlap matrix failed: $(cat $d/overlap.stdout)"
done
cmp -s plain/overlap.tsv named/overlap.tsv || fail "the matrix by names combines otherwise than by files"
(cd plain && "$bin" --manifest list.tsv --format ssf --layout ssf --method 1 --output alone.tsv > /dev/null 2>&1)
cmp -s plain/overlap.tsv plain/alone.tsv && fail "the overlap matrix changed nothing"
grep -A2 '^rho' named/overlap.stdout | diff -u --label "matrix given by names" --label stdout \
  <(printf 'rho\t1 UKB\t2 EAS\t3\n1 UKB\t1\t0.2\t0\n2 EAS\t0.2\t1\t0.1\n') - || failed=1

# Warnings and errors that name a cohort's file name it with its number and name.
printf 'chromosome\tbase_pair_location\teffect_allele\tother_allele\tstandard_error\tp_value\n1\t100\tA\tG\t0.1\t0.5\n' > nobeta.tsv
printf 'path\tname\n../a.tsv\tUKB\n../nobeta.tsv\tEAS\n' > named/broken.tsv
(cd named && "$bin" --manifest broken.tsv --format ssf --method 1 --output broken.out > /dev/null 2> broken.err)
grep -qxF 'Exiting: ERROR! Column [ beta or odds_ratio ] is not in the header of ../nobeta.tsv (cohort 2 EAS), read in the GWAS-SSF layout.' \
  named/broken.err || fail "the header error names no cohort: $(cat named/broken.err)"
ssf_cohort none.tsv "100 A G 0.1 0.02 0.2 2 5000"
printf 'path\tname\n../a.tsv\tUKB\n../none.tsv\tEAS\n' > named/unused.tsv
(cd named && "$bin" --manifest unused.tsv --format ssf --method 1 --output unused.out > /dev/null 2> unused.err)
grep -qxF 'WARNING! No row of ../none.tsv (cohort 2 EAS) is used.' named/unused.err ||
  fail "the unused cohort's warning names no cohort: $(cat named/unused.err)"
# A named cohort's errors as the run is planned: its size, its layout.
printf 'path\tname\tsample_size\n../a.tsv\tUKB\t5000\n../b.tsv\tEAS\t\n' > named/nosize.tsv
(cd named && "$bin" --manifest nosize.tsv --format ssf --method 3 --output nosize.out > /dev/null 2> nosize.err)
grep -qxF "Exiting: ERROR! Cohort list nosize.tsv gives no sample_size for ../b.tsv (cohort 2 EAS), which method 3 needs (or weight by each row's N with --per-row-n)." \
  named/nosize.err || fail "the missing size's error names no cohort: $(cat named/nosize.err)"
printf 'rsid pos allele_A allele_B beta se P_value info\nrs1 100 A G 0.1 0.1 0.5 0.9\n' > standard.txt
printf 'path\tname\tformat\n../a.tsv\tUKB\tssf\n../standard.txt\tEAS\tstandard\n' > named/mixed.tsv
(cd named && "$bin" --manifest mixed.tsv --method 1 --output mixed.out > /dev/null 2> mixed.err)
grep -qxF 'Exiting: ERROR! Cohort 2 EAS (../standard.txt) is read without chromosomes (Standard layout), where other cohorts have them: map its chromosome column with --columns chromosome=COLUMN, or give every cohort the same layout.' \
  named/mixed.err || fail "the layout error names no cohort: $(cat named/mixed.err)"
exit $failed
