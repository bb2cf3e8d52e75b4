"""vantro-report's page, read back as a browser would parse it: the cohorts'
table holds the run log's numbers, the loci table the workflow summary's
loci, every text from the files is escaped, every figure is embedded.

The expectations come from the run log and the summary as this test reads
them, not from the report's own code.
"""

import base64
import glob
import json
import os
import subprocess
import sys
import tempfile
import unittest
from html.parser import HTMLParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_run  # noqa: E402

SUMMARY = os.path.join(report_run.SOURCE, "workflow", "scripts", "summary.py")


class Page(HTMLParser):
    """The page's tables (by id: rows of cell texts), images' sources,
    sections' ids, and its text."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tables, self.images, self.alts, self.sections, self.classes = {}, [], [], [], []
        self.row_classes = {}  # table id: each row's class ("" for none)
        self._table = self._row = self._cell = None
        self.texts = []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table":
            self._name = attrs.get("id", f"table{len(self.tables)}")
            self._table = self.tables.setdefault(self._name, [])
        elif tag == "tr" and self._table is not None:
            self._row = []
            self.row_classes.setdefault(self._name, []).append(attrs.get("class", ""))
        elif tag in ("td", "th") and self._row is not None:
            self._cell = []
        elif tag == "img":
            self.images.append(attrs.get("src", ""))
            self.alts.append(attrs.get("alt", ""))
        elif tag == "section":
            self.sections.append(attrs.get("id"))
        if "class" in attrs:
            self.classes.append(attrs["class"])

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self._row.append("".join(self._cell))
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self._table.append(self._row)
            self._row = None
        elif tag == "table":
            self._table = None

    def handle_data(self, data):
        self.texts.append(data)
        if self._cell is not None:
            self._cell.append(data)


def read_text(path):
    with open(path, encoding="utf-8") as text:
        return text.read()


def log_records(path):
    """The run log's records as lists of fields, \\t, \\n and \\\\ undone."""
    def unescape(field):
        return field.replace("\\\\", "\0").replace("\\t", "\t").replace("\\n", "\n").replace("\0", "\\")
    with open(path) as lines:
        return [[unescape(f) for f in line.rstrip("\n").split("\t")] for line in lines]


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.folder = cls.scratch.name
        cls.results, cls.log, cls.qc_table = report_run.make_run(cls.folder, *report_run.EVERY_ANALYSIS)
        done = report_run.report(cls.folder, cls.results, cls.log, "--qc-table", cls.qc_table)
        if done.returncode != 0:
            raise AssertionError(f"vantro-report failed: {done.stderr}")
        with open(os.path.join(cls.folder, "report.html"), encoding="utf-8") as page:
            cls.html = page.read()
        cls.page = Page(cls.html)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def body(self, table):
        rows = self.page.tables[table]
        return rows[0], rows[1:]

    def test_cohort_table_holds_the_logs_numbers(self):
        records = log_records(os.path.join(self.folder, self.log))
        sizes = {"1": "6000", "2": "9000", "3": "4000"}  # the cohort list's
        reasons = {}
        for r in records:
            if r[0] == "unused" and r[1] != "cohort":
                reasons.setdefault(r[1], {}).setdefault(r[4], 0)
                reasons[r[1]][r[4]] += 1
        # Each QC QQ plot's λ as vantro-plot draws it from the run's QC table.
        plot = os.path.join(os.path.dirname(report_run.REPORT), "vantro-plot")
        subprocess.run([sys.executable, plot, "--qc", self.qc_table, "--out", "lambdas", "--image-types", "png",
                        "--values", "lambdas.json"], cwd=self.folder, check=True,
                       env=dict(os.environ, MPLBACKEND="Agg"), stdout=subprocess.DEVNULL)
        with open(os.path.join(self.folder, "lambdas.json")) as text:
            qq = {str(c["cohort"]): f"{c['qq']['lambda']:.3f}" for c in json.load(text)["qc"]["cohorts"]}
        expected = []
        for r in records:
            if r[0] != "cohort":
                continue
            fields = dict(f.split("=", 1) for f in r[3:])
            # The most frequent reason first.
            ordered = sorted(reasons.get(r[1], {}).items(), key=lambda item: (-item[1], item[0]))
            listed = "; ".join(f"{why}: {n}" for why, n in ordered) or "none"
            expected.append([r[1], r[2], sizes[r[1]], fields["rows_read"], fields["used"], fields["lambda"], qq[r[1]],
                             listed])
        self.assertEqual(len(expected), 3)
        # The premise: cohort 2 has rows that cannot be used, for two reasons.
        self.assertEqual(len(reasons.get("2", {})), 2, reasons)
        heading, rows = self.body("cohort-table")
        # The run's λ (from z²) beside its QQ plot's (from P), each heading saying which.
        self.assertEqual(heading[:7], ["cohort", "file", "N", "rows read", "rows used", "λ (from z², the run's)",
                                       "λ of its QQ plot (from P)"])
        self.assertEqual(rows, expected)

    def test_loci_table_is_the_summarys(self):
        summary = os.path.join(self.folder, "summary.txt")
        subprocess.run([sys.executable, SUMMARY, os.path.join(self.folder, self.results), summary], check=True,
                       env=dict(os.environ, VANTRO_PLOT=os.path.join(os.path.dirname(report_run.REPORT),
                                                                      "vantro-plot")))
        with open(summary) as lines:
            text = lines.read().splitlines()
        columns = text[text.index(next(t for t in text if t.startswith("lead_variant"))):]
        header, loci = columns[0].split("\t"), [line.split("\t") for line in columns[1:]]
        self.assertGreaterEqual(len(loci), 2, "the data set should have loci")
        heading, rows = self.body("loci-table")
        # The summary's columns under the report's headings.
        same = {"lead_variant": "lead variant", "chromosome": "chromosome", "start": "start", "end": "end",
                "count": "hits", "lead_p_value": "P", "effect_allele": "effect allele",
                "other_allele": "other allele", "beta": "beta", "standard_error": "se", "direction": "direction",
                "n_studies": "cohorts"}
        shared = [name for name in header if name in same]
        # Every column of the summary's loci has its place in the report.
        self.assertEqual(shared, header)
        at = [heading.index(same[name]) for name in shared]
        self.assertEqual([[row[i] for i in at] for row in rows], [[locus[header.index(n)] for n in shared]
                                                                  for locus in loci])

    def test_every_text_from_the_files_is_escaped(self):
        odd = report_run.ODD_NAME
        self.assertNotIn("<b>", self.html)
        self.assertNotIn(odd, self.html)
        # Read back, the page shows the name as it is.
        self.assertEqual([row[1] for row in self.body("cohort-table")[1]], [odd, "c2.tsv", "c3.tsv"])

    def test_each_locus_has_its_forest_plot_in_the_loci_order(self):
        section = self.html[self.html.index('<section id="forest">'):]
        section = Page(section[:section.index("</section>")])
        leads = [row[0] for row in self.body("loci-table")[1]]
        self.assertGreaterEqual(len(leads), 2)
        self.assertEqual(section.alts, [f"forest plot of {lead}" for lead in leads])
        self.assertNotIn("missing", section.classes)

    def test_each_cohort_has_its_qc_plots(self):
        # From the run's QC table: each cohort has its P-Z, frequency and QQ
        # plot, then one SE-N plot over them all.
        section = self.html[self.html.index('<section id="qc">'):]
        section = Page(section[:section.index("</section>")])
        expected = [f"cohort {k} {kind} plot" for k in (1, 2, 3) for kind in ("pz", "freq", "qq")] + ["SE-N plot"]
        self.assertEqual(section.alts, expected)
        self.assertNotIn("missing", section.classes)

    def test_every_figure_is_embedded(self):
        self.assertGreaterEqual(len(self.page.images), 2)
        for src in self.page.images:
            with self.subTest(src=src[:40]):
                self.assertTrue(src.startswith("data:image/png;base64,"))
                self.assertEqual(base64.b64decode(src.split(",", 1)[1])[:8], b"\x89PNG\r\n\x1a\n")
        for word in ("http:", "https:", "src=\"/", "href=\"http", "url("):
            self.assertNotIn(word, self.html)

    def results_rows(self):
        """The results' rows, {column: field} each."""
        with open(os.path.join(self.folder, self.results)) as lines:
            header = lines.readline().rstrip("\n").split("\t")
            return [dict(zip(header, line.rstrip("\n").split("\t"))) for line in lines]

    def leads(self):
        """The results' row of each locus's lead variant, in the loci table's order."""
        by_rsid = {row["rsid"]: row for row in self.results_rows()}
        return [by_rsid[row[0]] for row in self.body("loci-table")[1]]

    def test_the_overlap_section_is_the_logs_overlap_records(self):
        records = [r[1:] for r in log_records(os.path.join(self.folder, self.log)) if r[0] == "overlap"]
        self.assertEqual(records[0], ["cohort_1", "cohort_2", "rho", "r", "variants"])
        heading, rows = self.body("overlap-table")
        self.assertEqual(heading, ["cohort", "with cohort", "ρ", "r", "variants", "estimate"])
        self.assertEqual([[row[0], row[1], row[4]] for row in rows],
                         [[f"cohort {i}", f"cohort {j}", v] for i, j, _, _, v in records[1:]])
        for row, (_, _, rho, r, _) in zip(rows, records[1:]):
            self.assertAlmostEqual(float(row[2]), float(rho), places=4)
            self.assertAlmostEqual(float(row[3]), float(r), delta=5e-4 * abs(float(r)))
        # The premise: the tiny cohorts share too few variants below the cutoff, and the run warns of each pair.
        self.assertTrue(all(int(v) < 1000 for *_, v in records[1:]))
        self.assertEqual(self.page.row_classes["overlap-table"], [""] + ["flagged"] * 3)
        self.assertIn("overlap heat map", self.page.alts)

    def test_the_leave_one_out_section_is_the_results_columns(self):
        import math
        heading, rows = self.body("leave-one-out-table")
        self.assertEqual(heading[2:5], ["without cohort 1", "without cohort 2", "without cohort 3"])
        leads = self.leads()
        self.assertGreaterEqual(len(leads), 2)
        for row, lead in zip(rows, leads):
            with self.subTest(lead=lead["rsid"]):
                m = -math.log10(float(lead["p_value"]))
                without = [-math.log10(float(lead[f"p_value_without_{k}"])) for k in (1, 2, 3)]
                self.assertEqual(row[1:5], [f"{v:.2f}" for v in [m] + without])
                k = max((1, 2, 3), key=lambda k: abs(without[k - 1] - m))
                self.assertEqual(row[5], f"{without[k - 1] - m:+.2f} without cohort {k}")

    def test_the_frequency_section_is_the_results_summary(self):
        heading, rows = self.body("frequency-table")
        self.assertEqual(heading, ["lead variant", "effect allele", "frequency", "SE", "least", "most"])
        names = ("effect_allele_frequency", "effect_allele_frequency_se", "effect_allele_frequency_min",
                 "effect_allele_frequency_max")
        self.assertEqual(rows, [[lead["rsid"], lead["effect_allele"], *(lead[n] for n in names)]
                                for lead in self.leads()])

    def test_every_section_is_there(self):
        self.assertEqual(self.page.sections, ["run", "cohorts", "overlap", "plots", "loci", "leave-one-out",
                                              "frequency", "forest", "qc"])
        run = dict((row[0], row[1]) for row in self.page.tables["run-table"])
        records = {r[0]: r[1:] for r in log_records(os.path.join(self.folder, self.log))}
        self.assertEqual(run["version"], "vantro " + records["version"][0])
        self.assertEqual(run["command"], records["command"][0])


def run_shards(folder, *options):
    """Runs the cohort list of `folder` in two shards (a.log, b.log and their
    QC tables a.qc.tsv, b.qc.tsv over two stretches of chromosome 1), with
    `options`; returns each log's records."""
    logs = []
    for name, region in (("a", "1:1-1000000"), ("b", "1:1000001-9000000")):
        subprocess.run([report_run.VANTRO, "--manifest", "cohorts.tsv", "--method", "1", "--format", "ssf",
                        "--layout", "ssf", "--region", region, *options, "--output", f"{name}.tsv", "--log",
                        f"{name}.log", "--qc-table", f"{name}.qc.tsv"], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        logs.append(log_records(os.path.join(folder, f"{name}.log")))
    return logs


class Shards(unittest.TestCase):
    """The logs and QC tables of a run sharded by stretches of the genome:
    one report."""

    def test_the_shards_counts_add_up(self):
        with tempfile.TemporaryDirectory() as folder:
            report_run.make_run(folder)
            logs = run_shards(folder)
            done = report_run.report(folder, "meta.tsv", "a.log", "b.log", "--qc-table", "a.qc.tsv", "b.qc.tsv")
            self.assertEqual(done.returncode, 0, done.stderr)
            page = Page(read_text(os.path.join(folder, "report.html")))
            # The QC plots of both tables, as vantro-plot draws them at the report's resolution.
            plot = os.path.join(os.path.dirname(report_run.REPORT), "vantro-plot")
            subprocess.run([sys.executable, plot, "--qc", "a.qc.tsv", "b.qc.tsv", "--out", "direct", "--image-types",
                            "png", "--dpi", "120"], cwd=folder, check=True, env=dict(os.environ, MPLBACKEND="Agg"),
                           stdout=subprocess.DEVNULL)
            direct = {}
            for k in (1, 2, 3):
                for kind in ("pz", "freq", "qq"):
                    with open(os.path.join(folder, f"direct.qc.cohort{k}.{kind}.png"), "rb") as image:
                        direct[f"cohort {k} {kind} plot"] = base64.b64encode(image.read()).decode("ascii")
        per_shard = [{r[1]: dict(f.split("=", 1) for f in r[3:]) for r in records if r[0] == "cohort"}
                     for records in logs]
        rows = page.tables["cohort-table"][1:]
        self.assertEqual([row[4] for row in rows], [str(sum(int(s[k]["used"]) for s in per_shard)) for k in "123"])
        # Read in full by each shard (no index): the same count twice.
        self.assertEqual([row[3] for row in rows], [f"{per_shard[0][k]['rows_read']} in each of 2 shards"
                                                    for k in "123"])
        self.assertTrue(all(per_shard[0][k]["used"] != "0" != per_shard[1][k]["used"] for k in "123"))
        commands = page.tables["run-table"][1][1]
        self.assertIn("--region 1:1-1000000", commands)
        self.assertIn("--region 1:1000001-9000000", commands)
        # The shards' tables drawn as one: every cohort's plots, once.
        self.assertEqual([alt for alt in page.alts if alt.startswith("cohort ") or alt == "SE-N plot"],
                         [f"cohort {k} {kind} plot" for k in (1, 2, 3) for kind in ("pz", "freq", "qq")]
                         + ["SE-N plot"])
        self.assertNotIn("Not drawn", "".join(page.texts))
        shown = {alt: src.split(",", 1)[1] for alt, src in zip(page.alts, page.images) if alt in direct}
        self.assertEqual(shown, direct)

    def test_the_shards_quality_control_counts_add_up(self):
        # --min-maf leaves rows of every cohort out in each stretch, as many
        # as each log's quality-control table counts.
        with tempfile.TemporaryDirectory() as folder:
            report_run.make_run(folder)
            logs = run_shards(folder, "--min-maf", "0.2")
            done = report_run.report(folder, "meta.tsv", "a.log", "b.log")
            self.assertEqual(done.returncode, 0, done.stderr)
            page = Page(read_text(os.path.join(folder, "report.html")))
        per_shard = []
        for records in logs:
            qc = [r[1:] for r in records if r[0] == "qc"]
            header = qc[0]
            per_shard.append({row[0]: dict(zip(header[1:], row[1:])) for row in qc[1:]})
        below = {k: [int(shard[k]["maf"]) for shard in per_shard] for k in "123"}
        # The premise: each shard leaves rows out, not as many as the other.
        self.assertTrue(all(a > 0 and b > 0 and a != b for a, b in below.values()), below)
        rows = page.tables["cohort-table"][1:]
        for row, k in zip(rows, "123"):
            self.assertIn(f"below --min-maf: {sum(below[k])}", row[7].split("; "), row)


class NamedCohorts(unittest.TestCase):
    """A cohort list that names its cohorts: the report shows each name
    beside its cohort's number, in the cohorts' table, the QC headings and
    every figure vantro-plot draws of cohorts; the rest is as without names."""

    NAMES = ("UKB", "", "FG<b>")

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.pages = {}
        for kind, names in (("plain", None), ("named", cls.NAMES)):
            folder = os.path.join(cls.scratch.name, kind)
            os.mkdir(folder)
            results, log, qc_table = report_run.make_run(folder, names=names)
            done = report_run.report(folder, results, log, "--qc-table", qc_table)
            if done.returncode != 0:
                raise AssertionError(f"vantro-report failed: {done.stderr}")
            cls.pages[kind] = (folder, read_text(os.path.join(folder, "report.html")))
        cls.folder, cls.html = cls.pages["named"]
        cls.page = Page(cls.html)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_the_cohort_table_names_them_beside_their_numbers(self):
        rows = self.page.tables["cohort-table"][1:]
        plain = Page(self.pages["plain"][1]).tables["cohort-table"][1:]
        self.assertEqual([row[0] for row in rows], ["1 UKB", "2", "3 FG<b>"])
        # The rest of each row is the unnamed run's, the reasons of cohort 2's
        # rows not used among it (the log gives them a name column).
        self.assertEqual([row[1:] for row in rows], [row[1:] for row in plain])
        self.assertIn("beta is not a number", rows[1][7])
        self.assertNotIn("FG<b>", self.html)
        with open(os.path.join(self.folder, "meta.tsv"), "rb") as named, \
                open(os.path.join(self.pages["plain"][0], "meta.tsv"), "rb") as plain_results:
            self.assertEqual(named.read(), plain_results.read())

    def test_the_qc_plots_name_them(self):
        section = self.html[self.html.index('<section id="qc">'):]
        section = Page(section[:section.index("</section>")])
        labels = ["cohort 1 UKB", "cohort 2", "cohort 3 FG<b>"]
        self.assertEqual(section.alts, [f"{label} {kind} plot" for label in labels for kind in ("pz", "freq", "qq")]
                         + ["SE-N plot"])
        headings = [t for t in section.texts if t.startswith("Cohort ") and t != "Cohort QC plots"]
        self.assertEqual(headings, [f"Cohort 1 UKB: {report_run.ODD_NAME}", "Cohort 2: c2.tsv", "Cohort 3 FG<b>: c3.tsv"])

    def test_the_figures_are_vantro_plots_drawn_with_the_log(self):
        # Each forest and QC figure is vantro-plot's drawn with the run log's
        # names, and unlike the one drawn without them.
        plot = os.path.join(os.path.dirname(report_run.REPORT), "vantro-plot")
        drawn = {}
        for kind, log in (("named", ["--log", "run.log"]), ("plain", [])):
            for what in (["meta.tsv", "--forest"], ["--qc", "qc.tsv"]):
                subprocess.run([sys.executable, plot, *what, *log, "--out", kind, "--image-types", "png", "--dpi",
                                "120"], cwd=self.folder, check=True, env=dict(os.environ, MPLBACKEND="Agg"),
                               stdout=subprocess.DEVNULL)
            for path in glob.glob(os.path.join(self.folder, f"{kind}.*.png")):
                name = os.path.basename(path)[len(kind) + 1:-len(".png")]
                with open(path, "rb") as image:
                    drawn[kind, name] = base64.b64encode(image.read()).decode("ascii")
        shown = [src.split(",", 1)[1] for src in self.page.images]
        names = {name for _, name in drawn}
        self.assertTrue(any(name.startswith("forest.") for name in names), names)
        self.assertLessEqual({"qc.cohort1.pz", "qc.cohort3.qq", "qc.se_n"}, names)
        # The figures of one cohort alone that has no name are drawn alike.
        names -= {name for name in names if name.startswith("qc.cohort2.")}
        for name in names:
            with self.subTest(figure=name):
                self.assertIn(drawn["named", name], shown)
                self.assertNotEqual(drawn["named", name], drawn["plain", name])


class SampleSizes(unittest.TestCase):
    """Cohorts given on the command line, without a cohort list."""

    def test_each_cohorts_n_is_its_sample_size_given(self):
        with tempfile.TemporaryDirectory() as folder:
            report_run.make_run(folder)
            # Sizes unlike the cohort list's and the files' own n.
            subprocess.run([report_run.VANTRO, "--cohort", report_run.ODD_NAME, "c2.tsv", "c3.tsv", "--sample-size",
                            "6100", "9200", "4300", "--method", "1", "--format", "ssf", "--layout", "ssf",
                            "--output", "given.tsv", "--log", "given.log"], cwd=folder, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            done = report_run.report(folder, "given.tsv", "given.log")
            self.assertEqual(done.returncode, 0, done.stderr)
            page = Page(read_text(os.path.join(folder, "report.html")))
        heading, *rows = page.tables["cohort-table"]
        self.assertEqual(heading[2], "N")
        self.assertEqual([row[2] for row in rows], ["6100", "9200", "4300"])


class Texts(unittest.TestCase):
    """Hand-made files: vantro's own layout, whose rsids are written as read."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = self.scratch.name
        self.addCleanup(self.scratch.cleanup)

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w") as out:
            out.write(text)

    def test_an_rsid_is_escaped_in_the_loci_table(self):
        rsid = "<script>alert(1)</script>"
        self.write("own.txt", "rsid pos allele_A allele_B P_value beta se Q P_heterogeneity I2 P_cohort_1 \n"
                   f"{rsid} 100 A G 1e-10 0.5 0.07 0 1 -1 1e-10 \n"
                   "rs2 2000000 C T 0.3 0.1 0.1 0 1 -1 0.3 \n")
        self.write("run.log", "vantro run log\nversion\t1.3\ncommand\tvantro --cohort a\\tb.txt\n"
                   "cohort\t1\ta\\tb<i>.txt\trows_read=2\tused=2\tlambda=none\nfinished\tT\tdone\n")
        done = report_run.report(self.folder, "own.txt", "run.log")
        self.assertEqual(done.returncode, 0, done.stderr)
        html = read_text(os.path.join(self.folder, "report.html"))
        self.assertNotIn("<script", html)
        self.assertNotIn("<i>", html)
        page = Page(html)
        loci = page.tables["loci-table"][1:]
        self.assertEqual([row[0] for row in loci], [rsid])
        self.assertEqual(page.tables["cohort-table"][1][1], "a\tb<i>.txt")

    def test_a_file_that_is_no_run_log_stops_it_and_writes_nothing(self):
        self.write("own.txt", "rsid pos allele_A allele_B P_value \nrs1 100 A G 0.5 \n")
        self.write("run.log", "rsid pos\n")
        done = report_run.report(self.folder, "own.txt", "run.log")
        self.assertEqual(done.returncode, 1)
        self.assertIn("run.log is not a vantro run log", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "report.html")))

    def test_without_a_qc_table_the_qc_section_says_why(self):
        self.write("own.txt", "rsid pos allele_A allele_B P_value \nrs1 100 A G 0.5 \n")
        self.write("run.log", "vantro run log\nversion\t1.3\n")
        done = report_run.report(self.folder, "own.txt", "run.log")
        self.assertEqual(done.returncode, 0, done.stderr)
        html = read_text(os.path.join(self.folder, "report.html"))
        qc = html[html.index('<section id="qc">'):]
        self.assertIn("no QC table given (--qc-table TABLE...)", qc[:qc.index("</section>")])


SSF_HEADER = ("chromosome", "base_pair_location", "effect_allele", "other_allele", "beta", "standard_error",
              "p_value", "rsid", "i2", "n_studies", "direction", "p_value_without_1", "p_value_without_2",
              "p_value_without_3")


class Sections(unittest.TestCase):
    """Hand-made results and logs, each made to show one rule of the report's
    own sections: a locus that rests on one cohort, chromosome 23, I², the
    warned overlap pairs, the rows read by shards of their own stretches."""

    # Locus A: its lead loses P < 5e-8 without cohort 2, but its second hit,
    # which cohort 2 does not hold, keeps it; without cohort 1 neither does.
    # Locus C keeps it without any one (once by a P below double precision).
    # Locus B, on chromosome 23 and without rsid, loses it without cohort 3.
    ROWS = (
        ("1", "1000000", "A", "G", "0.2", "0.02", "1e-12", "rs1", "0", "3", "+++", "1e-7", "1e-6", "1e-11"),
        ("1", "1100000", "C", "T", "0.2", "0.02", "1e-9", "rs2", "33.3", "2", "+?+", "2e-7", "#NA", "1e-8"),
        ("2", "300000", "A", "C", "0.3", "0.02", "1e-20", "rs4", "#NA", "3", "+++", "2e-400", "1e-15", "1e-15"),
        ("23", "5000000", "G", "T", "0.2", "0.02", "1e-10", "#NA", "14.7069", "3", "+-+", "4e-8", "1e-11",
         "6e-8"),
        ("23", "9000000", "G", "T", "0.01", "0.02", "0.5", "rs5", "0", "3", "+-+", "0.5", "0.5", "0.5"),
    )

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = self.scratch.name
        self.addCleanup(self.scratch.cleanup)
        with open(os.path.join(self.folder, "meta.tsv"), "w") as out:
            out.write("\t".join(SSF_HEADER) + "\n" + "".join("\t".join(row) + "\n" for row in self.ROWS))

    def write_log(self, name, records):
        with open(os.path.join(self.folder, name), "w") as out:
            out.write("vantro run log\nversion\t1.3\n" + "".join("\t".join(r) + "\n" for r in records)
                      + "finished\tT\tdone\n")

    def report(self, *logs):
        done = report_run.report(self.folder, "meta.tsv", *logs)
        self.assertEqual(done.returncode, 0, done.stderr)
        return Page(read_text(os.path.join(self.folder, "report.html")))

    def test_a_locus_that_rests_on_one_cohort_is_flagged(self):
        self.write_log("run.log", [("cohort", str(k), f"c{k}.tsv", "rows_read=5", "used=5", "lambda=none")
                                   for k in (1, 2, 3)])
        page = self.report("run.log")
        heading, *rows = page.tables["leave-one-out-table"]
        self.assertEqual([row[0] for row in rows], ["rs1", "rs4", "X:5000000"])
        self.assertEqual([row[-1] for row in rows], ["loses it without cohort 1", "keeps it without any one",
                                                     "loses it without cohort 3"])
        self.assertEqual(page.row_classes["leave-one-out-table"], ["", "flagged", "", "flagged"])
        # The lead's -log10 P with all and without each; the largest change of each.
        self.assertEqual([row[1:6] for row in rows],
                         [["12.00", "7.00", "6.00", "11.00", "-6.00 without cohort 2"],
                          ["20.00", "399.70", "15.00", "15.00", "+379.70 without cohort 1"],
                          ["10.00", "7.40", "11.00", "7.22", "-2.78 without cohort 3"]])
        self.assertIn("2 of 3 loci lose genome-wide significance without one cohort.", page.texts)

    def test_the_loci_table_writes_x_and_i2_to_one_decimal(self):
        self.write_log("run.log", [])
        heading, *rows = self.report("run.log").tables["loci-table"]
        self.assertEqual([(row[0], row[1]) for row in rows], [("rs1", "1"), ("rs4", "2"), ("X:5000000", "X")])
        self.assertEqual([row[heading.index("I²")] for row in rows], ["0.0", "n/a", "14.7"])

    def test_the_pairs_the_run_warned_of_are_flagged(self):
        self.write_log("run.log", [("overlap", "cohort_1", "cohort_2", "rho", "r", "variants"),
                                   ("overlap", "1", "2", "0.412", "0.301", "5000"),
                                   ("overlap", "1", "3", "0", "0.0123", "12"),
                                   ("overlap", "2", "3", "0", "nan", "4000")])
        page = self.report("run.log")
        rows = page.tables["overlap-table"][1:]
        self.assertEqual([row[2:] for row in rows], [["0.412", "0.301", "5000", "estimated"],
                                                     ["0", "0.0123", "12", "too few variants: taken as 0"],
                                                     ["0", "nan", "4000", "z do not vary: taken as 0"]])
        self.assertEqual(page.row_classes["overlap-table"], ["", "", "flagged", "flagged"])
        self.assertIn("2 of 3 pairs warned of.", page.texts)
        self.assertIn("overlap heat map", page.alts)

    def test_of_shards_with_their_own_estimates_the_first_is_shown(self):
        header = ("overlap", "cohort_1", "cohort_2", "rho", "r", "variants")
        self.write_log("a.log", [header, ("overlap", "1", "2", "0.21", "0.15", "3000")])
        self.write_log("b.log", [header, ("overlap", "1", "2", "0.35", "0.25", "2500")])
        page = self.report("a.log", "b.log")
        self.assertEqual(page.tables["overlap-table"][1:], [["cohort 1", "cohort 2", "0.21", "0.15", "3000",
                                                             "estimated"]])
        self.assertIn("The shards' logs each hold their own; shown are those of a.log.", page.texts)

    def test_a_given_matrix_is_said_given(self):
        self.write_log("run.log", [("overlap", "cohort_1", "cohort_2", "rho", "r", "variants"),
                                   ("overlap", "1", "2", "0.4", "given", "given")])
        page = self.report("run.log")
        self.assertEqual(page.tables["overlap-table"][1:], [["cohort 1", "cohort 2", "0.4", "given", "given",
                                                             "given"]])
        self.assertEqual(page.row_classes["overlap-table"], ["", ""])

    def test_without_the_options_each_section_says_what_writes_it(self):
        self.write_log("run.log", [])
        with open(os.path.join(self.folder, "meta.tsv"), "w") as out:
            out.write("\t".join(SSF_HEADER[:11]) + "\n" + "".join("\t".join(row[:11]) + "\n" for row in self.ROWS))
        page = self.report("run.log")
        text = "".join(page.texts)
        for says in ("neither --sample-overlap nor --overlap-matrix", "vantro --leave-one-out",
                     "vantro --freq-summary"):
            self.assertIn(says, text)
        for table in ("overlap-table", "leave-one-out-table", "frequency-table"):
            self.assertNotIn(table, page.tables)

    def test_the_frequency_summary_is_each_leads(self):
        self.write_log("run.log", [])
        columns = ("effect_allele_frequency", "effect_allele_frequency_se", "effect_allele_frequency_min",
                   "effect_allele_frequency_max")
        # Each row's own spread: the lead's, not another hit's, in its place.
        spread = {"rs1": ("0.3", "0.05", "0.21", "0.38"), "rs2": ("0.5", "0.01", "0.48", "0.52"),
                  "rs4": ("0.1", "#NA", "0.1", "0.1"), "#NA": ("0.7", "0.2", "0.4", "0.93"),
                  "rs5": ("0.6", "0", "0.6", "0.6")}
        with open(os.path.join(self.folder, "meta.tsv"), "w") as out:
            out.write("\t".join(SSF_HEADER[:11] + columns) + "\n")
            out.write("".join("\t".join(row[:11] + spread[row[7]]) + "\n" for row in self.ROWS))
        rows = self.report("run.log").tables["frequency-table"][1:]
        self.assertEqual(rows, [["rs1", "A", "0.3", "0.05", "0.21", "0.38"], ["rs4", "A", "0.1", "n/a", "0.1", "0.1"],
                                ["X:5000000", "G", "0.7", "0.2", "0.4", "0.93"]])

    def test_shards_of_their_own_stretches_have_their_rows_read_summed(self):
        for name, rows in (("a.log", "252"), ("b.log", "288")):
            self.write_log(name, [("cohort", "1", "c1.tsv.gz", f"rows_read={rows}", "used=200", "lambda=none"),
                                  ("cohort", "2", "c2.tsv", "rows_read=100", "used=50", "lambda=none")])
        page = self.report("a.log", "b.log")
        rows = page.tables["cohort-table"][1:]
        # The sum, then the per-shard figures folded beneath it.
        self.assertEqual(rows[0][3], "540 over 2 shardsper sharda.log: 252b.log: 288")
        self.assertEqual(rows[1][3], "100 in each of 2 shards")
        html = read_text(os.path.join(self.folder, "report.html"))
        self.assertIn("<details class=\"shards\"><summary>per shard</summary><ul><li>a.log: 252</li>"
                      "<li>b.log: 288</li></ul></details>", html)
        self.assertNotIn("252 + 288", html)


if __name__ == "__main__":
    unittest.main()
