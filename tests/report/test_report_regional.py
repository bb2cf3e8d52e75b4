"""vantro-report with an LD table and genes: the loci table's nearest gene
and the regional plots, on a real run of the workflow's tiny cohorts.

The genes (a GTF) and the LD table (PLINK's --r2 layout) are written here;
each locus's nearest gene is worked out here from the results' own leads.
"""

import base64
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_run  # noqa: E402
from test_vantro_report import Page  # noqa: E402

# (chromosome as written, start, end, strand, name): near the data set's
# loci on chromosomes 1 and 2; one holds a lead, the others lie beside theirs.
GENES = [("chr1", 900_000, 990_000, "+", "UPSTREAM"), ("chr1", 995_000, 1_020_000, "-", "AROUND"),
         ("chr1", 1_700_000, 1_790_000, "+", "BEFORE"), ("chr1", 1_850_000, 1_900_000, "-", "AFTER"),
         ("chr2", 100_000, 200_000, "+", "FARTHER"), ("chr2", 620_000, 700_000, "+", "NEARER")]


def leads(folder, results):
    """{lead name: (chromosome, position)} of the results' loci, read here:
    hits below 5e-8 merged within 500 kb, the smallest P leading."""
    with open(os.path.join(folder, results)) as f:
        header = f.readline().rstrip("\n").split("\t")
        at = {name: header.index(name) for name in ("chromosome", "base_pair_location", "p_value", "rsid")}
        loci = []
        for line in f:
            fields = line.rstrip("\n").split("\t")
            chromosome, position, p = fields[at["chromosome"]], int(fields[at["base_pair_location"]]), \
                float(fields[at["p_value"]])
            if not p < 5e-8:
                continue
            if loci and loci[-1]["chromosome"] == chromosome and position - loci[-1]["end"] <= 500_000:
                loci[-1]["end"] = position
                if p < loci[-1]["p"]:
                    loci[-1].update(p=p, lead=fields[at["rsid"]], position=position)
            else:
                loci.append(dict(chromosome=chromosome, end=position, p=p, lead=fields[at["rsid"]],
                                 position=position))
    return [(locus["lead"], locus["chromosome"], locus["position"]) for locus in loci]


def own_nearest(chromosome, position):
    best = None
    for c, start, end, _, name in GENES:
        if c != f"chr{chromosome}":
            continue
        distance = 0 if start <= position <= end else min(abs(position - start), abs(position - end))
        if best is None or distance < best[1]:
            best = (name, distance)
    name, distance = best
    return name if distance == 0 else f"{name} ({distance / 1000:,.1f} kb)"


class RegionalReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.folder = cls.scratch.name
        cls.results, cls.log, _ = report_run.make_run(cls.folder)
        cls.leads = leads(cls.folder, cls.results)
        with open(os.path.join(cls.folder, "genes.gtf"), "w") as f:
            for chromosome, start, end, strand, name in GENES:
                f.write(f'{chromosome}\tTEST\tgene\t{start}\t{end}\t.\t{strand}\t.\tgene_id "{name}"; '
                        f'gene_name "{name}";\n')
        lead, chromosome, position = cls.leads[0]
        with open(os.path.join(cls.folder, "lead.ld"), "w") as f:
            f.write("CHR_A BP_A SNP_A CHR_B BP_B SNP_B R2\n")
            f.write(f"{chromosome} {position} {lead} {chromosome} {position} {lead} 1\n")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def near(self, chromosome, position):
        """The results' variants within 500 kb of a position."""
        with open(os.path.join(self.folder, self.results)) as f:
            header = f.readline().rstrip("\n").split("\t")
            c, b = header.index("chromosome"), header.index("base_pair_location")
            return sum(1 for line in f if line.split("\t")[c] == chromosome
                       and abs(int(line.split("\t")[b]) - position) <= 500_000)

    def page(self, *options):
        done = report_run.report(self.folder, self.results, self.log, *options)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.folder, "report.html"), encoding="utf-8") as text:
            return Page(text.read())

    def test_the_loci_table_names_each_leads_nearest_gene(self):
        self.assertGreaterEqual(len(self.leads), 3, "the data set should have loci on both chromosomes")
        page = self.page("--genes", "genes.gtf")
        heading, *rows = page.tables["loci-table"]
        self.assertEqual(heading[-1], "nearest gene")
        self.assertEqual([(row[0], row[-1]) for row in rows],
                         [(lead, own_nearest(chromosome, position)) for lead, chromosome, position in self.leads])

    def test_a_regional_plot_per_locus_with_the_ld_table_or_the_genes(self):
        for options in (["--genes", "genes.gtf"], ["--ld", "lead.ld"], ["--ld", "lead.ld", "--genes", "genes.gtf"]):
            with self.subTest(options=options):
                page = self.page(*options)
                self.assertIn("regional", page.sections)
                shown = [(alt, src) for alt, src in zip(page.alts, page.images) if alt.startswith("regional plot")]
                self.assertEqual([alt for alt, _ in shown], [f"regional plot of {lead}" for lead, _, _ in self.leads])
                for _, src in shown:
                    self.assertTrue(src.startswith("data:image/png;base64,"))
                    self.assertEqual(base64.b64decode(src.split(",", 1)[1])[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual("nearest gene" in page.tables["loci-table"][0], "--genes" in options)
                # The table gives r² with the first lead alone (itself); the captions count them.
                text = "".join(page.texts)
                for k, (lead, chromosome, position) in enumerate(self.leads):
                    told = f"Regional plot of {lead}: {1 if k == 0 else 0} of {self.near(chromosome, position)} " \
                        "variants with an r² in the LD table"
                    self.assertEqual(told in text, "--ld" in options, told)

    def test_without_them_the_page_has_neither(self):
        page = self.page()
        self.assertNotIn("regional", page.sections)
        self.assertNotIn("nearest gene", page.tables["loci-table"][0])
        self.assertFalse([alt for alt in page.alts if alt.startswith("regional plot")])


if __name__ == "__main__":
    unittest.main()
