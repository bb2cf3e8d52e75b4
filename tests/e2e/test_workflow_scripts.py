"""The workflow's scripts on small results files made here: gather.py joins
the shards' pieces, summary.py counts the variants, lambda and the loci.

They run as the workflow runs them, loading vantro_common.py from beside
$VANTRO_PLOT (the build tree's copy), else from tools/.
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "workflow", "scripts")
HEADER = ("chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\t"
          "n_studies\tdirection\n")


class Scratch(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.folder = scratch.name

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def run_script(self, script, *args):
        return subprocess.run([sys.executable, os.path.join(SCRIPTS, script), *args], cwd=self.folder,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class Gather(Scratch):
    def test_two_variants_at_one_position_pass_in_their_order(self):
        # A multi-allelic site: two variants at 1:1000, in the order vantro
        # writes them (by other allele, then effect allele), which is not the
        # order of their lines' text.
        site = ["1\t1000\tG\tA\t0.1\t0.02\t0.3\trs1\t2\t++\n", "1\t1000\tC\tT\t-0.2\t0.03\t0.01\trs2\t2\t--\n"]
        first = ["1\t500\tA\tG\t0.05\t0.02\t0.5\trs0\t2\t+-\n", *site]
        second = ["2\t10\tA\tC\t0.3\t0.1\t0.002\trs3\t1\t?+\n"]
        a = self.write("a.tsv", HEADER + "".join(first))
        b = self.write("b.tsv", HEADER + "".join(second))
        expected = HEADER + "".join(first + second)
        # In genome order as given; sorted, from pieces given in another order.
        for how, args in (("in order", [a, b]), ("--sort", ["--sort", b, a])):
            with self.subTest(how=how):
                done = self.run_script("gather.py", *args)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, expected)


class Summary(Scratch):
    def test_a_p_value_of_zero_is_a_genome_wide_hit(self):
        # Results without neg_log_10_p_value: two P-values of 0 within 500 kb,
        # one of 0.5. Their -log10 P are infinite, and so the median chi-square.
        results = self.write("results.tsv", HEADER + "1\t1000\tA\tG\t2.5\t0.05\t0\trs1\t3\t+++\n"
                             "1\t2000\tC\tT\t-2.1\t0.05\t0\trs2\t3\t---\n"
                             "1\t5000000\tA\tC\t0.01\t0.05\t0.5\trs3\t3\t+-+\n")
        done = self.run_script("summary.py", results, "summary.txt")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.folder, "summary.txt")) as text:
            lines = text.read().splitlines()
        self.assertEqual(lines[:4], ["variants\t3", "variants_with_p\t3", "lambda\tinf", "loci_below_5e-8\t1"])
        loci = lines[lines.index(next(t for t in lines if t.startswith("lead_variant"))) + 1:]
        self.assertEqual(loci, ["rs1\t1\t1000\t2000\t2\t0\tA\tG\t2.5\t0.05\t+++\t3"])


if __name__ == "__main__":
    unittest.main()
