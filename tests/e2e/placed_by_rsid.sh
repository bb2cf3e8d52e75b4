#!/usr/bin/env bash
# Cohorts placed by rsid: a cohort on positions of another build (one of
# them missing), its rows in another order, placed through a reference table (with a header, gzip, or a
# PLINK .bim) gives the results of the same cohort on the right build, byte
# for byte, for every method and both results layouts; without a reference
# file the cohorts matched by position place it; rows whose rsid the
# reference does not place (or places twice) are counted and logged; a
# cohort without positions at all, in the standard layout; the misuses that
# stop the run.
source "$(dirname "$0")/prologue.sh"
layouts=$e2e/layouts
c1=$layouts/ssf/cohort1.tsv
c2=$layouts/ssf/cohort2.tsv
# other_build FILE: the cohort on other positions and chromosomes, its rows reversed.
other_build() {
  awk -F'\t' -v OFS='\t' 'NR == 1 { print; next } { $2 = $2 * 7 + 13; $1 = ($1 == 1 ? 2 : 1); print }' "$1" |
    { IFS= read -r header; printf '%s\n' "$header"; tac; }
}
other_build "$c1" > c1b.tsv
# Its own positions are not read: one that is missing leaves its row used.
other_build "$c2" | awk -F'\t' -v OFS='\t' '$10 == "rs103" { $2 = "NA" } { print }' > c2b.tsv
# The reference: both cohorts' rsids on the right build, columns in another
# order beside one that is not read, space-separated.
{
  echo "position extra rsid chromosome"
  tail -q -n +2 "$c1" "$c2" | awk -F'\t' '{ print $2, "x", $10, $1 }'
} > ref.txt
gzip -c ref.txt > ref.txt.gz
tail -n +2 ref.txt | awk -v OFS='\t' '{ print ($4 == 23 ? "X" : $4), $3, 0, $1, "A", "G" }' > ref.bim
# Method 3 takes the lists' sample sizes; the others pass them over.
printf 'path\tformat\tmatch\tsample_size\n%s\tssf\tposition\t5000\n%s\tssf\tposition\t8000\n' "$c1" "$c2" \
  > by_position.tsv
printf 'path\tformat\tmatch\tsample_size\n%s\tssf\t\t5000\nc2b.tsv\tssf\trsid\t8000\n' "$c1" > by_rsid.tsv

# run LABEL OUT ARGS...: a run that must succeed without standard error.
run() {
  local label=$1 out=$2
  shift 2
  rm -f "$out"
  if ! "$bin" "$@" --output "$out" > "stdout.$out" 2> stderr; then
    fail "$label: the run failed"
    cat stderr
    return
  fi
  [ -s stderr ] && { fail "$label: unexpected standard error"; cat stderr; }
}
# same LABEL EXPECTED ACTUAL: two results files are one, byte for byte.
same() { cmp -s "$2" "$3" || { fail "$1: the results differ"; diff "$2" "$3" | head -20; }; }

for method in 1 2 3; do
  for layout in standard ssf; do
    label="method $method, $layout results"
    run "$label, by position" expected.txt --manifest by_position.tsv --method "$method" --layout "$layout"
    for reference in ref.txt ref.txt.gz ref.bim; do
      run "$label, by rsid through $reference" placed.txt --manifest by_rsid.tsv --marker-positions "$reference" \
        --method "$method" --layout "$layout"
      same "$label, by rsid through $reference" expected.txt placed.txt
    done
  done
done

# The pass before the merge that estimates lambda reads the placed cohort as the merge does.
for pass in --genomic-control; do
  run "$pass, by position" expected.txt --manifest by_position.tsv --method 1 --layout ssf "$pass"
  run "$pass, by rsid" placed.txt --manifest by_rsid.tsv --marker-positions ref.txt --method 1 --layout ssf "$pass"
  same "$pass, by rsid" expected.txt placed.txt
done

# --region: a placed cohort's own tabix index is one of the other build's
# positions, which would miss its rows in the region; it is read in full.
{ head -1 c2b.tsv; tail -n +2 c2b.tsv | grep -v NA | sort -t$'\t' -k1,1n -k2,2n; } | bgzip -c > c2b.tsv.gz
tabix -s1 -b2 -e2 -S1 c2b.tsv.gz
grep -v NA c2b.tsv > c2b_placed.tsv
printf 'path\tformat\tmatch\n%s\tssf\t\nc2b.tsv.gz\tssf\trsid\n' "$c1" > indexed.tsv
printf 'path\tformat\tmatch\n%s\tssf\t\nc2b_placed.tsv\tssf\trsid\n' "$c1" > unindexed.tsv
for region in 1:1-5000 2:1000-12000; do
  "$bin" --manifest unindexed.tsv --marker-positions ref.txt --region "$region" --method 1 --output expected.txt \
    > /dev/null 2>&1 || fail "--region $region, unindexed: the run failed"
  "$bin" --manifest indexed.tsv --marker-positions ref.txt --region "$region" --method 1 --output placed.txt \
    > /dev/null 2>&1 || fail "--region $region, indexed: the run failed"
  [ "$(wc -l < expected.txt)" -gt 2 ] || fail "--region $region: too few rows to tell"
  same "--region $region, a placed cohort with an index of its own" expected.txt placed.txt
done

# --match-by-rsid places every --cohort: both on another build.
run "by position" expected.txt --cohort "$c1" "$c2" --format ssf --method 1
run "--match-by-rsid" placed.txt --cohort c1b.tsv c2b.tsv --format ssf --match-by-rsid --marker-positions ref.txt \
  --method 1 --log all.log
same "--match-by-rsid" expected.txt placed.txt
grep -qx 'Cohort 2: 0 of 17 rows have no position for their rsid' stdout.placed.txt ||
  fail "--match-by-rsid: no count of rows without a position"
grep -qxP 'rsid_reference\tref.txt\trsids=17' all.log || fail "--match-by-rsid: the log records no reference"

# Without a reference file the cohorts matched by position place the others:
# cohort 2's rsids that cohort 1 lacks are not placed, counted and logged.
only2=$(tail -n +2 "$c1" | cut -f 10 | sort -u | comm -13 - <(tail -n +2 "$c2" | cut -f 10 | sort -u) | tr '\n' ' ')
[ "$only2" = "rs105 rs115 " ] || fail "the fixture changed: cohort 2 alone has $only2"
awk -F'\t' '$10 != "rs105" && $10 != "rs115"' "$c2" > c2_shared.tsv
run "by position, cohort 2's own rsids left out" expected.txt --cohort "$c1" c2_shared.tsv --format ssf --method 1
run "placed by cohort 1" placed.txt --manifest by_rsid.tsv --method 1 --log run.log
same "placed by cohort 1" expected.txt placed.txt
grep -qx 'Cohort 2: 2 of 17 rows have no position for their rsid' stdout.placed.txt ||
  fail "placed by cohort 1: the unplaced rows are not counted"
grep -qx '==> 15 rsids placed by the cohorts matched by position' stdout.placed.txt ||
  fail "placed by cohort 1: the reference is not told"
{
  printf 'unplaced\t2\t2\n'
  awk -F'\t' -v OFS='\t' '$10 == "rs105" || $10 == "rs115" {
    print "unused", 2, NR - 1, $10, "rsid has no position in the reference" }' c2b.tsv
} > expected.log
grep -P '^unplaced\t|^unused\t2\t.*reference$' run.log | diff -u --label expected --label "run log" expected.log - ||
  failed=1

# An rsid that the reference places at two places places nothing.
{ cat ref.txt; echo "9999 x rs101 1"; } > twice.txt
run "rs101 placed twice" placed.txt --manifest by_rsid.tsv --marker-positions twice.txt --method 1 --log twice.log
grep -qxP 'unused\t2\t\d+\trs101\trsid has several positions in the reference' twice.log ||
  fail "rs101 placed twice: no reason logged"
grep -qx 'Cohort 2: 1 of 17 rows have no position for their rsid' stdout.placed.txt ||
  fail "rs101 placed twice: not counted"

# A standard-layout cohort without positions at all, placed by a cohort with them.
cut -d ' ' -f 1,3- "$e2e/../fixtures/study2.txt" > nopos.txt
printf 'path\tmatch\n%s\tposition\nnopos.txt\trsid\n' "$e2e/../fixtures/study1.txt" > standard.tsv
run "standard, by position" expected.txt --cohort "$e2e/../fixtures/study1.txt" "$e2e/../fixtures/study2.txt" --method 2
run "standard, no positions" placed.txt --manifest standard.tsv --method 2
same "standard, no positions" expected.txt placed.txt

# refused LABEL EXPECTED-STDERR ARGS...: the run stops with that error and writes no results.
refused() {
  local label=$1 expected=$2
  shift 2
  rm -f out.txt
  "$bin" "$@" --method 1 --output out.txt > stdout 2> stderr
  local status=$?
  [ "$status" = 1 ] || fail "$label: exit status $status, not 1"
  diff -u --label "expected stderr ($label)" --label "actual stderr ($label)" <(printf '%s\n' "$expected") stderr ||
    failed=1
  [ -e out.txt ] && fail "$label: a results file was written"
}
refused "no cohort placed by rsid" \
  "$(printf 'Cause: --marker-positions needs a cohort placed by rsid: --match-by-rsid, or the cohort list'"'"'s match rsid\nExiting: ERROR! Argument [ --marker-positions ] is not used.')" \
  --manifest by_position.tsv --marker-positions ref.txt
refused "every cohort by rsid, no reference" \
  "Exiting: ERROR! Every cohort is placed by rsid, and none by position to place their rsids: give the rsids' positions with --marker-positions FILE." \
  --cohort c1b.tsv c2b.tsv --format ssf --match-by-rsid
refused "--match-by-rsid with a cohort list" \
  "Exiting: ERROR! Parameter [ --manifest ] cannot be given together with [ --match-by-rsid ]." \
  --manifest by_rsid.tsv --match-by-rsid
printf 'path\tmatch\nc2b.tsv\tname\n' > bad_match.tsv
refused "match neither position nor rsid" \
  "Exiting: ERROR! Cohort list bad_match.tsv, line 2: match takes position or rsid, not \"name\"." \
  --manifest bad_match.tsv
echo "rsid chromosome pos" > no_position.txt
refused "a reference without a position column" \
  "Exiting: ERROR! Marker positions no_position.txt, line 1: the header has no column \"position\" (it needs rsid, chromosome and position)." \
  --manifest by_rsid.tsv --marker-positions no_position.txt
printf 'rsid chromosome position\nrs101 1 1000\nrs102 1 2.5\n' > bad_position.txt
refused "a position that is not a whole number" \
  "Exiting: ERROR! Marker positions bad_position.txt, line 3: the position \"2.5\" is not a whole number from 0 to 2^48." \
  --manifest by_rsid.tsv --marker-positions bad_position.txt
refused "standard cohorts matched by position alone" \
  "Exiting: ERROR! Parameter [ --marker-positions ] places rsids by chromosome and position, and cohort $e2e/../fixtures/study1.txt is read without chromosomes: map its chromosome column with --columns chromosome=COLUMN, or read it with --format." \
  --manifest standard.tsv --marker-positions ref.txt
cut -d ' ' -f 2- "$e2e/../fixtures/study2.txt" > norsid.txt
printf 'path\tmatch\n%s\tposition\nnorsid.txt\trsid\n' "$e2e/../fixtures/study1.txt" > norsid.tsv
refused "a cohort placed by rsid without an rsid column" \
  "Exiting: ERROR! Column [ rsid ] is not in the header of norsid.txt, whose rows are placed by rsid." \
  --manifest norsid.tsv
exit $failed
