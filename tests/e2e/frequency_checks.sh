#!/usr/bin/env bash
# The cohorts' allele frequencies set against each other: the spread, least
# and most of the aligned frequencies (--freq-summary) against a computation
# of this script's own; a cohort whose alleles are swapped, as its frequency
# shows, left out of that variant (--max-freq-diff), a difference equal to
# the limit kept; A/T and C/G SNPs aligned by frequency, or removed where a
# frequency lies within [F, 1 - F] (--palindromic-by-frequency), by variant
# and by position; and the run log's records and quality-control table.
source "$(dirname "$0")/prologue.sh"
# field FILE POS NAME: the named column of the results row at POS.
field() {
  awk -F'\t' -v pos="$2" -v name="$3" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) c = i; next }
    $2 == pos { print $c }' "$1"
}
expect_field() {  # LABEL FILE POS NAME EXPECTED
  local got
  got=$(field "$2" "$3" "$4")
  [ "$got" = "$5" ] || fail "$1: $4 at $3 is '$got', not '$5'"
}
masked() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g; s/bytes=[0-9]+/bytes=N/' "$1"; }

# Four cohorts. At 100 cohort 4 has its alleles swapped and its frequency
# not: aligned, 0.75 against the others' 0.25, a difference of 0.5 (binary
# fractions: exact). At 150 cohort 1, the reference, is the one: its 0.25
# of G against the others' 0.75. The rest spread the frequencies: swapped,
# weighted by n, a cohort without n (then plain), one frequency, none.
# Cohort 2 has a row without an effect (not usable), cohort 3 two that fail
# the quality test (a standard error of 0).
ssf_cohort c1.tsv "100 A G 0.10 0.05 0.25 0.045 1000" "150 G A -0.10 0.05 0.25 0.045 1000" \
  "200 C T 0.02 0.04 0.3 0.6 1000" "300 G T 0.05 0.03 0.1 0.1 1000" "400 A C 0.01 0.05 0.5 0.8 1000" \
  "500 A C 0.03 0.05 NA 0.5 1000"
ssf_cohort c2.tsv "100 A G 0.12 0.05 0.25 0.016 1000" "150 A G 0.12 0.05 0.25 0.016 1000" \
  "200 T C -0.03 0.05 0.6 0.55 2000" "300 G T 0.04 0.04 0.2 0.3 NA" "400 A C 0.02 0.05 NA 0.7 1000" \
  "500 A C 0.01 0.05 NA 0.8 1000" "1100 A G NA 0.05 0.3 0.5 1000"
ssf_cohort c3.tsv "100 A G 0.08 0.05 0.25 0.11 1000" "150 A G 0.08 0.05 0.25 0.11 1000" \
  "200 C T 0.01 0.03 0.35 0.74 1500" "1000 A G 0.1 0 0.3 0.5 1000" "9000 A G 0.1 0 0.3 0.5 1000"
ssf_cohort c4.tsv "100 G A -0.11 0.05 0.25 0.03 1000" "150 A G 0.11 0.05 0.25 0.03 1000" \
  "300 G T 0.06 0.05 0.15 0.23 800"
four=(--format ssf --cohort c1.tsv c2.tsv c3.tsv c4.tsv --method 1 --layout ssf)

"$bin" "${four[@]}" --freq-summary --output spread.tsv > spread.stdout 2>&1 || fail "--freq-summary: the run failed"
"$bin" "${four[@]}" --output plain.tsv > plain.stdout 2>&1 || fail "the run without options failed"
# The three columns come after the standard's and the meta-analysis's own;
# every other column is as without them.
head -n 1 spread.tsv | tr '\t' '\n' | tail -n 4 | paste -sd' ' |
  grep -qx 'direction effect_allele_frequency_se effect_allele_frequency_min effect_allele_frequency_max' ||
  fail "--freq-summary: the header ends $(head -n 1 spread.tsv | tr '\t' ' ')"
cut -f 1-20 spread.tsv | cmp -s - plain.tsv || fail "--freq-summary: other columns changed"
same_console() { cmp -s <(grep -v '==> OUTPUT' "$1") <(grep -v '==> OUTPUT' "$2"); }
same_console spread.stdout plain.stdout || fail "--freq-summary: standard output changed"
# This script's own computation: each cohort's frequency of the first
# holding cohort's effect allele, weighted by n where every cohort giving a
# frequency has one; the standard deviation around that mean (#NA for fewer
# than two), the least and the most (#NA for none).
/usr/bin/python3 - c1.tsv c2.tsv c3.tsv c4.tsv spread.tsv <<'END' || failed=1
import math, sys
variants = {}
for path in sys.argv[1:-1]:
    lines = [l.rstrip("\n").split("\t") for l in open(path)]
    for r in lines[1:]:
        row = dict(zip(lines[0], r))
        variants.setdefault(int(row["base_pair_location"]), []).append(row)
names = None
bad = 0
for line in open(sys.argv[-1]):
    fields = line.rstrip("\n").split("\t")
    if names is None:
        names = fields
        continue
    got = dict(zip(names, fields))
    rows = variants[int(got["base_pair_location"])]
    effect = rows[0]["effect_allele"]
    f, w = [], []
    for r in rows:
        if r["effect_allele_frequency"] == "NA":
            continue
        x = float(r["effect_allele_frequency"])
        f.append(x if r["effect_allele"] == effect else 1 - x)
        w.append(None if r["n"] == "NA" else float(r["n"]))
    if None in w:
        w = [1.0] * len(f)
    want = {"effect_allele_frequency_min": min(f) if f else None, "effect_allele_frequency_max": max(f) if f else None}
    if len(f) >= 2:
        mean = sum(a * b for a, b in zip(w, f)) / sum(w)
        want["effect_allele_frequency_se"] = math.sqrt(sum(b * (a - mean) ** 2 for a, b in zip(f, w)) / sum(w))
    else:
        want["effect_allele_frequency_se"] = None
    for name, value in want.items():
        text = got[name]
        ok = text == "#NA" if value is None else text != "#NA" and abs(float(text) - value) <= 1e-5 * abs(value) + 1e-15
        if not ok:
            print("--freq-summary at %s: %s is %s, computed %s" % (got["base_pair_location"], name, text, value))
            bad = 1
sys.exit(bad)
END
# Held on disk for --meta-gc, or kept for --top-snp, a result keeps them.
"$bin" "${four[@]}" --freq-summary --meta-gc --output held.tsv > /dev/null 2>&1 || fail "--meta-gc: the run failed"
"$bin" "${four[@]}" --freq-summary --top-snp 2 --output top.tsv > /dev/null 2>&1 || fail "--top-snp: the run failed"
cmp -s <(cut -f 1,2,21- held.tsv) <(cut -f 1,2,21- spread.tsv) || fail "--meta-gc: other frequency columns"
[ "$(wc -l < top.tsv)" = 3 ] && cut -f 1,2,21- top.tsv | tail -n 2 | grep -vxFf <(cut -f 1,2,21- spread.tsv) | cmp -s - /dev/null ||
  fail "--top-snp: other frequency columns"
# At least one of each: a spread, a single frequency, none.
expect_field "--freq-summary, one frequency" spread.tsv 400 effect_allele_frequency_se '#NA'
expect_field "--freq-summary, one frequency" spread.tsv 400 effect_allele_frequency_min 0.5
expect_field "--freq-summary, no frequency" spread.tsv 500 effect_allele_frequency_max '#NA'
expect_field "--freq-summary, a swapped cohort aligned" spread.tsv 200 effect_allele_frequency_max 0.4

# --max-freq-diff: a difference equal to the limit is kept; beyond it the
# row is left out, and the variant is exactly what it is without that row.
"$bin" "${four[@]}" --freq-summary --max-freq-diff 0.5 --output equal.tsv > equal.stdout 2>&1 ||
  fail "--max-freq-diff 0.5: the run failed"
cmp -s equal.tsv spread.tsv || fail "--max-freq-diff 0.5: a difference equal to the limit left a row out"
"$bin" "${four[@]}" --freq-summary --max-freq-diff 0.49 --output beyond.tsv --log beyond.log > beyond.stdout 2>&1 ||
  fail "--max-freq-diff 0.49: the run failed"
expect_field "--max-freq-diff 0.49" beyond.tsv 100 n_studies 3
expect_field "--max-freq-diff 0.49" beyond.tsv 100 direction '+++?'
grep -v '^1	100	' c4.tsv > c4_without.tsv
grep -v '^1	150	' c1.tsv > c1_without.tsv
"$bin" --format ssf --cohort c1_without.tsv c2.tsv c3.tsv c4_without.tsv --method 1 --layout ssf --freq-summary \
  --output without.tsv > /dev/null 2>&1 || fail "the run without the outliers' rows failed"
[ "$(grep -v '^1	150	' beyond.tsv)" = "$(grep -v '^1	150	' without.tsv)" ] ||
  fail "--max-freq-diff: the variant at 100 is not what it is without cohort 4's row"
# So in every method: random effects, and z weighted by the cohorts' sizes.
for method in 2 3; do
  sizes=()
  [ $method = 3 ] && sizes=(--sample-size 1000 2000 1500 800)
  "$bin" "${four[@]}" --method $method "${sizes[@]}" --max-freq-diff 0.49 --output m.tsv > /dev/null 2>&1 ||
    fail "--max-freq-diff, method $method: the run failed"
  "$bin" --format ssf --cohort c1.tsv c2.tsv c3.tsv c4_without.tsv --method $method "${sizes[@]}" --layout ssf \
    --output m_without.tsv > /dev/null 2>&1 || fail "method $method without cohort 4's row: the run failed"
  grep -q '^1	100	.*	3	+++?$' m.tsv && [ "$(grep '^1	100	' m.tsv)" = "$(grep '^1	100	' m_without.tsv)" ] ||
    fail "--max-freq-diff, method $method: the variant at 100 is not what it is without cohort 4's row"
done
# At 150 the reference itself is left out: the result keeps its effect
# allele, to which the others are aligned, and so has the opposite sign.
expect_field "reference left out" beyond.tsv 150 effect_allele G
expect_field "reference left out" beyond.tsv 150 n_studies 3
expect_field "reference left out" beyond.tsv 150 direction '?---'
[ "$(field beyond.tsv 150 beta)" = "-$(field without.tsv 150 beta)" ] &&
  [ "$(field beyond.tsv 150 standard_error)" = "$(field without.tsv 150 standard_error)" ] &&
  [ "$(field without.tsv 150 effect_allele)" = A ] ||
  fail "reference left out: beta $(field beyond.tsv 150 beta), not the negated $(field without.tsv 150 beta)"
# The summary lines, the union and the alignment stay as they are.
same_console beyond.stdout plain.stdout || fail "--max-freq-diff: standard output changed"
masked beyond.log | grep -E '^(freq_outlier|qc)	' > beyond.records
# Cohort 1's differences from the weighted median of the others, worked by
# hand: 0 at 100 (0.25 against 0.25, 0.25 and 0.75), 0.5 at 150, 0.1 at 200
# (0.3 against 0.35 (n 1500) and 0.4 (n 2000): the heavier), 0.05 at 300
# (0.1 against 0.15 and 0.2, plain as cohort 2 gives no n: an even split,
# whose nearest median is 0.15): mean 0.1625, largest 0.5. Cohort 2's: 0.05
# at 200 (0.4 against 0.35), 0.05 at 300 (0.2 against 0.1 and 0.15: 0.15).
# Cohort 3's: 0.05 at 200 (0.35 against 0.4).
# Cohort 4's: 0.5 at 100, 0 at 150 (0.75 against 0.25, 0.75 and 0.75), 0
# at 300 (0.15 against 0.1 and 0.2): mean 1/6.
cat > expected.records <<'END'
qc	cohort	rows_read	used	quality	maf	mac	unusable	freq_outliers	lambda	freq_diff_mean	freq_diff_max	palindromic_aligned	palindromic_removed	read_as_missing
qc	1	6	6	0	0	0	0	1	none	0.1625	0.5	0	0	0
qc	2	7	6	0	0	0	1	0	none	0.025	0.05	0	0	0
qc	3	5	3	2	0	0	0	0	none	0.0166667	0.05	0	0	0
qc	4	3	3	0	0	0	0	1	none	0.166667	0.5	0	0	0
freq_outlier	cohort	rsid	chromosome	position	alleles	allele	frequency	others
freq_outlier	4	rs100	1	100	A/G	A	0.75	0.25
freq_outlier	1	rs150	1	150	A/G	G	0.25	0.75
END
diff -u --label expected --label actual expected.records beyond.records || fail "--max-freq-diff: the run log"
# The table's lambda is the one each cohort's record gives: estimated, or given.
for lambdas in "--genomic-control" "--lambda 1.5 1 1.25 2"; do
  # shellcheck disable=SC2086
  "$bin" "${four[@]}" --freq-summary $lambdas --output gc.tsv --log gc.log > /dev/null 2>&1 || fail "$lambdas: the run failed"
  awk -F'\t' '$1 == "cohort" && $2 ~ /^[0-9]+$/ { split($6, l, /[= ]/); want[$2] = l[2] }
    $1 == "qc" && $2 ~ /^[0-9]+$/ { n++; if ($10 != want[$2] || want[$2] == "none") { print $2 ": " $10 " against " want[$2]; bad = 1 } }
    END { exit bad || n != 4 }' gc.log || fail "$lambdas: the quality-control table's lambdas"
done
# Rows outside the selection are not counted as failing the quality test.
"$bin" "${four[@]}" --freq-summary --interval 1 5000 --output selected.tsv --log selected.log > /dev/null 2>&1 ||
  fail "--interval: the run failed"
grep -q '^qc	3	5	3	1	0	0	0	0	' selected.log || fail "--interval: $(grep '^qc	3' selected.log)"

# A/T and C/G SNPs. Cohort 2 holds each on the other strand: at 600 its
# 0.8 against 0.2 takes it as swapped (its effect of T is one of A), at 900
# its G/C at 0.39 against C/G at 0.39 as flipped (its effect is of the
# same allele). At 700 a frequency of 0.45 and at 800 one of 0.4 (the end
# of [0.4, 0.6]) cannot tell the strand: removed. A/G at 950 keeps its
# alleles' alignment whatever its frequencies.
ssf_cohort p1.tsv "600 T A 0.1 0.05 0.2 0.045 1000" "700 T A 0.1 0.05 0.2 0.045 1000" \
  "800 G C 0.1 0.05 0.4 0.045 1000" "900 G C 0.05 0.05 0.39 0.3 1000" "950 G A 0.1 0.05 0.2 0.045 1000"
ssf_cohort p2.tsv "600 T A -0.1 0.05 0.8 0.045 1000" "700 T A 0.1 0.05 0.45 0.045 1000" \
  "800 G C 0.1 0.05 0.1 0.045 1000" "900 C G 0.05 0.05 0.39 0.3 1000" "950 G A 0.1 0.05 0.8 0.045 1000"
pal=(--format ssf --cohort p1.tsv p2.tsv --method 1 --layout ssf)
for keys in variant position; do
  extra=()
  [ $keys = position ] && extra=(--by-position)
  "$bin" "${pal[@]}" "${extra[@]}" --palindromic-by-frequency 0.4 --output pal.tsv --log pal.log > pal.stdout 2>&1 ||
    fail "--palindromic-by-frequency ($keys): the run failed"
  cut -f 2 pal.tsv | paste -sd' ' | grep -qx 'base_pair_location 600 900 950' ||
    fail "--palindromic-by-frequency ($keys): the variants written are $(cut -f 2 pal.tsv | paste -sd' ')"
  expect_field "A/T at 0.2 and 0.8 ($keys)" pal.tsv 600 beta 0.1
  expect_field "A/T at 0.2 and 0.8 ($keys)" pal.tsv 600 direction '++'
  expect_field "C/G written G/C ($keys)" pal.tsv 900 beta 0.05
  expect_field "A/G ($keys)" pal.tsv 950 effect_allele_frequency 0.5
  grep -A3 'union list' pal.stdout | paste -sd' ' |
    grep -qx 'There are 5 SNPs in the union list. 1 SNPs are flipped! 1 SNPs are reversed! 2 SNPs are removed!' ||
    fail "--palindromic-by-frequency ($keys): counts $(grep -A3 'union list' pal.stdout | paste -sd' ')"
  masked pal.log | grep -E '^(removed|qc)	' > pal.records
  cat > expected.records <<'END'
qc	cohort	rows_read	used	quality	maf	mac	unusable	freq_outliers	lambda	freq_diff_mean	freq_diff_max	palindromic_aligned	palindromic_removed	read_as_missing
qc	1	5	5	0	0	0	0	0	none	0.2	0.6	0	2	0
qc	2	5	5	0	0	0	0	0	none	0.2	0.6	2	2	0
removed	rsid	chromosome	position	cohort	alleles	reference	reason
removed	rs700	1	700	2	A/T	A/T (cohort 1)	A/T or C/G SNP with frequency 0.45, within [0.4, 0.6]: its strand cannot be told
removed	rs800	1	800	1	C/G	C/G (cohort 1)	A/T or C/G SNP with frequency 0.4, within [0.4, 0.6]: its strand cannot be told
END
  diff -u --label expected --label actual expected.records pal.records || fail "--palindromic-by-frequency ($keys): the run log"
done
# Without the option such a pair is never taken as flipped: as written.
"$bin" "${pal[@]}" --output today.tsv > today.stdout 2>&1 || fail "A/T and C/G without the option: the run failed"
expect_field "A/T without the option" today.tsv 600 beta 0
expect_field "C/G without the option" today.tsv 900 beta 0
grep -A3 'union list' today.stdout | paste -sd' ' |
  grep -qx 'There are 5 SNPs in the union list. 0 SNPs are flipped! 1 SNPs are reversed! 0 SNPs are removed!' ||
  fail "A/T and C/G without the option: counts $(grep -A3 'union list' today.stdout | paste -sd' ')"
# Two cohorts far apart (0.125 against 0.875): each is more than 0.5 from
# the other, so both rows are left out and the variant is not written,
# which the run log notes; the variant beside it is written as without the
# check, and the summary lines stay as they are.
ssf_cohort e1.tsv "100 A G 0.1 0.05 0.125 0.045 1000" "200 A G 0.1 0.05 0.25 0.045 1000"
ssf_cohort e2.tsv "100 A G 0.1 0.05 0.875 0.045 1000" "200 A G 0.2 0.05 0.25 0.045 1000"
apart=(--format ssf --cohort e1.tsv e2.tsv --method 1 --layout ssf)
"$bin" "${apart[@]}" --max-freq-diff 0.5 --output apart.tsv --log apart.log > apart.stdout 2>&1 ||
  fail "--max-freq-diff, every row left out: the run failed"
"$bin" "${apart[@]}" --output together.tsv > together.stdout 2>&1 || fail "two cohorts far apart: the run failed"
grep -v '^1	100	' together.tsv | cmp -s - apart.tsv || fail "--max-freq-diff, every row left out: $(cut -f 2 apart.tsv | paste -sd' ')"
same_console apart.stdout together.stdout || fail "--max-freq-diff, every row left out: standard output changed"
masked apart.log | grep -E '^(freq_outlier|note)	' > apart.records
cat > expected.records <<'END'
freq_outlier	cohort	rsid	chromosome	position	alleles	allele	frequency	others
freq_outlier	1	rs100	1	100	G/A	A	0.125	0.875
freq_outlier	2	rs100	1	100	G/A	A	0.875	0.125
note	variants not written, every row left out for its allele frequency: 1
END
diff -u --label expected --label actual expected.records apart.records || fail "--max-freq-diff, every row left out: the run log"
exit $failed
