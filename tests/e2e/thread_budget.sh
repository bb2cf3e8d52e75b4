#!/bin/bash
# --threads N is one budget: a run has the main thread and at most N more,
# whether they read cohorts, compress the blocks of a .gz results file, or
# both at once; --threads 1 does everything on one thread. The run is
# stopped every few milliseconds and its threads counted while it stands
# still, so that the count follows the run's own progress whatever the load
# on the machine. The busiest moment must use the whole budget, which shows
# that the counts were taken while the readers and the compressors worked.
#
# The second argument is the threads the build's own runtime adds with the
# program's first (ThreadSanitizer's), 0 unless given.
source "$(dirname "$0")/prologue.sh"
runtime_threads=${2:-0}

# Four GWAS-SSF cohorts large enough for some hundred BGZF blocks of results.
for k in 1 2 3 4; do
  awk -v seed="$k" 'BEGIN {
    OFS = "\t"; srand(seed);
    print "chromosome", "base_pair_location", "effect_allele", "other_allele", "beta", "standard_error", "p_value";
    for (c = 1; c <= 2; c++)
      for (i = 1; i <= 60000; i++)
        if (rand() < 0.9) printf "%d\t%d\tA\tG\t%.5f\t%.5f\t%.4g\n", c, 100 * i, rand() - 0.5, 0.01 + rand() / 20, rand();
  }' > "c$k.tsv"
done
run=(--format ssf --cohort c1.tsv c2.tsv c3.tsv c4.tsv --method 1 --layout ssf)

# A sleep without a process of its own: a read that waits for nothing.
exec {idle}<> <(:)

# counted LABEL ARGS...: runs vantro on ARGS, stopping it in turn and letting
# it run for a slice, and sets $most to the most threads it had while stopped.
counted() {
  local label=$1
  shift
  "$bin" "$@" > "stdout_$label" 2> "stderr_$label" &
  local pid=$! stat state threads
  at_exit="kill -CONT $pid 2>/dev/null; kill $pid 2>/dev/null"
  most=0
  while kill -STOP "$pid" 2> /dev/null; do
    # Counted once every thread stands still, or at the run's end.
    for (( ; ; )); do
      read -r stat 2> /dev/null < "/proc/$pid/stat" || break 2
      state=${stat##*) }
      state=${state%% *}
      [ "$state" = T ] && break
      [ "$state" = Z ] && break 2
    done
    threads=("/proc/$pid/task"/*)
    [ "${#threads[@]}" -gt "$most" ] && most=${#threads[@]}
    kill -CONT "$pid"
    read -r -t 0.001 -u "$idle"
  done
  wait "$pid" || fail "$label: the run failed: $(cat "stderr_$label")"
  at_exit=
  if [ "$most" -gt 1 ]; then most=$((most - runtime_threads)); fi
}

counted plain "${run[@]}" --threads 1 --output one.tsv.gz
[ "$most" = 1 ] || fail "--threads 1: $most threads, not 1"
# A budget of 2 shares its workers between one reader and one compressor, of
# 3 gives the odd one to the compressors; genomic control's pass before the
# merge reads on them all; a .gz QC table's compressors come out of it too.
for t in 2 3 "2 --genomic-control" "4 --qc-table qc.tsv.gz"; do
  set -- $t
  n=$1
  shift
  label="${t// /_}"
  counted "$label" "${run[@]}" --threads "$n" "$@" --output "$label.tsv.gz"
  [ "$most" -le $((n + 1)) ] || fail "--threads $t: $most threads at once, more than $((n + 1))"
  [ "$most" -ge $((n + 1)) ] || fail "--threads $t: at most $most threads at once: the count missed the busiest moment"
  case $t in *--genomic-control) ;; *) cmp -s one.tsv.gz "$label.tsv.gz" || fail "--threads $t: other bytes than one thread's" ;; esac
done
exit $failed
