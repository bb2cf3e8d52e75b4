#!/usr/bin/env bash
# Standard output that cannot be written (here a full device) must fail the
# run: exit status 1 and a message on standard error, whether the run itself
# succeeded or failed, and for the usage text and the version too.
source "$(dirname "$0")/prologue.sh"
fixtures=$2
cp -R "$fixtures"/. "$work"/

check() {  # name expected-stderr args...
  local name=$1 expected=$2
  shift 2
  "$bin" "$@" > /dev/full 2> stderr.txt
  local status=$?
  if [ "$status" != 1 ]; then
    echo "$name: exit status: expected 1, got $status"
    failed=1
  fi
  if ! diff -u --label "expected $name stderr" --label "actual $name stderr" <(printf '%s' "$expected") stderr.txt; then
    failed=1
  fi
}

message=$'Exiting: ERROR! Fail to write standard output.\n'
check "run" "$message" --cohort study1.txt --method 1 --output out.txt
# The results themselves are written as usual.
if [ ! -s out.txt ]; then
  echo "run: no results file written"
  failed=1
fi
check "failed run" $'Cause: No such file or directory\nExiting: ERROR! Fail to open file: absent.txt\n'"$message" \
  --cohort absent.txt --method 1 --output out2.txt
check "usage" "$message"
check "version" "$message" --version
exit $failed
