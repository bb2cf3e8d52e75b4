"""vantro-plot's regional plots, and the nearest gene on the leads.

The script under test is $VANTRO_PLOT (the built copy), else tools/vantro-plot;
its module vantro_common.py is the one beside it. The results, the LD table
(PLINK's --r2 layout) and the gene files are written here, and every expected
point, r² bin, gene and name is worked out here from them.
"""

import gzip
import importlib.machinery
import json
import math
import os
import subprocess
import sys
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.environ.get("VANTRO_PLOT", os.path.join(HERE, "..", "..", "tools", "vantro-plot"))


def load_common():
    path = os.path.join(os.path.dirname(SCRIPT), "vantro_common.py")
    loader = importlib.machinery.SourceFileLoader("vantro_common", path)
    module = types.ModuleType(loader.name)
    module.__file__ = path
    loader.exec_module(module)
    return module


vc = load_common()

LEAD = 1_000_000
# LocusZoom's bins of r² with the lead, each holding its lower end, and their colours.
LOCUSZOOM = [(0.0, "#357ebd"), (0.2, "#46b8da"), (0.4, "#5cb85c"), (0.6, "#eea236"), (0.8, "#d43f3a")]
GREY = "#b8b8b8"

# (chromosome, position, P, rsid, r² with the lead or None where the LD table
# has no row). Around the lead on chromosome 1: r² on every bin's edge and
# inside each bin, a variant just inside and one just outside the ±500 kb
# window, one the table gives as nan. A second locus on chromosome 2 and
# noise on chromosome 3.
VARIANTS = [
    ("1", 400_000, 0.3, "rs_far", 0.5),
    ("1", LEAD - 500_001, 0.6, "rs_out", 0.9),
    ("1", LEAD - 500_000, 0.2, "rs_edge", 0.0),
    ("1", 600_000, 0.04, "rs_a", 0.19999),
    ("1", 700_000, 0.01, "rs_b", 0.2),
    ("1", 800_000, 1e-3, "rs_c", 0.4),
    ("1", 900_000, 1e-5, "rs_d", 0.59),
    ("1", 950_000, 1e-9, "rs_e", 0.6),
    ("1", 990_000, 1e-15, "rs_f", 0.8),
    ("1", LEAD, 1e-20, "rs_lead", 1.0),
    ("1", 1_010_000, 1e-12, "rs_g", 0.95),
    ("1", 1_100_000, 0.5, "rs_h", None),
    ("1", 1_200_000, 0.7, "rs_i", "nan"),
    ("1", 1_300_000, 0.9, "#NA", 0.3),
    ("1", LEAD + 500_000, 0.8, "rs_edge2", 0.05),
    ("1", LEAD + 500_001, 0.8, "rs_out2", 0.05),
    ("2", 5_000_000, 0.4, "rs_2a", None),
    ("2", 5_200_000, 2e-10, "rs_2lead", None),
    ("3", 100, 0.5, "rs_3", None),
]

# (chromosome as the file writes it, start, end (1-based), strand, name, type).
# Three close genes that must take rows of their own, a gene on the other
# strand spanning the lead, one whose name would run past the window's
# end, one outside the window, one on another
# chromosome, and a pseudogene that a typed file leaves out.
GENES = [
    ("chr1", 480_000, 560_000, "+", "ALPHA", "protein_coding"),
    ("chr1", 905_000, 915_000, "+", "BETALONGNAME", "protein_coding"),
    ("chr1", 917_000, 921_000, "-", "GAMMA", "protein_coding"),
    ("chr1", 923_000, 930_000, "+", "DELTA", "protein_coding"),
    ("chr1", 990_500, 1_050_000, "-", "EPSILON", "protein_coding"),
    ("chr1", 1_495_000, 1_499_000, "-", "ALONGNAMEATTHEEDGE", "protein_coding"),
    ("chr1", 1_700_000, 1_800_000, "+", "FARAWAY", "protein_coding"),
    ("chr2", 5_150_000, 5_190_000, "-", "ZETA", "protein_coding"),
    ("chr1", 1_000_100, 1_000_200, "+", "PSEUDO1", "processed_pseudogene"),
]


def write_results(path):
    with open(path, "w") as f:
        f.write("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
                "p_value\tneg_log_10_p_value\trsid\n")
        for chromosome, position, p, rsid, _ in VARIANTS:
            f.write(f"{chromosome}\t{position}\tA\tG\t0.1\t0.01\t{p:g}\t{-math.log10(p):.6g}\t{rsid}\n")


def write_ld(path):
    """PLINK's --r2 table with the chromosome-1 lead as SNP_A, and rows of
    another SNP_A that must be passed over."""
    with open(path, "w") as f:
        f.write(" CHR_A         BP_A         SNP_A  CHR_B         BP_B         SNP_B           R2 \n")
        for chromosome, position, _, rsid, r2 in VARIANTS:
            if chromosome == "1" and r2 is not None:
                f.write(f"     1 {LEAD:>12}       rs_lead      1 {position:>12} {rsid:>13} {r2:>12} \n")
        f.write(f"     1 {700_000:>12}          rs_b      1 {600_000:>12}          rs_a            1 \n")


def write_gtf(path, packed=False):
    opener = gzip.open if packed else open
    with opener(path, "wt") as f:
        f.write("##description: a few genes\n")
        for chromosome, start, end, strand, name, kind in GENES:
            attributes = f'gene_id "ID_{name}"; gene_type "{kind}"; gene_name "{name}"; level 2;'
            f.write(f"{chromosome}\tTEST\tgene\t{start}\t{end}\t.\t{strand}\t.\t{attributes}\n")
            f.write(f'{chromosome}\tTEST\texon\t{start}\t{start + 10}\t.\t{strand}\t.\t{attributes} exon_number 1;\n')


def write_gff3(path):
    """As Ensembl writes it: Name and biotype, chromosomes without "chr"."""
    with open(path, "w") as f:
        f.write("##gff-version 3\n")
        for chromosome, start, end, strand, name, kind in GENES:
            f.write(f"{chromosome[3:]}\tTEST\tgene\t{start}\t{end}\t.\t{strand}\t.\t"
                    f"ID=gene:ID_{name};Name={name};biotype={kind}\n")


def write_bed(path):
    """The protein-coding genes as a BED: 0-based starts, no types."""
    with open(path, "w") as f:
        f.write("track name=genes\n")
        for chromosome, start, end, strand, name, kind in GENES:
            if kind == "protein_coding":
                f.write(f"{chromosome}\t{start - 1}\t{end}\t{name}\t0\t{strand}\n")


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


def values_of(tmp, *args):
    values = os.path.join(tmp, "values.json")
    done = run(*args, "--values", values)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    with open(values) as f:
        return json.load(f), done


def own_bin(r2):
    if r2 is None or r2 == "nan":
        return None
    return max(i for i, (lower, _) in enumerate(LOCUSZOOM) if r2 >= lower)


def own_nearest(chromosome, position, genes):
    """(name, distance) of the nearest gene body; of equals the first by start."""
    best = None
    for c, start, end, _, name, _ in sorted(genes, key=lambda g: g[1]):
        if c.replace("chr", "") != chromosome:
            continue
        distance = 0 if start <= position <= end else min(abs(start - position), abs(position - end))
        if best is None or distance < best[1]:
            best = (name, distance)
    return best


CODING = [g for g in GENES if g[5] == "protein_coding"]


class Fixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        folder = cls.tmp.name
        cls.results = os.path.join(folder, "results.tsv")
        cls.ld = os.path.join(folder, "lead.ld")
        cls.gtf = os.path.join(folder, "genes.gtf")
        write_results(cls.results)
        write_ld(cls.ld)
        write_gtf(cls.gtf)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


class RegionalPoints(Fixture):
    def test_points_within_the_window_coloured_in_locuszooms_bins(self):
        with tempfile.TemporaryDirectory() as tmp:
            prefix = os.path.join(tmp, "out")
            values, done = values_of(tmp, self.results, "--regional", "--ld", self.ld, "--out", prefix,
                                     "--image-types", "png", "--dpi", "60")
            plots = values["regional"]
            self.assertEqual([(p["lead"], p["file"]) for p in plots],
                             [("rs_lead", "rs_lead"), ("rs_2lead", "rs_2lead")])
            self.assertEqual(sorted(os.listdir(tmp)),
                             ["out.regional.rs_2lead.png", "out.regional.rs_lead.png", "values.json"])
            first = plots[0]
            self.assertEqual((first["chromosome"], first["start"], first["end"], first["lead_position"]),
                             ("1", LEAD - 500_000, LEAD + 500_000, LEAD))
            want = [v for v in VARIANTS if v[0] == "1" and abs(v[1] - LEAD) <= 500_000]
            points = first["points"]
            self.assertEqual(points["position"], [v[1] for v in want])
            for got, v in zip(points["neglog10p"], want):
                self.assertAlmostEqual(got, -math.log10(v[2]), places=5)
            for position, r2, got_bin, colour, v in zip(points["position"], points["r2"], points["bin"],
                                                        points["colour"], want):
                with self.subTest(position=position):
                    if own_bin(v[4]) is not None:
                        self.assertEqual(r2, v[4])
                    self.assertEqual(got_bin, own_bin(v[4]))
                    self.assertEqual(colour, GREY if got_bin is None else LOCUSZOOM[got_bin][1])
            self.assertEqual([(b["lower"], b["colour"]) for b in first["bins"]], LOCUSZOOM)
            # The second lead has no row in the table: every point grey, and a note.
            self.assertEqual(set(plots[1]["points"]["colour"]), {GREY})
            self.assertIn("no row with the lead at 2:5200000", done.stderr)

    def test_flank_and_a_stretch_of_its_own(self):
        with tempfile.TemporaryDirectory() as tmp:
            prefix = os.path.join(tmp, "out")
            values, _ = values_of(tmp, self.results, "--regional", "--flank", "100", "--out", prefix,
                                  "--image-types", "png", "--dpi", "60")
            first = values["regional"][0]
            self.assertEqual(first["points"]["position"],
                             [v[1] for v in VARIANTS if v[0] == "1" and abs(v[1] - LEAD) <= 100_000])
            self.assertFalse(first["ld"])
            self.assertEqual(set(first["points"]["colour"]), {GREY})
        # A stretch given with --locus: its smallest P is the lead, and names the file.
        with tempfile.TemporaryDirectory() as tmp:
            prefix = os.path.join(tmp, "out")
            values, _ = values_of(tmp, self.results, "--regional", "--locus", "chr1:500,000-960,000",
                                  "--out", prefix, "--image-types", "png", "--dpi", "60")
            (plot,) = values["regional"]
            inside = [v for v in VARIANTS if v[0] == "1" and 500_000 <= v[1] <= 960_000]
            self.assertEqual(plot["points"]["position"], [v[1] for v in inside])
            lead = min(inside, key=lambda v: v[2])
            self.assertEqual((plot["lead"], plot["lead_position"]), (lead[3], lead[1]))
            self.assertEqual(sorted(os.listdir(tmp)), [f"out.regional.{lead[3]}.png", "values.json"])

    def test_options_refused_where_they_do_nothing_and_unreadable_tables(self):
        with tempfile.TemporaryDirectory() as tmp:
            prefix = os.path.join(tmp, "out")
            bad = os.path.join(tmp, "bad.ld")
            with open(bad, "w") as f:
                f.write("CHR_A BP_A SNP_A CHR_B SNP_B R2\n1 1 a 1 b 0.5\n")
            short = os.path.join(tmp, "short.ld")
            with open(short, "w") as f:
                f.write("CHR_A BP_A SNP_A CHR_B BP_B SNP_B R2\n1 1000000 a 1 b 0.5\n")
            for args, message in [
                (["--ld", self.ld], "--ld belongs to the regional plots"),
                (["--locus", "1:1-2"], "--locus belongs to the regional plots"),
                (["--flank", "100"], "--flank belongs to the regional plots"),
                (["--regional", "--locus", "1:1-2", "--flank", "10"], "--locus gives the stretch itself"),
                (["--regional", "--locus", "1:5-2"], "not a stretch CHR:START-END"),
                (["--regional", "--forest"], "separate runs"),
                (["--forest", "--genes", self.gtf], "--genes names genes on the regional"),
                (["--regional", "--ld", bad], f"{bad}: no column 'BP_B'"),
                (["--regional", "--ld", short], f"{short}: line 2 has 6 fields"),
                (["--regional", "--genes", bad], f"{bad}: line 1 is neither"),
            ]:
                with self.subTest(args=args):
                    done = run(self.results, "--out", prefix, *args)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn(message, done.stderr)
                    self.assertFalse([name for name in os.listdir(tmp) if name.startswith("out.")])


class GeneTrack(Fixture):
    def test_genes_of_each_file_kind_placed_with_names_that_never_meet(self):
        folder = self.tmp.name
        files = {"gtf": self.gtf, "gtf.gz": os.path.join(folder, "genes.gtf.gz"),
                 "gff3": os.path.join(folder, "genes.gff3"), "bed": os.path.join(folder, "genes.bed")}
        write_gtf(files["gtf.gz"], packed=True)
        write_gff3(files["gff3"])
        write_bed(files["bed"])
        window = [g for g in CODING if g[0] == "chr1" and g[2] >= LEAD - 500_000 and g[1] <= LEAD + 500_000]
        for kind, path in files.items():
            with self.subTest(kind=kind), tempfile.TemporaryDirectory() as tmp:
                values, _ = values_of(tmp, self.results, "--regional", "--genes", path, "--out",
                                      os.path.join(tmp, "out"), "--image-types", "png")
                first = values["regional"][0]
                genes = first["genes"]
                self.assertEqual([(g["name"], g["start"], g["end"], g["strand"]) for g in genes],
                                 [(name, start, end, strand) for _, start, end, strand, name, _ in window])
                # Bodies in one row keep apart, and no two names meet anywhere.
                for i, a in enumerate(genes):
                    for b in genes[i + 1:]:
                        if a["row"] == b["row"]:
                            self.assertLess(a["end"], b["start"], f"{a['name']} and {b['name']} in one row")
                        x0, y0, x1, y1 = a["name_box"]
                        u0, v0, u1, v1 = b["name_box"]
                        self.assertFalse(x0 < u1 and u0 < x1 and y0 < v1 and v0 < y1,
                                         f"the names {a['name']} and {b['name']} overlap")
                # Arrows the way each strand is read; every name within the track.
                self.assertEqual([g["arrow"] for g in genes], [{"+": ">", "-": "<"}[g["strand"]] for g in genes])
                left, _, right, _ = first["track_box"]
                for g in genes:
                    self.assertTrue(left <= g["name_box"][0] and g["name_box"][2] <= right, g["name"])
                # The three close genes cannot share a row with their names centred under them.
                rows = {g["name"]: g["row"] for g in genes}
                self.assertEqual(len({rows["BETALONGNAME"], rows["GAMMA"], rows["DELTA"]}), 3)
                self.assertEqual(first["nearest_gene"], {"name": "EPSILON", "distance": 0})
                self.assertEqual(values["regional"][1]["nearest_gene"], {"name": "ZETA", "distance": 10_000})


class NearestGene(Fixture):
    def test_the_nearest_gene_body(self):
        genes = [vc.Gene(vc.chromosome_label(c), s, e, strand, name) for c, s, e, strand, name, _ in CODING]
        genes.append(vc.Gene("X", 100, 200, "+", "ONX"))
        for chromosome, position in [("1", 1_000_000), ("1", 916_000), ("1", 922_000), ("chr1", 100),
                                     ("1", 1_400_000), ("1", 560_001), ("2", 5_191_000)]:
            with self.subTest(chromosome=chromosome, position=position):
                name, distance = vc.nearest_gene(genes, chromosome, position)[0].name, \
                    vc.nearest_gene(genes, chromosome, position)[1]
                self.assertEqual((name, distance), own_nearest(vc.without_chr(chromosome), position, CODING))
        # Numbered and named sex chromosomes are one; a chromosome without genes has none.
        self.assertEqual(vc.nearest_gene(genes, "23", 250)[0].name, "ONX")
        self.assertEqual(vc.nearest_gene(genes, "chrX", 150)[1], 0)
        self.assertIsNone(vc.nearest_gene(genes, "3", 100))
        # Of two genes as near, the first by start.
        ties = [vc.Gene("5", 300, 400, "+", "LATER"), vc.Gene("5", 100, 150, "+", "EARLIER")]
        self.assertEqual(vc.nearest_gene(ties, "5", 225)[0].name, "EARLIER")

    def test_the_manhattan_plot_names_each_leads_nearest_gene(self):
        with tempfile.TemporaryDirectory() as tmp:
            values, _ = values_of(tmp, self.results, "--genes", self.gtf, "--out", os.path.join(tmp, "out"),
                                  "--image-types", "png", "--dpi", "60")
            loci = values["manhattan"]["loci"]
            self.assertEqual([(l["lead"], l["label"], l["nearest_gene"]) for l in loci],
                             [("rs_lead", "rs_lead (EPSILON)", {"name": "EPSILON", "distance": 0}),
                              ("rs_2lead", "rs_2lead (ZETA)", {"name": "ZETA", "distance": 10_000})])
            self.assertEqual(values["manhattan"]["labels"], ["rs_lead", "rs_2lead"])
            # Without --genes the loci carry no gene.
            values, _ = values_of(tmp, self.results, "--out", os.path.join(tmp, "out"), "--image-types", "png",
                                  "--dpi", "60")
            self.assertNotIn("nearest_gene", values["manhattan"]["loci"][0])


if __name__ == "__main__":
    unittest.main()
