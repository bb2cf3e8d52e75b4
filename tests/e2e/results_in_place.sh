#!/usr/bin/env bash
# A results file that no temporary file can replace (here a name too long for
# the temporary suffix: a read-only folder does not stop root) is written in
# place only once the run has succeeded: a failed run leaves an earlier file
# as it was, and makes no file where there was none; a run that succeeds
# writes exactly what it writes under a short name.
source "$(dirname "$0")/prologue.sh"
fixtures=$(cd "$e2e/../fixtures" && pwd)
cp "$fixtures"/study1.txt "$fixtures"/study2.txt .
# 250 bytes: a name a folder takes, but not with ".tmpXXXXXX" after it.
long=$(printf 'r%.0s' $(seq 246)).txt
printf 'rsid pos allele_A allele_B P_value P_cohort_1 \nrs0 1000 A G 0.5 0.5 \n' > previous.txt

"$bin" --cohort study1.txt study2.txt --method 1 --output short.txt > /dev/null 2>&1 || fail "the run under a short name failed"

# A run that fails once it has begun to read: a cohort that is not there.
cp previous.txt "$long"
"$bin" --cohort study1.txt missing.txt --method 1 --output "$long" > /dev/null 2> stderr
status=$?
[ "$status" = 1 ] || fail "failed run: exit status $status, expected 1"
[ "$(tail -n 1 stderr)" = "Exiting: ERROR! Fail to open file: missing.txt" ] || fail "failed run: $(tail -n 1 stderr)"
cmp -s "$long" previous.txt || fail "failed run: the earlier results changed (now $(wc -c < "$long") bytes)"

rm -f "$long"
"$bin" --cohort study1.txt missing.txt --method 1 --output "$long" > /dev/null 2>&1
[ -e "$long" ] && fail "failed run: a results file of $(wc -c < "$long") bytes was made where there was none"

"$bin" --cohort study1.txt study2.txt --method 1 --output "$long" > /dev/null 2>&1 || fail "the run under the long name failed"
cmp -s "$long" short.txt || fail "the results under the long name differ from those under a short one"
[ "$(ls | grep -c '^r')" = 1 ] || fail "files beside the results: $(ls | grep '^r' | grep -vx "$long")"
exit $failed
