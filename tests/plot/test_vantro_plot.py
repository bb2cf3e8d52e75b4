"""vantro-plot on small results files of each layout.

The script under test is $VANTRO_PLOT (the built copy), else tools/vantro-plot.
Expected values are computed here with the standard library only, apart from
the script's own reading.
"""

import gzip
import importlib.machinery
import importlib.util
import json
import math
import os
import random
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from fractions import Fraction
from statistics import NormalDist
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.environ.get("VANTRO_PLOT", os.path.join(HERE, "..", "..", "tools", "vantro-plot"))
# vantro itself, for results with per-cohort effects: beside the built copy.
VANTRO = os.environ.get("VANTRO", os.path.join(os.path.dirname(SCRIPT), "vantro"))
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
    # On the interpreter that has Debian's packages, which `env python3` on
    # PATH (pyenv, a virtualenv) may not be.
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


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

    def test_thinning_keeps_one_point_per_cell_and_every_point_asked_for(self):
        np = vp.np
        # cells: (0,0) holds three points, (1,0) two, (0,1) one kept and one not
        px = np.array([0.1, 0.5, 0.9, 1.2, 1.7, 0.3, 0.6, 1.5])
        py = np.array([0.2, 0.8, 0.5, 0.1, 0.9, 1.5, 1.1, 0.5])
        keep = np.array([False, False, True, False, False, False, True, False])
        mask = vp.thin_cells(px, py, keep)
        self.assertEqual(mask.tolist(), [True, False, True, True, False, True, True, False])
        # a group of its own in a cell keeps a point of its own
        group = np.array([0, 1, 0, 0, 0, 0, 0, 0])
        self.assertEqual(vp.thin_cells(px, py, keep, group).tolist(),
                         [True, True, True, True, False, True, True, False])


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
        ("method3_no_chromosome.txt", "P_value", True, "position (Mb)", None,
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
                # wide enough for every chromosome's label, the smallest included
                done = run(path, "--out", prefix, "--title", "cohorts", "--image-types", "png,svg",
                           "--width", "80")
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
                self.assertIn("−log₁₀(P)", texts)
                if ticks:  # the tick labels stand just before the axis label
                    at = texts.index(xlabel)
                    self.assertEqual(texts[at - len(ticks):at], ticks)
                else:  # positions up to 30,000 in Mb, written out, with no offset text
                    values = [float(t) for t in texts[:texts.index(xlabel)]]
                    self.assertTrue(values and max(values) <= 0.031, values)
                    self.assertFalse([t for t in texts if "1e" in t or "×10" in t and "P =" not in t])
                _, texts = svg_texts(f"{prefix}.qq.svg")
                self.assertIn(f"λ = {lam:.3f}", texts)

    def test_a_narrow_stretch_without_chromosomes_reads_in_mb_without_an_offset(self):
        # 300 bp at 150 Mb: matplotlib would write small steps and "+1.5e2" apart
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "results.txt")
            with open(path, "w") as f:
                f.write("rsid pos allele_A allele_B P_value \n")
                for k in range(31):
                    f.write(f"rs{k} {150_000_000 + 10 * k} A G {0.5 / (k + 1)} \n")
            prefix = os.path.join(tmp, "out")
            done = run(path, "--out", prefix, "--image-types", "svg")
            self.assertEqual(done.returncode, 0, done.stderr)
            _, texts = svg_texts(f"{prefix}.manhattan.svg")
            ticks = [float(t) for t in texts[:texts.index("position (Mb)")]]
            self.assertTrue(ticks and all(149.9999 <= t <= 150.0004 for t in ticks), ticks)
            self.assertFalse([t for t in texts if "e" in t.replace("position", "")
                              and t[:1] in "+−-1"], texts)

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


MISSING = {"#NA", "NA", ""}


def write_ssf(path, rows):
    """rows: (chromosome, position, P, frequency, rsid) as text and numbers."""
    with open(path, "w") as f:
        f.write("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\t"
                "standard_error\teffect_allele_frequency\tp_value\tneg_log_10_p_value\trsid\n")
        for chromosome, position, p, frequency, rsid in rows:
            f.write(f"{chromosome}\t{position}\tA\tG\t0.01\t0.01\t{frequency}\t{p:.6g}\t"
                    f"{-math.log10(p):.6g}\t{rsid}\n")


def genome(seed=7, extreme=1e-60):
    """A small genome: three chromosomes of noise with frequencies in every
    bin, a chain of hits on chromosome 1 (one locus), a lone hit without
    rsid on chromosome 2, and one hit at `extreme` on chromosome 23."""
    rng = random.Random(seed)
    rows = []
    for chromosome, length in (("1", 6_000_000), ("2", 4_000_000), ("23", 3_000_000)):
        for position in sorted(rng.sample(range(1000, length), 1500)):
            rows.append([chromosome, position, rng.random() or 0.5,
                         rng.choice((0.004, 0.995, 0.01, 0.02, 0.97, 0.05, 0.3, 0.6)), f"rs{position}"])
    def hit(chromosome, position, p, rsid):
        rows.append([chromosome, position, p, 0.3, rsid])
    hit("1", 1_000_001, 3e-9, "rs_a")
    hit("1", 1_400_000, 1e-12, "rs_b")   # within 500 kb: the same locus, and its lead
    hit("1", 1_900_000, 4e-8, "rs_c")    # within 500 kb of the previous hit
    hit("1", 2_400_001, 2e-9, "rs_d")    # 500,001 from the previous: a new locus
    hit("2", 2_000_000, 1e-9, "#NA")     # named chr:pos
    hit("23", 1_500_000, extreme, "rs_x")
    rows.sort(key=lambda r: ({"1": 1, "2": 2, "23": 23}[r[0]], r[1]))
    return rows


def own_loci(rows):
    """Hits below 5e-8 merged within 500 kb of the previous hit: (lead, start, end)."""
    loci = []
    for chromosome, position, p, _, rsid in rows:
        if not p < 5e-8:
            continue
        name = rsid if rsid not in MISSING else f"{chromosome}:{position}"
        if loci and loci[-1]["chromosome"] == chromosome and position - loci[-1]["end"] <= 500_000:
            loci[-1]["end"] = position
            if p < loci[-1]["p"]:
                loci[-1].update(lead=name, p=p, at=position)
        else:
            loci.append(dict(chromosome=chromosome, start=position, end=position, lead=name, p=p,
                             at=position))
    return loci


def run_values(path, tmp, *options):
    prefix = os.path.join(tmp, "out")
    values = os.path.join(tmp, "values.json")
    done = run(*([path] if path else []), "--out", prefix, "--values", values, *options)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    with open(values) as f:
        return prefix, json.load(f)


def drawn_y(m, y_break):
    if y_break is None or m <= y_break["at"]:
        return m
    return y_break["at"] + (m - y_break["at"]) * y_break["scale"]


class Manhattan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.rows = genome()
        cls.path = os.path.join(cls.tmp.name, "results.tsv")
        write_ssf(cls.path, cls.rows)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_one_point_per_occupied_pixel_cell_and_every_strong_point(self):
        # Coarse pixels, so that thinning has work to do.
        for keep_below, dpi in [(1e-3, 20), (0.05, 12), (1e-3, 300)]:
            with self.subTest(keep_below=keep_below, dpi=dpi), tempfile.TemporaryDirectory() as tmp:
                _, values = run_values(self.path, tmp, "--keep-below", str(keep_below),
                                       "--dpi", str(dpi), "--image-types", "png")
                man = values["manhattan"]
                self.assertEqual(man["variants"], len(self.rows))
                (ax, bx), (ay, by) = man["pixel"]["x"], man["pixel"]["y"]
                loci = own_loci(self.rows)
                strong, cells = set(), set()
                for chromosome, position, p, _, _ in self.rows:
                    label = "X" if chromosome == "23" else chromosome
                    m = float(f"{-math.log10(p):.6g}")
                    if m > -math.log10(keep_below):
                        strong.add((label, position))
                        continue
                    in_locus = any(l["chromosome"] == chromosome and abs(position - l["at"]) <= 500_000
                                   for l in loci)
                    x = position + man["x_shift"][label]
                    cells.add((math.floor(ax + bx * x), math.floor(ay + by * drawn_y(m, man["y_break"])),
                               in_locus))
                points = man["points"]
                drawn = set(zip(points["chromosome"], [int(p) for p in points["position"]]))
                self.assertLessEqual(strong, drawn, "a point below --keep-below was thinned away")
                self.assertEqual(man["drawn"], len(strong) + len(cells))
                self.assertEqual(len(points["position"]), man["drawn"])
                if dpi < 300:
                    self.assertLess(man["drawn"], 0.8 * len(self.rows), "nothing thinned")

    def test_the_axis_breaks_above_h_when_a_hit_would_flatten_the_rest(self):
        for name, extreme, options, at in [
            ("default 30, a hit at 1e-60", 1e-60, [], 30.0),
            ("--y-break 20", 1e-60, ["--y-break", "20"], 20.0),
            ("the highest hit within a third above 30: no break", 1e-39, [], None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "results.tsv")
                write_ssf(path, genome(extreme=extreme))
                _, values = run_values(path, tmp, "--image-types", "png", "--dpi", "50", *options)
                for kind in ("manhattan", "qq"):
                    y_break = values[kind]["y_break"]
                    if at is None:
                        self.assertIsNone(y_break)
                        continue
                    top = -math.log10(extreme)
                    self.assertEqual(y_break["at"], at)
                    # what lies above the break takes a third of what lies below
                    self.assertAlmostEqual(y_break["scale"], at / 3 / (top - at), places=12)
                points = values["manhattan"]["points"]
                for m, y in zip(points["neglog10p"], points["y"]):
                    if at is None or m <= at:
                        self.assertEqual(y, m)
                    else:
                        self.assertAlmostEqual(y, at + (m - at) * at / 3 / (top - at), places=9)
                top_y = max(points["y"])
                self.assertAlmostEqual(top_y, -math.log10(extreme) if at is None else 4 / 3 * at, places=4)

    def test_labelled_leads_are_the_summarys_loci(self):
        with tempfile.TemporaryDirectory() as tmp:
            _, values = run_values(self.path, tmp, "--image-types", "png", "--dpi", "50")
            summary = os.path.join(tmp, "summary.txt")
            subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "workflow", "scripts",
                                                         "summary.py"), self.path, summary],
                           check=True, env={**os.environ, "VANTRO_PLOT": SCRIPT})
            with open(summary) as f:
                table = f.read().split("lead_variant")[1].splitlines()[1:]
            summary_loci = [line.split("\t")[:4] for line in table]
            man = values["manhattan"]
            self.assertEqual(man["labels"], [row[0] for row in summary_loci])
            self.assertEqual([[l["lead"], l["chromosome"], str(l["start"]), str(l["end"])]
                              for l in man["loci"]], summary_loci)
            self.assertEqual(man["labels"], [l["lead"] for l in own_loci(self.rows)])
            self.assertEqual(man["labels"], ["rs_b", "rs_d", "2:2000000", "rs_x"])

    def test_lines_labelled_inside_the_axes_and_every_text_on_the_figure(self):
        results = vp.read_results(self.path)
        figures = []
        with mock.patch.object(vp, "_save", lambda fig, prefix, kind, style: figures.append(fig) or []):
            plt = vp._pyplot(8.0)
            style = vp.Style(dpi=100)
            _, man = vp.manhattan(plt, results, "unwritten", style,
                                  vp.ManhattanOptions(suggestive=1e-5))
            vp.qq(plt, results, "unwritten", style, 1.0)
        self.assertEqual([line["text"] for line in man["lines"]], ["P = 5×10⁻⁸", "P = 10⁻⁵"])
        for fig in figures:
            fig.canvas.draw()
            renderer = fig.canvas.get_renderer()
            box = fig.bbox
            ax = fig.axes[0]
            # matplotlib keeps the labels of ticks outside the view; it does not draw them
            undrawn = {id(tick.label1) for axis, (lo, hi) in ((ax.xaxis, ax.get_xlim()),
                                                              (ax.yaxis, ax.get_ylim()))
                       for tick in axis.get_major_ticks() if not lo <= tick.get_loc() <= hi}
            for text in fig.findobj(vp.matplotlib.text.Text):
                if not text.get_visible() or not text.get_text() or id(text) in undrawn:
                    continue
                extent = text.get_window_extent(renderer)
                with self.subTest(text=text.get_text()):
                    self.assertTrue(box.x0 <= extent.x0 and extent.x1 <= box.x1 and
                                    box.y0 <= extent.y0 and extent.y1 <= box.y1, "off the figure")
                    if text.get_text().startswith("P = ") or text in ax.texts:
                        inside = ax.get_window_extent(renderer)
                        self.assertTrue(inside.x0 <= extent.x0 and extent.x1 <= inside.x1 and
                                        inside.y0 <= extent.y0 and extent.y1 <= inside.y1,
                                        "off the axes")

    def test_image_types_and_the_dpi_recorded_in_the_png(self):
        for types_, dpi in [("png,pdf", None), ("svg,png", "150"), ("pdf", None)]:
            with self.subTest(types=types_), tempfile.TemporaryDirectory() as tmp:
                prefix = os.path.join(tmp, "out")
                done = run(self.path, "--out", prefix, "--image-types", types_,
                           *(["--dpi", dpi] if dpi else []))
                self.assertEqual(done.returncode, 0, done.stderr)
                want = sorted(f"out.{kind}.{ext}" for kind in ("manhattan", "qq")
                              for ext in types_.split(","))
                self.assertEqual(sorted(os.listdir(tmp)), want)
                for name in want:
                    with open(os.path.join(tmp, name), "rb") as f:
                        data = f.read()
                    if name.endswith(".png"):
                        at = data.index(b"pHYs")
                        x, y, unit = struct.unpack(">IIB", data[at + 4:at + 13])
                        per_metre = round(float(dpi or 300) / 0.0254)
                        self.assertEqual((x, y, unit), (per_metre, per_metre, 1))
                    elif name.endswith(".pdf"):
                        self.assertTrue(data.startswith(b"%PDF"))
                    else:
                        self.assertIn(b"<svg", data[:500])


class QQ(unittest.TestCase):
    def test_count_lambda_band_and_frequency_bins(self):
        rows = genome()
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "results.tsv")
            write_ssf(path, rows)
            prefix, values = run_values(path, tmp, "--image-types", "svg")
            qq = values["qq"]
            lam = expected_lambda(path, "p_value")
            self.assertAlmostEqual(qq["lambda"], lam, delta=1e-4 * lam)
            texts = [f"λ = {lam:.3f}", f"n = {len(rows):,} variants"]
            self.assertEqual(qq["texts"], texts)
            mafs = [min(r[3], 1 - r[3]) for r in rows]
            want = [("MAF < 1%", sum(m < 0.01 for m in mafs)),
                    ("1% ≤ MAF < 5%", sum(0.01 <= m < 0.05 for m in mafs)),
                    ("MAF ≥ 5%", sum(m >= 0.05 for m in mafs))]
            self.assertEqual([(c["bin"], c["variants"]) for c in qq["curves"]], want)
            _, svg = svg_texts(f"{prefix}.qq.svg")
            self.assertIn("95% pointwise", svg)
            for text in texts:
                self.assertIn(text, "\n".join(svg))
            for name, count in want:
                self.assertIn(f"{name} (n = {count:,})", svg)
        # Without frequencies, one curve of every variant.
        with tempfile.TemporaryDirectory() as tmp:
            _, values = run_values(fixture("method1_chromosome.txt"), tmp, "--image-types", "png")
            self.assertEqual([(c["bin"], c["variants"]) for c in values["qq"]["curves"]], [(None, 10)])

    def test_each_axis_ends_just_past_its_own_largest_value(self):
        # A strong hit (y far above x), a null file (y near x), and a hit
        # past the break (y compressed, x not).
        for name, rows in [("hits", genome()), ("a hit past the break", genome(extreme=1e-300)),
                           ("null", [r for r in genome() if r[2] > 1e-3])]:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "results.tsv")
                write_ssf(path, rows)
                _, values = run_values(path, tmp, "--image-types", "png", "--dpi", "50")
                qq = values["qq"]
                expected_top = math.log10(len(rows) + 1)  # rank 1 of n: P = 1 / (n + 1)
                self.assertAlmostEqual(qq["expected_top"], expected_top, places=9)
                x0, x1 = qq["x_range"]
                self.assertEqual(x0, 0.0)
                self.assertGreater(x1, expected_top)
                self.assertLessEqual(x1, 1.1 * expected_top)
                observed_top = max(float(f"{-math.log10(r[2]):.6g}") for r in rows)
                self.assertAlmostEqual(qq["y_range"][1], 1.05 * drawn_y(observed_top, qq["y_break"]),
                                       delta=1e-3)
                # The diagonal and the band run over the x axis.
                self.assertEqual(qq["diagonal"], [0.0, x1])
                self.assertAlmostEqual(qq["band_range"][1], expected_top, places=9)
                self.assertLess(qq["band_range"][0], 0.01 * expected_top)

    def test_bin_colours_stay_apart_under_colour_vision_deficiencies(self):
        rows = genome()
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "results.tsv")
            write_ssf(path, rows)
            _, values = run_values(path, tmp, "--image-types", "png", "--dpi", "50")
        colours = [c["colour"] for c in values["qq"]["curves"]]
        self.assertEqual(len(colours), 3)
        for vision, matrix in [("full colour", None)] + list(MACHADO.items()):
            labs = [cielab(simulate(colour, matrix)) for colour in colours]
            for i in range(3):
                for j in range(i + 1, 3):
                    with self.subTest(vision=vision, pair=(colours[i], colours[j])):
                        self.assertGreater(math.dist(labs[i], labs[j]), 40.0)


# Machado, Oliveira and Fernandes (2009), severity 1, on linear RGB.
MACHADO = {
    "protanopia": ((0.152286, 1.052583, -0.204868), (0.114503, 0.786281, 0.099216),
                   (-0.003882, -0.048116, 1.051998)),
    "deuteranopia": ((0.367322, 0.860646, -0.227968), (0.280085, 0.672501, 0.047413),
                     (-0.011820, 0.042940, 0.968881)),
    "tritanopia": ((1.255528, -0.076749, -0.178779), (-0.078411, 0.930809, 0.147602),
                   (0.004733, 0.691367, 0.303900)),
}


def simulate(colour, matrix):
    """An sRGB "#rrggbb" as linear RGB, seen through `matrix` (None: as it is)."""
    srgb = [int(colour[i:i + 2], 16) / 255 for i in (1, 3, 5)]
    rgb = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in srgb]
    if matrix is None:
        return rgb
    return [min(1.0, max(0.0, sum(m * c for m, c in zip(row, rgb)))) for row in matrix]


def cielab(rgb):
    """CIELAB of linear sRGB under D65."""
    xyz = [sum(m * c for m, c in zip(row, rgb)) for row in
           ((0.4124, 0.3576, 0.1805), (0.2126, 0.7152, 0.0722), (0.0193, 0.1192, 0.9505))]
    f = [t ** (1 / 3) if t > (6 / 29) ** 3 else t / (3 * (6 / 29) ** 2) + 4 / 29
         for t in (v / w for v, w in zip(xyz, (0.95047, 1.0, 1.08883)))]
    return (116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2]))


SSF_COHORT = ("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\t"
              "standard_error\teffect_allele_frequency\tp_value\trsid\tn\n")


def write_cohort(path, rows, n=5000):
    """rows: (chromosome, position, effect allele, other allele, beta, se, rsid);
    every row of sample size `n`."""
    with open(path, "w") as f:
        f.write(SSF_COHORT)
        for chromosome, position, effect, other, beta, se, rsid in rows:
            p = math.erfc(abs(beta / se) / math.sqrt(2))
            f.write(f"{chromosome}\t{position}\t{effect}\t{other}\t{beta}\t{se}\t0.3\t{p:.6g}\t"
                    f"{rsid}\t{n}\n")


# Three cohorts: the lead of locus 1 (rs11) read with its alleles swapped in
# cohort 2, a weaker hit 200 kb away in the same locus, and a locus on
# chromosome 2 without an rsid that cohort 3 lacks; the rest is noise.
COHORTS = [
    [("1", 100000, "A", "G", 0.01, 0.02, "rs1"), ("1", 1000000, "A", "G", 0.21, 0.02, "rs11"),
     ("1", 1200000, "C", "T", 0.12, 0.02, "rs12"), ("2", 500000, "A", "C", -0.3, 0.04, "#NA"),
     ("2", 900000, "G", "T", 0.02, 0.03, "rs22")],
    [("1", 100000, "A", "G", -0.02, 0.03, "rs1"), ("1", 1000000, "G", "A", -0.15, 0.025, "rs11"),
     ("1", 1200000, "C", "T", 0.1, 0.03, "rs12"), ("2", 500000, "A", "C", -0.25, 0.05, "#NA"),
     ("2", 900000, "G", "T", -0.01, 0.04, "rs22")],
    [("1", 100000, "A", "G", 0.0, 0.025, "rs1"), ("1", 1000000, "A", "G", 0.3, 0.03, "rs11"),
     ("1", 1200000, "C", "T", 0.05, 0.04, "rs12"), ("2", 900000, "G", "T", 0.03, 0.03, "rs22")],
]


def own_forest(position):
    """Each holding cohort's effect of cohort 1's effect allele (negated where
    the cohort's alleles are the other way round), se and inverse-variance
    share; the fixed-effects estimate and Cochran's Q."""
    effect = next(r[2] for r in COHORTS[0] if r[1] == position)
    rows = []
    for k, cohort in enumerate(COHORTS, start=1):
        for _, at, allele, _, beta, se, _ in cohort:
            if at == position:
                rows.append((k, beta if allele == effect else -beta, se))
    weights = [1 / se ** 2 for _, _, se in rows]
    combined = sum(w * b for w, (_, b, _) in zip(weights, rows)) / sum(weights)
    q = sum(w * (b - combined) ** 2 for w, (_, b, _) in zip(weights, rows))
    return ([(k, b, se, w / sum(weights)) for (k, b, se), w in zip(rows, weights)],
            combined, math.sqrt(1 / sum(weights)), q)


class Forest(unittest.TestCase):
    def test_each_lead_shows_the_cohorts_aligned_effects_and_their_weights(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for k, rows in enumerate(COHORTS, start=1):
                paths.append(os.path.join(tmp, f"cohort{k}.tsv"))
                write_cohort(paths[-1], rows)
            results = os.path.join(tmp, "results.tsv")
            done = subprocess.run([VANTRO, "--cohort", *paths, "--format", "ssf", "--method", "1",
                                   "--layout", "ssf", "--per-cohort-effects", "--output", results],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            prefix, values = run_values(results, tmp, "--forest", "--image-types", "png")
            leads = values["forest"]
            self.assertEqual([(l["lead"], l["file"]) for l in leads],
                             [("rs11", "rs11"), ("2:500000", "2_500000")])
            for lead, position in zip(leads, (1000000, 500000)):
                with self.subTest(lead=lead["lead"]):
                    self.assertTrue(os.path.isfile(f"{prefix}.forest.{lead['file']}.png"))
                    rows, combined, se, q = own_forest(position)
                    got = lead["cohorts"]
                    self.assertEqual([r["cohort"] for r in got], [k for k, _, _, _ in rows])
                    for r, (_, beta, cohort_se, weight) in zip(got, rows):
                        self.assertAlmostEqual(r["beta"], beta, places=9)
                        self.assertAlmostEqual(r["se"], cohort_se, places=9)
                        self.assertAlmostEqual(r["weight"], weight, places=9)
                        self.assertAlmostEqual(r["lower"], beta - 1.959964 * cohort_se, places=5)
                        self.assertAlmostEqual(r["upper"], beta + 1.959964 * cohort_se, places=5)
                    self.assertAlmostEqual(lead["combined"]["beta"], combined, delta=1e-5 * abs(combined))
                    self.assertAlmostEqual(lead["combined"]["se"], se, delta=1e-5 * se)
                    self.assertAlmostEqual(lead["q"], q, delta=1e-5 * q)
                    i2 = max(0.0, (q - (len(rows) - 1)) / q) * 100
                    self.assertAlmostEqual(lead["i2"], i2, delta=1e-3)

    def test_without_per_cohort_effects_it_stops_naming_the_option(self):
        for name in ("ssf.tsv", "method1_chromosome.txt"):
            with self.subTest(fixture=name), tempfile.TemporaryDirectory() as tmp:
                done = run(fixture(name), "--forest", "--out", os.path.join(tmp, "out"))
                self.assertEqual(done.returncode, 1)
                self.assertIn("--per-cohort-effects", done.stderr)
                self.assertIn(fixture(name), done.stderr)
                self.assertEqual(os.listdir(tmp), [])

    def test_a_lead_name_never_leaves_the_prefix(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "results.tsv")
            with open(path, "w") as f:
                f.write("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\t"
                        "standard_error\tp_value\tneg_log_10_p_value\trsid\tbeta_cohort_1\t"
                        "standard_error_cohort_1\n"
                        "1\t100\tA\tG\t0.5\t0.05\t1.5e-23\t22.8\t../../up\t0.5\t0.05\n")
            os.mkdir(os.path.join(tmp, "out"))
            _, values = run_values(path, os.path.join(tmp, "out"), "--forest", "--image-types", "png")
            self.assertEqual(values["forest"][0]["file"], ".._.._up")
            self.assertEqual(sorted(os.listdir(os.path.join(tmp, "out"))),
                             ["out.forest..._.._up.png", "values.json"])
            self.assertEqual(sorted(os.listdir(tmp)), ["out", "results.tsv"])


def own_random(position):
    """Each holding cohort's random-effects share 1/(se² + τ²), τ² by
    DerSimonian and Laird from Cochran's Q, and the random-effects estimate
    and se."""
    rows, _, _, q = own_forest(position)
    fixed = [1 / se ** 2 for _, _, se, _ in rows]
    tau2 = max(0.0, (q - (len(rows) - 1)) / (sum(fixed) - sum(w * w for w in fixed) / sum(fixed)))
    weights = [1 / (se ** 2 + tau2) for _, _, se, _ in rows]
    beta = sum(w * b for w, (_, b, _, _) in zip(weights, rows)) / sum(weights)
    return [w / sum(weights) for w in weights], tau2, beta, math.sqrt(1 / sum(weights))


class ForestModels(unittest.TestCase):
    """The weights, diamonds and τ² of the run's model, read from its log or
    the results' metadata, never guessed."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.paths = []
        for k, rows in enumerate(COHORTS, start=1):
            cls.paths.append(os.path.join(cls.tmp.name, f"cohort{k}.tsv"))
            write_cohort(cls.paths[-1], rows)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def forest(self, name, method, *options, log=True, meta=None, plot=()):
        folder = os.path.join(self.tmp.name, name.replace("/", "_"))
        os.mkdir(folder)
        vantro(folder, "--cohort", *self.paths, "--format", "ssf", "--method", method, "--layout", "ssf",
               "--per-cohort-effects", "--output", "results.tsv", "--log", "run.log", *options)
        results = os.path.join(folder, "results.tsv")
        if meta is not None:
            with open(results + "-meta.yaml", "w") as f:
                f.write(meta)
        logs = ["--log", os.path.join(folder, "run.log")] if log else []
        _, values = run_values(results, folder, "--forest", "--image-types", "svg", *logs, *plot)
        return folder, values["forest"]

    def test_weights_and_diamonds_per_model(self):
        for name, method, options, log, meta, model, shown in [
            ("method 1", "1", [], True, None, "fixed effect", "fixed"),
            ("method 2", "2", [], True, None, "random effects", "random"),
            ("method 2 from the metadata", "2", [], False, "trait: x\nmethod: 2\n", "random effects", "random"),
            ("method 2 unnamed", "2", [], False, None, "not known (give --log)", "fixed"),
            ("both models", "2", ["--with-fixed-effects"], False, None, "random effects", "random"),
        ]:
            with self.subTest(name):
                folder, leads = self.forest(name, method, *options, log=log, meta=meta)
                self.assertEqual(len(leads), 2)
                for lead in leads:
                    rows, fixed_beta, fixed_se, _ = own_forest(lead["position"])
                    random_weights, tau2, random_beta, random_se = own_random(lead["position"])
                    self.assertEqual(lead["model"], model)
                    got = lead["cohorts"]
                    for r, (_, beta, se, fixed) in zip(got, rows):
                        self.assertAlmostEqual(r["weight_fixed"], fixed, places=9)
                    if shown == "random":
                        self.assertAlmostEqual(lead["tau2"], tau2, delta=1e-5 * tau2 + 1e-12)
                        for r, random_weight in zip(got, random_weights):
                            self.assertAlmostEqual(r["weight_random"], random_weight, delta=1e-5)
                            self.assertEqual(r["weight"], r["weight_random"])
                    else:
                        self.assertIsNone(lead["tau2"])
                        self.assertFalse(any("weight_random" in r for r in got))
                        self.assertEqual([r["weight"] for r in got], [r["weight_fixed"] for r in got])
                    # The diamonds: the result's own, and the fixed one beside it.
                    want = ({"fixed effect": [("fixed effect", fixed_beta, fixed_se)],
                             "random effects": [("random effects", random_beta, random_se)],
                             "not known (give --log)": [("combined", random_beta, random_se)]}[model]
                            + ([("fixed effect", fixed_beta, fixed_se)] if options else []))
                    diamonds = lead["diamonds"]
                    self.assertEqual([d["model"] for d in diamonds], [w[0] for w in want])
                    for d, (_, beta, se) in zip(diamonds, want):
                        self.assertAlmostEqual(d["beta"], beta, delta=1e-5 * abs(beta))
                        self.assertAlmostEqual(d["se"], se, delta=1e-5 * se)
                        self.assertAlmostEqual(d["lower"], d["beta"] - 1.959964 * d["se"], places=5)
                        self.assertAlmostEqual(d["upper"], d["beta"] + 1.959964 * d["se"], places=5)
                    _, texts = svg_texts(os.path.join(folder, f"out.forest.{lead['file']}.svg"))
                    self.assertTrue(any(t.startswith("model: " + model) for t in texts), texts)
                    if shown == "random":
                        self.assertTrue(any(f"τ² = {lead['tau2']:.3g}" in t for t in texts), texts)

    def test_each_cohort_has_its_n_from_the_qc_table_or_the_run_sizes(self):
        # Cohorts of 4000, 9000 and 2500 on every row; the run told 6000, 8000, 3000.
        folder = os.path.join(self.tmp.name, "sizes")
        os.mkdir(folder)
        paths = []
        for k, (rows, n) in enumerate(zip(COHORTS, (4000, 9000, 2500)), start=1):
            paths.append(os.path.join(folder, f"cohort{k}.tsv"))
            write_cohort(paths[-1], rows, n)
        vantro(folder, "--cohort", *paths, "--format", "ssf", "--method", "1", "--layout", "ssf",
               "--per-cohort-effects", "--sample-size", "6000", "8000", "3000", "--output", "results.tsv",
               "--log", "run.log", "--qc-table", "qc.tsv")
        results, log = os.path.join(folder, "results.tsv"), os.path.join(folder, "run.log")
        for name, options, sizes, source in [
            ("the QC table", ["--log", log, "--qc-table", os.path.join(folder, "qc.tsv")],
             {1: 4000, 2: 9000, 3: 2500}, "QC table"),
            ("the run's --sample-size", ["--log", log], {1: 6000, 2: 8000, 3: 3000}, "--sample-size"),
            ("neither", [], {1: None, 2: None, 3: None}, None),
        ]:
            with self.subTest(name):
                prefix, values = run_values(results, folder, "--forest", "--image-types", "svg", *options)
                for lead in values["forest"]:
                    got = {r["cohort"]: (r["n"], r["n_from"]) for r in lead["cohorts"]}
                    self.assertEqual(got, {k: (sizes[k], source) for k in got})
                    _, texts = svg_texts(f"{prefix}.forest.{lead['file']}.svg")
                    for k in got:
                        self.assertIn(f"{sizes[k]:,}" if sizes[k] else "–", texts)
        done = run(results, "--qc-table", os.path.join(folder, "qc.tsv"), "--out", os.path.join(folder, "x"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("--qc-table gives the forest plots' sizes (--forest)", done.stderr)

    def test_method_3_weighs_by_sample_size(self):
        # z weighed by √N: each cohort's share is N over the holding cohorts' sum.
        sizes = {1: 6000, 2: 8000, 3: 3000}
        for name, options, by_n in [("--sample-size", ["--sample-size", "6000", "8000", "3000"], True),
                                    # weighed by the rows' n, which only the QC table gives
                                    ("--per-row-n without the QC table",
                                     ["--per-row-n", "--sample-size", "6000", "8000", "3000"], False)]:
            with self.subTest(name):
                folder, leads = self.forest("method 3, " + name, "3", *options)
                self.assertEqual(len(leads), 2)
                for lead in leads:
                    rows, _, _, _ = own_forest(lead["position"])
                    self.assertEqual(lead["model"], "sample-size weighted z")
                    self.assertEqual(lead["diamonds"], [])  # method 3 writes no beta
                    total = sum(sizes[k] for k, _, _, _ in rows)
                    for r, (k, _, _, fixed) in zip(lead["cohorts"], rows):
                        self.assertAlmostEqual(r["weight"], sizes[k] / total if by_n else fixed, places=9)
                    _, texts = svg_texts(os.path.join(folder, f"out.forest.{lead['file']}.svg"))
                    self.assertIn("model: sample-size weighted z; weights: weight ∝ " + ("N" if by_n else "1/se²"),
                                  texts)
                    self.assertIn(f"P = {own_p_text(-math.log10(float(lead['p_value'])))}",
                                  next(t for t in texts if t.startswith(lead["lead"])))

    def test_logs_of_two_methods_stop_it(self):
        one, _ = self.forest("logs of method 1", "1")
        two, _ = self.forest("logs of method 2", "2")
        results = os.path.join(two, "results.tsv")
        logs = [os.path.join(two, "run.log"), os.path.join(one, "run.log")]
        done = run(results, "--forest", "--log", *logs, "--out", os.path.join(two, "mixed"))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(f"{logs[1]} is a run of --method 1, another log of --method 2", done.stderr)
        self.assertFalse([n for n in os.listdir(two) if n.startswith("mixed.")])

    def test_each_cohort_has_its_p_and_the_title_writes_p_as_a_paper_does(self):
        for name, options, source in [("from beta/se", [], "beta/se"),
                                      ("--per-cohort-p", ["--per-cohort-p"], "results")]:
            with self.subTest(name):
                folder, leads = self.forest(name, "1", *options)
                for lead in leads:
                    rows, _, _, _ = own_forest(lead["position"])
                    for r, (_, beta, se, _) in zip(lead["cohorts"], rows):
                        m = neglog10p_of_z(beta / se)
                        self.assertEqual(r["p_from"], source)
                        self.assertAlmostEqual(r["neglog10p"], m, delta=1e-5 * max(1, m))
                        self.assertEqual(r["p_text"], own_p_text(m))
                    _, texts = svg_texts(os.path.join(folder, f"out.forest.{lead['file']}.svg"))
                    title = next(t for t in texts if t.startswith(lead["lead"]))
                    self.assertTrue(title.endswith(f"P = {own_p_text(-math.log10(float(lead['p_value'])))}"),
                                    title)
                    for r in lead["cohorts"]:
                        self.assertIn(r["p_text"], texts)

    def test_p_text(self):
        for m, text in [(37.0, "1.0 × 10⁻³⁷"), (500 - math.log10(3.2), "3.2 × 10⁻⁵⁰⁰"),
                        (-math.log10(8.56473e-14), "8.6 × 10⁻¹⁴"), (-math.log10(9.96e-5), "1.0 × 10⁻⁴"),
                        (-math.log10(0.012), "0.012"), (-math.log10(0.5), "0.5"), (math.inf, "0")]:
            with self.subTest(m=m):
                self.assertEqual(vp.p_text(m), text)
                self.assertEqual(own_p_text(m), text)

    def test_tick_labels_and_table_cells_never_overlap(self):
        # Effects between -0.11 and 0 take ticks every 0.025 at most widths:
        # labels as wide as "−0.075", where a locator that spaces them by the
        # text size alone lets them touch.
        narrow = os.path.join(self.tmp.name, "narrow.tsv")
        betas, ses = (-0.09, -0.055, -0.02), (0.008, 0.01, 0.009)
        with open(narrow, "w") as f:
            f.write("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
                    "p_value\tneg_log_10_p_value\trsid\t" + "\t".join(f"beta_cohort_{k}" for k in (1, 2, 3))
                    + "\t" + "\t".join(f"standard_error_cohort_{k}" for k in (1, 2, 3)) + "\n")
            f.write("1\t100\tA\tG\t-0.0578\t0.0052\t1e-28\t28\trs1\t" + "\t".join(map(str, betas + ses)) + "\n")
        for name, plot in [("both models at the default size", []), ("3 inches", ["--width", "3"]),
                           ("narrow: 6 inches, 9 pt", ["narrow", "--width", "6", "--font-size", "9"]),
                           ("narrow: 10 pt", ["narrow", "--font-size", "10"]),
                           ("narrow: 11 pt", ["narrow", "--font-size", "11"])]:
            with self.subTest(name):
                if plot[:1] == ["narrow"]:
                    folder = os.path.join(self.tmp.name, name.replace(":", "").replace(" ", "_"))
                    os.mkdir(folder)
                    _, values = run_values(narrow, folder, "--forest", "--image-types", "png", *plot[1:])
                    leads = values["forest"]
                else:
                    _, leads = self.forest(name, "2", "--with-fixed-effects", plot=plot)
                for lead in leads:
                    ticks = lead["x_ticks"]
                    self.assertGreaterEqual(len(ticks), 2, ticks)
                    boxes = sorted(t["box"] for t in ticks)
                    for a, b in zip(boxes, boxes[1:]):
                        self.assertLess(a[1], b[0], ticks)
                    # The table right of the plot, its cells apart, all on the figure.
                    layout = lead["layout"]
                    for row in layout["table"]:
                        cells = sorted(c["box"] for c in row)
                        self.assertGreater(cells[0][0], layout["plot"][1], row)
                        self.assertLessEqual(cells[-1][1], layout["figure"][0], row)
                        for a, b in zip(cells, cells[1:]):
                            self.assertLess(a[1], b[0], row)


def own_p_text(m):
    """P = 10^-m as a paper writes it, from the digits of 10^-m."""
    if math.isinf(m):
        return "0"
    if m <= 3:
        return f"{10 ** -m:.2g}"
    exponent = math.floor(-m)
    mantissa = f"{10 ** (-m - exponent):.1f}"
    if mantissa == "10.0":
        mantissa, exponent = "1.0", exponent + 1
    digits = str.maketrans("-0123456789", "⁻⁰¹²³⁴⁵⁶⁷⁸⁹")
    return f"{mantissa} × 10{str(exponent).translate(digits)}"


def neglog10p_of_z(z):
    return -math.log10(math.erfc(abs(z) / math.sqrt(2)))


# One variant set in three tools' layouts. Each row: chromosome, position,
# effect allele, other allele, beta, se, frequency of the effect allele,
# -log10 P as reported, n. rs2 is read the other way round in REGENIE and
# the other way round on the other strand in PLINK 2, rs3 on the other
# strand in PLINK 2, rs4 (A/T) swapped in REGENIE.
QC_ROWS = [
    [("1", 1000, "A", "G", 0.10, 0.020, 0.30, 6.2, 5000), ("1", 2000, "C", "T", -0.05, 0.030, 0.12, 1.0, 5000),
     ("1", 3000, "A", "G", 0.02, 0.025, 0.55, 0.4, 5000), ("1", 4000, "A", "T", 0.01, 0.020, 0.40, 0.2, 5000),
     ("X", 5000, "G", "C", 0.03, 0.040, 0.008, 0.9, 5000)],
    [("1", 1000, "A", "G", 0.08, 0.015, 0.32, 7.3, 9000), ("1", 2000, "T", "C", 0.04, 0.020, 0.90, 1.3, 9600),
     ("1", 3000, "A", "G", 0.01, 0.018, 0.50, 0.3, 8900), ("1", 4000, "T", "A", -0.02, 0.016, 0.62, 0.6, 9000),
     ("X", 5000, "G", "C", 0.02, 0.030, 0.010, 0.6, 9100)],
    [("1", 1000, "A", "G", 0.12, 0.040, 0.28, 2.6, None), ("1", 2000, "A", "G", 0.02, 0.050, 0.90, 0.3, None),
     ("1", 3000, "T", "C", 0.05, 0.045, 0.52, 0.95, None), ("1", 4000, "A", "T", 0.00, 0.040, 0.35, 0.0, None),
     ("X", 5000, "C", "G", -0.01, 0.070, 0.992, 0.1, None)],
]
# The cohort list's sizes: cohort 1's rows give their own (5000), which
# vantro takes over the list's; cohort 2's come from its rows; cohort 3's
# rows give none, so each takes the list's.
LISTED_SIZES = (6000, None, 2500)
ROW_SIZES = [[r[8] if r[8] is not None else LISTED_SIZES[k] for r in rows] for k, rows in enumerate(QC_ROWS)]


def vantro(folder, *args):
    """vantro run in `folder`; stops the test where it fails."""
    done = subprocess.run([VANTRO, *args], cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"vantro {' '.join(args)} failed: {done.stdout}{done.stderr}")


def write_qc_cohorts(tmp):
    """The three cohorts as GWAS-SSF, REGENIE (a DOM row to pass over) and
    PLINK 2 (odds ratios, A1 the REF or the ALT, no sizes) files, and the
    cohort list naming their layouts."""
    paths = [os.path.join(tmp, name) for name in ("c1.tsv", "c2.regenie", "c3.glm.logistic")]
    with open(paths[0], "w") as f:
        f.write(SSF_COHORT)
        for c, pos, ea, oa, beta, se, eaf, m, n in QC_ROWS[0]:
            f.write(f"{c}\t{pos}\t{ea}\t{oa}\t{beta}\t{se}\t{eaf}\t{10 ** -m:.6g}\trs{pos // 1000}\t{n}\n")
    with open(paths[1], "w") as f:
        # Of two columns of one name the rightmost is read, as vantro reads it.
        f.write("CHROM GENPOS ID ALLELE0 ALLELE1 A1FREQ INFO N TEST BETA SE CHISQ LOG10P N\n")
        for c, pos, ea, oa, beta, se, eaf, m, n in QC_ROWS[1]:
            c = "23" if c == "X" else c
            f.write(f"{c} {pos} rs{pos // 1000} {oa} {ea} {eaf} 0.9 1 ADD {beta} {se} 1 {m} {n}\n")
            f.write(f"{c} {pos} rs{pos // 1000} {oa} {ea} {eaf} 0.9 1 DOM 9 0.001 1 99 {n}\n")
    with open(paths[2], "w") as f:
        f.write("#CHROM\tPOS\tID\tREF\tALT\tA1\tA1_FREQ\tTEST\tOR\tLOG(OR)_SE\tP\n")
        for k, (c, pos, ea, oa, beta, se, eaf, m, _) in enumerate(QC_ROWS[2]):
            ref, alt = (oa, ea) if k % 2 == 0 else (ea, oa)
            f.write(f"{c}\t{pos}\trs{pos // 1000}\t{ref}\t{alt}\t{ea}\t{eaf}\tADD\t"
                    f"{math.exp(beta)!r}\t{se}\t{10 ** -m:.6g}\n")
    manifest = os.path.join(tmp, "cohorts.tsv")
    with open(manifest, "w") as f:
        f.write("path\tsample_size\tformat\n")
        f.write(f"{paths[0]}\t6000\tssf\n{paths[1]}\t\tregenie\n{paths[2]}\t2500\tplink2\n")
    return manifest, paths


def qc_table(tmp, name, *options):
    """vantro's QC table of a method 1 run in `tmp` with `options`."""
    table = os.path.join(tmp, name)
    vantro(tmp, *options, "--method", "1", "--output", table + ".results", "--qc-table", table)
    return table


def complement(allele):
    return allele.translate(str.maketrans("ACGT", "TGCA"))


def turned(reference, row):
    """Whether a row's alleles are the reference's swapped (True), as they
    are or on the other strand (False): an A/T or C/G pair is never taken
    as on the other strand."""
    ea, oa = reference[2:4]
    oea, ooa = row[2:4]
    palindromic = {ea, oa} in ({"A", "T"}, {"C", "G"})
    if (oea, ooa) == (ea, oa) or (not palindromic and (oea, ooa) == (complement(ea), complement(oa))):
        return False
    if (oea, ooa) == (oa, ea) or (not palindromic and (oea, ooa) == (complement(oa), complement(ea))):
        return True
    raise AssertionError(f"{row} does not match {reference}")


def weighted_median(values, weights, nearest):
    """The value at which the weights, summed in order of the values, reach
    half of their total; where they reach it exactly, every value up to the
    next is a median, and the one nearest `nearest` is taken."""
    pairs = sorted(zip(values, weights))
    half = sum(weights) / 2
    summed = 0
    for at, (value, weight) in enumerate(pairs):
        summed += weight
        if summed == half and at + 1 < len(pairs):
            return min(max(nearest, value), pairs[at + 1][0])
        if summed >= half:
            return value
    raise ValueError("no weight")


def own_frequency_point(k, i):
    """Cohort k's row i as the frequency plot draws it: its frequency of the
    reference's (cohort 1's) effect allele, and the centre vantro's check set
    it against: the other cohorts' median of theirs, weighted by each row's
    size."""
    reference = QC_ROWS[0][i]
    aligned = [1 - rows[i][6] if turned(reference, rows[i]) else rows[i][6] for rows in QC_ROWS]
    others = [j for j in range(len(QC_ROWS)) if j != k]
    centre = weighted_median([aligned[j] for j in others], [ROW_SIZES[j][i] for j in others], aligned[k])
    return aligned[k], centre


def table_rows(path):
    """A QC table's rows, each {column: text}."""
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        return [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f]


class CohortLayouts(unittest.TestCase):
    """One row of each layout vantro reads, in its QC table as vantro read
    it: the effect of allele_B, odds ratios as ln(OR), -log10 P as a P,
    only the additive test, chromosomes numbered as GWAS-SSF numbers them."""

    CASES = [
        # layout, header, row, (chromosome, position, allele_A, allele_B, beta, se, -log10 P, eaf)
        ("ssf", "chromosome\tbase_pair_location\teffect_allele\tother_allele\todds_ratio\t"
                "standard_error\tneg_log_10_p_value\teffect_allele_frequency",
         "chr01\t100\tg\ta\t2.0\t0.1\t5.5\t0.25", ("1", 100, "A", "G", math.log(2), 0.1, 5.5, 0.25)),
        ("regenie", "CHROM GENPOS ID ALLELE0 ALLELE1 A1FREQ N TEST BETA SE LOG10P",
         "23 200 rs2 C T 0.4 900 ADD -0.2 0.05 3.1", ("23", 200, "C", "T", -0.2, 0.05, 3.1, 0.4)),
        ("plink2", "#CHROM\tPOS\tID\tREF\tALT\tA1\tA1_FREQ\tTEST\tOBS_CT\tBETA\tSE\tP",
         "XY\t300\trs3\tA\tC,G\tG\t0.1\tADD\t800\t0.3\t0.1\t0.001",
         ("23", 300, "A", "G", 0.3, 0.1, 3.0, 0.1)),
        ("plink2", "#CHROM\tPOS\tID\tREF\tALT\tA1\tA1_FREQ\tTEST\tOBS_CT\tBETA\tSE\tP",
         "26\t310\trs3\tA\tC\tA\t0.6\tADD\t800\t0.3\t0.1\t0.01",
         ("25", 310, "C", "A", 0.3, 0.1, 2.0, 0.6)),
        ("saige", "CHR POS MarkerID Allele1 Allele2 AF_Allele2 N BETA SE p.value",
         "chrX 400 rs4 G T 0.7 500 0.15 0.05 1e-4", ("23", 400, "G", "T", 0.15, 0.05, 4.0, 0.7)),
        ("bolt", "SNP CHR BP ALLELE1 ALLELE0 A1FREQ INFO BETA SE P_BOLT_LMM_INF",
         "rs5 2 500 A G 0.3 0.9 0.01 0.02 0.1", ("2", 500, "G", "A", 0.01, 0.02, 1.0, 0.3)),
        # vantro reads no frequency of a row from SNPTEST's genotype counts.
        ("snptest", "rsid pos allele_A allele_B all_AA all_AB all_BB frequentist_add_pvalue "
                    "frequentist_add_info frequentist_add_beta_1 frequentist_add_se_1",
         "rs6 600 A C 60 30 10 0.01 0.9 0.2 0.04", ("#NA", 600, "A", "C", 0.2, 0.04, 2.0, None)),
        ("standard", "rsid pos allele_A allele_B beta se P_value info",
         "rs7 700 A G 0.05 0.01 1e-6 0.8", ("#NA", 700, "A", "G", 0.05, 0.01, 6.0, None)),
    ]

    def test_one_row_of_each_layout(self):
        for layout, header, row, want in self.CASES:
            with self.subTest(layout=layout, row=row), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "cohort.txt")
                with open(path, "w") as f:
                    f.write(f"{header}\n{row}\n")
                    if layout in ("regenie", "plink2"):  # another test's row, passed over
                        f.write(row.replace("ADD", "DOM") + "\n")
                read = {"snptest": ["--snptest"], "standard": []}.get(layout, ["--format", layout])
                rows = table_rows(qc_table(tmp, "qc.tsv", "--cohort", path, *read))
                self.assertEqual(len(rows), 1)
                got = rows[0]
                self.assertEqual((got["chromosome"], int(got["base_pair_location"]), got["other_allele"],
                                  got["effect_allele"]), want[:4])
                # Written to six significant digits.
                self.assertAlmostEqual(float(got["beta"]), want[4], delta=1e-6 * abs(want[4]))
                self.assertAlmostEqual(float(got["standard_error"]), want[5], delta=1e-6 * want[5])
                self.assertAlmostEqual(-math.log10(float(got["p_value"])), want[6], places=5)
                if want[7] is None:
                    self.assertEqual(got["effect_allele_frequency"], "#NA")
                else:
                    self.assertAlmostEqual(float(got["effect_allele_frequency"]), want[7], places=9)


class CohortQC(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.manifest, cls.paths = write_qc_cohorts(cls.tmp.name)
        cls.table = qc_table(cls.tmp.name, "qc.tsv", "--manifest", cls.manifest)
        cls.prefix, cls.values = run_values(None, cls.tmp.name, "--qc", cls.table, "--image-types", "png")
        cls.qc = cls.values["qc"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_files_per_cohort_and_the_se_n_plot(self):
        want = [f"out.qc.cohort{k}.{kind}.png" for k in (1, 2, 3) for kind in ("pz", "freq", "qq")]
        want.append("out.qc.se_n.png")
        self.assertEqual(sorted(n for n in os.listdir(self.tmp.name) if n.startswith("out.")), sorted(want))

    def test_p_against_z(self):
        for k, rows in enumerate(QC_ROWS):
            with self.subTest(cohort=k + 1):
                pz = self.qc["cohorts"][k]["pz"]
                self.assertEqual(pz["variants"], len(rows))
                self.assertEqual(pz["points"]["row"], list(range(len(rows))))
                for i, from_z, reported in zip(pz["points"]["row"], pz["points"]["from_z"],
                                               pz["points"]["reported"]):
                    _, _, _, _, beta, se, _, m, _ = rows[i]
                    self.assertAlmostEqual(from_z, neglog10p_of_z(beta / se), places=6)
                    self.assertAlmostEqual(reported, m, delta=1e-5 * max(1, m))

    def test_se_against_n(self):
        # N is the median of the rows' sizes as vantro takes them: a row's
        # own (cohort 1's 5000 over the list's 6000), else its cohort's.
        sizes = [statistics.median(n) for n in ROW_SIZES]
        self.assertEqual(sizes[0], 5000)
        self.assertEqual(sizes[2], 2500)
        rows = self.qc["se_n"]["cohorts"]
        self.assertEqual([r["cohort"] for r in rows], ["cohort 1", "cohort 2", "cohort 3"])
        for got, n, cohort in zip(rows, sizes, QC_ROWS):
            with self.subTest(cohort=got["cohort"]):
                self.assertEqual(got["n"], n)
                self.assertAlmostEqual(got["sqrt_n"], math.sqrt(n), places=9)
                self.assertAlmostEqual(got["median_inverse_se"],
                                       statistics.median(1 / r[5] for r in cohort), places=6)
        x = [math.sqrt(n) for n in sizes]
        y = [r["median_inverse_se"] for r in rows]
        self.assertAlmostEqual(self.qc["se_n"]["slope"],
                               sum(a * b for a, b in zip(x, y)) / sum(a * a for a in x), places=9)

    def test_frequency_against_the_other_cohorts_aligned(self):
        for k, rows in enumerate(QC_ROWS):
            with self.subTest(cohort=k + 1):
                freq = self.qc["cohorts"][k]["freq"]
                want = [own_frequency_point(k, i) for i in range(len(rows))]
                self.assertEqual(freq["points"]["row"], list(range(len(rows))))
                # The table writes the centre to six significant digits.
                for centre, eaf, (want_eaf, want_centre) in zip(freq["points"]["others_mean"],
                                                                freq["points"]["eaf"], want):
                    self.assertAlmostEqual(centre, want_centre, delta=1e-6)
                    self.assertAlmostEqual(eaf, want_eaf, places=9)
        # rs2 read the other way round in cohort 2, and on the other strand
        # too in cohort 3: both give 0.10 of cohort 1's effect allele.
        self.assertAlmostEqual(self.qc["cohorts"][0]["freq"]["points"]["others_mean"][1], 0.10)
        # rs3 on the other strand in cohort 3: 0.50 of 8900 against 0.52 of
        # 2500, weighted by size: the larger's.
        self.assertAlmostEqual(self.qc["cohorts"][0]["freq"]["points"]["others_mean"][2], 0.50, delta=1e-6)
        # Cohort 2's own rs2 is drawn as its frequency of cohort 1's effect allele.
        self.assertAlmostEqual(self.qc["cohorts"][1]["freq"]["points"]["eaf"][1], 1 - 0.90)

    def test_qq_lambda_per_cohort(self):
        chi2_median = NormalDist().inv_cdf(0.75) ** 2
        for k, rows in enumerate(QC_ROWS):
            with self.subTest(cohort=k + 1):
                chi2 = sorted(NormalDist().inv_cdf(10 ** -r[7] / 2) ** 2 for r in rows)
                lam = statistics.median(chi2) / chi2_median
                qq = self.qc["cohorts"][k]["qq"]
                self.assertAlmostEqual(qq["lambda"], lam, delta=1e-4 * lam)
                self.assertEqual(qq["texts"], [f"λ = {lam:.3f}", f"n = {len(rows)} variants"])

    def test_the_tables_of_a_sharded_run_draw_what_the_unsharded_table_does(self):
        with tempfile.TemporaryDirectory() as tmp:
            tables = [qc_table(tmp, f"shard{k}.tsv", "--manifest", self.manifest, "--region", region)
                      for k, region in enumerate(("1:1-2500", "1:2501-9000", "X:1-9000"))]
            _, values = run_values(None, tmp, "--qc", *tables, "--image-types", "png")
        self.assertEqual(values, self.values)

    def test_a_table_read_a_few_bytes_at_a_time_reads_the_same(self):
        # Lines cut at every place by the chunks, plain and gzip.
        whole = vp.read_qc_tables([self.table])
        with tempfile.TemporaryDirectory() as tmp:
            gz = os.path.join(tmp, "qc.tsv.gz")
            with open(self.table, "rb") as src, gzip.open(gz, "wb") as dst:
                dst.write(src.read())
            for size in (1, 7, 64, 101):
                for path in (self.table, gz):
                    with self.subTest(chunk=size, table=path), mock.patch.object(vp, "QC_CHUNK", size):
                        cut = vp.read_qc_tables([path])
                        self.assertEqual([c.number for c in cut], [c.number for c in whole])
                        for a, b in zip(cut, whole):
                            self.assertEqual(a.rows, b.rows)
                            for name in ("from_z", "reported", "inverse_se", "eaf", "centre"):
                                self.assertEqual(getattr(a, name).tolist(), getattr(b, name).tolist())
                            self.assertEqual(a.sizes, b.sizes)

    def test_rows_without_a_frequency_keep_their_place(self):
        # Cohort 1 lacks one row's frequency, cohort 2 every one; read
        # whole, and a row at a time.
        header = "\t".join(["chromosome", "base_pair_location", "cohort", "rsid", "effect_allele",
                            "other_allele", "beta", "standard_error", "p_value", "effect_allele_frequency",
                            "n", "effect_allele_frequency_centre", "used"])
        rows = [("1", "0.3", "0.4"), ("2", "#NA", "#NA"), ("1", "#NA", "#NA"), ("2", "#NA", "#NA"),
                ("1", "0.4", "0.3")]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "qc.tsv")
            with open(path, "w") as f:
                f.write(header + "\n")
                for pos, (k, eaf, centre) in enumerate(rows, start=1):
                    f.write(f"1\t{pos}\t{k}\trs{pos}\tA\tG\t0.1\t0.05\t0.05\t{eaf}\t100\t{centre}\t1\n")
            for size in (vp.QC_CHUNK, 1):
                with self.subTest(chunk=size), mock.patch.object(vp, "QC_CHUNK", size):
                    first, second = vp.read_qc_tables([path])
                    self.assertEqual(str(first.eaf.tolist()), "[0.3, nan, 0.4]")
                    self.assertEqual(str(first.centre.tolist()), "[0.4, nan, 0.3]")
                    self.assertIsNone(second.eaf)
                    self.assertIsNone(second.centre)

    def test_a_cohort_alone_read_through_a_column_map(self):
        # cohort 1 under names of its own, mapped as vantro maps them; alone,
        # it has no other cohorts' frequencies, and its size comes from its rows
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "renamed.tsv")
            with open(self.paths[0]) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace("base_pair_location", "BP", 1).replace("standard_error", "SE_X", 1))
            table = qc_table(tmp, "qc.tsv", "--cohort", path, "--format", "ssf", "--columns", "pos=BP,se=SE_X")
            _, values = run_values(None, tmp, "--qc", table, "--image-types", "png")
            self.assertEqual(sorted(n for n in os.listdir(tmp) if n.startswith("out.")),
                             ["out.qc.cohort1.pz.png", "out.qc.cohort1.qq.png", "out.qc.se_n.png"])
        qc = values["qc"]
        self.assertEqual(qc["cohorts"][0]["pz"]["points"], self.qc["cohorts"][0]["pz"]["points"])
        self.assertNotIn("freq", qc["cohorts"][0])
        self.assertEqual([r["n"] for r in qc["se_n"]["cohorts"]], [5000])

    def test_a_cohort_without_frequencies_has_no_frequency_plot_nor_gives_one(self):
        with tempfile.TemporaryDirectory() as tmp:
            without = os.path.join(tmp, "without.tsv")
            with open(without, "w") as f:
                f.write("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\t"
                        "standard_error\tp_value\trsid\n")
                for c, pos, ea, oa, beta, se, eaf, m, n in QC_ROWS[1]:
                    f.write(f"{c}\t{pos}\t{ea}\t{oa}\t{beta}\t{se}\t{10 ** -m:.6g}\trs{pos // 1000}\n")
            manifest = os.path.join(tmp, "list.tsv")
            with open(manifest, "w") as f:
                f.write(f"path\tformat\tsample_size\n{self.paths[0]}\tssf\t6000\n{without}\tssf\t9000\n")
            table = qc_table(tmp, "qc.tsv", "--manifest", manifest)
            prefix = os.path.join(tmp, "out")
            done = run("--qc", table, "--out", prefix, "--image-types", "png")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(n for n in os.listdir(tmp) if n.startswith("out.")),
                             ["out.qc.cohort1.pz.png", "out.qc.cohort1.qq.png", "out.qc.cohort2.pz.png",
                              "out.qc.cohort2.qq.png", "out.qc.se_n.png"])
            for label in ("cohort 1", "cohort 2"):
                self.assertIn(f"{label}: no frequencies to set against", done.stderr)

    def test_a_cohort_without_standard_errors_is_left_out_of_the_se_n_plot(self):
        # cohort 2 gives P and beta's sign alone: vantro combines its z, and
        # its QC rows have no standard error
        with tempfile.TemporaryDirectory() as tmp:
            p_only = os.path.join(tmp, "p_only.tsv")
            with open(p_only, "w") as f:
                f.write("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tp_value\trsid\n")
                for c, pos, ea, oa, beta, se, eaf, m, n in QC_ROWS[1]:
                    f.write(f"{c}\t{pos}\t{ea}\t{oa}\t{beta}\t{10 ** -m:.6g}\trs{pos // 1000}\n")
            manifest = os.path.join(tmp, "list.tsv")
            with open(manifest, "w") as f:
                f.write(f"path\tformat\tsample_size\n{self.paths[0]}\tssf\t6000\n{p_only}\tssf\t9000\n")
            table = os.path.join(tmp, "qc.tsv")
            vantro(tmp, "--manifest", manifest, "--method", "3", "--output", table + ".results", "--qc-table", table)
            values = os.path.join(tmp, "values.json")
            done = run("--qc", table, "--out", os.path.join(tmp, "out"), "--values", values, "--image-types", "png")
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(values) as f:
                se_n = json.load(f)["qc"]["se_n"]
        self.assertEqual([r["cohort"] for r in se_n["cohorts"]], ["cohort 1"])
        self.assertIn("cohort 2: no standard errors", done.stderr)

    def test_p_against_z_marks_the_break_on_both_axes(self):
        # One cohort's rows written straight as a QC table: noise, and one
        # row at z = 15 (-log10 P about 50) that compresses both axes.
        header = ("cohort", "beta", "standard_error", "p_value", "effect_allele_frequency", "n",
                  "effect_allele_frequency_centre")
        for name, top_z, options, at in [("a hit at z = 15", 15.0, [], 30.0),
                                         ("--y-break 10", 15.0, ["--y-break", "10"], 10.0),
                                         ("nothing past the break", 6.0, [], None)]:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                table = os.path.join(tmp, "qc.tsv")
                with open(table, "w") as f:
                    f.write("\t".join(header) + "\n")
                    for z in (0.1, -0.5, 1.2, 2.0, top_z):
                        f.write(f"1\t{z * 0.02}\t0.02\t{math.erfc(abs(z) / math.sqrt(2)):.6g}\t0.3\t1000\t0.3\n")
                _, values = run_values(None, tmp, "--qc", table, "--image-types", "png", "--dpi", "50",
                                       *options)
                pz = values["qc"]["cohorts"][0]["pz"]
                if at is None:
                    self.assertIsNone(pz["y_break"])
                    self.assertEqual(pz["break_marks"], [])
                    continue
                self.assertEqual(pz["y_break"]["at"], at)
                self.assertEqual(pz["break_marks"], [{"axis": "x", "at": at}, {"axis": "y", "at": at}])
                # The Manhattan plot's mark, recorded the same way.
                _, man = run_values(fixture("ssf.tsv"), tmp, "--image-types", "png", "--dpi", "50",
                                    "--y-break", "5")
                self.assertEqual(man["manhattan"]["break_marks"], [{"axis": "y", "at": 5.0}])

    def test_unusable_tables_stop_naming_file_and_cause(self):
        with open(self.table) as f:
            lines = f.read().splitlines(keepends=True)
        cases = [
            ("results.tsv", None, "no column 'cohort' in the header"),
            ("missing.tsv", None, "cannot read"),
            ("short.tsv", lines[0] + lines[1] + lines[2].rsplit("\t", 1)[0] + "\n", "line 3 has 12 fields"),
            ("word.tsv", lines[0] + lines[1].replace("\t0.02\t", "\tx\t", 1), "not a number"),
            ("damaged.tsv.gz", gzip.compress("".join(lines).encode())[:-20], "damaged gzip"),
        ]
        for name, text, message in cases:
            with self.subTest(table=name), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, name)
                if name == "results.tsv":
                    with open(self.table + ".results") as src, open(path, "w") as f:
                        f.write(src.read())
                elif text is not None:
                    with open(path, "wb") as f:
                        f.write(text if isinstance(text, bytes) else text.encode())
                done = run("--qc", path, "--out", os.path.join(tmp, "out"))
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(path, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(sorted(os.listdir(tmp)), [name] if os.path.exists(path) else [])


# The cohort list's names, cohort 2 left without one.
NAMES = ("UKB", "", "FinnGen")


def write_named_list(tmp, paths, columns=""):
    """A cohort list of `paths` with NAMES (and `columns`, tab-separated rows
    of further fields, where given)."""
    manifest = os.path.join(tmp, "named.tsv")
    extra = columns.split("\n") if columns else [""] * len(paths)
    with open(manifest, "w") as f:
        f.write("path\tname" + ("\t" + extra[0] if columns else "") + "\n")
        for path, name, more in zip(paths, NAMES, extra[1:] if columns else extra):
            f.write(f"{path}\t{name}" + (f"\t{more}" if columns else "") + "\n")
    return manifest


class CohortNames(unittest.TestCase):
    """With the run's log, the forest and QC plots name each cohort as the
    cohort list does, beside its number; without it, by its number alone."""

    LABELS = ["cohort 1 UKB", "cohort 2", "cohort 3 FinnGen"]

    def forest_run(self, tmp):
        paths = []
        for k, rows in enumerate(COHORTS, start=1):
            paths.append(os.path.join(tmp, f"cohort{k}.tsv"))
            write_cohort(paths[-1], rows)
        vantro(tmp, "--manifest", write_named_list(tmp, paths), "--format", "ssf", "--method", "1",
               "--layout", "ssf", "--per-cohort-effects", "--output", "results.tsv", "--log", "run.log")
        return os.path.join(tmp, "results.tsv"), os.path.join(tmp, "run.log")

    def test_forest_plots_name_the_cohorts(self):
        with tempfile.TemporaryDirectory() as tmp:
            results, log = self.forest_run(tmp)
            # The results keep the cohorts' numbers.
            with open(results) as f:
                self.assertIn("beta_cohort_3", f.readline().split("\t"))
            prefix, values = run_values(results, tmp, "--forest", "--log", log, "--image-types", "svg")
            leads = values["forest"]
            self.assertEqual([l["lead"] for l in leads], ["rs11", "2:500000"])
            # The locus on chromosome 2 is held by cohorts 1 and 2 only.
            self.assertEqual([r["label"] for r in leads[0]["cohorts"]], self.LABELS)
            self.assertEqual([r["label"] for r in leads[1]["cohorts"]], self.LABELS[:2])
            _, texts = svg_texts(f"{prefix}.forest.rs11.svg")
            for label in self.LABELS:
                self.assertIn(label, texts)
            _, unnamed = run_values(results, tmp, "--forest", "--image-types", "png")
            self.assertEqual([r["label"] for r in unnamed["forest"][0]["cohorts"]],
                             ["cohort 1", "cohort 2", "cohort 3"])

    def test_qc_plots_name_the_cohorts(self):
        with tempfile.TemporaryDirectory() as tmp:
            _, paths = write_qc_cohorts(tmp)
            manifest = write_named_list(tmp, paths, "sample_size\tformat\n6000\tssf\n\tregenie\n2500\tplink2")
            table = qc_table(tmp, "qc.tsv", "--manifest", manifest, "--log", "run.log")
            prefix, values = run_values(None, tmp, "--qc", table, "--log", os.path.join(tmp, "run.log"),
                                        "--image-types", "svg")
            qc = values["qc"]
            self.assertEqual([c["cohort"] for c in qc["cohorts"]], [1, 2, 3])
            self.assertEqual([c["label"] for c in qc["cohorts"]], self.LABELS)
            self.assertEqual([r["cohort"] for r in qc["se_n"]["cohorts"]], self.LABELS)
            # The files keep the numbers; the figures show the names.
            _, texts = svg_texts(f"{prefix}.qc.cohort3.qq.svg")
            self.assertTrue(any("cohort 3 FinnGen" in t for t in texts), texts)
            _, texts = svg_texts(f"{prefix}.qc.se_n.svg")
            for label in self.LABELS:
                self.assertIn(label, texts)

    def test_a_log_that_cannot_name_them_stops_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            results, log = self.forest_run(tmp)
            with open(log) as f:
                text = f.read()
            other = os.path.join(tmp, "other.log")
            with open(other, "w") as f:
                f.write(text.replace("name=FinnGen", "name=HUNT"))
            not_a_log = os.path.join(tmp, "results.log")
            with open(not_a_log, "w") as f:
                f.write("chromosome\tbase_pair_location\n")
            for logs, message in (([log, other], "cohort 3"), ([not_a_log], "is not a vantro run log"),
                                  ([os.path.join(tmp, "missing.log")], "cannot read")):
                with self.subTest(logs=logs):
                    done = run(results, "--forest", "--log", *logs, "--out", os.path.join(tmp, "out"))
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn(logs[-1], done.stderr)
                    self.assertIn(message, done.stderr)
            # The Manhattan and QQ plots name no cohort: a log there does nothing.
            done = run(results, "--log", log, "--out", os.path.join(tmp, "out"))
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("--log names the cohorts of the forest and QC plots", done.stderr)
            self.assertFalse([n for n in os.listdir(tmp) if n.startswith("out.")])


def write_overlap_log(path, pairs, names=None):
    """A run log with the overlap records of `pairs` ((i, j, rho, r, variants)
    each), named as vantro names them where `names` ({number: name}) is given."""
    with open(path, "w") as out:
        out.write("vantro run log\nversion\t1.3\n")
        for k, name in (names or {}).items():
            out.write(f"input\t{k}\tc{k}.tsv\tname={name}\n")
        if names:
            out.write("overlap\tcohort_1\tname_1\tcohort_2\tname_2\trho\tr\tvariants\n")
        else:
            out.write("overlap\tcohort_1\tcohort_2\trho\tr\tvariants\n")
        for i, j, rho, r, variants in pairs:
            named = [names.get(i, "."), names.get(j, ".")] if names else []
            fields = [str(i), *named[:1], str(j), *named[1:], rho, r, variants]
            out.write("overlap\t" + "\t".join(fields) + "\n")


class Overlap(unittest.TestCase):
    """The heat map of the run log's overlap records, through --values."""

    PAIRS = (
        (1, 2, "0.412", "0.301", "5000"),
        (1, 3, "0", "0.0123", "12"),  # too few variants: the run warned and took 0
        (2, 3, "-0.05", "nan", "4000"),  # z that do not vary: warned too
    )

    def test_the_matrix_is_the_logs_both_ways_round(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "run.log")
            write_overlap_log(log, self.PAIRS, names={1: "UKB", 3: "FG"})
            prefix, values = run_values(None, tmp, "--overlap", "--log", log, "--image-types", "png")
            self.assertTrue(os.path.isfile(prefix + ".overlap.png"))
        drawn = values["overlap"]
        self.assertEqual(drawn["cohorts"], ["cohort 1 UKB", "cohort 2", "cohort 3 FG"])
        rho, variants, warned = drawn["rho"], drawn["variants"], drawn["warned"]
        for k in range(3):
            self.assertEqual((rho[k][k], variants[k][k], warned[k][k]), (1.0, None, False))
        for i, j, rho_text, r_text, n in self.PAIRS:
            for a, b in ((i - 1, j - 1), (j - 1, i - 1)):
                with self.subTest(cell=(a, b)):
                    self.assertEqual(rho[a][b], float(rho_text))
                    self.assertEqual(variants[a][b], int(n))
                    self.assertEqual(warned[a][b], int(n) < 1000 or r_text == "nan")
        texts = {tuple(c["cohorts"]): c["text"] for c in drawn["cells"]}
        self.assertEqual(texts[1, 2], "0.412\n5,000")
        self.assertEqual(texts[3, 1], "0†\n12")
        self.assertEqual(texts[2, 3], "-0.05†\n4,000")

    def test_a_given_matrix_has_no_variants(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "run.log")
            write_overlap_log(log, [(1, 2, "0.4", "given", "given")])
            _, values = run_values(None, tmp, "--overlap", "--log", log, "--image-types", "png")
        self.assertEqual(values["overlap"]["rho"], [[1.0, 0.4], [0.4, 1.0]])
        self.assertEqual(values["overlap"]["variants"], [[None, None], [None, None]])
        self.assertEqual(values["overlap"]["warned"], [[False, False], [False, False]])

    def test_a_log_without_overlap_records_stops_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "run.log")
            with open(log, "w") as out:
                out.write("vantro run log\nversion\t1.3\n")
            done = run("--overlap", "--log", log, "--out", os.path.join(tmp, "o"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("no overlap record", done.stderr)


if __name__ == "__main__":
    unittest.main()
