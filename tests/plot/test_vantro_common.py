"""vantro_common.py, the module vantro-plot and the workflow share.

The module under test is the one beside $VANTRO_PLOT (the build tree's copy),
else tools/vantro_common.py. Expected values are written out by hand or
computed here with the standard library only.
"""

import gzip
import importlib.machinery
import math
import os
import tempfile
import types
import unittest
from statistics import NormalDist

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.environ.get("VANTRO_PLOT", os.path.join(HERE, "..", "..", "tools", "vantro-plot"))


def load_module():
    path = os.path.join(os.path.dirname(SCRIPT), "vantro_common.py")
    loader = importlib.machinery.SourceFileLoader("vantro_common", path)
    module = types.ModuleType(loader.name)
    module.__file__ = path
    loader.exec_module(module)
    return module


vc = load_module()


def neglog10p_of_z(z):
    """-log10 of the two-sided normal P-value of z."""
    return -math.log10(math.erfc(abs(z) / math.sqrt(2)))


class Chromosomes(unittest.TestCase):
    def test_names_sort_in_vantros_order(self):
        for names, expected in [
            (["X", "10", "MT", "2", "Y", "22", "1", "HLA", "GL000192.1"],
             ["1", "2", "10", "22", "X", "Y", "MT", "GL000192.1", "HLA"]),
            (["chrUn_gl000220", "chrY", "chr10", "chrM", "chr2", "chrX", "chr1"],
             ["chr1", "chr2", "chr10", "chrX", "chrY", "chrM", "chrUn_gl000220"]),
            # 23-25 are X, Y, MT; "01", "0" and "26" are names of their own,
            # after MT in byte order, as are lower-case contigs after capitals.
            (["random", "25", "chr01", "24", "0", "Chr3", "HLA", "23", "26", "CHRx"],
             ["Chr3", "23", "CHRx", "24", "25", "0", "chr01", "26", "HLA", "random"]),
        ]:
            with self.subTest(names=names):
                self.assertEqual(sorted(names, key=vc.chromosome_sort_key), expected)

    def test_every_name_of_one_chromosome_is_the_same(self):
        for a, b, same in [
            ("chr1", "1", True), ("CHR2", "2", True), ("chrX", "23", True), ("x", "X", True),
            ("Chr24", "y", True), ("chrM", "MT", True), ("25", "chrMT", True), ("m", "MT", True),
            (1, "1", True),  # a number as YAML reads it in a configuration
            ("01", "1", False), ("10", "1", False), ("X", "Y", False), ("chr", "", False),
            ("chrUn_gl000220", "Un_gl000220", True), ("HLA", "hla", False),
        ]:
            with self.subTest(a=a, b=b):
                self.assertEqual(vc.same_chromosome(a, b), same)

    def test_labels(self):
        for name, numbered_sex, label in [
            ("chr1", True, "1"), ("chrx", True, "X"), ("chrm", False, "MT"), ("Mt", True, "MT"),
            ("23", True, "X"), ("chr24", True, "Y"), ("25", True, "MT"),
            ("23", False, "23"), ("chr25", False, "25"),
            ("chrUn_gl000220", True, "Un_gl000220"), ("chr", True, "chr"), ("01", True, "01"),
        ]:
            with self.subTest(name=name, numbered_sex=numbered_sex):
                self.assertEqual(vc.chromosome_label(name, numbered_sex), label)

    def test_zero_padded_numbers_count_only_when_asked(self):
        labels = ["HLA", "X", "010", "23", "3", "01", "MT"]
        for zero_padded, expected in [
            (True, ["01", "3", "010", "X", "MT", "23", "HLA"]),
            (False, ["3", "X", "MT", "01", "010", "23", "HLA"]),
        ]:
            with self.subTest(zero_padded=zero_padded):
                self.assertEqual(vc.chromosome_order(labels, zero_padded), expected)


class Thresholds(unittest.TestCase):
    def test_genome_wide(self):
        self.assertEqual(vc.GENOME_WIDE_P, 5e-8)
        self.assertAlmostEqual(vc.GENOME_WIDE, 7.30103, places=5)


class Loci(unittest.TestCase):
    def test_threshold_on_p_as_written_else_on_neglog10p(self):
        for p_text, m, hit in [
            ("4.9e-8", 7.31, True), ("5e-8", 7.30103, False), ("5.1e-8", 7.29, False),
            # the written P decides even where -log10 P was rounded across the line
            ("4.99e-8", 7.30, True), ("5.01e-8", 7.31, False),
            # P underflowed to 0 or not written: -log10 P decides
            ("0", 320.0, True), ("3.2e-500", 499.5, True), ("", 7.4, True), ("#NA", 7.2, False),
            (None, 8.0, True),
        ]:
            with self.subTest(p=p_text, m=m):
                self.assertEqual(vc.genome_wide_hit(p_text, m), hit)

    def test_hits_within_500_kb_of_the_previous_hit_merge(self):
        def hit(chromosome, position, m):
            return (chromosome, position, m, f"{chromosome}:{position}")

        for name, hits, expected in [
            ("none", [], []),
            ("a chain, each within 500 kb of the one before, is one locus",
             [hit("1", 100, 8), hit("1", 500_100, 9), hit("1", 1_000_100, 8.5)],
             [("1", 100, 1_000_100, 3, "1:500100")]),
            ("500 kb is in, 500 kb + 1 is out",
             [hit("1", 1, 8), hit("1", 500_001, 8), hit("1", 1_000_002, 10)],
             [("1", 1, 500_001, 2, "1:1"), ("1", 1_000_002, 1_000_002, 1, "1:1000002")]),
            ("another chromosome starts a locus however close",
             [hit("1", 1000, 8), hit("2", 1000, 9)],
             [("1", 1000, 1000, 1, "1:1000"), ("2", 1000, 1000, 1, "2:1000")]),
            ("two names of one chromosome are one chromosome",
             [hit("chrX", 1000, 8), hit("23", 2000, 9)], [("chrX", 1000, 2000, 2, "23:2000")]),
            ("of equal P the first leads",
             [hit("3", 10, 9), hit("3", 20, 9)], [("3", 10, 20, 2, "3:10")]),
        ]:
            with self.subTest(name):
                got = [(l.chromosome, l.start, l.end, l.count, l.lead) for l in vc.merge_loci(hits)]
                self.assertEqual(got, expected)


class Lambda(unittest.TestCase):
    def test_lambda_of_known_sets(self):
        chi2_median = NormalDist().inv_cdf(0.75) ** 2
        for name, neglog10p, expected in [
            ("odd count: z = 2 in the middle", [neglog10p_of_z(z) for z in (3, 1, 2)],
             4 / chi2_median),
            ("even count: mean of z^2 = 1 and 4", [neglog10p_of_z(z) for z in (4, 0.5, 2, 1)],
             (1 + 4) / 2 / chi2_median),
            ("one P-value", [neglog10p_of_z(3)], 9 / chi2_median),
            ("every P = 1", [0.0, 0.0, 0.0], 0.0),
            ("P = 0 in the middle", [math.inf, 0.5, math.inf], math.inf),
        ]:
            with self.subTest(name):
                got = vc.genomic_lambda(neglog10p)
                if math.isinf(expected):
                    self.assertEqual(got, expected)
                else:
                    self.assertAlmostEqual(got, expected, delta=1e-9 * max(1.0, expected))
        self.assertTrue(math.isnan(vc.genomic_lambda([])))


class RunCommand(unittest.TestCase):
    """The run's method and sizes, read back from its log's command record as
    vantro wrote it (arguments shell-quoted, tabs and newlines escaped)."""

    def test_method_and_sizes_from_the_command(self):
        for name, command, method, sizes in [
            ("plain", "vantro --cohort a.tsv b.tsv --method 2 --output out.tsv", 2, []),
            ("sizes, method last", "vantro --cohort a b c --sample-size 6000 8000 3000 --method 3", 3,
             [6000, 8000, 3000]),
            ("sizes given twice", "vantro --sample-size 10 --cohort a b --sample-size 20 --method 3", 3, [10, 20]),
            ("the last --method counts", "vantro --method 1 --cohort a --method 2", 2, []),
            ("inside an argument", "vantro --cohort a x--method 1", 1, []),
            ("a quoted path with a tab", "vantro --cohort 'my\\tdata.tsv' --method 1", 1, []),
            ("no method", "vantro --help", None, []),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                for packed in (False, True):
                    path = os.path.join(tmp, "run.log.gz" if packed else "run.log")
                    with (gzip.open(path, "wt") if packed else open(path, "w")) as f:
                        f.write(f"vantro run log\nversion\t1.3\ncommand\t{command}\nstarted\tnow\n")
                    self.assertEqual(vc.read_run_method([path]), method)
                    self.assertEqual(vc.read_run_sizes([path]), sizes)

    def test_a_file_that_is_no_run_log_stops_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "results.tsv")
            with open(path, "w") as f:
                f.write("chromosome\tbase_pair_location\n")
            with self.assertRaisesRegex(ValueError, "is not a vantro run log"):
                vc.read_run_method([path])

    def test_method_from_the_metadata(self):
        for text, method in [("method: 2\n", 2), ("trait: height\nmethod: '1'  # fixed\n", 1),
                             ("analysis:\n  method: 3\n", 3),
                             ("method: random\n", None), ("trait: height\n", None)]:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as tmp:
                results = os.path.join(tmp, "results.tsv")
                with open(results + "-meta.yaml", "w") as f:
                    f.write(text)
                self.assertEqual(vc.read_meta_method(results), method)
        self.assertIsNone(vc.read_meta_method(os.path.join(HERE, "no such results.tsv")))


if __name__ == "__main__":
    unittest.main()
