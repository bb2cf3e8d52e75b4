#!/usr/bin/env bash
# Genomic control. Each cohort's lambda is the median of (beta/se)^2 over its
# used rows / 0.4549364, applied as estimated (standard output tells it to 4
# significant digits, the run log to 17) when above 1: a run
# with --genomic-control must equal one given those lambdas by hand, also with
# a cohort out of order; a lambda given (--lambda, or in the cohort list)
# replaces the estimate. --meta-gc corrects the result by its own lambda (for
# method 3, its z); the run log reports every lambda, and standard output
# each cohort's after its summary line, as the log tells it.
source "$(dirname "$0")/prologue.sh"
# cohort NAME CHISQ... : one SNP per chi-square, se 1, beta = sqrt(chisq) with alternating sign.
cohort() {
  local name=$1
  shift
  /usr/bin/python3 - "$@" > "$name" <<'PY'
import math, sys
print("rsid pos allele_A allele_B beta se P_value info")
for i, c in enumerate(sys.argv[1:]):
    c = float(c)
    print("rs%d %d A G %.17g 1 %.6g 0.9" % (i + 1, 1000 * (i + 1), (-1) ** i * math.sqrt(c), math.erfc(math.sqrt(c / 2))))
PY
}
# a: median 0.4549364 * 1.2, so lambda 1.2; b: median 0.3, lambda 0.6594 (not applied).
cohort a.txt 0.1 0.3 0.54592368 2 5
cohort b.txt 0.01 0.2 0.3 0.35 3
{ head -n 1 b.txt; tail -n +2 b.txt | tac; } > b_reversed.txt
same() {  # LABEL FILE1 FILE2
  cmp -s "$2" "$3" || { fail "$1: results differ"; diff "$2" "$3" | head -5; }
}
"$bin" --cohort a.txt b.txt --method 1 --lambda 1.2 1 --output by_hand.txt > /dev/null
"$bin" --cohort a.txt b.txt --method 1 --genomic-control --output gc.txt --log gc.log > gc.stdout || fail "gc run failed"
same "estimated lambdas" by_hand.txt gc.txt
grep '^Cohort ' gc.stdout | diff -u --label expected --label "gc run's cohort lines" - <(cat <<'END'
Cohort 1: a.txt, 5 out of 5 (100%) SNPs are used (threshold >= 0.5)
Cohort 1: lambda = 1.2 (estimated, applied)
Cohort 2: b.txt, 5 out of 5 (100%) SNPs are used (threshold >= 0.5)
Cohort 2: lambda = 0.6594 (estimated, not applied: not above 1)
END
) >&2 || fail "standard output: the cohorts' lambdas"
# Standard output's lambda of each cohort is the one its log record gives.
same_lambdas() {  # LABEL STDOUT LOG
  diff <(sed -n 's/^Cohort \([0-9]*\): lambda = /\1 /p' "$2") \
    <(awk -F'\t' '$1 == "cohort" { sub(/^lambda=/, "", $6); print $2 " " $6 }' "$3") >&2 ||
    fail "$1: the lambdas on standard output are not the run log's"
}
same_lambdas "estimated" gc.stdout gc.log
"$bin" --cohort a.txt b.txt --method 1 --lambda 1.1 1 --output plain.txt --log plain.log > plain.stdout
! grep -q 'lambda' plain.stdout || fail "a run without --genomic-control tells a lambda on standard output"
grep -q "^cohort	1	a.txt	rows_read=5	used=5	lambda=1.2 (estimated, applied)$" gc.log || fail "log: cohort 1's lambda"
grep -q "^cohort	2	b.txt	rows_read=5	used=5	lambda=0.6594 (estimated, not applied: not above 1)$" gc.log ||
  fail "log: cohort 2's lambda"
"$bin" --cohort a.txt b_reversed.txt --method 1 --genomic-control --output gc_reversed.txt > /dev/null
same "a cohort out of order" by_hand.txt gc_reversed.txt
"$bin" --cohort a.txt b.txt --method 1 --lambda 1.1 1 --output given.txt > /dev/null
"$bin" --cohort a.txt b.txt --method 1 --lambda 1.1 1 --genomic-control --output gc_given.txt --log given.log > given.stdout
same "given lambdas" given.txt gc_given.txt
same_lambdas "given" given.stdout given.log
grep -q "lambda=1.1 (given; estimated 1.2)" given.log || fail "log: a given lambda and its estimate"
# A traced run tells its trace in the same order with genomic control as
# without: every cohort's rows, the alignment, then the combining of each SNP.
"$bin" --cohort a.txt b.txt --method 2 --lambda 1.2 1 --debug --output trace_by_hand.txt > trace_by_hand.out
"$bin" --cohort a.txt b.txt --method 2 --genomic-control --debug --output trace_gc.txt > trace_gc.out ||
  fail "traced gc run failed"
sed -i 's/trace_by_hand.txt/OUT/' trace_by_hand.out
sed -i 's/trace_gc.txt/OUT/' trace_gc.out
# The lambda lines are genomic control's own.
grep -v '^Cohort [0-9]*: lambda = ' trace_gc.out > trace_gc.trace
cmp -s trace_by_hand.out trace_gc.trace || { fail "a traced run with genomic control"; diff trace_by_hand.out trace_gc.trace | head -5; }
grep -q "^cohort 2 rsid =  rs5 pos = 5000$" trace_gc.out || fail "the trace lists no cohort's rows"
same "traced results" trace_by_hand.txt trace_gc.txt
# A lambda in the cohort list replaces the estimate as --lambda does; the
# cohort given none keeps its estimate.
printf 'path\tlambda\na.txt\t1.1\nb.txt\t\n' > cohorts.tsv
"$bin" --manifest cohorts.tsv --method 1 --genomic-control --output gc_list.txt --log list.log > list.stdout ||
  fail "cohort list run failed"
same_lambdas "the cohort list's" list.stdout list.log
same "a lambda in the cohort list" given.txt gc_list.txt
grep -q "^cohort	1	a.txt	rows_read=5	used=5	lambda=1.1 (given; estimated 1.2)$" list.log ||
  fail "log: cohort 1's lambda from the cohort list"
grep -q "^cohort	2	b.txt	rows_read=5	used=5	lambda=0.6594 (estimated, not applied: not above 1)$" list.log ||
  fail "log: cohort 2's lambda beside a cohort list"
grep -Eq "^lambda_meta	[0-9.e-]+	not applied$" gc.log || fail "log: the result's lambda"

# Two cohorts agreeing exactly: the result's chi-square is twice each
# cohort's, median 6, lambda 6 / 0.4549364 = 13.1887, which --meta-gc applies
# to the results as estimated (not as 13.19, its four digits), and the log
# records to the last digit.
cohort c.txt 1 2 3 4 5
cp c.txt d.txt
# meta_lambda LOG: the result's lambda the log records as applied, checked
# against 6 / 0.4549364 to within the chi-squares' rounding.
meta_lambda() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
fields = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.startswith("lambda_meta\t")]
assert len(fields) == 1 and fields[0][2] == "applied", fields
text = fields[0][1]
assert abs(float(text) / (6 / 0.4549364) - 1) < 1e-12 and "%.17g" % float(text) == text, text
print(text)
PY
}
"$bin" --cohort c.txt d.txt --method 1 --meta-gc --output meta.txt --log meta.log > /dev/null || fail "meta-gc run failed"
lambda=$(meta_lambda meta.log) || fail "log: the applied result lambda"
/usr/bin/python3 - c.txt meta.txt "$lambda" <<'PY' || fail "--meta-gc results"
import math, sys
rows = [l.split() for l in open(sys.argv[1])][1:]
out = [l.split() for l in open(sys.argv[2])][1:]
assert len(out) == len(rows)
for r, o in zip(rows, out):
    beta, se = float(r[4]), math.sqrt(0.5) * math.sqrt(float(sys.argv[3]))
    p = math.erfc(abs(beta / se) / math.sqrt(2))
    for got, want in ((o[4], p), (o[5], beta), (o[6], se)):
        assert abs(float(got) - want) <= 1e-5 * abs(want), (o, got, want)
PY
# Method 3 has no standard error: --meta-gc divides the weighted z by
# sqrt(lambda). Equal sample sizes make z = sqrt(2) z_cohort, so lambda is
# again 13.1887.
"$bin" --cohort c.txt d.txt --method 3 --sample-size 100 100 --meta-gc --output meta3.txt --log meta3.log > /dev/null ||
  fail "method 3 meta-gc run failed"
lambda=$(meta_lambda meta3.log) || fail "log: the applied result lambda, method 3"
/usr/bin/python3 - c.txt meta3.txt "$lambda" <<'PY' || fail "--meta-gc results, method 3"
import math, sys
rows = [l.split() for l in open(sys.argv[1])][1:]
out = [l.split() for l in open(sys.argv[2])][1:]
assert len(out) == len(rows)
for r, o in zip(rows, out):
    z = math.sqrt(2) * float(r[4]) / math.sqrt(float(sys.argv[3]))
    p = math.erfc(abs(z) / math.sqrt(2))
    assert abs(float(o[4]) - p) <= 1e-5 * p, (o, p)
PY

# Cohorts of more rows than the estimate keeps near the middle of a first
# read: in no particular order it is exact after one read; with the
# chi-squares ascending down the file the values kept miss the median and the
# cohort is read again. Both give the sorted median's lambda, as --lambda
# given it by hand does: the value the run log records, to the last digit,
# not its 4-digit print.
/usr/bin/python3 - <<'PY'
import math, random
rng = random.Random(7)
def write(name, zs):
    with open(name, "w") as f:
        f.write("rsid pos allele_A allele_B beta se P_value info\n")
        for i, z in enumerate(zs):
            f.write("rs%d %d A G %.17g 1 %.6g 0.9\n" % (i + 1, 100 * (i + 1), z, math.erfc(abs(z) / math.sqrt(2))))
def lam(zs):
    c = sorted(z * z for z in zs)
    n = len(c)
    m = c[n // 2] if n % 2 else (c[n // 2 - 1] + c[n // 2]) / 2
    return m / 0.4549364
shuffled = [rng.gauss(0, 1) * math.sqrt(1.2) for _ in range(200001)]
ascending = sorted((rng.gauss(0, 1) * math.sqrt(1.3) for _ in range(200000)), key=lambda z: z * z)
write("shuffled.txt", shuffled)
write("ascending.txt", ascending)
l1, l2 = lam(shuffled), lam(ascending)
open("lambdas", "w").write("%.4g %.4g %.17g %.17g\n" % (l1, l2, l1, l2))
PY
read -r lambda_shuffled lambda_ascending exact_shuffled exact_ascending < lambdas
"$bin" --cohort shuffled.txt ascending.txt --method 1 --genomic-control --output large_gc.txt --log large.log > /dev/null ||
  fail "large cohorts, genomic control: run failed"
logged=$(awk -F'\t' '$1 == "lambda_estimate" && $2 != "cohort" { printf "%s ", $4 }' large.log)
[ "$logged" = "$exact_shuffled $exact_ascending " ] ||
  fail "log: the lambdas to full precision: '$logged', not '$exact_shuffled $exact_ascending '"
# shellcheck disable=SC2086
"$bin" --cohort shuffled.txt ascending.txt --method 1 --lambda $logged --output large_by_hand.txt > /dev/null ||
  fail "large cohorts, lambdas by hand: run failed"
same "large cohorts, --lambda with the logged values" large_by_hand.txt large_gc.txt
"$bin" --cohort shuffled.txt ascending.txt --method 1 --lambda "$lambda_shuffled" "$lambda_ascending" \
  --output large_printed.txt > /dev/null || fail "large cohorts, the printed lambdas: run failed"
! cmp -s large_printed.txt large_gc.txt || fail "large cohorts: the 4-digit lambdas give the estimated ones' results"
grep -q "^cohort	1	shuffled.txt	.*	lambda=$lambda_shuffled (estimated, applied)$" large.log ||
  fail "log: the lambda of a cohort in no particular order"
grep -q "^cohort	2	ascending.txt	.*	lambda=$lambda_ascending (estimated, applied)$" large.log ||
  fail "log: the lambda of a cohort read again"
# With --sample-overlap the lambdas come from the same one pass as the
# overlap: the same lambdas, the cohort read again included, and the same
# results as a run given them by hand.
"$bin" --cohort shuffled.txt ascending.txt --method 1 --genomic-control --sample-overlap --output large_both.txt \
  --log large_both.log > /dev/null || fail "large cohorts, with --sample-overlap: run failed"
cmp -s <(grep '^lambda_estimate' large.log) <(grep '^lambda_estimate' large_both.log) ||
  fail "large cohorts: other lambdas beside --sample-overlap: $(grep '^lambda_estimate' large_both.log)"
# shellcheck disable=SC2086
"$bin" --cohort shuffled.txt ascending.txt --method 1 --lambda $logged --sample-overlap --output large_both_by_hand.txt \
  > /dev/null || fail "large cohorts, lambdas by hand with --sample-overlap: run failed"
same "large cohorts, with --sample-overlap" large_both_by_hand.txt large_both.txt
"$bin" --cohort a.txt b_reversed.txt --method 1 --genomic-control --sample-overlap --output both_reversed.txt \
  --log both_reversed.log > /dev/null 2>&1 || fail "a cohort out of order, with --sample-overlap: run failed"
grep -q "^cohort	2	b_reversed.txt	rows_read=5	used=5	lambda=0.6594 (estimated, not applied: not above 1)$" \
  both_reversed.log || fail "a cohort out of order, with --sample-overlap: its lambda"
# The estimate reads each cohort before the merge, which a pipe cannot give twice.
"$bin" --cohort a.txt <(cat b.txt) --method 1 --genomic-control --output piped.txt > /dev/null 2> piped.err &&
  fail "a piped cohort with genomic control: passed"
grep -qF 'ERROR! Parameter [ --genomic-control ] reads each cohort twice, and /dev/fd/' piped.err ||
  fail "a piped cohort with genomic control: $(cat piped.err)"
exit $failed
