"""What vantro-plot and the workflow's scripts share: chromosome names and
their order, the genome-wide significance threshold, the loci of the hits
below it, and the genomic inflation factor lambda.

Chromosome names, the threshold and the loci need the standard library only,
as the workflow's gather step runs on it alone; lambda needs numpy and scipy.
"""

import math
import os
import re
import sys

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


_DECIMAL_EXPONENT = re.compile(r"\s*\+?(\d+\.?\d*|\.\d+)[eE]([+-]?\d+)\s*$")


def neglog10_p_text(text):
    """-log10 of a P-value as written, or None where the field is missing, not
    a number or outside [0, 1].

    A value below the smallest normal double (such as 3.2e-500) is taken from
    its written mantissa and exponent, so it keeps its size; a P of exactly 0
    gives +inf.
    """
    try:
        p = float(text)
    except ValueError:
        return None
    if not 0.0 <= p <= 1.0:
        return None
    if p >= sys.float_info.min:
        return -math.log10(p)
    m = _DECIMAL_EXPONENT.match(text)
    if m and float(m.group(1)) > 0.0:
        return -(math.log10(float(m.group(1))) + int(m.group(2)))
    return math.inf if p == 0.0 else -math.log10(p)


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
    names = {}
    for path in paths:
        for kind, *fields in run_log_records(path):
            if kind != "input" or not fields or not fields[0].isdigit():
                continue
            for field in fields[2:]:
                if field.startswith("name="):
                    number, name = int(fields[0]), unescape_log_field(field[len("name="):])
                    if names.setdefault(number, name) != name:
                        raise ValueError(f"{path} names cohort {number} {name}, another log "
                                         f"{names[number]}: the logs are not of one run")
    return names


def run_log_records(path):
    """The records of one of vantro's run logs (plain or gzip-compressed), each
    a list of its fields as written (kind first). Raises ValueError for a
    file that cannot be read or is no run log."""
    import gzip
    try:
        with open(path, "rb") as probe:
            packed = probe.read(2) == b"\x1f\x8b"
        with (gzip.open(path, "rt") if packed else open(path)) as lines:
            if lines.readline().rstrip("\n") != "vantro run log":
                raise ValueError(f"{path} is not a vantro run log (its first line is not 'vantro run log')")
            return [line.rstrip("\n").split("\t") for line in lines]
    except OSError as e:
        raise ValueError(f"cannot read {path}: {e.strerror or e}") from None
    except (UnicodeDecodeError, EOFError, gzip.BadGzipFile) as e:
        raise ValueError(f"cannot read {path}: {e}") from None


# vantro takes the correlation of two cohorts as 0 where fewer variants
# than this lie within the cutoff in both, and warns.
MIN_OVERLAP_VARIANTS = 1000


class OverlapPair:
    """One pair of cohorts of the run log's `overlap` records: their numbers
    (`first` < `second`), the correlation rho the run combined with, the r
    observed within the cutoff and the variants behind it (None where the
    matrix was given), and whether the run warned of it (too few variants,
    or z that do not vary: rho taken as 0)."""

    __slots__ = ("first", "second", "rho", "r", "variants")

    def __init__(self, first, second, rho, r, variants):
        self.first, self.second, self.rho, self.r, self.variants = first, second, rho, r, variants

    @property
    def warned(self):
        return self.variants is not None and (self.variants < MIN_OVERLAP_VARIANTS or math.isnan(self.r))


def read_overlap(paths):
    """[(path, [OverlapPair])] of the run logs that hold `overlap` records, in
    the order given: the correlations of the cohorts' z that the run combined
    with (--sample-overlap, --overlap-matrix). Raises ValueError as
    run_log_records does, and for a record it cannot read."""
    found = []
    for path in paths:
        header, pairs = None, []
        for kind, *fields in run_log_records(path):
            if kind != "overlap":
                continue
            if fields and fields[0] == "cohort_1":
                header = {name: i for i, name in enumerate(fields)}
                continue
            try:
                at = [header[name] for name in ("cohort_1", "cohort_2", "rho", "r", "variants")]
                first, second, rho, r, variants = (fields[i] for i in at)
                given = variants == "given"
                pairs.append(OverlapPair(int(first), int(second), float(rho),
                                         None if given else float(r), None if given else int(variants)))
            except (TypeError, IndexError, ValueError):
                raise ValueError(f"{path}: an overlap record that is not 'cohort_1 cohort_2 rho r variants': "
                                 f"{' '.join(fields)}") from None
        if pairs:
            found.append((path, pairs))
    return found


class Gene:
    """One gene of a gene file: its chromosome (as chromosome_label names
    it), first and last base (1-based, inclusive), strand ("+", "-" or "."),
    and name."""

    __slots__ = ("chromosome", "start", "end", "strand", "name", "key")

    def __init__(self, chromosome, start, end, strand, name):
        self.chromosome, self.start, self.end, self.strand, self.name = chromosome, start, end, strand, name
        self.key = chromosome_sort_key(chromosome)


def _gene_attributes(text):
    """{key: value} of a GTF's (key "value"; ...) or a GFF3's (key=value;...)
    attribute column."""
    found = {}
    for part in text.split(";"):
        part = part.strip()
        if not part:
            continue
        if "=" in part and not part.split("=", 1)[0].strip().count(" "):
            key, _, value = part.partition("=")
        else:
            key, _, value = part.partition(" ")
        found.setdefault(key.strip(), value.strip().strip('"'))
    return found


def read_genes(path):
    """The genes of a GTF or GFF3 file (as GENCODE distributes them: the
    `gene` rows, named by gene_name, else Name, gene_id or ID) or of a BED
    file (chromosome, 0-based start, end, name, score, strand), plain or
    gzip-compressed, told apart by their rows. Where a GTF or GFF3 gives
    genes' types (gene_type, gene_biotype, Ensembl's biotype), protein-coding genes only are
    kept, as a regional plot shows them. Raises ValueError for a file that
    cannot be read or holds no gene."""
    import gzip
    genes, typed = [], []
    try:
        with open(path, "rb") as probe:
            packed = probe.read(2) == b"\x1f\x8b"
        with (gzip.open(path, "rt", encoding="utf-8", errors="replace") if packed
              else open(path, encoding="utf-8", errors="replace")) as lines:
            annotation = None  # a GTF/GFF3, told from its first row
            for number, line in enumerate(lines, start=1):
                # Of GENCODE's millions of rows (exons, transcripts, ...) the
                # genes are a few percent: the others are passed over unsplit.
                if annotation and "\tgene\t" not in line:
                    continue
                if line.startswith(("#", "track", "browser")) or not line.strip():
                    continue
                fields = line.rstrip("\r\n").split("\t")
                if annotation is None:
                    annotation = len(fields) >= 9 and fields[3].isdigit() and fields[4].isdigit()
                if annotation and len(fields) >= 9 and fields[3].isdigit() and fields[4].isdigit():
                    if fields[2] != "gene":
                        continue
                    attributes = _gene_attributes(fields[8])
                    name = next((attributes[k] for k in ("gene_name", "Name", "gene_id", "ID")
                                 if attributes.get(k)), f"{fields[0]}:{fields[3]}")
                    kind = next((attributes[k] for k in ("gene_type", "gene_biotype", "biotype")
                                 if k in attributes), None)
                    start, end, strand = int(fields[3]), int(fields[4]), fields[6]
                elif not annotation and len(fields) >= 3 and fields[1].isdigit() and fields[2].isdigit():
                    # BED: 0-based, end exclusive.
                    start, end = int(fields[1]) + 1, int(fields[2])
                    name = fields[3] if len(fields) > 3 and fields[3] else f"{fields[0]}:{start}"
                    kind, strand = None, fields[5] if len(fields) > 5 else "."
                else:
                    raise ValueError(f"{path}: line {number} is neither a GTF/GFF3 row nor a BED row of a gene")
                gene = Gene(chromosome_label(fields[0]), start, end, strand if strand in ("+", "-") else ".", name)
                genes.append(gene)
                if kind is not None:
                    typed.append((gene, kind))
    except OSError as e:
        raise ValueError(f"cannot read {path}: {e.strerror or e}") from None
    except (EOFError, gzip.BadGzipFile) as e:
        raise ValueError(f"cannot read {path}: {e}") from None
    if typed and len(typed) == len(genes):
        genes = [gene for gene, kind in typed if kind == "protein_coding"]
    if not genes:
        raise ValueError(f"{path}: no gene in it (a GTF/GFF3's `gene` rows, or a BED of genes)")
    return genes


def genes_between(genes, chromosome, start, end):
    """The genes that overlap start..end of the chromosome, by their start."""
    key = chromosome_sort_key(chromosome)
    return sorted((g for g in genes if g.end >= start and g.start <= end and g.key == key),
                  key=lambda g: (g.start, g.end, g.name))


def nearest_gene(genes, chromosome, position):
    """(gene, distance) of the gene nearest the position on the chromosome:
    distance 0 inside a gene, else the bases to the nearer end of its body;
    of equals the first by start. None where the chromosome has no gene."""
    key = chromosome_sort_key(chromosome)
    best = None
    for g in genes:
        if g.key != key:
            continue
        distance = max(g.start - position, position - g.end, 0)
        rank = (distance, g.start, g.name)
        if best is None or rank < best[0]:
            best = (rank, g)
    return (best[1], best[0][0]) if best else None


def _run_arguments(path):
    """The arguments of the run whose log `path` is (vantro's log, plain or
    gzip-compressed), from its `command` record; None where it has none."""
    import shlex
    command = next(("\t".join(fields) for kind, *fields in run_log_records(path) if kind == "command"), None)
    if command is None:
        return None
    try:
        return shlex.split(unescape_log_field(command))
    except ValueError:
        return None


def read_run_method(paths):
    """The combining method (1, 2 or 3) of the run whose logs these are,
    from each log's `command` record: the argument after the last one that
    holds `--method`, as vantro reads it. None where no log gives one.
    Raises ValueError for logs of runs with different methods."""
    method = None
    for path in paths:
        arguments = _run_arguments(path) or []
        given = [arguments[i + 1] for i in range(len(arguments) - 1) if "--method" in arguments[i]]
        if not given or given[-1] not in ("1", "2", "3"):
            continue
        if method is not None and method != int(given[-1]):
            raise ValueError(f"{path} is a run of --method {given[-1]}, another log of --method {method}: "
                             "the logs are not of one run")
        method = int(given[-1])
    return method


def read_run_sizes(paths):
    """The run's `--sample-size` values, one per cohort in order, from the
    first log whose command gives them: the whole numbers after each
    argument that holds `--sample-size`, as vantro gathers them. [] where
    none does."""
    for path in paths:
        arguments = _run_arguments(path) or []
        sizes = []
        for i, argument in enumerate(arguments):
            if "--sample-size" in argument:
                for value in arguments[i + 1:]:
                    if not value.isdigit():
                        break
                    sizes.append(int(value))
        if sizes:
            return sizes
    return []


def run_gives(paths, option):
    """Whether the command of any of the run's logs holds `option`, as
    vantro finds an option wherever its name appears inside an argument."""
    return any(option in argument for path in paths for argument in _run_arguments(path) or [])


def read_meta_method(path):
    """The `method` key of a results file's GWAS-SSF metadata (FILE-meta.yaml
    beside it) as 1, 2 or 3; None where there is no such file or key."""
    try:
        with open(f"{path}-meta.yaml") as meta:
            for line in meta:
                key, _, value = line.partition(":")
                if key.strip() == "method":
                    value = value.split("#")[0].strip().strip("'\"")
                    return int(value) if value in ("1", "2", "3") else None
    except OSError:
        return None
    return None


def version():
    """The version of vantro and its tools: the first line of VERSION, beside
    this module (an install's share/vantro/, the build tree) or one folder
    above it (a checkout's tools/); "unknown" for a copy of the tools made
    without it, which still draw (only --version asks)."""
    here = os.path.dirname(os.path.realpath(__file__))
    for folder in (here, os.path.join(here, os.pardir)):
        path = os.path.join(folder, "VERSION")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                return f.readline().strip()
    return "unknown (no VERSION file beside vantro_common.py or in the folder above it)"
