#!/usr/bin/env bash
# A cohort found out of order only at its last row, after megabytes of
# results have been written: the merge starts again with it read whole and
# sorted, and the run must write, log and estimate exactly what it does on
# the sorted file. The results file keeps none of the first pass's rows, the
# run log lists each removed variant once, and --genomic-control's lambda
# (from its own passes over the cohort) counts each row once.
source "$(dirname "$0")/prologue.sh"

# Two cohorts of 40,000 SNPs at the same positions. Cohort b has every 7th
# SNP swapped and every 1,000th irreconcilable (A/C against A/G: 40 removed);
# its chi-square (beta/se)^2 grows with the row, from 0.3 to 0.9, so that a
# median counting the first pass's rows twice is another median.
/usr/bin/python3 - <<'PY'
import math
rows = 40000
with open("a.txt", "w") as a, open("b.txt", "w") as b:
    header = "rsid pos allele_A allele_B beta se P_value info\n"
    a.write(header)
    b.write(header)
    for i in range(1, rows + 1):
        pos = 1000 + 10 * i
        beta = ((i * 37) % 101 - 50) / 1000
        a.write("rs%d %d A G %.4f 0.04 %.6g 0.9\n" % (i, pos, beta, math.erfc(abs(beta / 0.04) / math.sqrt(2))))
        chisq = 0.3 + 0.6 * i / rows
        beta = (1 if i % 3 else -1) * math.sqrt(chisq) * 0.05
        alleles = "A G"
        if i % 1000 == 500:
            alleles = "A C"
        elif i % 7 == 0:
            alleles, beta = "G A", -beta
        b.write("rs%d %d %s %.9f 0.05 %.6g 0.95\n" % (i, pos, alleles, beta, math.erfc(math.sqrt(chisq / 2))))
PY
# The same rows, the first moved to the end: nothing is out of order until the last.
{ head -n 1 b.txt; tail -n +3 b.txt; sed -n 2p b.txt; } > b_moved.txt

run() {  # LABEL ARGS...
  local label=$1
  shift
  "$bin" "$@" --method 1 > "$label.stdout" 2> "$label.stderr" || { fail "$label: the run failed"; cat "$label.stderr"; }
}
run sorted --cohort a.txt b.txt --output sorted.txt --log sorted.log
run moved --cohort a.txt b_moved.txt --output moved.txt --log moved.log
# The premise: the first pass writes more than the 1 MiB chunk before it
# reaches the last row (it merges four of the five 8,192-row blocks).
[ "$(wc -c < sorted.txt)" -gt $((2 << 20)) ] ||
  fail "the results are too small to be written before the disorder is found"
grep -q "^note	cohort 2 (b_moved.txt) is not in position order" moved.log ||
  fail "the moved cohort did not start the merge again"
cmp -s sorted.txt moved.txt || { fail "results differ from the sorted cohort's"; diff sorted.txt moved.txt | head -5; }

# Each irreconcilable SNP once: rs500, rs1500, ..., rs39500.
seq 500 1000 39500 | sed 's/^/rs/' > removed.expected
for log in sorted moved; do
  grep "^removed	rs[0-9]" "$log.log" | cut -f 2 > "$log.removed"
  diff -u --label "expected removed ($log)" --label "actual removed ($log)" removed.expected "$log.removed" || failed=1
done

# Cohort b's lambda: the median of its 40,000 chi-squares over 0.4549364,
# to four significant digits (1.319, applied).
lambda=$(/usr/bin/python3 - b.txt <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])][1:]
chisq = sorted((float(r[4]) / float(r[5])) ** 2 for r in rows)
median = (chisq[len(chisq) // 2 - 1] + chisq[len(chisq) // 2]) / 2
print("%.4g" % (median / 0.4549364))
PY
)
run gc_sorted --cohort a.txt b.txt --genomic-control --output gc_sorted.txt --log gc_sorted.log
run gc_moved --cohort a.txt b_moved.txt --genomic-control --output gc_moved.txt --log gc_moved.log
for f in b.txt:gc_sorted b_moved.txt:gc_moved; do
  grep -q "^cohort	2	${f%:*}	rows_read=40000	used=40000	lambda=$lambda (estimated, applied)$" "${f#*:}.log" ||
    { fail "${f#*:}: cohort 2's lambda is not $lambda"; grep "^cohort	2" "${f#*:}.log"; }
done
cmp -s gc_sorted.txt gc_moved.txt || fail "--genomic-control: results differ from the sorted cohort's"
exit $failed
