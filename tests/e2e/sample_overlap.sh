#!/usr/bin/env bash
# Cohorts that share samples. --overlap-matrix: methods 1 and 3 combine with
# the correlations given, checked against a computation of this test's own;
# where no two holding cohorts are correlated the results are those of a run
# without it, byte for byte. --sample-overlap: a cohort given twice under
# two names, also with its alleles swapped, is estimated at 1, the matrix is
# reported after the alignment counts and in the run log; the misuses that
# stop a run.
source "$(dirname "$0")/prologue.sh"
h='rsid pos allele_A allele_B beta se P_value info'
printf '%s\n' "$h" 'rs1 100 A G 0.30 0.10 0.003 0.9' 'rs2 200 A G 0.10 0.20 0.6 0.9' 'rs3 300 A G -0.2 0.1 0.05 0.9' > a.txt
printf '%s\n' "$h" 'rs1 100 G A -0.10 0.20 0.6 0.9' 'rs2 200 A G 0.05 0.10 0.6 0.9' > b.txt
printf '%s\n' "$h" 'rs1 100 A G -0.05 0.15 0.7 0.9' 'rs3 300 A G 0.1 0.3 0.7 0.9' > c.txt
printf 'r\ta.txt\tb.txt\tc.txt\na.txt\t1\t0.4\t0\nb.txt\t0.4\t1\t-0.2\nc.txt\t0\t-0.2\t1\n' > m.tsv
# Expected: per SNP the aligned beta and se of each cohort (- where absent).
/usr/bin/python3 - > expected.txt <<'PY'
import math
R = [[1, 0.4, 0], [0.4, 1, -0.2], [0, -0.2, 1]]
N = [1000, 4000, 2500]
snps = {"rs1": [(0.3, 0.1), (0.1, 0.2), (-0.05, 0.15)], "rs2": [(0.1, 0.2), (0.05, 0.1), None],
        "rs3": [(-0.2, 0.1), None, (0.1, 0.3)]}
for rsid, rows in snps.items():
    held = [k for k, r in enumerate(rows) if r]
    w = {k: 1 / rows[k][1] ** 2 for k in held}
    beta = sum(w[k] * rows[k][0] for k in held) / sum(w.values())
    var = sum(w[i] * w[j] * R[i][j] * rows[i][1] * rows[j][1] for i in held for j in held) / sum(w.values()) ** 2
    num = sum(math.sqrt(N[k]) * rows[k][0] / rows[k][1] for k in held)
    den = sum(math.sqrt(N[i] * N[j]) * R[i][j] for i in held for j in held)
    p1 = math.erfc(abs(beta / math.sqrt(var)) / math.sqrt(2))
    p3 = math.erfc(abs(num / math.sqrt(den)) / math.sqrt(2))
    print(rsid, "%.6g %.6g %.6g %.6g" % (beta, math.sqrt(var), p1, p3))
PY
"$bin" --cohort a.txt b.txt c.txt --method 1 --overlap-matrix m.tsv --output m1.txt --log m1.log > m1.out ||
  fail "method 1 with a matrix failed"
"$bin" --cohort a.txt b.txt c.txt --method 3 --sample-size 1000 4000 2500 --overlap-matrix m.tsv --output m3.txt \
  > /dev/null || fail "method 3 with a matrix failed"
paste -d ' ' <(tail -n +2 m1.txt | cut -d ' ' -f 1,5,6,7) <(tail -n +2 m3.txt | cut -d ' ' -f 5) |
  awk '{print $1, $3, $4, $2, $5}' > got.txt
/usr/bin/python3 - expected.txt got.txt <<'PY' || fail "combined with the matrix: not the formulas' values"
import sys
want = [l.split() for l in open(sys.argv[1])]
got = [l.split() for l in open(sys.argv[2])]
assert len(want) == len(got) == 3, (want, got)
for w, g in zip(want, got):
    assert w[0] == g[0], (w, g)
    for a, b in zip(w[1:], g[1:]):
        assert abs(float(a) - float(b)) <= 1e-5 * abs(float(a)), (w, g)
PY
# GWAS-SSF results carry the same corrected standard error and P-value.
mkdir chr
sed 's|[abc].txt|chr/&|g' m.tsv > chr/m.tsv
for f in a b c; do awk 'NR == 1 {print $0, "chr"; next} {print $0, 1}' $f.txt > chr/$f.txt; done
"$bin" --cohort chr/a.txt chr/b.txt chr/c.txt --columns chromosome=chr --method 1 --overlap-matrix chr/m.tsv \
  --layout ssf --output m1.tsv > /dev/null || fail "GWAS-SSF with a matrix failed"
cmp -s <(awk -F '\t' 'NR == 1 {for (i = 1; i <= NF; i++) c[$i] = i; next}
                     {printf "%s %.6g %.6g\n", $c["rsid"], $c["standard_error"], $c["p_value"]}' m1.tsv) \
  <(tail -n +2 m1.txt | awk '{print $1, $7, $5}') || fail "GWAS-SSF: not the corrected se and P"

# The matrix as given, after the alignment counts, and in the run log.
cat > block.txt <<'TXT'
0 SNPs are removed!

==> Sample overlap: the correlation of the cohorts' z, given by m.tsv:
rho	1	2	3
1	1	0.4	0
2	0.4	1	-0.2
3	0	-0.2	1

Writing the data ...
TXT
grep -A 8 -F '0 SNPs are removed!' m1.out | cmp -s - block.txt || { fail "the matrix given, on standard output"; cat m1.out; }
grep -q "^overlap	2	3	-0.2	given	given$" m1.log || fail "log: the matrix given"

# Uncorrelated cohorts: an identity matrix changes no byte of the results;
# rs3, held by cohorts 1 and 3 alone (not correlated), is written as without it.
printf 'r\ta.txt\tb.txt\tc.txt\na.txt\t1\t0\t0\nb.txt\t0\t1\t0\nc.txt\t0\t0\t1\n' > identity.tsv
for method in 1 3; do
  sizes=()
  [ $method = 3 ] && sizes=(--sample-size 1000 4000 2500)
  "$bin" --cohort a.txt b.txt c.txt --method $method "${sizes[@]}" --output plain$method.txt > /dev/null
  "$bin" --cohort a.txt b.txt c.txt --method $method "${sizes[@]}" --overlap-matrix identity.tsv \
    --output identity$method.txt > /dev/null
  cmp -s plain$method.txt identity$method.txt || fail "method $method: an identity matrix changed the results"
  cmp -s <(grep '^rs3 ' plain$method.txt) <(grep '^rs3 ' m$method.txt) ||
    fail "method $method: rs3, whose cohorts are not correlated, changed"
  cmp -s <(grep '^rs1 ' plain$method.txt) <(grep '^rs1 ' m$method.txt) && fail "method $method: rs1 not corrected"
done

# Estimated: cohort x given again (its effects and standard errors doubled:
# the same z, other bytes, as a copy would be refused), a third drawn apart.
/usr/bin/python3 - <<'PY'
import math, random
random.seed(5)
out = [open(f, "w") for f in ("x.txt", "y.txt")]
for f in out:
    f.write("rsid pos allele_A allele_B beta se P_value info\n")
for i in range(3000):
    for f in out:
        z = random.gauss(0, 1)
        f.write("rs%d %d A G %.6f 0.1 %.6g 0.9\n" % (i, 1000 + i, 0.1 * z, math.erfc(abs(z) / math.sqrt(2))))
PY
awk 'NR == 1 {print; next} {printf "%s %s %s %s %.6f 0.2 %s %s\n", $1, $2, $3, $4, 2 * $5, $7, $8}' x.txt > x_again.txt
"$bin" --cohort x.txt y.txt x_again.txt --method 1 --sample-overlap --output e.txt --log e.log > e.out 2> e.err ||
  fail "--sample-overlap failed"
[ -s e.err ] && fail "--sample-overlap warned: $(cat e.err)"
grep -A 12 -F '0 SNPs are removed!' e.out > e_block.txt
grep -q "^==> Sample overlap: the correlation of the cohorts' z, from the variants with |z| < 1.96 in both:$" e_block.txt ||
  fail "the estimate's heading"
awk -F '\t' '$1 == 1 && NF == 4 {print $4; exit}' e_block.txt | grep -qx 1 || fail "a cohort given twice is not at 1"
awk -F '\t' '$1 == 1 && NF == 4 {r = $3 < 0 ? -$3 : $3; exit !(r < 0.1)}' e_block.txt ||
  fail "independent cohorts not near 0"
grep -qP '^overlap\t1\t3\t1\t1\t\d+$' e.log || fail "log: the pair given twice"
grep -qP '^variants\t1\t2\t3$' e_block.txt || fail "no variants table"
# The same cohort with its alleles swapped and its effects negated, effect and
# se doubled (the same z, other bytes): its z aligned to cohort 1's allele, 1.
awk 'NR == 1 {print; next} {printf "%s %s %s %s %.6f 0.2 %s %s\n", $1, $2, $4, $3, -2 * $5, $7, $8}' x.txt > x_swapped.txt
"$bin" --cohort x.txt x_swapped.txt --method 1 --sample-overlap --output swapped.txt --log swapped.log > /dev/null ||
  fail "--sample-overlap with a swapped copy failed"
grep -qP '^overlap\t1\t2\t1\t1\t\d+$' swapped.log ||
  fail "a cohort given again with its alleles swapped is not at 1: $(grep '^overlap' swapped.log)"
# z beyond the cutoff are left out: a smaller cutoff uses fewer variants.
"$bin" --cohort x.txt y.txt x_again.txt --method 1 --sample-overlap --overlap-z-cutoff 1 --output e1.txt --log e1.log \
  > /dev/null || fail "--overlap-z-cutoff 1 failed"
n196=$(awk -F '\t' '$1 == "overlap" && $2 == 1 && $3 == 2 {print $6}' e.log)
n1=$(awk -F '\t' '$1 == "overlap" && $2 == 1 && $3 == 2 {print $6}' e1.log)
[ -n "$n1" ] && [ -n "$n196" ] && [ "$n1" -lt "$n196" ] || fail "the cutoff: $n1 variants at 1, $n196 at 1.96"

# The cutoff applies to the z as read, and the truncation undone is that of
# the z after genomic control: with a lambda of 4 the same variants are used
# as without, and the estimate is that of cohorts whose z are halved (se
# doubled) with the cutoff halved, to the last digit.
"$bin" --cohort x.txt y.txt x_again.txt --method 1 --lambda 4 4 4 --sample-overlap --output e4.txt --log e4.log \
  > /dev/null || fail "--sample-overlap with lambdas failed"
n4=$(awk -F '\t' '$1 == "overlap" && $2 == 1 && $3 == 2 {print $6}' e4.log)
[ -n "$n4" ] && [ "$n4" = "$n196" ] || fail "lambdas: $n4 variants, $n196 without"
for f in x y x_again; do awk 'NR == 1 {print; next} {$6 = 2 * $6; print}' $f.txt > ${f}_halved.txt; done
"$bin" --cohort x_halved.txt y_halved.txt x_again_halved.txt --method 1 --sample-overlap --overlap-z-cutoff 0.98 \
  --output e_halved.txt --log e_halved.log > /dev/null || fail "--sample-overlap with halved z failed"
cmp -s <(grep '^overlap' e4.log) <(grep '^overlap' e_halved.log) ||
  fail "lambdas: not the estimate of the corrected z: $(grep '^overlap' e4.log e_halved.log)"
cmp -s <(grep '^overlap' e4.log) <(grep '^overlap' e.log) && fail "lambdas: the same estimate as without"
grep -qP '^overlap\t1\t3\t1\t1\t\d+$' e4.log || fail "lambdas: the pair given twice"
# A cohort out of position order is read whole and sorted, and estimates as sorted.
{ head -n 1 y.txt; tail -n +2 y.txt | tac; } > y_reversed.txt
"$bin" --cohort x.txt y_reversed.txt x_again.txt --method 1 --sample-overlap --output e_rev.txt --log e_rev.log \
  > /dev/null || fail "--sample-overlap with a cohort out of order failed"
cmp -s e.txt e_rev.txt || fail "a cohort out of order: other results"
cmp -s <(grep '^overlap' e.log) <(grep '^overlap' e_rev.log) || fail "a cohort out of order: another estimate"

# Rows left out for their allele frequency are left out of the estimate too.
for f in x y x_again; do
  awk -v f=$f 'NR == 1 {print $0, "eaf"; next} {print $0, (f == "x_again" && NR <= 1501) ? 0.9 : 0.3}' $f.txt > ${f}_eaf.txt
done
eaf_run() {  # LOG ARG...
  local log=$1
  shift
  "$bin" --cohort x_eaf.txt y_eaf.txt x_again_eaf.txt --columns eaf=eaf --method 1 --sample-overlap "$@" \
    --output eaf.txt --log "$log" > /dev/null || fail "frequencies: the run failed"
  awk -F '\t' '$1 == "overlap" && $2 == 1 && $3 == 3 {print $6}' "$log"
}
n_all=$(eaf_run all.log)
n_kept=$(eaf_run kept.log --max-freq-diff 0.4)
[ -n "$n_kept" ] && [ "$n_kept" -lt "$n_all" ] ||
  fail "frequencies: $n_kept variants with --max-freq-diff, $n_all without"

# Fewer than 1000 variants: 0, with a warning; --strict stops.
"$bin" --cohort a.txt b.txt c.txt --method 1 --sample-overlap --output few.txt > few.out 2> few.err ||
  fail "few variants failed"
grep -qF 'WARNING! Cohorts 1 (a.txt) and 2 (b.txt) share 1 variants with |z| < 1.96, fewer than the 1000 an estimate of their overlap needs: their correlation is taken as 0.' few.err ||
  fail "no warning of few variants: $(cat few.err)"
cmp -s few.txt plain1.txt || fail "few variants: not combined as independent"
"$bin" --cohort a.txt b.txt c.txt --method 1 --sample-overlap --strict --output few_strict.txt > /dev/null 2> strict.err &&
  fail "--strict with few variants passed"
grep -q '^Exiting: ERROR! Cohorts 1 (a.txt) and 2 (b.txt) share 1 variants' strict.err || fail "--strict: $(cat strict.err)"

# The estimate is the correlation about 0, which does not depend on which
# cohort is the reference: with --leave-one-out the result without each
# cohort equals a run without it to the printed digit. Cohort 1, the
# reference, has the other allele at every odd variant, so that without it
# the reference of those variants (cohort 2) is the other allele; the z carry
# a shared background away from 0, as real cohorts do.
/usr/bin/python3 - <<'PY'
import math, random
random.seed(3)
files = [open("o%d.tsv" % k, "w") for k in (1, 2, 3)]
for f in files:
    f.write("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\n")
for i in range(3000):
    shared, background = random.gauss(0, 1), 0.4 + 0.3 * random.gauss(0, 1)
    zs = [background + 0.6 * shared + 0.8 * random.gauss(0, 1), background + 0.6 * shared + 0.8 * random.gauss(0, 1),
          background + random.gauss(0, 1)]
    for k, (f, z) in enumerate(zip(files, zs)):
        se = 0.05 * (k + 1)
        alleles, sign = (("G", "A"), -1) if k == 0 and i % 2 else (("A", "G"), 1)
        f.write("1\t%d\t%s\t%s\t%.6f\t%.6f\t%.6g\trs%d\n" % (1000 + i, alleles[0], alleles[1], sign * z * se, se,
                                                       math.erfc(abs(z) / math.sqrt(2)), i))
PY
"$bin" --format ssf --layout ssf --cohort o1.tsv o2.tsv o3.tsv --method 1 --sample-overlap --leave-one-out \
  --output o_full.tsv > /dev/null 2> o.err || fail "--leave-one-out with --sample-overlap failed: $(cat o.err)"
for k in 1 2 3; do
  others=()
  for j in 1 2 3; do [ "$j" = "$k" ] || others+=(o$j.tsv); done
  "$bin" --format ssf --layout ssf --cohort "${others[@]}" --method 1 --sample-overlap --output o_without$k.tsv \
    > /dev/null 2>&1 || fail "the run without cohort $k failed"
  # The sign of beta is the reference's: compare its size, se and P.
  cmp -s <(pick o_full.tsv base_pair_location beta_without_$k standard_error_without_$k p_value_without_$k |
    sed 's/\t-/\t/') <(pick o_without$k.tsv base_pair_location beta standard_error p_value | sed 's/\t-/\t/') ||
    fail "--sample-overlap: the result without cohort $k is not the run's without it"
done
cmp -s <(pick o_full.tsv standard_error) <(pick o_without1.tsv standard_error) &&
  fail "the fixture: cohort 1 changes no standard error"

# Misuses.
refused() {  # MESSAGE ARG...
  local message=$1
  shift
  "$bin" "$@" > /dev/null 2> refused.err && fail "passed: $*"
  grep -qF "$message" refused.err || fail "$*: $(cat refused.err)"
}
refused 'ERROR! Parameter [ --sample-overlap ] takes --method 1 or 3, not --method 2.' \
  --cohort a.txt b.txt --method 2 --sample-overlap --output r.txt
refused 'ERROR! Parameter [ --overlap-matrix ] takes --method 1 or 3, not --method 2.' \
  --cohort a.txt b.txt c.txt --method 2 --overlap-matrix m.tsv --output r.txt
refused 'ERROR! Parameter [ --overlap-matrix ] cannot be given together with [ --sample-overlap ].' \
  --cohort a.txt b.txt c.txt --method 1 --overlap-matrix m.tsv --sample-overlap --output r.txt
refused 'Cause: --overlap-z-cutoff needs --sample-overlap' \
  --cohort a.txt b.txt --method 1 --overlap-z-cutoff 2 --output r.txt
refused 'ERROR! Parameter [ --overlap-z-cutoff ] takes a finite positive real number, not "0".' \
  --cohort a.txt b.txt --method 1 --sample-overlap --overlap-z-cutoff 0 --output r.txt
refused 'ERROR! Overlap matrix m.tsv, line 1: the header does not name the cohort "y.txt".' \
  --cohort a.txt b.txt c.txt y.txt --method 1 --overlap-matrix m.tsv --output r.txt
refused 'ERROR! Parameter [ --output ] names the overlap matrix file m.tsv.' \
  --cohort a.txt b.txt c.txt --method 1 --overlap-matrix m.tsv --output m.tsv
refused 'is not a regular file.' --cohort a.txt <(cat b.txt) --method 1 --sample-overlap --output r.txt
exit $failed
