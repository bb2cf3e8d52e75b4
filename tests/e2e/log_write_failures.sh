#!/usr/bin/env bash
# A run log that cannot be written fails the run: cut off at a record in the
# middle or at its end (a file-size limit set to a byte count, SIGXFSZ
# ignored so that the write fails instead), the run exits 1 with the log's
# error and leaves an earlier results file as it was. A failed run whose log
# cannot take the failure reports its own error, not the log's.
source "$(dirname "$0")/prologue.sh"
fixtures=$(cd "$e2e/../fixtures" && pwd)
cp "$fixtures"/study1.txt "$fixtures"/study2.txt "$fixtures"/study3.txt .
printf 'rsid pos allele_A allele_B P_value P_cohort_1 \nrs0 1000 A G 0.5 0.5 \n' > previous.txt

# The size of the log up to (not including) its first line that starts with
# KIND, from a run without a limit.
bytes_before() {  # KIND LOG
  awk -v kind="$1" '$1 == kind { exit } { n += length($0) + 1 } END { print n }' "$2"
}
# run_cut LIMIT ARGS...: the run with files limited to LIMIT bytes (standard
# output, which would outgrow it, goes to a device).
run_cut() {
  local limit=$1
  shift
  (
    trap '' XFSZ
    exec prlimit --fsize="$limit" "$bin" "$@"
  ) > /dev/null 2> stderr
}

ok=(--cohort study1.txt study2.txt study3.txt --method 1 --output out.txt --log run.log)
"$bin" "${ok[@]}" > /dev/null 2>&1 || fail "the run without a limit failed"
cp run.log whole.log
# The results are written after the cohort records, and fit where the log's end does not.
[ "$(wc -c < out.txt)" -lt "$(bytes_before finished whole.log)" ] || fail "the results outgrow the log"

# Cut a few bytes into a cohort's record, and into the end ("finished").
for kind in cohort finished; do
  cp previous.txt out.txt
  run_cut $(($(bytes_before "$kind" whole.log) + 5)) "${ok[@]}"
  status=$?
  label="log cut at its first $kind record"
  [ "$status" = 1 ] || fail "$label: exit status $status, expected 1"
  printf 'Cause: File too large\nExiting: ERROR! Fail to write file: run.log\n' | diff -u - stderr ||
    fail "$label: standard error"
  cmp -s out.txt previous.txt || fail "$label: out.txt changed (now $(wc -c < out.txt) bytes)"
  for f in out.txt.tmp*; do
    [ -e "$f" ] && fail "$label: temporary file $f left behind"
  done
done

# A run that fails: its log cut in the record of the failure.
failing=(--cohort study1.txt missing.txt --method 1 --output out.txt --log run.log)
"$bin" "${failing[@]}" > /dev/null 2>&1
[ "$(tail -n 1 run.log | cut -f 1)" = finished ] || fail "the failing run's log does not end with its failure"
run_cut $(($(bytes_before finished run.log) + 5)) "${failing[@]}"
status=$?
[ "$status" = 1 ] || fail "failing run, log cut: exit status $status, expected 1"
cat > expected <<END
WARNING! Fail to write file: run.log (File too large); the run log does not record the failure.
Cause: No such file or directory
Exiting: ERROR! Fail to open file: missing.txt
END
diff -u expected stderr || fail "failing run, log cut: standard error"
exit $failed
