"""What vantro-plot and the workflow's scripts share: chromosome names and
their order, the genome-wide significance threshold, the loci of the hits
below it, and the genomic inflation factor lambda.

Chromosome names, the threshold and the loci need the standard library only,
as the workflow's gather step runs on it alone; lambda needs numpy and scipy.
"""

import math
import os

GENOME_WIDE_P = 5e-8
GENOME_WIDE = -math.log10(GENOME_WIDE_P)  # the same threshold on the -log10 P scale
# Hits this close to the previous hit on their chromosome belong to its locus.
LOCUS_GAP = 500_000

NAMED_CHROMOSOMES = ("X", "Y", "MT")
# vantro, like GWAS-SSF, numbers the sex and mitochondrial chromosomes.
NUMBERED_NAMED = {"23": "X", "24": "Y", "25": "MT"}


def without_chr(name):
    """The name without a leading "chr" of any case, when more follows."""
    return name[3:] if len(name) > 3 and name[:3].upper() == "CHR" else name


def chromosome_label(name, numbered_sex=True):
    """The name vantro writes for a chromosome: without "chr", X, Y and MT in
    capitals (M as MT), and 23, 24, 25 as X, Y, MT unless numbered_sex is
    False (vantro's own results layout keeps a 23 as it was read)."""
    label = without_chr(name)
    upper = label.upper()
    if upper in NAMED_CHROMOSOMES or upper == "M":
        return "MT" if upper == "M" else upper
    return NUMBERED_NAMED.get(label, label) if numbered_sex else label


def chromosome_key(label, zero_padded=False):
    """Sorts labels (as chromosome_label gives them) in vantro's order: 1-22,
    X, Y, MT, then other names (contigs, haplotypes) in byte order.

    vantro reads an autosome's number as one or two ASCII digits without a
    leading zero; with zero_padded any run of ASCII digits counts ("01" as 1),
    as the plots have always drawn them."""
    digits = label.isascii() and label.isdigit()
    number = int(label) if digits and (zero_padded or (len(label) <= 2 and label[0] != "0")) else 0
    if 1 <= number <= 22:
        return (0, number, "")
    if label in NAMED_CHROMOSOMES:
        return (1, NAMED_CHROMOSOMES.index(label), "")
    # Code-point order of text is the byte order of its UTF-8.
    return (2, 0, label)


def chromosome_order(labels, zero_padded=False):
    """The labels sorted by chromosome_key; labels that sort alike keep their order."""
    return sorted(labels, key=lambda label: chromosome_key(label, zero_padded))


def chromosome_sort_key(name):
    """Orders chromosome names as they are written in vantro's results, and
    gives one key to every name of one chromosome ("chr1" and "1", "chrX"
    and "23")."""
    return chromosome_key(chromosome_label(str(name)))


def same_chromosome(a, b):
    return chromosome_sort_key(a) == chromosome_sort_key(b)


def genome_wide_hit(p_text, neglog10p):
    """Whether a variant passes P < 5e-8: on its P as written where that is a
    positive number, else (P underflowed to 0, or not written) on -log10 P."""
    try:
        p = float(p_text)
    except (TypeError, ValueError):
        p = 0.0
    return p < GENOME_WIDE_P if p > 0 else neglog10p > GENOME_WIDE


class Locus:
    """Hits merged into one locus: its chromosome as first written, `start`
    and `end` (the first and last hit's position), `count` hits, and the lead
    (the hit of the smallest P, the first of equals): `lead_neglog10p` and
    `lead`, whatever the caller gave with that hit."""

    __slots__ = ("chromosome", "start", "end", "count", "lead_neglog10p", "lead")

    def __init__(self, chromosome, position, neglog10p, lead):
        self.chromosome = chromosome
        self.start = self.end = position
        self.count = 1
        self.lead_neglog10p = neglog10p
        self.lead = lead


def merge_loci(hits):
    """The loci of hits given in genome order as (chromosome, position,
    -log10 P, lead) tuples: a hit within LOCUS_GAP of the previous hit on its
    chromosome joins that hit's locus, any other starts a new one."""
    loci = []
    for chromosome, position, neglog10p, lead in hits:
        last = loci[-1] if loci else None
        if last and same_chromosome(last.chromosome, chromosome) and position - last.end <= LOCUS_GAP:
            last.end = position
            last.count += 1
            if neglog10p > last.lead_neglog10p:
                last.lead_neglog10p, last.lead = neglog10p, lead
        else:
            loci.append(Locus(chromosome, position, neglog10p, lead))
    return loci


def chi2_from_neglog10p(m):
    """The 1-df chi-square quantile of P = 10^-m: z squared, with z the normal
    quantile of P/2 taken from log P (scipy's ndtri_exp), so P-values below
    double precision get their finite chi-square; P = 0 gives +inf."""
    import numpy as np
    from scipy.special import ndtri_exp
    return ndtri_exp(-np.asarray(m, dtype=float) * math.log(10.0) - math.log(2.0)) ** 2


def genomic_lambda(neglog10p):
    """Inflation factor: median of the 1-df chi-square of every P-value,
    divided by the chi-square's median (0.4549364). The chi-square grows with
    -log10 P, so the middle one (or two) of -log10 P are the middle
    chi-squares."""
    import numpy as np
    from scipy.special import ndtri
    m = np.asarray(neglog10p, dtype=float)
    n = m.size
    if n == 0:
        return math.nan
    mid = [n // 2] if n % 2 else [n // 2 - 1, n // 2]
    middle = np.partition(m, mid)[mid]
    return float(np.mean(chi2_from_neglog10p(middle))) / float(ndtri(0.75)) ** 2


def unescape_log_field(text):
    """A field as vantro's run log wrote it: \\t, \\n and \\\\ back to tab, newline, backslash."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append({"t": "\t", "n": "\n", "\\": "\\"}.get(text[i + 1], "\\" + text[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def cohort_number(number, names):
    """Cohort `number` (its place in the run, from 1) with the name that
    `names` ({number: name}) gives it beside it, "2 EUR", else "2"."""
    name = names.get(int(number))
    return f"{number} {name}" if name else f"{number}"


def cohort_label(number, names):
    """How a figure or a report names a cohort: "cohort 2 EUR", or "cohort 2"."""
    return "cohort " + cohort_number(number, names)


def read_cohort_names(paths):
    """{cohort number: name} of the cohorts the cohort list names, from the
    `input` records of vantro's run logs (plain or gzip-compressed; a sharded
    run's logs name them alike). Raises ValueError for a file that cannot be
    read or is no run log, and for logs that name one cohort two ways."""
    import gzip
    names = {}
    for path in paths:
        try:
            with open(path, "rb") as probe:
                packed = probe.read(2) == b"\x1f\x8b"
            with (gzip.open(path, "rt") if packed else open(path)) as lines:
                if lines.readline().rstrip("\n") != "vantro run log":
                    raise ValueError(f"{path} is not a vantro run log (its first line is not 'vantro run log')")
                for line in lines:
                    kind, *fields = line.rstrip("\n").split("\t")
                    if kind != "input" or not fields or not fields[0].isdigit():
                        continue
                    for field in fields[2:]:
                        if field.startswith("name="):
                            number, name = int(fields[0]), unescape_log_field(field[len("name="):])
                            if names.setdefault(number, name) != name:
                                raise ValueError(f"{path} names cohort {number} {name}, another log "
                                                 f"{names[number]}: the logs are not of one run")
        except OSError as e:
            raise ValueError(f"cannot read {path}: {e.strerror or e}") from None
        except (UnicodeDecodeError, EOFError, gzip.BadGzipFile) as e:
            raise ValueError(f"cannot read {path}: {e}") from None
    return names


def version():
    """The version of vantro and its tools: the first line of VERSION, beside
    this module (an install's share/vantro/, the build tree) or one folder
    above it (a checkout's tools/)."""
    here = os.path.dirname(os.path.realpath(__file__))
    for folder in (here, os.path.join(here, os.pardir)):
        path = os.path.join(folder, "VERSION")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                return f.readline().strip()
    raise ValueError(f"VERSION is neither beside {__file__} nor in the folder above it")
