#!/usr/bin/env python3
"""Writes the fixed-effects results file (--method 1, cohorts read with
chromosomes) that a test expects, computed here from each cohort's row.

Standard input: one results row per line, in the order expected,

    CHROMOSOME RSID POS ALLELE_A ALLELE_B ROW_1 ... ROW_N

where ROW_k is cohort k's row as beta,se,P (beta the effect of ALLELE_B,
already negated where the cohort has the alleles swapped) or - where the
cohort lacks the variant. Standard output: the header and the rows, every
field followed by a space, reals as printf's %g. Standard library only.
"""

import math
import sys


def chi_square_tail(q, df):
    """P(chi-square with df degrees of freedom > q), for the df of two or three cohorts."""
    if df == 1:
        return math.erfc(math.sqrt(q / 2))
    if df == 2:
        return math.exp(-q / 2)
    raise ValueError("heterogeneity of more than three cohorts is not covered")


def combine(held):
    """P, beta, se, Q, P_heterogeneity and I2 of the rows held, each sum in
    the order and grouping of the textbook formulas."""
    sum_bw = sum_w = 0.0
    for b, se in held:
        v = se * se
        sum_bw += b / v
        sum_w += 1.0 / v
    beta = sum_bw / sum_w
    se = math.sqrt(1.0 / sum_w)
    p = math.erfc(abs(beta / se) / math.sqrt(2))
    q = 0.0
    for b, s in held:
        w = 1.0 / (s * s)
        q += (w * (b - beta)) * (b - beta)
    k = len(held)
    if k == 1:
        return [p, beta, se, q, -1.0, -1.0]
    return [p, beta, se, q, chi_square_tail(q, k - 1), max(0.0, (q - (k - 1)) * 100 / q)]


def main():
    lines = [line.split() for line in sys.stdin if line.strip()]
    cohorts = len(lines[0]) - 5
    header = ["chromosome", "rsid", "pos", "allele_A", "allele_B", "P_value", "beta", "se", "Q",
              "P_heterogeneity", "I2"] + ["P_cohort_%d" % (k + 1) for k in range(cohorts)]
    out = ["".join(h + " " for h in header)]
    for fields in lines:
        rows = [None if r == "-" else [float(x) for x in r.split(",")] for r in fields[5:]]
        values = combine([(r[0], r[1]) for r in rows if r is not None])
        values += [-1.0 if r is None else r[2] for r in rows]
        out.append("".join(f + " " for f in fields[:5] + ["%g" % v for v in values]))
    sys.stdout.write("".join(line + "\n" for line in out))


if __name__ == "__main__":
    main()
