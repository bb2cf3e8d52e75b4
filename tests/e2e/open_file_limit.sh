#!/usr/bin/env bash
# More cohorts than may be open at once: the cohorts beyond the open-file
# limit are read whole instead of streamed (each holds more rows than one
# block, so a streamed one stays open), and the run prints and writes
# exactly what it does without the limit.
source "$(dirname "$0")/prologue.sh"

cohorts=()
for c in $(seq 1 80); do
  awk -v c="$c" 'BEGIN {
    print "rsid pos allele_A allele_B beta se P_value info";
    for (i = 1; i <= 4000; i++) {
      pos = 1000 * i + (c % 7) * 10;
      printf "rs%d_%d %d A G %.3f %.3f %.3f 0.9\n", i, c % 7, pos, ((i * c) % 11 - 5) / 50, 0.02 + (c % 5) / 100, (i * 7 % 13) / 13;
    }
  }' > "c$c.txt"
  cohorts+=("c$c.txt")
done

run() {  # label [ulimit -n value]
  (
    [ -n "${2:-}" ] && { ulimit -n "$2" || exit 99; }
    "$bin" --cohort "${cohorts[@]}" --method 1 --output "out_$1.txt" > "stdout_$1" 2> "stderr_$1"
  )
  echo $? > "status_$1"
  sed -i "s/out_$1\.txt/out.txt/" "stdout_$1"
}
run free
run limited 48
for f in status stdout stderr; do
  cmp -s "${f}_free" "${f}_limited" || { echo "$f differs under an open-file limit of 48"; diff "${f}_free" "${f}_limited" | head -5; failed=1; }
done
cmp -s out_free.txt out_limited.txt || { echo "results differ under an open-file limit of 48"; failed=1; }
[ "$(cat status_free)" = 0 ] || { echo "the run failed"; cat stderr_free; failed=1; }
exit $failed
