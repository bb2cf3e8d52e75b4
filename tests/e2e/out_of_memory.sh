#!/usr/bin/env bash
# A run that runs out of memory says so: "Cause: out of memory" and the
# error, exit status 1, no results file, and the failure in its run log. The
# address space is limited (ulimit -v) to what a small run needs several
# times over, and far less than holding an unsorted cohort of 400,000 rows
# whole takes; on one thread, so that no thread's stack asks for more.
source "$(dirname "$0")/prologue.sh"
fixtures=$(cd "$e2e/../fixtures" && pwd)
cp "$fixtures"/study1.txt "$fixtures"/study2.txt .
awk -v plain=1 -v rows=400000 -v first=0 -f "$fixtures/make_cohort.awk" > sorted.txt
(head -n 1 sorted.txt && tail -n +2 sorted.txt | tac) > unsorted.txt
limited() {  # ARGS...: the run within 50 MB of address space
  (
    ulimit -v 50000
    exec "$bin" --threads 1 "$@"
  ) > stdout 2> stderr
}

limited --cohort study1.txt study2.txt --method 1 --output small.txt
[ $? = 0 ] || { fail "the small run failed within the limit"; cat stderr; }

limited --cohort unsorted.txt study2.txt --method 1 --output out.txt --log run.log
status=$?
[ "$status" = 1 ] || fail "exit status $status, expected 1"
printf 'Cause: out of memory\nExiting: ERROR! Not enough memory to finish the run.\n' | diff -u - stderr ||
  fail "standard error"
[ -e out.txt ] && fail "a results file was left"
[ "$(tail -n 1 run.log | cut -f 1,3-)" = 'finished	failed: ERROR! Not enough memory to finish the run.	Cause: out of memory' ] ||
  fail "the run log ends with: $(tail -n 1 run.log)"
exit $failed
