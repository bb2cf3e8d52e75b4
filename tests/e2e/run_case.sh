#!/usr/bin/env bash
# Runs the built program for one end-to-end case and compares what it did
# with what the case expects.
#
# A case is a folder holding:
#   args       the arguments, one per line (run in a scratch folder that holds
#              a copy of tests/fixtures, so file names are relative)
#   setup      optional: shell commands run in the scratch folder first
#   stdout     expected standard output (or stdout.sha256: its SHA-256, for
#              output too large to keep; the program writes it into a pipe)
#   stderr     expected standard error (empty when absent)
#   status     expected exit status (0 when absent)
#   results    optional: expected content of out.txt (or results.sha256: its
#              SHA-256); without either, out.txt must not exist
source "$(dirname "$0")/prologue.sh"
case_dir=$2
fixtures=$3
cp -R "$fixtures"/. "$work"/
if [ -f "$case_dir/setup" ]; then
  bash "$case_dir/setup" || { echo "setup failed"; exit 1; }
fi
args=()
if [ -f "$case_dir/args" ]; then
  mapfile -t args < "$case_dir/args"
fi
"$bin" "${args[@]}" 2> actual.stderr | cat > actual.stdout
status=${PIPESTATUS[0]}
expected_status=0
[ -f "$case_dir/status" ] && expected_status=$(cat "$case_dir/status")
if [ "$status" != "$expected_status" ]; then
  echo "exit status: expected $expected_status, got $status"
  failed=1
fi
compare() {  # expected-file actual-file label
  if ! diff -u --label "expected $3" --label "actual $3" "$1" "$2"; then failed=1; fi
}
compare_sha256() {  # expected-hash-file actual-file label
  local actual
  actual=$(sha256sum < "$2" | cut -d' ' -f1)
  if [ "$actual" != "$(cat "$1")" ]; then
    echo "$3: SHA-256 $actual ($(wc -l < "$2") lines), expected $(cat "$1")"
    failed=1
  fi
}
if [ -f "$case_dir/stdout.sha256" ]; then
  compare_sha256 "$case_dir/stdout.sha256" actual.stdout stdout
else
  compare "$case_dir/stdout" actual.stdout stdout
fi
if [ -f "$case_dir/stderr" ]; then
  compare "$case_dir/stderr" actual.stderr stderr
else
  compare /dev/null actual.stderr stderr
fi
if [ -f "$case_dir/results" ]; then
  if [ -f out.txt ]; then compare "$case_dir/results" out.txt results; else echo "no results file written"; failed=1; fi
elif [ -f "$case_dir/results.sha256" ]; then
  if [ -f out.txt ]; then compare_sha256 "$case_dir/results.sha256" out.txt results; else echo "no results file written"; failed=1; fi
elif [ -e out.txt ]; then
  echo "a results file was written where none was expected"
  failed=1
fi
exit $failed
