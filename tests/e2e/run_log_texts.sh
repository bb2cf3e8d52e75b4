#!/usr/bin/env bash
# The run log writes every text with tab, newline and backslash as \t, \n and
# \\ (cohort names, the command line, rsids of removed variants, the error of
# a failed run), so that each record keeps its fields and no name forges a
# record; it records the cohort list file and what each of its rows gives;
# a failed run's end carries the cause.
source "$(dirname "$0")/prologue.sh"
fixtures=$(cd "$e2e/../fixtures" && pwd)
cp "$fixtures"/study1.txt "$fixtures"/study3.txt .
# Times, sizes and the result's lambda masked, the threads' CPU times left out
# (tests/e2e/run_log.sh checks both).
masked() {
  sed -E '/^thread_cpu\t/d; s/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g; s/bytes=[0-9]+/bytes=N/; s/^(lambda_meta\t)[0-9.]+/\1L/' "$1"
}
version=$("$bin" --version | sed -E 's/VANTRO v([^ ]+).*/\1/')
compare() {  # LABEL EXPECTED LOG: the expected text names the program @BIN@ and its version @VERSION@
  local expected=${2//@BIN@/$bin}
  diff -u --label "expected $1" --label "actual $1" <(printf '%s\n' "${expected//@VERSION@/$version}") <(masked "$3") ||
    failed=1
}

# Names with a tab, a newline and a backslash; the variant removed has the rsid rs\4.
tab=$'tab\tname.txt'
newline=$'new\nline.txt'
backslash='back\slash.txt'
cp study1.txt "$tab"
sed 's/^rs4 /rs\\4 /' "$fixtures"/study2.txt > "$newline"
cp study3.txt "$backslash"
"$bin" --cohort "$tab" "$newline" "$backslash" --method 1 --output out.txt --log run.log > /dev/null 2>&1 ||
  fail "the run on the odd names failed"
compare "odd names" 'vantro run log
version	@VERSION@
command	@BIN@ --cohort '"'tab\\tname.txt' 'new\\nline.txt' 'back\\\\slash.txt'"' --method 1 --output out.txt --log run.log
started	TIME
input	1	tab\tname.txt	bytes=N	modified=TIME
input	2	new\nline.txt	bytes=N	modified=TIME
input	3	back\\slash.txt	bytes=N	modified=TIME
results	out.txt
cohort	1	tab\tname.txt	rows_read=6	used=5	lambda=none
cohort	2	new\nline.txt	rows_read=6	used=6	lambda=none
cohort	3	back\\slash.txt	rows_read=5	used=5	lambda=none
union	7
alignment	flipped=2	reversed=2	removed=1
lambda_meta	L	not applied
removed	rsid	chromosome	position	cohort	alleles	reference	reason
removed	rs\\4	.	4000	2	C/G	C/T (cohort 1)	alleles match the reference neither as they are, strand-flipped nor swapped
finished	TIME	done' run.log

# The cohort list file and its rows: a sample size, a lambda and a format where given
# (the records of what the run read and did follow, as for --cohort).
printf 'path\tsample_size\tlambda\tformat\nstudy1.txt\t1000\t1.02\t\n%s\t\t\t\nstudy3.txt\t\t\tstandard\n' "$backslash" > list.tsv
"$bin" --manifest list.tsv --method 1 --output out2.txt --log list.log > /dev/null 2>&1 || fail "the run on the list failed"
sed -n '/^results\t/q; p' list.log > list_head.log
compare "cohort list" 'vantro run log
version	@VERSION@
command	@BIN@ --manifest list.tsv --method 1 --output out2.txt --log list.log
started	TIME
cohort_list	list.tsv	bytes=N	modified=TIME
input	1	study1.txt	bytes=N	modified=TIME	sample_size=1000	lambda=1.02	format=none
input	2	back\\slash.txt	bytes=N	modified=TIME	sample_size=none	lambda=none	format=none
input	3	study3.txt	bytes=N	modified=TIME	sample_size=none	lambda=none	format=standard' list_head.log
grep -qx 'finished	.*	done' list.log || fail "the run on the list did not finish its log"

# A failed run's end: its message, escaped, and its cause.
"$bin" --cohort study1.txt $'miss\ning.txt' --method 1 --output out3.txt --log failed.log > /dev/null 2>&1
[ $? = 1 ] || fail "the failing run did not exit 1"
[ "$(masked failed.log | tail -n 1)" = 'finished	TIME	failed: ERROR! Fail to open file: miss\ning.txt	Cause: No such file or directory' ] ||
  fail "failed run: last log line: $(tail -n 1 failed.log)"
exit $failed
