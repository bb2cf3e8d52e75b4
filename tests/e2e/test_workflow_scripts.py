"""The workflow's scripts on small results files made here: gather.py joins
the shards' pieces.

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


if __name__ == "__main__":
    unittest.main()
