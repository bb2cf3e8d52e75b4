#!/usr/bin/env bash
# The results file is replaced whole or not at all. A run stopped by a signal
# while it writes, or by a write error, leaves the previous out.txt byte for
# byte, and (but for SIGKILL, which cannot be caught) no temporary file
# (out.txt.tmp*) beside it.
source "$(dirname "$0")/prologue.sh"
generator=$(cd "$e2e/../fixtures" && pwd)/make_cohort.awk
pid=
at_exit='[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null'

# Two cohorts of 1,000,000 SNPs, half of them shared: a run long enough to be
# stopped in the middle of writing.
awk -v plain=1 -v rows=1000000 -v first=0 -f "$generator" > c1.txt
awk -v plain=1 -v rows=1000000 -v first=500000 -v salt=1 -f "$generator" > c2.txt
head -n 20001 c1.txt > s1.txt
head -n 20001 c2.txt > s2.txt
printf 'rsid pos allele_A allele_B P_value P_cohort_1 \nrs0 1000 A G 0.5 0.5 \n' > previous.txt

no_temp_file() {  # label
  local f
  for f in out.txt.tmp*; do
    [ -e "$f" ] && fail "$1: temporary file $f left behind"
  done
}

# Stops a run with the signal once it has written into its temporary file.
stop_while_writing() {  # signal expected-status
  cp previous.txt out.txt
  "$bin" --cohort c1.txt c2.txt --method 1 --output out.txt > stdout 2> stderr &
  pid=$!
  local seen= f
  while [ -z "$seen" ] && kill -0 "$pid" 2> /dev/null; do
    for f in out.txt.tmp*; do
      [ -s "$f" ] && seen=$f
    done
    # Today's failure: the results written straight into out.txt.
    [ -z "$seen" ] && ! cmp -s out.txt previous.txt && seen=out.txt
    [ -z "$seen" ] && sleep 0.02
  done
  if [ -z "$seen" ]; then
    wait "$pid"
    pid=
    fail "SIG$1: the run ended before any temporary results file (out.txt.tmp*) appeared"
    return
  fi
  kill -"$1" "$pid"
  wait "$pid" 2> /dev/null
  local status=$?
  pid=
  [ "$seen" = out.txt ] && fail "SIG$1: the results were written into out.txt itself, not into a temporary file"
  [ "$status" = "$2" ] || fail "SIG$1: exit status $status, expected $2"
  cmp -s out.txt previous.txt || fail "SIG$1: out.txt changed (now $(wc -c < out.txt) bytes)"
}

stop_while_writing TERM 143
no_temp_file SIGTERM
stop_while_writing KILL 137
rm -f out.txt.tmp*

# A results file that cannot grow past 50 KiB. (Ignoring SIGXFSZ makes the
# write fail instead of killing the run.)
for previous in present absent; do
  rm -f out.txt out.txt.tmp*
  [ "$previous" = present ] && cp previous.txt out.txt
  (
    trap '' XFSZ
    ulimit -f 50
    exec "$bin" --cohort s1.txt s2.txt --method 1 --output out.txt > stdout 2> stderr
  )
  status=$?
  label="write error, out.txt $previous before"
  [ "$status" = 1 ] || fail "$label: exit status $status, expected 1"
  [ "$(tail -n 1 stderr)" = "Exiting: ERROR! Fail to write file: out.txt" ] ||
    fail "$label: standard error ends with: $(tail -n 1 stderr)"
  if [ "$previous" = present ]; then
    cmp -s out.txt previous.txt || fail "$label: out.txt changed (now $(wc -c < out.txt) bytes)"
  else
    [ -e out.txt ] && fail "$label: out.txt was created ($(wc -c < out.txt) bytes)"
  fi
  no_temp_file "$label"
done
exit $failed
