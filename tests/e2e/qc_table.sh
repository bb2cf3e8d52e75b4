#!/usr/bin/env bash
# The QC table (--qc-table) of a small run, against rows worked out here: a
# swapped and a strand-flipped SNP aligned to the reference's effect allele,
# a frequency outlier under --max-freq-diff (used 0, beside its centre), a
# cohort without frequencies, a row below the quality test absent, a variant
# below --min-cohorts (used 0), rows without their own size taking their
# cohort's; and in the example cohorts, no row below the quality threshold
# nor of the variant removed as irreconcilable. The run's results and
# console are the same bytes without it; a .gz table is BGZF with its tabix
# index (without chromosomes, none); a failed run leaves an earlier table as
# it was, and one stopped by a signal no temporary table; a merge started
# again writes the table of the sorted cohort once.
source "$(dirname "$0")/prologue.sh"
# Cohort 2 is swapped at 200, 4 at 600, 800 and 1000; 3 on the other strand
# at 300 (G/T for C/A), 2 on the other strand and swapped at 500 (T/C for
# G/A). At 400 cohort 4's 0.9 lies far from the others'. At 600 cohort 2's se
# of 0 fails the quality test. 700 is cohort 1's alone; 1000 lacks it, so
# cohort 2 is the reference there.
ssf_cohort c1.tsv "100 G A 0.10 0.05 0.25 0.045 6000" "200 G A 0.10 0.05 0.30 0.045 6000" \
  "300 C A 0.05 0.04 0.40 0.21 6000" "400 G A 0.02 0.04 0.10 0.62 6000" "500 G A 0.03 0.04 0.50 0.45 6000" \
  "600 G A 0.04 0.04 0.20 0.32 6000" "700 G A 0.05 0.04 0.20 0.21 6000" "800 G A 0.06 0.04 0.20 0.13 NA"
ssf_cohort c2.tsv "100 G A 0.12 0.04 0.25 0.003 9000" "200 A G -0.08 0.04 0.72 0.045 9000" \
  "300 C A 0.06 0.04 0.40 0.13 9000" "400 G A 0.01 0.04 0.12 0.8 9000" "500 T C 0.02 0.04 0.5 0.6 9000" \
  "600 G A 0.03 0 0.2 0.5 9000" "800 G A 0.02 0.04 0.25 0.6 9000" "1000 A G 0.07 0.04 0.6 0.08 9000"
ssf_cohort c4.tsv "100 G A 0.11 0.06 0.25 0.07 3000" "200 G A 0.09 0.06 0.30 0.13 3000" \
  "400 G A 0.02 0.06 0.90 0.74 3000" "600 A G -0.02 0.06 0.75 0.74 3000" "800 A G 0.05 0.06 0.75 0.4 3000" \
  "1000 G A -0.05 0.06 0.4 0.4 3000"
# Cohort 3 gives neither frequencies nor sizes.
printf 'chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\n' > c3.tsv
for row in "100 G A 0.09 0.05 0.07" "300 G T 0.04 0.05 0.42" "400 G A 0.03 0.05 0.55" "600 G A 0.01 0.05 0.84"; do
  read -r pos effect other beta se p <<< "$row"
  printf '1\t%s\t%s\t%s\t%s\t%s\t%s\trs%s\n' "$pos" "$effect" "$other" "$beta" "$se" "$p" "$pos" >> c3.tsv
done
printf 'path\tsample_size\nc1.tsv\t5000\nc2.tsv\t9000\nc3.tsv\t4000\nc4.tsv\t3000\n' > cohorts.tsv
run=(--manifest cohorts.tsv --format ssf --method 1 --layout ssf --max-freq-diff 0.3 --min-cohorts 2)

# Every row of each cohort that reaches combining, aligned to the reference's
# effect allele (the first holding cohort's): beta negated and the frequency
# 1 - f where a cohort's alleles are swapped, se and P as read; n the row's
# own, else its cohort's (cohort 1 at 800, cohort 3); the centre is the
# other cohorts' median frequency, weighted by n as every row giving one has
# one: of two others, the one with the larger n. At 200, cohort 1's is
# cohort 2's 0.28 (9000 against 3000), cohort 2's 0.3, cohort 4's 0.28; at
# 400, cohort 4's 0.12, 0.78 away (beyond 0.3: left out), cohort 1's 0.12,
# cohort 2's 0.1; at 800, cohort 2's 0.2 (5000 against 3000), cohort 4's
# 0.25 (9000 against 5000).
cat > expected.tsv <<EOF
chromosome	base_pair_location	cohort	rsid	effect_allele	other_allele	beta	standard_error	p_value	effect_allele_frequency	n	effect_allele_frequency_centre	used
1	100	1	rs100	G	A	0.1	0.05	0.045	0.25	6000	0.25	1
1	100	2	rs100	G	A	0.12	0.04	0.003	0.25	9000	0.25	1
1	100	3	rs100	G	A	0.09	0.05	0.07	#NA	4000	#NA	1
1	100	4	rs100	G	A	0.11	0.06	0.07	0.25	3000	0.25	1
1	200	1	rs200	G	A	0.1	0.05	0.045	0.3	6000	0.28	1
1	200	2	rs200	G	A	0.08	0.04	0.045	0.28	9000	0.3	1
1	200	4	rs200	G	A	0.09	0.06	0.13	0.3	3000	0.28	1
1	300	1	rs300	C	A	0.05	0.04	0.21	0.4	6000	0.4	1
1	300	2	rs300	C	A	0.06	0.04	0.13	0.4	9000	0.4	1
1	300	3	rs300	C	A	0.04	0.05	0.42	#NA	4000	#NA	1
1	400	1	rs400	G	A	0.02	0.04	0.62	0.1	6000	0.12	1
1	400	2	rs400	G	A	0.01	0.04	0.8	0.12	9000	0.1	1
1	400	3	rs400	G	A	0.03	0.05	0.55	#NA	4000	#NA	1
1	400	4	rs400	G	A	0.02	0.06	0.74	0.9	3000	0.12	0
1	500	1	rs500	G	A	0.03	0.04	0.45	0.5	6000	0.5	1
1	500	2	rs500	G	A	-0.02	0.04	0.6	0.5	9000	0.5	1
1	600	1	rs600	G	A	0.04	0.04	0.32	0.2	6000	0.25	1
1	600	3	rs600	G	A	0.01	0.05	0.84	#NA	4000	#NA	1
1	600	4	rs600	G	A	0.02	0.06	0.74	0.25	3000	0.2	1
1	700	1	rs700	G	A	0.05	0.04	0.21	0.2	6000	#NA	0
1	800	1	rs800	G	A	0.06	0.04	0.13	0.2	5000	0.25	1
1	800	2	rs800	G	A	0.02	0.04	0.6	0.25	9000	0.2	1
1	800	4	rs800	G	A	-0.05	0.06	0.4	0.25	3000	0.25	1
1	1000	2	rs1000	A	G	0.07	0.04	0.08	0.6	9000	0.6	1
1	1000	4	rs1000	A	G	0.05	0.06	0.4	0.6	3000	0.6	1
EOF

"$bin" "${run[@]}" --output meta.tsv --qc-table qc.tsv > with.stdout 2> with.stderr ||
  { fail "the run with --qc-table failed"; cat with.stderr; }
"$bin" "${run[@]}" --output plain.tsv > plain.stdout 2> plain.stderr || fail "the run without --qc-table failed"
diff -u --label expected --label "the QC table" expected.tsv qc.tsv || failed=1
cmp -s meta.tsv plain.tsv || fail "--qc-table changed the results"
cmp -s <(sed 's/plain.tsv/meta.tsv/' plain.stdout) with.stdout || fail "--qc-table changed standard output"
cmp -s plain.stderr with.stderr || fail "--qc-table changed standard error"
# The rows used are the rows the results count: n_studies of each variant written.
awk -F'\t' -v OFS='\t' '$13 == 1 { used[$2]++ } END { for (p in used) print p, used[p] }' qc.tsv | sort -n > used.counts
pick meta.tsv base_pair_location n_studies | sort -n > studies.counts
cmp -s used.counts studies.counts || { fail "the rows used are not the results' n_studies"; diff used.counts studies.counts; }

# A .gz name: BGZF with a tabix index, the same rows.
"$bin" "${run[@]}" --output meta.tsv --qc-table qc.tsv.gz > /dev/null 2>&1 || fail "the run with qc.tsv.gz failed"
zcat qc.tsv.gz | cmp -s - qc.tsv || fail "qc.tsv.gz does not hold the plain table"
bgzip -t qc.tsv.gz 2> /dev/null || fail "qc.tsv.gz is not BGZF"
tabix qc.tsv.gz 1:300-400 | diff -u --label "expected 1:300-400" --label "tabix's answer" \
  <(awk -F'\t' 'NR > 1 && $2 >= 300 && $2 <= 400' qc.tsv) - || failed=1
# The example cohorts, without chromosomes: the rows carry none, and no
# index is made. Each cohort's rows are the ones it used, less those of the
# variant the run log lists as removed; no row fails the quality test.
examples=$e2e/../../examples
"$bin" --cohort "$examples/cohort1.txt" "$examples/cohort2.txt.gz" "$examples/cohort3.txt" --method 1 --output own.txt \
  --log own.log --qc-table own.tsv.gz > /dev/null 2>&1 || fail "the run of the example cohorts failed"
[ ! -e own.tsv.gz.tbi ] && [ ! -e own.tsv.gz.csi ] || fail "a table without chromosomes was indexed"
zcat own.tsv.gz > own.tsv
[ "$(awk -F'\t' 'NR > 1 { print $1 }' own.tsv | sort -u)" = "#NA" ] || fail "a table without chromosomes names some"
removed=$(awk -F'\t' '$1 == "removed" && $2 != "rsid" { print $4 }' own.log)
[ -n "$removed" ] || fail "the premise: the example run removes a variant"
for k in 1 2 3; do
  used=$(awk -F'\t' -v k="$k" '$1 == "cohort" && $2 == k { sub("used=", "", $5); print $5 }' own.log)
  at_removed=$(zcat -f "$examples"/cohort$k.txt* | awk -v pos="$removed" 'NR > 1 && $2 == pos' | wc -l)
  rows=$(awk -F'\t' -v k="$k" 'NR > 1 && $3 == k' own.tsv | wc -l)
  [ "$rows" = $((used - at_removed)) ] || fail "cohort $k: $rows rows in the table, not $used used less $at_removed"
done
awk -F'\t' -v pos="$removed" '$2 == pos' own.tsv | grep -q . && fail "the removed variant has rows in the table"
for k in 1 3; do
  awk 'NR > 1 && $8 < 0.5 && $8 != -1 { print $2 }' "$examples/cohort$k.txt" | while read -r pos; do
    awk -F'\t' -v k="$k" -v pos="$pos" '$3 == k && $2 == pos' own.tsv | grep -q . && echo "$pos"
  done | grep -q . && fail "cohort $k: a row below the quality threshold is in the table"
done

# A failed run (cohort 3's header lacks the standard error) leaves the earlier table as it was.
echo "an earlier table" > earlier.tsv
sed '1s/standard_error/se_x/' c3.tsv > broken.tsv
"$bin" --cohort c1.tsv broken.tsv --format ssf --method 1 --output failed.tsv --qc-table earlier.tsv > /dev/null 2>&1 &&
  fail "the run over a broken cohort succeeded"
[ "$(cat earlier.tsv)" = "an earlier table" ] || fail "a failed run changed the earlier table"
ls | grep -q 'earlier.tsv.tmp' && fail "a failed run left a temporary table"

# Found out of order at its last row, after megabytes of the table were
# written: the merge starts again, and the table is the sorted cohort's, once.
/usr/bin/python3 - <<'PY'
with open("a.txt", "w") as a, open("b.txt", "w") as b:
    header = "rsid pos allele_A allele_B beta se P_value info\n"
    a.write(header)
    b.write(header)
    for i in range(1, 30001):
        a.write("rs%d %d A G %.4f 0.04 0.5 0.9\n" % (i, 1000 + 10 * i, (i % 101 - 50) / 1000))
        b.write("rs%d %d %s 0.01 0.05 0.3 0.95\n" % (i, 1000 + 10 * i, "G A" if i % 7 == 0 else "A G"))
PY
{ head -n 1 b.txt; tail -n +3 b.txt; sed -n 2p b.txt; } > b_moved.txt
"$bin" --cohort a.txt b.txt --method 1 --output sorted.txt --qc-table sorted.tsv > /dev/null 2>&1 || fail "sorted run failed"
"$bin" --cohort a.txt b_moved.txt --method 1 --output moved.txt --qc-table moved.tsv > /dev/null 2>&1 ||
  fail "moved run failed"
[ "$(wc -c < sorted.tsv)" -gt $((2 << 20)) ] || fail "the table is too small to be written before the disorder is found"
cmp -s sorted.tsv moved.tsv || { fail "a restarted merge's table is not the sorted cohort's"; wc -l sorted.tsv moved.tsv; }

# Stopped by a signal once its table is being written, the run leaves
# neither the table's temporary file nor the results'.
generator=$e2e/../fixtures/make_cohort.awk
awk -v plain=1 -v rows=1000000 -v first=0 -f "$generator" > big1.txt
awk -v plain=1 -v rows=1000000 -v first=500000 -v salt=1 -f "$generator" > big2.txt
"$bin" --cohort big1.txt big2.txt --method 1 --output big.txt --qc-table big.tsv > /dev/null 2>&1 &
pid=$!
at_exit='[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null'
seen=
while [ -z "$seen" ] && kill -0 "$pid" 2> /dev/null; do
  for f in big.tsv.tmp*; do
    [ -s "$f" ] && seen=$f
  done
  [ -z "$seen" ] && sleep 0.02
done
if [ -n "$seen" ]; then
  kill -TERM "$pid"
  wait "$pid" 2> /dev/null
  [ $? = 143 ] || fail "SIGTERM: the run was not stopped by it"
  ls | grep -q '^big\.\(tsv\|txt\)' && fail "SIGTERM left $(ls | grep '^big\.\(tsv\|txt\)' | tr '\n' ' ')"
else
  fail "SIGTERM: the run ended before its table's temporary file appeared"
fi
pid=
exit $failed
