#!/usr/bin/env bash
# Runs writing one indexed .gz results file take turns in putting the data
# and its index in place: while another holds the lock on NAME.lock (here
# util-linux's flock), a run waits with its results complete beside the
# earlier pair; once the lock is free it leaves a matching pair (tabix
# answers from it; the index is the one tabix builds for the data), whatever
# was put in place meanwhile, and no lock file. The index of a .gz output
# named through a symbolic link lies beside the link, where tabix looks.
source "$(dirname "$0")/prologue.sh"
cp -R "$e2e/layouts/ssf" ssf
pid=
at_exit='[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null'
run=(--format ssf --cohort ssf/cohort1.tsv ssf/cohort2.tsv --layout ssf)

# The pair is whole and matches: bgzip and tabix take it, the index is the
# one tabix builds for this file, and a query gives the data's own rows.
matching_pair() {  # LABEL DATA INDEX EXPECTED-TEXT
  local label=$1 data=$2 index=$3
  bgzip -t "$data" 2> /dev/null || fail "$label: $data is not whole BGZF"
  zcat "$data" | cmp -s - "$4" || fail "$label: $data does not hold the run's results"
  cp "$data" rebuilt.tsv.gz && tabix -f -s1 -b2 -e2 -S1 rebuilt.tsv.gz &&
    cmp -s rebuilt.tsv.gz.tbi "$index" || fail "$label: $index is not the index of $data"
  local region=2:1-100000000
  diff <(tabix "$data" "$region" 2>&1) <(awk -F'\t' 'NR > 1 && $1 == 2' "$4") > /dev/null ||
    fail "$label: tabix does not answer $region from $data"
}

"$bin" "${run[@]}" --method 1 --output method1.tsv > /dev/null 2>&1 || fail "the method 1 run failed"
"$bin" "${run[@]}" --method 2 --output method2.tsv > /dev/null 2>&1 || fail "the method 2 run failed"
"$bin" "${run[@]}" --method 1 --output out.tsv.gz > /dev/null 2>&1 || fail "the first indexed run failed"

# The lock taken by another, then the run; it must wait.
exec 9> out.tsv.gz.lock
flock 9
lock_inode=$(stat -c %i out.tsv.gz.lock)
# Not given the shell's descriptor of the lock file: with it the run would hold the lock it waits for.
"$bin" "${run[@]}" --method 2 --output out.tsv.gz > stdout 2> stderr 9>&- &
pid=$!
waiting=
while [ -z "$waiting" ] && kill -0 "$pid" 2> /dev/null; do
  grep -Eq "^[0-9]+: -> FLOCK +ADVISORY +WRITE +$pid +[0-9a-f]+:[0-9a-f]+:$lock_inode " /proc/locks && waiting=1
  [ -z "$waiting" ] && sleep 0.01
done
if [ -z "$waiting" ]; then
  fail "the run did not wait for the lock"
else
  matching_pair "while the run waits" out.tsv.gz out.tsv.gz.tbi method1.tsv
  # Meanwhile another run puts a pair of its own in place.
  mkdir other
  "$bin" "${run[@]}" --method 1 --output other/out.tsv.gz > /dev/null 2>&1 || fail "the other run failed"
  mv other/out.tsv.gz other/out.tsv.gz.tbi .
fi
exec 9>&-
wait "$pid"
status=$?
pid=
[ "$status" = 0 ] || { fail "the waiting run: exit status $status"; cat stderr; }
matching_pair "after the lock" out.tsv.gz out.tsv.gz.tbi method2.tsv
[ -e out.tsv.gz.lock ] && fail "the lock file was left behind"
ls out.tsv.gz.tmp* > /dev/null 2>&1 && fail "temporary files were left behind: $(ls out.tsv.gz.tmp*)"

# Through a symbolic link: the index beside the link's name, and none beside the file.
mkdir data
ln -s data/real.tsv.gz link.tsv.gz
"$bin" "${run[@]}" --method 2 --output data/real.tsv.gz > /dev/null 2>&1 || fail "the run on the real name failed"
"$bin" "${run[@]}" --method 1 --output link.tsv.gz > /dev/null 2>&1 || fail "the run through the link failed"
[ -L link.tsv.gz ] || fail "the link was replaced"
[ -e link.tsv.gz.tbi ] || fail "no index beside the link"
[ -e data/real.tsv.gz.tbi ] && fail "the earlier index beside the file the link leads to is still there"
matching_pair "through a link" link.tsv.gz link.tsv.gz.tbi method1.tsv
exit $failed
