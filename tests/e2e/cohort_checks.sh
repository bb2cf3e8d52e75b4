#!/usr/bin/env bash
# Whole cohorts that would spoil a meta-analysis silently, each a case of
# cohorts of a few thousand variants made here: a cohort on another genome
# build (its rsids at other positions) stops the run before anything is
# written, and a small one is warned of; the same file given twice, a copy
# under another name (also with its alleles swapped and effects negated)
# stop it; a meta-analysis result given as a cohort is warned of; a cohort
# whose frequencies are those of its other allele is warned of, and under
# --max-freq-diff costs the good cohorts no row. Four clean cohorts with
# swaps, strand flips, A/T SNPs and chromosomes spelt two ways give no
# warning at all.
source "$(dirname "$0")/prologue.sh"

# c1..c4: 4,000 SNPs on chromosome 1, each cohort holding nine in ten, its
# own effects, the frequencies of one population, alleles written as they
# come (swapped with the effect negated and the frequency 1 - f, or on the
# other strand). Variants: other.tsv is c2 with the other allele's
# frequencies, b37.tsv c2 at other positions, small_b37.tsv 500 of c3's rows
# at other positions, copy.tsv c1 with its alleles swapped and its effects
# negated.
/usr/bin/python3 - <<'PY'
import math, random
random.seed(28)
complement = {"A": "T", "T": "A", "C": "G", "G": "C"}
snps = []
for k in range(4000):
    if k % 13 == 0:
        a, b = "A", "T"
    elif k % 7 == 0:
        a, b = "C", "T"
    else:
        a, b = "A", "G"
    snps.append((k, 1000 + 10 * k, a, b, random.uniform(0.05, 0.95)))
header = ("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
          "effect_allele_frequency\tp_value\trsid\tn\n")
def row(chromosome, pos, effect, other, beta, se, eaf, rsid):
    z = beta / se
    return "%s\t%d\t%s\t%s\t%.5f\t%.5f\t%.4f\t%.4g\t%s\t10000\n" % (
        chromosome, pos, effect, other, beta, se, eaf, math.erfc(abs(z) / math.sqrt(2)), rsid)
cohorts = {}
for c in range(1, 5):
    rows = []
    for k, pos, a, b, f in snps:
        if random.random() < 0.1:
            continue
        beta = random.gauss(0, 0.02)
        se = random.uniform(0.01, 0.05)
        eaf = min(0.99, max(0.01, random.gauss(f, 0.02)))
        effect, other = b, a
        u = random.random()
        if u < 0.2:
            effect, other, beta, eaf = a, b, -beta, 1 - eaf
        elif u < 0.3 and a != complement[b]:
            effect, other = complement[b], complement[a]
        rows.append((pos, effect, other, beta, se, eaf, "rs%d" % k))
    cohorts[c] = rows
    chromosome = "chr1" if c % 2 == 0 else "1"
    with open("c%d.tsv" % c, "w") as out:
        out.write(header)
        for r in rows:
            out.write(row(chromosome, *r))
def write(name, rows):
    with open(name, "w") as out:
        out.write(header)
        for r in rows:
            out.write(row("1", *r))
write("other.tsv", [(p, e, o, beta, se, 1 - eaf, rs) for p, e, o, beta, se, eaf, rs in cohorts[2]])
write("b37.tsv", [(p + 5000000, e, o, beta, se, eaf, rs) for p, e, o, beta, se, eaf, rs in cohorts[2]])
write("small_b37.tsv", [(p + 5000000, e, o, beta, se, eaf, rs) for p, e, o, beta, se, eaf, rs in cohorts[3][:500]])
write("copy.tsv", [(p, o, e, -beta, se, 1 - eaf, rs) for p, e, o, beta, se, eaf, rs in cohorts[1]])
PY
ssf=(--format ssf --method 1 --layout ssf)

# run NAME STATUS ARG...: a run that must end with STATUS; its standard error in NAME.err.
run() {
  local name=$1 status=$2
  shift 2
  "$bin" "${ssf[@]}" "$@" --output "$name.out" > "$name.stdout" 2> "$name.err"
  local got=$?
  [ "$got" = "$status" ] || fail "$name: exit status $got, not $status: $(cat "$name.err")"
}
# expect_err NAME TEXT: NAME's standard error holds TEXT.
expect_err() {
  grep -qF -- "$2" "$1.err" || fail "$1: no '$2' in: $(cat "$1.err")"
}

# The clean run: no word on standard error, with --strict too.
run clean 0 --cohort c1.tsv c2.tsv c3.tsv c4.tsv --log clean.log
[ -s clean.err ] && fail "clean cohorts warned: $(cat clean.err)"
grep -q '^warning	' clean.log && fail "clean cohorts: warnings in the run log"
run clean_strict 0 --cohort c1.tsv c2.tsv c3.tsv c4.tsv --strict
grep -q 'SNPs are flipped' clean.stdout && ! grep -q '^0 SNPs are flipped' clean.stdout &&
  ! grep -q '^0 SNPs are reversed' clean.stdout || fail "the clean cohorts lack flips or swaps"

# Another genome build: stopped before anything is written.
run build 1 --cohort c1.tsv b37.tsv c3.tsv
expect_err build "Exiting: ERROR! Cohort 2 (b37.tsv): "
expect_err build " rsids it shares with cohort 1 (c1.tsv) are at other positions. Is it on another genome build?"
expect_err build "give it match rsid in the cohort list, or --match-by-rsid."
[ -e build.out ] && fail "build: results written"
# The figures: every rsid the two share, all of them moved.
shared=$(/usr/bin/python3 -c '
import sys
ids = lambda f: {l.split("\t")[8] for l in list(open(f))[1:]}
print(format(len(ids("c1.tsv") & ids("b37.tsv")), ","))')
expect_err build "Cohort 2 (b37.tsv): $shared of $shared rsids"
# Read whole first (a pipe, or a cohort out of position order), the same.
run build_held 1 --cohort c1.tsv <(cat b37.tsv) c3.tsv
expect_err build_held ": $shared of $shared rsids it shares with cohort 1 (c1.tsv) are at other positions."
{ head -n 1 b37.tsv; tail -n +2 b37.tsv | tac; } > b37_reversed.tsv
run build_unsorted 1 --cohort c1.tsv b37_reversed.tsv c3.tsv
expect_err build_unsorted "Cohort 2 (b37_reversed.tsv): $shared of $shared rsids"
# Rows read once by the pass before the merge (genomic control, sample
# overlap) and replayed to it, the same. Placed by rsid, as the error
# suggests, the cohort goes in.
run build_replayed 1 --cohort c1.tsv b37.tsv c3.tsv --genomic-control
expect_err build_replayed "Cohort 2 (b37.tsv): $shared of $shared rsids"
run build_replayed_overlap 1 --cohort c1.tsv b37.tsv c3.tsv --sample-overlap
expect_err build_replayed_overlap "Cohort 2 (b37.tsv): $shared of $shared rsids"
printf 'path\tmatch\nc1.tsv\tposition\nb37.tsv\trsid\nc3.tsv\tposition\n' > placed.list
run build_placed 0 --manifest placed.list
# A small cohort on another build shares too few rsids to stop the run: warned.
run small 0 --cohort c1.tsv c3.tsv small_b37.tsv --log small.log
expect_err small "WARNING! Cohort 3 (small_b37.tsv) shares 0 of its 500 SNPs with the other cohorts, yet 500 of its 500 rsids with cohort 2 (c3.tsv). Is it on another genome build?"
grep -q '^warning	Cohort 3 (small_b37.tsv) shares 0 of its 500 SNPs' small.log || fail "small: not in the run log"
run small_strict 1 --cohort c1.tsv c3.tsv small_b37.tsv --strict
expect_err small_strict "Exiting: ERROR! Cohort 3 (small_b37.tsv) shares 0 of its 500 SNPs"

# The same file twice, under another name or through a link.
ln -s c1.tsv link.tsv
for given in ./c1.tsv link.tsv; do
  run twice 1 --cohort c1.tsv c2.tsv "$given"
  expect_err twice "Exiting: ERROR! Cohort 3 ($given) is the file of cohort 1 (c1.tsv): a cohort given twice would count its samples twice. Give each cohort once."
done
# A copy, its alleles swapped and its effects negated.
run copy 1 --cohort c1.tsv c2.tsv copy.tsv
expect_err copy "Exiting: ERROR! Cohort 3 (copy.tsv) carries the beta and se of cohort 1 (c1.tsv) at each of the first 1,000 SNPs they share, once aligned"
[ -e copy.out ] && fail "copy: results written"
# A meta-analysis result beside the cohorts it was made of.
run meta 0 --cohort c1.tsv c2.tsv
cp meta.out result.tsv
run result 0 --cohort c1.tsv c2.tsv c3.tsv result.tsv --log result.log
expect_err result "WARNING! Cohort 4 (result.tsv) is a meta-analysis result (its header has n_studies and direction), whose cohorts may be given beside it: a meta-analysis of meta-analyses is fine; give each cohort once."
grep -q '^warning	Cohort 4 (result.tsv) is a meta-analysis result' result.log || fail "result: not in the run log"
run result_strict 1 --cohort c1.tsv c2.tsv c3.tsv result.tsv --strict
expect_err result_strict "Exiting: ERROR! Cohort 4 (result.tsv) is a meta-analysis result"

# The other allele's frequencies: warned; --max-freq-diff leaves out rows
# of that cohort, and of a good one only where the two alone hold a variant
# (which of two is off no centre can tell): never where two good cohorts
# stand beside the row.
run other 0 --cohort c1.tsv other.tsv c3.tsv c4.tsv --max-freq-diff 0.2 --log other.log
expect_err other "WARNING! The frequencies of cohort 2 (other.tsv) look like those of the other allele (mean difference "
expect_err other " against 1 - eaf, over "
grep -q '^warning	The frequencies of cohort 2 (other.tsv) look like those of the other allele' other.log ||
  fail "other: not in the run log"
[ "$(grep -c 'look like those of the other allele' other.err)" = 1 ] || fail "other: good cohorts warned: $(cat other.err)"
/usr/bin/python3 - c1.tsv other.tsv c3.tsv c4.tsv other.log <<'PY' || fail "other: rows of good cohorts left out"
import collections, sys
holders = collections.Counter()
for path in sys.argv[1:-1]:
    for line in list(open(path))[1:]:
        holders[int(line.split("\t")[1])] += 1
left_out = collections.Counter()
for line in open(sys.argv[-1]):
    f = line.rstrip("\n").split("\t")
    if f[0] == "freq_outlier" and f[1] != "cohort":
        left_out[(f[1], holders[int(f[4])] > 2)] += 1
print("rows left out (cohort, beside two others):", dict(left_out))
bad = sum(n for (cohort, beside), n in left_out.items() if cohort != "2" and beside)
sys.exit(1 if bad > 0 or left_out[("2", True)] < 1000 else 0)
PY
exit $failed
