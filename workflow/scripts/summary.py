#!/usr/bin/python3
"""Summarises a GWAS-SSF results file (plain or gzip/BGZF):

    summary.py RESULTS OUTPUT

writes the number of variants, the genomic inflation factor lambda (the
median 1-df chi-square of the P-values over that distribution's median,
0.4549364) and the loci of variants with P < 5e-8, hits within 500 kb of the
previous hit on the chromosome merged into one locus: its lead variant (the
smallest P), chromosome, start, end (the first and last hit) and number of
hits, and the lead's P-value, effect_allele, other_allele, beta,
standard_error, direction and n_studies (#NA where the file has no such
column). P-values come from neg_log_10_p_value where the file has it (exact
where P underflowed), else from p_value. Lambda, the loci and the chromosome
names come from vantro_common.py (see find_common.py), as vantro-plot
computes and highlights them; lambda needs numpy and scipy."""

import gzip
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from find_common import load  # noqa: E402

common = load()
MISSING = {"", "#NA", "NA", "nan"}
# The lead variant's columns written after its P-value, as the results name them.
LEAD_COLUMNS = ("effect_allele", "other_allele", "beta", "standard_error", "direction", "n_studies")


def fail(message):
    sys.exit(f"summary.py: {message}")


def open_text(path):
    with open(path, "rb") as probe:
        magic = probe.read(2)
    return gzip.open(path, "rt") if magic == b"\x1f\x8b" else open(path)


def main(argv):
    if len(argv) != 2:
        fail("usage: summary.py RESULTS OUTPUT")
    results, output = argv
    neglog10 = []  # -log10 P of every variant with a P-value
    hits = []  # (chromosome, position, -log10 P, (lead name, lead P text, lead columns))
    variants = 0
    with open_text(results) as lines:
        header = lines.readline().rstrip("\n").split("\t")
        column = {name: i for i, name in enumerate(header)}
        for needed in ("chromosome", "base_pair_location"):
            if needed not in column:
                fail(f"{results} has no column {needed}")
        nlp_at = column.get("neg_log_10_p_value")
        p_at = column.get("p_value")
        if nlp_at is None and p_at is None:
            fail(f"{results} has neither neg_log_10_p_value nor p_value")
        for line in lines:
            f = line.rstrip("\n").split("\t")
            variants += 1
            p_text = f[p_at] if p_at is not None else ""
            if nlp_at is not None and f[nlp_at] not in MISSING:
                m = float(f[nlp_at])
            elif p_text not in MISSING:
                p = float(p_text)
                m = -math.log10(p) if p > 0 else math.inf
            else:
                continue
            neglog10.append(m)
            if not common.genome_wide_hit(p_text, m):
                continue
            chromosome, pos = f[column["chromosome"]], int(f[column["base_pair_location"]])
            rsid = f[column["rsid"]] if "rsid" in column else "#NA"
            name = rsid if rsid not in MISSING else f"{chromosome}:{pos}"
            lead = [f[column[c]] if c in column else "#NA" for c in LEAD_COLUMNS]
            hits.append((chromosome, pos, m, (name, p_text, lead)))
    loci = common.merge_loci(hits)
    n = len(neglog10)
    lam = common.genomic_lambda(neglog10)
    with open(output, "w") as out:
        out.write(f"variants\t{variants}\n")
        out.write(f"variants_with_p\t{n}\n")
        out.write(f"lambda\t{lam:.6g}\n")
        out.write(f"loci_below_5e-8\t{len(loci)}\n")
        out.write("\t".join(("\nlead_variant", "chromosome", "start", "end", "count", "lead_p_value", *LEAD_COLUMNS))
                  + "\n")
        for locus in loci:
            name, p_text, lead = locus.lead
            out.write("\t".join((name, locus.chromosome, str(locus.start), str(locus.end), str(locus.count), p_text,
                                 *lead)) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
