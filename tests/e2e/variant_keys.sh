#!/usr/bin/env bash
# Cohorts read with chromosomes are merged by (chromosome, position) and,
# unless --by-position, told apart by allele pair at a position. Each case
# here puts rows where a merge that got the key wrong would combine, split or
# order them otherwise: one position on two chromosomes side by side, the
# variants of one position on both sides of a full block, chromosomes out of
# order while positions ascend, --by-position, two variants at one position
# that share neither allele, and thousands of variants at one position.
source "$(dirname "$0")/prologue.sh"

# ssf FILE: GWAS-SSF rows from standard input (chromosome, position, effect
# allele, other allele, beta, se, P, rsid; space-separated) with their header.
ssf() {
  { printf 'chromosome base_pair_location effect_allele other_allele beta standard_error p_value rsid\n'; cat; } |
    tr ' ' '\t' > "$1"
}
# expect FILE: the expected results, from the cohorts' rows on standard input.
expect() { /usr/bin/python3 "$e2e/fixed_effects.py" > "$1"; }
# check LABEL EXPECTED ARGS...: a fixed-effects run on GWAS-SSF cohorts.
check() {
  local label=$1 expected=$2
  shift 2
  rm -f out.txt
  if ! "$bin" --format ssf "$@" --method 1 --output out.txt > stdout 2> stderr; then
    fail "$label: the run failed"; cat stderr; return
  fi
  diff -u --label "expected ($label)" --label "actual ($label)" "$expected" out.txt || failed=1
}

# Chromosome 1 ends and chromosome 2 starts at position 5000: the rows are
# neighbours in cohort 1, and cohort 2 holds only 2:5000.
ssf two_chromosomes1.tsv <<'END'
1 5000 G A 0.1 0.0625 0.11 rs1
2 5000 G A 0.2 0.1 0.045 rs2
END
ssf two_chromosomes2.tsv <<'END'
2 5000 G A 0.4 0.1 6.3e-05 rs2
END
expect two_chromosomes.expected <<'END'
1 rs1 5000 A G 0.1,0.0625,0.11 -
2 rs2 5000 A G 0.2,0.1,0.045 0.4,0.1,6.3e-05
END
check "one position on two chromosomes" two_chromosomes.expected --cohort two_chromosomes1.tsv two_chromosomes2.tsv

# Rows are handed out in blocks of 8,192 kept rows, and the rows of one key
# stay in one block: kept rows 8,192 and 8,193 are the A/G and A/C variants
# of 1:8192000, which cohort 2 holds in the other order. Read through a pipe,
# cohort 1 is held whole; either way each variant is one row of both cohorts.
awk 'BEGIN {
  for (i = 1; i <= 8300; i++) {
    a = "A"; b = (i == 8193) ? "C" : "G"; pos = 1000 * (i == 8193 ? 8192 : i)
    printf "1 %d %s %s %.3f 0.05 0.5 rs%d\n", pos, b, a, (i % 17 - 8) / 100, i
  }
}' | ssf block1.tsv
ssf block2.tsv <<'END'
1 8191000 G A 0.01 0.05 0.8 rs8191
1 8192000 C A 0.2 0.1 0.045 rs8193
1 8192000 G A -0.1 0.1 0.32 rs8192
1 8194000 G A 0.03 0.05 0.6 rs8194
END
"$bin" --format ssf --cohort block1.tsv block2.tsv --method 1 --output block.txt > /dev/null 2>&1 ||
  fail "a full block inside one key: the run failed"
"$bin" --format ssf --cohort <(cat block1.tsv) block2.tsv --method 1 --output block_pipe.txt > /dev/null 2>&1 ||
  fail "a full block inside one key, from a pipe: the run failed"
cmp -s block.txt block_pipe.txt ||
  { fail "a full block inside one key: results differ from the pipe's"; diff block.txt block_pipe.txt; }
# 1:8192000 A/C (rs8193) and A/G (rs8192), each in both cohorts.
expect block.expected <<'END'
1 rs8193 8192000 A C 0.08,0.05,0.5 0.2,0.1,0.045
1 rs8192 8192000 A G 0.07,0.05,0.5 -0.1,0.1,0.32
END
grep '^1 rs819[23] ' block.txt | cat <(head -n 1 block.txt) - |
  diff -u --label "expected (1:8192000)" --label "actual (1:8192000)" block.expected - || failed=1

# Chromosomes 1, 10, 2 with positions ascending through the file: out of
# order only by chromosome. It must be read whole and sorted, as 1, 2, 10.
ssf unsorted.tsv <<'END'
1 1000 G A 0.1 0.0625 0.11 rs1
1 2000 G A 0.2 0.1 0.045 rs2
10 4000 T C 0.3 0.125 0.016 rs4
10 5000 T C -0.2 0.1 0.045 rs5
2 7000 C A 0.05 0.0625 0.42 rs7
2 8000 C A 0.15 0.05 0.0027 rs8
END
awk -F'\t' 'NR == 1 || $1 == 1' unsorted.tsv > sorted.tsv
awk -F'\t' 'NR > 1 && $1 == 2' unsorted.tsv >> sorted.tsv
awk -F'\t' 'NR > 1 && $1 == 10' unsorted.tsv >> sorted.tsv
ssf other.tsv <<'END'
1 2000 G A 0.4 0.1 6.3e-05 rs2
2 4000 G A 0.25 0.125 0.045 rs3
2 8000 A C -0.05 0.05 0.32 rs8
10 5000 T C 0.1 0.1 0.32 rs5
END
expect chromosome_order.expected <<'END'
1 rs1 1000 A G 0.1,0.0625,0.11 -
1 rs2 2000 A G 0.2,0.1,0.045 0.4,0.1,6.3e-05
2 rs3 4000 A G - 0.25,0.125,0.045
2 rs7 7000 A C 0.05,0.0625,0.42 -
2 rs8 8000 A C 0.15,0.05,0.0027 0.05,0.05,0.32
10 rs4 4000 C T 0.3,0.125,0.016 -
10 rs5 5000 C T -0.2,0.1,0.045 0.1,0.1,0.32
END
check "sorted 1, 2, 10" chromosome_order.expected --cohort sorted.tsv other.tsv
check "chromosomes 1, 10, 2" chromosome_order.expected --cohort unsorted.tsv other.tsv

# --by-position: one SNP per position, the first row wins, and a SNP whose
# alleles cohort 2 cannot match is removed. Without it, 1:100 and 1:300 are
# two variants each.
ssf by_position1.tsv <<'END'
1 100 G A 0.2 0.1 0.045 rs100
1 100 C A 0.5 0.1 6.3e-07 rs101
1 300 G A 0.1 0.0625 0.11 rs300
END
ssf by_position2.tsv <<'END'
1 100 A G -0.4 0.1 6.3e-05 rs100
1 100 C A 0.7 0.1 2.6e-12 rs101
1 200 T A 0.3 0.125 0.016 rs200
1 300 C A 0.1 0.125 0.42 rs301
END
expect by_position.expected <<'END'
1 rs100 100 A G 0.2,0.1,0.045 0.4,0.1,6.3e-05
1 rs200 200 A T - 0.3,0.125,0.016
END
check "--by-position" by_position.expected --by-position --cohort by_position1.tsv by_position2.tsv
grep -qx "1 SNPs are removed!" stdout || fail "--by-position: not one SNP removed"
expect by_variant.expected <<'END'
1 rs101 100 A C 0.5,0.1,6.3e-07 0.7,0.1,2.6e-12
1 rs100 100 A G 0.2,0.1,0.045 0.4,0.1,6.3e-05
1 rs200 200 A T - 0.3,0.125,0.016
1 rs301 300 A C - 0.1,0.125,0.42
1 rs300 300 A G 0.1,0.0625,0.11 -
END
check "the same cohorts by variant" by_variant.expected --cohort by_position1.tsv by_position2.tsv

# Two variants of one position that share neither allele are written by
# allele_A, then allele_B: C/G before G/A, whatever the order of the rows.
ssf tie1.tsv <<'END'
1 100 A G 0.2 0.125 0.11 rs1
1 100 G C 0.1 0.0625 0.11 rs2
END
ssf tie2.tsv <<'END'
1 100 G A -0.3 0.125 0.016 rs1
END
expect tie.expected <<'END'
1 rs2 100 C G 0.1,0.0625,0.11 -
1 rs1 100 G A 0.2,0.125,0.11 0.3,0.125,0.016
END
check "variants sharing neither allele" tie.expected --cohort tie1.tsv tie2.tsv

# 20,000 rows at one position, read through a column map that points pos at
# a constant column: cohort 1's rows are 19,999 indels, each a variant of its
# own, and an A/G SNP; cohort 2 holds every indel but each seventh, swapped and
# in the other order, 500 indels of its own, the SNP complemented and then
# again (a later row of a variant, passed over). Each variant is one row of
# both cohorts, by allele_A then allele_B.
/usr/bin/python3 - <<'END'
def indel(i, first):
    allele = first
    while i > 0:
        allele += "ACGT"[i % 4]
        i //= 4
    return allele + "C"
def row(f, effect, other, beta, se, p, rsid):
    f.write("\t".join(["1", "1", effect, other, beta, se, p, rsid, "7000"]) + "\n")
header = "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\tconstant\n"
expected = []
with open("one_position1.tsv", "w") as c1, open("one_position2.tsv", "w") as c2:
    c1.write(header)
    c2.write(header)
    beta1 = lambda i: "%g" % ((i % 23 - 11) / 100)
    beta2 = lambda i: "%g" % ((i % 19 - 9) / 100 + 0.005)
    for i in range(19999):
        row(c1, indel(i, "A"), "A", beta1(i), "0.05", "0.5", "rs%d" % i)
    row(c1, "G", "A", "0.3", "0.1", "0.003", "rs_snp")
    row(c2, "C", "T", "0.2", "0.125", "0.11", "x_snp")
    row(c2, "G", "A", "-0.4", "0.1", "6.3e-05", "x_again")
    for i in reversed(range(19999)):
        if i % 7 != 0:
            row(c2, "A", indel(i, "A"), beta2(i), "0.07", "0.25", "x%d" % i)
    for i in range(500):
        row(c2, indel(i, "T"), "G", beta2(i), "0.07", "0.25", "y%d" % i)
    for i in range(19999):
        held = "-" if i % 7 == 0 else "%g,0.07,0.25" % -float(beta2(i))
        expected.append(("A", indel(i, "A"), "rs%d" % i, beta1(i) + ",0.05,0.5", held))
    expected.append(("A", "G", "rs_snp", "0.3,0.1,0.003", "0.2,0.125,0.11"))
    for i in range(500):
        expected.append(("G", indel(i, "T"), "y%d" % i, "-", beta2(i) + ",0.07,0.25"))
with open("one_position.rows", "w") as f:
    for a, b, rsid, r1, r2 in sorted(expected):
        f.write(" ".join(["1", rsid, "7000", a, b, r1, r2]) + "\n")
END
expect one_position.expected < one_position.rows
check "20,000 rows at one position" one_position.expected --columns pos=constant --cohort one_position1.tsv one_position2.tsv
exit $failed
