#!/usr/bin/env bash
# The run log (--log): every record of a finished run in order (times and
# sizes masked; the result's lambda, 41.148353536039487 to its last digit, is
# the median of (beta/se)^2 over the six results, 18.72, / 0.4549364), each
# thread's CPU time once, just before the end, the failure that ends a run,
# and a log naming a cohort file refused before anything is written.
source "$(dirname "$0")/prologue.sh"
fixtures=$(cd "$e2e/../fixtures" && pwd)
cp "$fixtures"/study1.txt "$fixtures"/study2.txt "$fixtures"/study3.txt .
# The threads' CPU times vary from run to run: they are checked on their own.
masked() { sed -E '/^thread_cpu\t/d; s/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g; s/bytes=[0-9]+/bytes=N/' "$1"; }
compare() {  # LABEL EXPECTED LOG
  diff -u --label "expected $1" --label "actual $1" "$2" <(masked "$3") || failed=1
}
version=$("$bin" --version | sed -E 's/VANTRO v([^ ]+).*/\1/')

"$bin" --cohort study1.txt study2.txt study3.txt --method 1 --lambda 1 1.05 1 --output out.txt --log run.log > /dev/null
cat > expected <<END
vantro run log
version	$version
command	$bin --cohort study1.txt study2.txt study3.txt --method 1 --lambda 1 1.05 1 --output out.txt --log run.log
started	TIME
input	1	study1.txt	bytes=N	modified=TIME
input	2	study2.txt	bytes=N	modified=TIME
input	3	study3.txt	bytes=N	modified=TIME
results	out.txt
cohort	1	study1.txt	rows_read=6	used=5	lambda=1 (given)
cohort	2	study2.txt	rows_read=6	used=6	lambda=1.05 (given)
cohort	3	study3.txt	rows_read=5	used=5	lambda=1 (given)
union	7
alignment	flipped=2	reversed=2	removed=1
lambda_meta	41.148353536039487	not applied
removed	rsid	chromosome	position	cohort	alleles	reference	reason
removed	rs4	.	4000	2	C/G	C/T (cohort 1)	alleles match the reference neither as they are, strand-flipped nor swapped
finished	TIME	done
END
compare "finished run" expected run.log

# The CPU time of the main thread, of each worker, of the other threads and of
# the whole run, each once, together before the removed variants and the end: the parts' seconds
# sum to the whole (to the rounding of each) and their shares to one.
grep -n '' run.log | awk -F'\t' -v failed=0 '
  # What follows them: the removed variants, then the end.
  n > 0 && !after && !/^[0-9]+:thread_cpu\t/ { after = $0; sub(/^[0-9]+:/, "", after); sub(/\t.*/, "", after); split($1, at, ":"); end = at[1] }
  /^[0-9]+:thread_cpu\t/ {
    split($1, at, ":"); line[++n] = at[1]
    if ($2 != "all") {
      if ($3 !~ /^seconds=[0-9]+\.[0-9][0-9][0-9]$/ || $4 !~ /^share=[01]\.[0-9][0-9][0-9]$/ || NF != 4) { print "bad record: " $0; failed = 1 }
      sub("seconds=", "", $3); sub("share=", "", $4); parts += $3; shares += $4; seen[$2]++
    } else {
      if ($3 !~ /^seconds=[0-9]+\.[0-9][0-9][0-9]$/ || NF != 3) { print "bad record: " $0; failed = 1 }
      sub("seconds=", "", $3); all = $3; seen["all"]++
    }
  }
  END {
    for (name in seen) if (seen[name] != 1) { print name " told " seen[name] " times"; failed = 1 }
    if (seen["main"] != 1 || seen["other threads"] != 1 || seen["all"] != 1) { print "a thread_cpu record is missing"; failed = 1 }
    for (i = 1; i <= n; i++) if (line[i] != end - n + i - 1) { print "thread_cpu records not together"; failed = 1; break }
    if (after != "removed" && after != "finished") { print "thread_cpu records followed by " after; failed = 1 }
    if (all < 0 || parts < all - 0.001 * n || parts > all + 0.001 * n) { print "parts " parts " against the whole " all; failed = 1 }
    if (shares < 1 - 0.001 * n || shares > 1 + 0.001 * n) { print "shares sum to " shares; failed = 1 }
    exit failed
  }' || { echo "thread CPU times:"; grep thread_cpu run.log; failed=1; }

# A run that fails still finishes its log, with the error.
"$bin" --cohort study1.txt missing.txt --method 1 --output out2.txt --log failed.log > /dev/null 2>&1
[ $? = 1 ] || { echo "the failing run did not exit 1"; failed=1; }
tail -n 1 failed.log | masked /dev/stdin |
  grep -qx "finished	TIME	failed: ERROR! Fail to open file: missing.txt	Cause: No such file or directory" ||
  { echo "failed run: last log line"; tail -n 1 failed.log; failed=1; }

# A log naming a cohort would replace it.
cp study1.txt kept.txt
"$bin" --cohort kept.txt study2.txt --method 1 --output out3.txt --log kept.txt > /dev/null 2> stderr
[ $? = 1 ] && [ "$(cat stderr)" = "Exiting: ERROR! Parameter [ --log ] names the cohort file kept.txt." ] &&
  cmp -s kept.txt study1.txt || { echo "a log naming a cohort was not refused"; cat stderr; failed=1; }
exit $failed
