#!/usr/bin/env bash
# Memory must not grow with the number of SNPs: a run on three sorted cohorts
# of 800,000 SNPs may peak at no more than 4 MiB above the resident memory of
# a run on their first 200,000 SNPs. Holding the rows would add about 100 MB,
# and even 8 bytes kept per row would add 14 MB. The same holds where one
# cohort is on another allele convention and every SNP it holds is removed:
# the run log's records of them (about 100 bytes each) are kept on disk. Peak resident memory as GNU
# time reports it, the smaller of two runs: which thread's allocator arena
# serves a buffer varies from run to run, and a short run may end before its
# read buffers have grown to their working size, so the slack is absolute.
source "$(dirname "$0")/prologue.sh"
generator=$(cd "$e2e/../fixtures" && pwd)/make_cohort.awk
[ -x /usr/bin/time ] || { echo "GNU time is needed (/usr/bin/time, Debian package time)"; exit 1; }

n=200000
# Three sorted cohorts sharing most positions at both sizes, cohort 2
# gzip-compressed; the smaller ones are the first rows of the larger.
for cohort in a:0:0 b:5000:1 c:12000:2; do
  name=${cohort%%:*}
  range=${cohort#*:}
  awk -v plain=1 -v rows=$((4 * n)) -v first="${range%:*}" -v salt="${range#*:}" -f "$generator" > "${name}4.txt"
  head -n $((n + 1)) "${name}4.txt" > "${name}1.txt"
done
gzip -1 b1.txt b4.txt

# Cohort d: c's SNPs with alleles I/D, which match no cohort's A/G or C/T
# neither as they are, flipped nor swapped.
for size in 1 4; do
  awk 'NR == 1 { print; next } { $3 = "I"; $4 = "D"; print }' "c$size.txt" > "d$size.txt"
done

peak_kib() {  # size [third cohort, more options]: runs on the cohorts of that size, prints the peak in KiB
  local third=${2:-c}
  /usr/bin/time -f %M -o "rss$1" "$bin" --cohort "a$1.txt" "b$1.txt.gz" "$third$1.txt" --method 1 \
    --output "out$1.txt" "${@:3}" > "stdout$1" 2> "stderr$1"
  local status=$?
  if [ "$status" != 0 ] || ! grep -q "DONE!" "stdout$1"; then
    echo "the run on cohorts of size $1 failed (status $status)" >&2
    cat "stderr$1" >&2
    return 1
  fi
  tail -n 1 "rss$1"
}
least_peak_kib() {  # size [third cohort, more options]: the smaller peak of two runs
  local first second
  first=$(peak_kib "$@") || return 1
  second=$(peak_kib "$@") || return 1
  echo $((first < second ? first : second))
}
small=$(least_peak_kib 1) || exit 1
large=$(least_peak_kib 4) || exit 1
[ "$(wc -l < out4.txt)" -gt $((4 * n)) ] || { echo "the large run wrote too few results"; exit 1; }

echo "peak resident memory: $small KiB with $n SNPs per cohort, $large KiB with $((4 * n))"
if [ $((large - small)) -gt 4096 ]; then
  echo "memory grows with the number of SNPs: $large KiB is more than 4096 KiB above $small KiB"
  exit 1
fi

# Every SNP of cohort d is removed, and the run log lists each one.
small=$(least_peak_kib 1 d --log log1) || exit 1
large=$(least_peak_kib 4 d --log log4) || exit 1
removed=$(grep -c '^removed	rs' log4)
[ "$removed" -ge $((3 * n)) ] || { echo "the run log lists $removed removed SNPs, fewer than expected"; exit 1; }
echo "peak resident memory with $removed SNPs removed and logged: $small KiB at $n SNPs per cohort, $large KiB at $((4 * n))"
if [ $((large - small)) -gt 4096 ]; then
  echo "memory grows with the SNPs removed: $large KiB is more than 4096 KiB above $small KiB"
  exit 1
fi
