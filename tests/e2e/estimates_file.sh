#!/usr/bin/env bash
# Genome-wide estimates as a file: a run that estimates and combines equals
# --save-estimates then --use-estimates byte for byte (results, standard
# output, the estimates in the run log); the file holds each lambda to full
# precision; a later run whose cohorts or options differ from the file's is
# refused, naming the difference; the misuses that stop a run.
source "$(dirname "$0")/prologue.sh"
/usr/bin/python3 - <<'PY'
import math, random
random.seed(11)
shared = [random.gauss(0, 1) for _ in range(4000)]
for name, inflation, share in (("a.txt", 1.15, 0.6), ("b.txt", 1.05, 0.6), ("c.txt", 0.95, 0.0)):
    with open(name, "w") as f:
        f.write("rsid pos allele_A allele_B beta se P_value info\n")
        for i in range(4000):
            z = (share * shared[i] + math.sqrt(1 - share * share) * random.gauss(0, 1)) * math.sqrt(inflation)
            f.write("rs%d %d A G %.6f 0.1 %.6g 0.9\n" % (i, 1000 + i, 0.1 * z, math.erfc(abs(z) / math.sqrt(2))))
PY
cohorts=(--cohort a.txt b.txt c.txt --method 1)
"$bin" "${cohorts[@]}" --genomic-control --sample-overlap --output one.txt --log one.log > one.out 2> one.err ||
  fail "one run failed: $(cat one.err)"
"$bin" "${cohorts[@]}" --genomic-control --sample-overlap --save-estimates est.tsv --log save.log > save.out 2> save.err ||
  fail "--save-estimates failed: $(cat save.err)"
[ -s est.tsv ] || fail "no estimates file"
"$bin" "${cohorts[@]}" --use-estimates est.tsv --output two.txt --log two.log > two.out 2> two.err ||
  fail "--use-estimates failed: $(cat two.err)"
cmp -s one.txt two.txt || { fail "estimate-and-combine differs from save-then-use"; diff one.txt two.txt | head -5; }
# All that follows the parameter echo.
sed -n '/^Reading the data/,$p' one.out > one.body
sed -n '/^Reading the data/,$p' two.out > two.body
grep -q '^rho	' one.body || fail "no matrix on standard output"
cmp -s one.body two.body || { fail "standard output differs"; diff one.body two.body | head -5; }
cmp -s <(grep -E '^(overlap|lambda_estimate|cohort)	' one.log) <(grep -E '^(overlap|lambda_estimate|cohort)	' two.log) ||
  { fail "the run logs' estimates differ"; diff <(grep -E '^(overlap|lambda_estimate)' one.log) <(grep -E '^(overlap|lambda_estimate)' two.log) | head; }
# The file: each cohort's lambda as the log records it, to 17 digits.
cmp -s <(awk -F'\t' '$1 == "lambda_estimate" && $2 != "cohort" {print $2, $3, $4, $5}' one.log) \
  <(awk -F'\t' '$1 == "cohort" {print $2, $3, $12, $13}' est.tsv) || fail "the file's lambdas are not the log's"
awk -F'\t' '$1 == "cohort" && $2 == 1 {exit !(length($12) >= 15)}' est.tsv || fail "lambda not at full precision"
grep -qP '^setting\tthreshold\t0.5$' est.tsv || fail "the file does not give the threshold"
grep -qP '^overlap\t1\t2\t' est.tsv || fail "the file holds no overlap"
grep -qx '==> Estimates written to: est.tsv' save.out || fail "the echo does not name the estimates file"
grep -qx '==> Estimates taken from: est.tsv' two.out || fail "the echo does not name the estimates taken"
# Only the lambdas, or only the overlap, round-trip too.
for what in --genomic-control --sample-overlap; do
  "$bin" "${cohorts[@]}" $what --output one_part.txt > /dev/null 2>&1 || fail "$what run failed"
  "$bin" "${cohorts[@]}" $what --save-estimates part.tsv > /dev/null 2>&1 || fail "$what: saving failed"
  "$bin" "${cohorts[@]}" --use-estimates part.tsv --output two_part.txt > /dev/null 2>&1 || fail "$what: using failed"
  cmp -s one_part.txt two_part.txt || fail "$what alone: estimate-and-combine differs from save-then-use"
done

refused() {  # MESSAGE ARG...
  local message=$1
  shift
  "$bin" "$@" > /dev/null 2> refused.err && fail "passed: $*"
  grep -qF "$message" refused.err || fail "$*: $(cat refused.err)"
}
# Another cohort, a cohort changed, another threshold or cutoff: refused, naming it.
cp c.txt d.txt
refused 'ERROR! Estimates file est.tsv has c.txt as cohort 3; this run has d.txt.' \
  --cohort a.txt b.txt d.txt --method 1 --use-estimates est.tsv --output r.txt
refused 'ERROR! Estimates file est.tsv holds 3 cohorts; this run has 2.' \
  --cohort a.txt b.txt --method 1 --use-estimates est.tsv --output r.txt
cp b.txt b.orig
head -n 3000 b.orig > b.txt
refused 'ERROR! Estimates file est.tsv was made with bytes' "${cohorts[@]}" --use-estimates est.tsv --output r.txt
cp b.orig b.txt
refused 'ERROR! Estimates file est.tsv was made with threshold 0.5; this run has 0.80000000000000004.' \
  "${cohorts[@]}" --threshold 0.8 --use-estimates est.tsv --output r.txt
refused 'ERROR! Estimates file est.tsv was made with overlap_z_cutoff 1.96' \
  "${cohorts[@]}" --overlap-z-cutoff 2.5 --use-estimates est.tsv --output r.txt
refused 'ERROR! Estimates file est.tsv was made with method 1; this run has 3.' \
  --cohort a.txt b.txt c.txt --method 3 --sample-size 1 1 1 --use-estimates est.tsv --output r.txt
"$bin" "${cohorts[@]}" --use-estimates est.tsv --output r.txt > /dev/null 2>&1 || fail "the file refused once mended"
# Misuses.
refused 'ERROR! Parameter [ --save-estimates ] cannot be given together with [ --output ].' \
  "${cohorts[@]}" --genomic-control --save-estimates e2.tsv --output r.txt
refused 'ERROR! Parameter [ --use-estimates ] cannot be given together with [ --genomic-control ].' \
  "${cohorts[@]}" --genomic-control --use-estimates est.tsv --output r.txt
refused 'ERROR! Parameter [ --use-estimates ] cannot be given together with [ --sample-overlap ].' \
  "${cohorts[@]}" --sample-overlap --use-estimates est.tsv --output r.txt
refused 'Cause: --save-estimates needs --genomic-control or --sample-overlap' \
  "${cohorts[@]}" --save-estimates e2.tsv
refused 'Cause: --top-snp needs results (--output), which --save-estimates does not write' \
  "${cohorts[@]}" --genomic-control --top-snp 3 --save-estimates e2.tsv
refused 'ERROR! Parameter [ --output ] is in need.' "${cohorts[@]}" --use-estimates est.tsv
printf 'r\ta.txt\tb.txt\tc.txt\na.txt\t1\t0\t0\nb.txt\t0\t1\t0\nc.txt\t0\t0\t1\n' > m.tsv
refused 'ERROR! Parameter [ --overlap-matrix ] cannot be given together with [ --use-estimates ] est.tsv' \
  "${cohorts[@]}" --use-estimates est.tsv --overlap-matrix m.tsv --output r.txt
printf 'something else\n' > other.tsv
refused 'ERROR! Estimates file other.tsv, line 1: not an estimates file' "${cohorts[@]}" --use-estimates other.tsv --output r.txt
exit $failed
