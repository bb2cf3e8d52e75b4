"""vantro-plot on small results files of each layout.

The script under test is $VANTRO_PLOT (the built copy), else tools/vantro-plot.
Expected values are computed here with the standard library only, apart from
the script's own reading.
"""

import gzip
import importlib.machinery
import importlib.util
import math
import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET
from fractions import Fraction
from statistics import NormalDist
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.environ.get("VANTRO_PLOT", os.path.join(HERE, "..", "..", "tools", "vantro-plot"))
SVG_TEXT = "{http://www.w3.org/2000/svg}text"
SVG_IMAGE = "{http://www.w3.org/2000/svg}image"


def load_script():
    loader = importlib.machinery.SourceFileLoader("vantro_plot", SCRIPT)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("vantro_plot", loader))
    loader.exec_module(module)
    return module


vp = load_script()


def fixture(name):
    return os.path.join(HERE, name)


def mills_neglog10p(z):
    """-log10 of 2 * Phi(-|z|) from the asymptotic series of the normal tail,
    2 phi(z) / z * (1 - 1/z^2 + 3/z^4 - 15/z^6 + 105/z^8), exact to double
    precision for |z| >= 20."""
    z = abs(z)
    series = 1 - z**-2 + 3 * z**-4 - 15 * z**-6 + 105 * z**-8
    return (z * z / 2 + math.log(z) + 0.5 * math.log(2 * math.pi) - math.log(2)
            - math.log(series)) / math.log(10)


def uniform_order_mean(i, n):
    """E[U(i)], the i-th smallest of n uniform P-values, exactly: the integral
    over x of P(U(i) > x) = P(fewer than i of the n fall below x), each term
    C(n, k) x^k (1 - x)^(n - k) integrating to C(n, k) k! (n - k)! / (n + 1)!."""
    return sum(Fraction(math.comb(n, k) * math.factorial(k) * math.factorial(n - k),
                        math.factorial(n + 1)) for k in range(i))


def expected_lambda(path, column):
    """Median of the 1-df chi-square (the squared normal quantile of P/2) of
    the file's P column, over the chi-square's median; P = 0 counts as an
    infinite chi-square."""
    with open(path) as f:
        sep = "\t" if path.endswith(".tsv") else None
        header = f.readline().split(sep)
        col = header.index(column)
        chi2 = []
        for line in f:
            try:
                p = float(line.split(sep)[col])
            except ValueError:
                continue
            if 0 <= p <= 1:
                chi2.append(math.inf if p == 0 else NormalDist().inv_cdf(p / 2) ** 2)
    chi2.sort()
    n = len(chi2)
    median = chi2[n // 2] if n % 2 else (chi2[n // 2 - 1] + chi2[n // 2]) / 2
    return median / NormalDist().inv_cdf(0.75) ** 2


def run(*args):
    return subprocess.run([SCRIPT, *args], capture_output=True, text=True)


def svg_texts(path):
    root = ET.parse(path).getroot()
    return root, ["".join(t.itertext()) for t in root.iter(SVG_TEXT)]


class Numbers(unittest.TestCase):
    def test_neglog10_p_from_z(self):
        for z, expected in [
            (0.0, 0.0),
            (5.0, -math.log10(math.erfc(5 / math.sqrt(2)))),
            (-5.0, -math.log10(math.erfc(5 / math.sqrt(2)))),
            (40.0, mills_neglog10p(40.0)),    # P about 7.3e-350, below any double
            (-200.0, mills_neglog10p(200.0)),
        ]:
            with self.subTest(z=z):
                self.assertAlmostEqual(float(vp.neglog10_p_from_z(z)), expected,
                                       delta=1e-12 * max(1.0, expected))

    def test_neglog10_p_text(self):
        for text, expected in [
            ("0.02", -math.log10(0.02)),
            ("1", 0.0),
            ("3.2e-500", 500 - math.log10(3.2)),  # Python's float reads 0.0
            ("2.5E-320", 320 - math.log10(2.5)),  # a subnormal double keeps 2 digits
            ("0", math.inf),
            ("nan", None), ("#NA", None), ("NA", None), ("", None), ("-0.1", None), ("1.5", None),
        ]:
            with self.subTest(text=text):
                got = vp.neglog10_p_text(text)
                if expected is None or math.isinf(expected):
                    self.assertEqual(got, expected)
                else:
                    self.assertAlmostEqual(got, expected, delta=1e-12 * max(1.0, expected))

    def test_chi2_keeps_p_below_double_precision(self):
        # The Wald z of a P-value comes back as z squared, underflowed or not.
        for z, m in [(3.0, -math.log10(math.erfc(3 / math.sqrt(2)))),
                     (40.0, mills_neglog10p(40.0)), (200.0, mills_neglog10p(200.0))]:
            with self.subTest(z=z):
                self.assertAlmostEqual(float(vp.common.chi2_from_neglog10p(m)), z * z, delta=1e-9 * z * z)
        self.assertEqual(float(vp.common.chi2_from_neglog10p(math.inf)), math.inf)

    def test_qq_expected_quantiles(self):
        for n in (1, 2, 5, 40):
            with self.subTest(n=n):
                got = vp.expected_neglog10p(range(1, n + 1), n)
                self.assertEqual(len(got), n)
                for i, m in enumerate(got, start=1):
                    self.assertAlmostEqual(m, -math.log10(uniform_order_mean(i, n)), delta=1e-12)

    def test_qq_points_stand_at_the_expected_quantiles(self):
        observed = [3.0, 0.5, 1.2, 0.1, 7.0]
        results = vp.Results(vp.np.array(observed), vp.np.arange(5.0), None, None, 0)
        figures = []
        with mock.patch.object(vp, "_save", lambda fig, prefix, kind, style: figures.append(fig) or []):
            vp.qq(vp._pyplot(), results, "unwritten", vp.Style(), 1.0)
        points = [line for line in figures[0].axes[0].lines if line.get_marker() == "o"]
        self.assertEqual(len(points), 1)
        # The largest -log10 P stands at rank 1, the smallest expected P.
        drawn = sorted(zip(points[0].get_xdata(), points[0].get_ydata()), reverse=True)
        want = [(-math.log10(uniform_order_mean(i, 5)), m)
                for i, m in enumerate(sorted(observed, reverse=True), start=1)]
        for (x, y), (wx, wy) in zip(drawn, want, strict=True):
            self.assertAlmostEqual(x, wx, delta=1e-12)
            self.assertEqual(y, wy)

    def test_chromosome_order(self):
        labels = ["GL000192.1", "10", "MT", "2", "X", "23", "1", "Y", "22", "HLA"]
        self.assertEqual(vp.common.chromosome_order(labels, zero_padded=True),
                         ["1", "2", "10", "22", "X", "Y", "MT", "23", "GL000192.1", "HLA"])

    def test_thinning_keeps_every_point_of_interest(self):
        m = [0.5] * 1000 + [1.0, 7.5, math.inf] + [0.01] * 1000
        keep = vp.thin_mask(vp.np.array(m), keep=100)
        self.assertTrue(keep[1000:1003].all())
        self.assertLessEqual(keep.sum() - 3, 100)
        self.assertGreaterEqual(keep.sum() - 3, 90)
        self.assertTrue(keep[:1000].any() and keep[1003:].any())


class Reading(unittest.TestCase):
    def test_underflowed_p_takes_its_size_from_beta_and_se(self):
        # rs1002 has P printed as 0 and beta 4, se 0.1: z = 40.
        r = vp.read_results(fixture("method1_chromosome.txt"))
        self.assertEqual(r.skipped, 1)
        self.assertEqual(len(r.neglog10p), 10)
        self.assertAlmostEqual(r.neglog10p.max(), mills_neglog10p(40.0), places=9)

    def test_ssf_takes_neg_log_10_p_value_or_the_written_exponent(self):
        r = vp.read_results(fixture("ssf.tsv"))
        self.assertEqual(r.skipped, 1)
        self.assertEqual(r.labels, ["1", "2", "X", "MT"])
        top = sorted(r.neglog10p)[-2:]
        for m in top:  # one from neg_log_10_p_value, one from "3.2e-500" alone
            self.assertAlmostEqual(m, 500 - math.log10(3.2), places=8)


class Command(unittest.TestCase):
    CASES = [
        # fixture, P column, compress, axis label, tick labels in order, note
        ("method1_chromosome.txt", "P_value", False, "chromosome",
         ["1", "2", "10", "X", "MT", "GL000192.1"], "1 rows without a usable P-value"),
        ("method3_no_chromosome.txt", "P_value", True, "position", None,
         "1 SNPs with P = 0 and no beta/se"),
        ("ssf.tsv", "p_value", False, "chromosome", ["1", "2", "X", "MT"],
         "1 rows without a usable P-value"),
    ]

    def test_layouts(self):
        for name, p_column, compress, xlabel, ticks, note in self.CASES:
            with self.subTest(fixture=name), tempfile.TemporaryDirectory() as tmp:
                path = fixture(name)
                if compress:
                    # Two gzip members, as BGZF writes, under a plain name.
                    with open(path, "rb") as f:
                        data = f.read()
                    path = os.path.join(tmp, "results.txt")
                    with open(path, "wb") as f:
                        f.write(gzip.compress(data[:60]) + gzip.compress(data[60:]))
                prefix = os.path.join(tmp, "out")
                done = run(path, "--out", prefix, "--title", "cohorts", "--image-types", "png,svg")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(note, done.stderr)
                kinds = ["manhattan.png", "manhattan.svg", "qq.png", "qq.svg"]
                lines = done.stdout.splitlines()
                self.assertEqual(lines[:4], [f"wrote {prefix}.{k}" for k in kinds])
                lam = float(re.fullmatch(r"lambda = (\S+)", lines[4]).group(1))
                self.assertAlmostEqual(lam, expected_lambda(fixture(name), p_column),
                                       delta=1e-5 * lam)
                for k in kinds:
                    if k.endswith(".png"):
                        with open(f"{prefix}.{k}", "rb") as f:
                            self.assertEqual(f.read(16)[:8], b"\x89PNG\r\n\x1a\n")
                        continue
                    root, texts = svg_texts(f"{prefix}.{k}")
                    self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
                    self.assertIsNotNone(root.find(f".//{SVG_IMAGE}"), "points not rasterized")
                    self.assertIn("cohorts", texts)
                _, texts = svg_texts(f"{prefix}.manhattan.svg")
                self.assertIn(xlabel, texts)
                self.assertIn("−log10(P)", texts)
                if ticks:  # the tick labels stand just before the axis label
                    at = texts.index(xlabel)
                    self.assertEqual(texts[at - len(ticks):at], ticks)
                _, texts = svg_texts(f"{prefix}.qq.svg")
                self.assertIn(f"λ = {lam:.3f}", texts)

    def test_unusable_input_exits_1_naming_file_and_column(self):
        for header, message in [
            ("rsid pos allele_A allele_B beta se \n", "no column 'P_value'"),
            ("rsid allele_A allele_B P_value \n", "no column 'pos'"),
            ("chromosome\tbase_pair_location\tbeta\tstandard_error\n",
             "no column 'neg_log_10_p_value' or 'p_value'"),
            (None, "cannot read"),
        ]:
            with self.subTest(message=message), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "results.txt")
                if header is not None:
                    with open(path, "w") as f:
                        f.write(header)
                done = run(path, "--out", os.path.join(tmp, "out"))
                self.assertEqual(done.returncode, 1)
                self.assertIn(path, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(os.listdir(tmp), ["results.txt"] if header else [])


if __name__ == "__main__":
    unittest.main()
