#!/usr/bin/env bash
# A run on several threads must print and write exactly what a one-thread run
# does, for every method and for a run that fails in a middle cohort. The
# cohorts are large enough that combining and writing are split into chunks.
source "$(dirname "$0")/prologue.sh"

# Three cohorts of 90,000 SNPs: overlapping positions, swapped and flipped
# alleles, an irreconcilable SNP every 997 rows, rows below the threshold.
make_cohort() {  # seed shift
  awk -v seed="$1" -v shift="$2" 'BEGIN {
    srand(seed);
    print "rsid pos allele_A allele_B beta se P_value info";
    split("A C G T", base, " ");
    for (i = 1; i <= 90000; i++) {
      pos = 1000 + 10 * (i + shift);
      a = "A"; b = "G";
      beta = sprintf("%.5f", (rand() - 0.5) / 5); se = sprintf("%.5f", 0.01 + rand() / 20);
      if (i % 10 == seed) { a = "G"; b = "A"; beta = -beta }
      if (i % 101 == seed) { a = "T"; b = "C" }
      if (i % 997 == seed) { b = "C" }
      info = (i % 50 == seed) ? 0.2 : 0.9;
      printf "rs%d %d %s %s %s %s %.4g %s\n", i + shift, pos, a, b, beta, se, rand(), info;
    }
  }' > "c$1.txt"
}
make_cohort 1 0
make_cohort 2 5000
make_cohort 3 20000
gzip -c c2.txt > c2.txt.gz
head -c 300000 c2.txt.gz > cut.gz

compare_runs() {  # label args...
  local label=$1
  shift
  for t in 1 2 3; do
    "$bin" "$@" --threads "$t" --output "out$t.txt" > "stdout$t" 2> "stderr$t"
    echo $? > "status$t"
  done
  sed -i 's/out[123]\.txt/out.txt/' stdout1 stdout2 stdout3 stderr1 stderr2 stderr3
  for t in 2 3; do
    for f in stdout stderr status; do
      cmp -s "${f}1" "${f}$t" || { echo "$label: $f differs with $t threads"; diff "${f}1" "${f}$t" | head -5; failed=1; }
    done
    if [ -f out1.txt ] || [ -f "out$t.txt" ]; then
      cmp -s out1.txt "out$t.txt" || { echo "$label: results differ with $t threads"; failed=1; }
    fi
  done
  rm -f out1.txt out2.txt out3.txt
}
compare_runs method1 --cohort c1.txt c2.txt.gz c3.txt --method 1
compare_runs method2 --cohort c1.txt c2.txt.gz c3.txt --method 2 --lambda 1.1 1 1.2
compare_runs method3 --cohort c1.txt c2.txt.gz c3.txt --method 3 --sample-size 1000 2000 1500
compare_runs top_snp --cohort c1.txt c2.txt.gz c3.txt --method 1 --top-snp 50000
compare_runs failing --cohort c1.txt cut.gz c3.txt --method 1

# A plain run writes each SNP as it is combined; a traced run keeps every
# result first. Their results files must be the same.
for m in "--method 1" "--method 2" "--method 3 --sample-size 1000 2000 1500"; do
  # shellcheck disable=SC2086
  "$bin" --cohort c1.txt c2.txt.gz c3.txt $m --output streamed.txt > /dev/null 2>&1
  # shellcheck disable=SC2086
  "$bin" --cohort c1.txt c2.txt.gz c3.txt $m --debug --output kept.txt > /dev/null 2>&1
  cmp -s streamed.txt kept.txt || { echo "$m: a traced run writes other results"; failed=1; }
  [ "$(wc -l < streamed.txt)" -gt 100000 ] || { echo "$m: too few results"; failed=1; }
done
grep -q "Exiting: ERROR! Fail to read file: cut.gz" stderr1 || { echo "failing run: unexpected stderr"; cat stderr1; failed=1; }
# A results file that cannot grow past 1 MB: the write error must end the run,
# whichever thread meets it. (Ignoring SIGXFSZ makes the write fail instead.)
for t in 1 2; do
  (trap '' XFSZ; ulimit -f 1000; "$bin" --cohort c1.txt c2.txt.gz c3.txt --method 1 --threads "$t" --output full.txt \
    > "full_stdout$t" 2> "full_stderr$t"; echo $? > "full_status$t")
  [ "$(cat "full_status$t")" = 1 ] || { echo "write limit, $t threads: exit status $(cat "full_status$t")"; failed=1; }
  grep -qx "Exiting: ERROR! Fail to write file: full.txt" "full_stderr$t" ||
    { echo "write limit, $t threads: unexpected stderr"; cat "full_stderr$t"; failed=1; }
  ! grep -q "DONE!" "full_stdout$t" || { echo "write limit, $t threads: DONE! printed"; failed=1; }
done
cmp -s full_stdout1 full_stdout2 || { echo "write limit: stdout differs with 2 threads"; failed=1; }
[ "$(wc -l < c1.txt)" -gt 90000 ] || { echo "fixture not generated"; failed=1; }
exit $failed
