#!/usr/bin/env python3
"""The GWAS Catalog's rules for a GWAS-SSF 1.0 submission, re-stated from its
published standard, and vantro's results of methods 1, 2 and 3 with
--catalog-metadata (and, for method 3, --standardised-effects) checked
against them.

The data table: tab-separated, one header line; the eight mandatory columns
first and in this order: chromosome, base_pair_location, effect_allele,
other_allele, the effect (beta, odds_ratio or hazard_ratio), standard_error,
effect_allele_frequency, and the P-value (p_value or neg_log_10_p_value);
any other column after them. Mandatory fields hold a value on every row
(#NA is missing); chromosome 1-25, base_pair_location above 0, alleles
[ACGT]+, odds and hazard ratios at least 0, the frequency within [0, 1],
p_value within [0, 1] in any decimal or scientific form (1.5e-700 too,
beyond a double: it is read as a decimal), neg_log_10_p_value at least 0.
Encouraged columns may be #NA: rsid ^rs[0-9]+$, info within [0, 1], n a
whole number at least 0, ci_upper and ci_lower numbers.

The metadata: data_file_name, file_type (GWAS-SSF vX.Y), data_file_md5sum,
genome_assembly, coordinate_system (0-based or 1-based), is_sorted and
is_harmonised (booleans), trait_description and genotyping_technology
(lists of texts), samples (each with a whole sample_size and a list
sample_ancestry); sex, where given, M, F or combined.

Environment: VANTRO, the program. Debian's python3-yaml reads the metadata.
"""

import decimal
import gzip
import hashlib
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

VANTRO = os.environ.get("VANTRO", "build/vantro")
HERE = os.path.dirname(os.path.abspath(__file__))
COHORTS = os.path.join(HERE, "..", "..", "workflow", "test", "cohorts")

MANDATORY = [
    ("chromosome",),
    ("base_pair_location",),
    ("effect_allele",),
    ("other_allele",),
    ("beta", "odds_ratio", "hazard_ratio"),
    ("standard_error",),
    ("effect_allele_frequency",),
    ("p_value", "neg_log_10_p_value"),
]
NUMBER = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")
WHOLE = re.compile(r"^\d+$")
ALLELE = re.compile(r"^[ACGT]+$")
RSID = re.compile(r"^rs[0-9]+$")
MISSING = "#NA"


def number(text):
    """The exact decimal of a number's text, or None where it is not one."""
    return decimal.Decimal(text) if NUMBER.match(text) else None


def field_faults(name, text):
    """What is wrong with one field of a column the standard defines."""
    if text == MISSING:
        if any(name in names for names in MANDATORY):
            return "missing in a mandatory column"
        return None
    x = number(text)
    if name == "chromosome":
        return None if WHOLE.match(text) and 1 <= int(text) <= 25 else "not a chromosome 1-25"
    if name == "base_pair_location":
        return None if WHOLE.match(text) and int(text) > 0 else "not a position above 0"
    if name in ("effect_allele", "other_allele"):
        return None if ALLELE.match(text) else "not a nucleotide sequence"
    if name == "rsid":
        return None if RSID.match(text) else "not an rsid"
    if name == "n":
        return None if WHOLE.match(text) else "not a whole number at least 0"
    if name in ("beta", "standard_error", "ci_upper", "ci_lower"):
        return None if x is not None else "not a number"
    if name in ("odds_ratio", "hazard_ratio"):
        return None if x is not None and x >= 0 else "not a number at least 0"
    if name in ("effect_allele_frequency", "info"):
        return None if x is not None and 0 <= x <= 1 else "not within [0, 1]"
    if name == "p_value":
        return None if x is not None and 0 <= x <= 1 else "not a P-value within [0, 1]"
    if name == "neg_log_10_p_value":
        return None if x is not None and x >= 0 else "not at least 0"
    return None


def table_faults(lines):
    """The first faults of a data table (its lines without newlines)."""
    header = lines[0].split("\t")
    faults = []
    for k, names in enumerate(MANDATORY):
        if k >= len(header) or header[k] not in names:
            faults.append("column %d is not %s" % (k + 1, " or ".join(names)))
    if len(set(header)) != len(header):
        faults.append("a column is named twice")
    for number_, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if len(fields) != len(header):
            faults.append("line %d has %d fields, not %d" % (number_, len(fields), len(header)))
            continue
        for name, text in zip(header, fields):
            fault = field_faults(name, text)
            if fault:
                faults.append("line %d, %s %s: %s" % (number_, name, text, fault))
        if len(faults) > 20:
            break
    return faults


def metadata_faults(meta, data_path):
    """What the metadata lacks or gets wrong of the data file at data_path."""
    faults = []
    if not isinstance(meta, dict):
        return ["not a mapping"]

    def texts(key):
        value = meta.get(key)
        return isinstance(value, list) and value and all(isinstance(v, str) and v for v in value)

    if meta.get("data_file_name") != os.path.basename(data_path):
        faults.append("data_file_name is not the file's name")
    if not re.match(r"^GWAS-SSF v\d+(\.\d+)*$", str(meta.get("file_type", ""))):
        faults.append("file_type is not GWAS-SSF vX.Y")
    with open(data_path, "rb") as data:
        if meta.get("data_file_md5sum") != hashlib.md5(data.read()).hexdigest():
            faults.append("data_file_md5sum is not the file's")
    if not isinstance(meta.get("genome_assembly"), str):
        faults.append("no genome_assembly")
    if meta.get("coordinate_system") not in ("0-based", "1-based"):
        faults.append("coordinate_system is not 0-based or 1-based")
    for key in ("is_sorted", "is_harmonised"):
        if not isinstance(meta.get(key), bool):
            faults.append(key + " is not a boolean")
    for key in ("trait_description", "genotyping_technology"):
        if not texts(key):
            faults.append(key + " is not a list of texts")
    samples = meta.get("samples")
    if not isinstance(samples, list) or not samples:
        faults.append("no samples")
    else:
        for sample in samples:
            size = sample.get("sample_size") if isinstance(sample, dict) else None
            if not isinstance(size, int) or isinstance(size, bool) or size < 0:
                faults.append("a sample's sample_size is not a whole number")
            ancestry = sample.get("sample_ancestry") if isinstance(sample, dict) else None
            if not isinstance(ancestry, list) or not ancestry:
                faults.append("a sample has no sample_ancestry list")
    if "sex" in meta and meta["sex"] not in ("M", "F", "combined"):
        faults.append("sex is not M, F or combined")
    return faults


# The template the README points to, as a user fills it in.
with open(os.path.join(HERE, "..", "..", "examples", "study.yaml")) as template:
    STUDY = template.read()

def read_table(path):
    with gzip.open(path, "rt") as f:
        return f.read().splitlines()


def column(lines, name):
    index = lines[0].split("\t").index(name)
    return [line.split("\t")[index] for line in lines[1:]]


class CatalogRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.study = os.path.join(cls.tmp, "study.yaml")
        with open(cls.study, "w") as f:
            f.write(STUDY)
        cls.cohorts = [os.path.join(COHORTS, "cohort%d.tsv" % k) for k in (1, 2, 3)]
        # The third cohort with effective sizes (halves) and the second
        # without frequencies, for the rules they break.
        cls.halves = os.path.join(cls.tmp, "halves.tsv")
        cls.no_freq = os.path.join(cls.tmp, "no_freq.tsv")
        with open(cls.cohorts[2]) as src, open(cls.halves, "w") as out:
            header = src.readline()
            out.write(header)
            n = header.rstrip("\n").split("\t").index("n")
            for line in src:
                fields = line.rstrip("\n").split("\t")
                fields[n] = "%s.5" % fields[n]
                out.write("\t".join(fields) + "\n")
        with open(cls.cohorts[1]) as src, open(cls.no_freq, "w") as out:
            header = src.readline()
            out.write(header)
            eaf = header.rstrip("\n").split("\t").index("effect_allele_frequency")
            for line in src:
                fields = line.rstrip("\n").split("\t")
                fields[eaf] = "NA"
                out.write("\t".join(fields) + "\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_vantro(self, name, method, cohorts, *options, check=True):
        output = os.path.join(self.tmp, name + ".tsv.gz")
        log = os.path.join(self.tmp, name + ".log")
        args = [VANTRO, "--cohort", *cohorts, "--format", "ssf", "--method", str(method), "--layout", "ssf"]
        if method == 3:
            args.append("--per-row-n")
        args += [*options, "--output", output, "--log", log]
        run = subprocess.run(args, capture_output=True, text=True)
        if check:
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return output, log, run

    def assert_valid(self, output):
        lines = read_table(output)
        self.assertGreater(len(lines), 100)
        self.assertEqual(table_faults(lines), [])
        with open(output + "-meta.yaml") as f:
            meta = yaml.safe_load(f)
        self.assertEqual(metadata_faults(meta, output), [])
        return lines, meta

    def test_methods_1_to_3_are_valid_with_their_metadata(self):
        for method, extra in ((1, ()), (2, ()), (3, ("--standardised-effects",))):
            with self.subTest(method=method):
                output, _, _ = self.run_vantro("m%d" % method, method, self.cohorts,
                                               "--catalog-metadata", self.study, *extra)
                lines, meta = self.assert_valid(output)
                # The metadata's sample size is the largest n written; the
                # study's fields are carried over.
                self.assertEqual(meta["samples"][0]["sample_size"], max(int(n) for n in column(lines, "n")))
                self.assertEqual(meta["samples"][0]["sample_ancestry"], ["European"])
                self.assertEqual(meta["genome_assembly"], "GRCh38")
                self.assertIn("method %d" % method, meta["analysis_software"])
                self.assertEqual([c["file"] for c in meta["cohorts"]], self.cohorts)

    def test_method_3_without_standardised_effects_is_refused_by_the_rules(self):
        output, _, _ = self.run_vantro("m3plain", 3, self.cohorts, "--catalog-metadata", self.study)
        faults = table_faults(read_table(output))
        self.assertTrue(any("beta #NA: missing" in f for f in faults), faults)

    def test_standardised_effects_follow_z_n_and_the_frequency(self):
        output, _, _ = self.run_vantro("std", 3, self.cohorts, "--standardised-effects")
        lines = read_table(output)
        rows = zip(column(lines, "z"), column(lines, "n"), column(lines, "effect_allele_frequency"),
                   column(lines, "beta"), column(lines, "standard_error"))
        checked = 0
        for z, n, p, beta, se in rows:
            z, n, p = float(z), float(n), float(p)
            expected_se = 1 / math.sqrt(2 * p * (1 - p) * (n + z * z))
            self.assertAlmostEqual(float(se) / expected_se, 1, delta=2e-5)
            self.assertAlmostEqual(float(beta), z * expected_se, delta=2e-5 * abs(z * expected_se) + 1e-12)
            checked += 1
        self.assertGreater(checked, 100)

    def test_effective_sizes_are_written_whole_only_with_the_metadata(self):
        cohorts = [self.cohorts[0], self.cohorts[1], self.halves]
        plain, _, _ = self.run_vantro("halves_plain", 1, cohorts)
        plain_n = column(read_table(plain), "n")
        self.assertTrue(any("not a whole number" in f for f in table_faults(read_table(plain))))
        output, _, _ = self.run_vantro("halves", 1, cohorts, "--catalog-metadata", self.study)
        lines, _ = self.assert_valid(output)
        whole = column(lines, "n")
        self.assertEqual(len(whole), len(plain_n))
        for fraction, n in zip(plain_n, whole):
            # Halves away from zero: 14000.5 is 14001.
            self.assertEqual(int(n), math.floor(float(fraction) + 0.5))
        self.assertTrue(any(f.endswith(".5") for f in plain_n))

    def test_rows_without_frequency_break_the_rules_and_the_log_says_so(self):
        cohorts = [self.cohorts[0], self.no_freq, self.cohorts[2]]
        output, log, _ = self.run_vantro("nofreq", 1, cohorts, "--catalog-metadata", self.study)
        lines = read_table(output)
        missing = column(lines, "effect_allele_frequency").count(MISSING)
        self.assertGreater(missing, 0)
        self.assertTrue(any("effect_allele_frequency #NA: missing" in f for f in table_faults(lines)))
        with open(log) as f:
            notes = [line for line in f if line.startswith("note\t%d rows " % missing)]
        self.assertEqual(len(notes), 1)
        self.assertIn("GWAS Catalog", notes[0])

    def test_options_refused_where_they_do_nothing(self):
        for options in (("--catalog-metadata", self.study),  # a plain .tsv output
                        ("--standardised-effects",)):         # method 1
            output = os.path.join(self.tmp, "refused.tsv")
            run = subprocess.run([VANTRO, "--cohort", *self.cohorts, "--format", "ssf", "--method", "1",
                                  "--layout", "ssf", *options, "--output", output], capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("Argument [ %s ] is not used" % options[0], run.stdout + run.stderr)
            self.assertFalse(os.path.exists(output + "-meta.yaml"))

    def test_a_study_without_a_required_field_stops_the_run(self):
        study = os.path.join(self.tmp, "no_trait.yaml")
        with open(study, "w") as f:
            f.write("\n".join(l for l in STUDY.splitlines() if "trait_description" not in l and "body" not in l))
        output, _, run = self.run_vantro("no_trait", 1, self.cohorts, "--catalog-metadata", study, check=False)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("trait_description", run.stdout + run.stderr)
        self.assertFalse(os.path.exists(output))


class RulesCatchFaults(unittest.TestCase):
    """The re-stated rules themselves, on small tables of known faults."""

    HEADER = "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t" \
             "effect_allele_frequency\tp_value\trsid\tn"
    GOOD = "1\t100\tA\tG\t0.1\t0.02\t0.3\t1.89696e-697\trs1\t1000"

    def test_table_of_cases(self):
        self.assertEqual(table_faults([self.HEADER, self.GOOD]), [])
        cases = {
            "chromosome": ("26", "not a chromosome"),
            "base_pair_location": ("0", "not a position"),
            "effect_allele": ("N", "not a nucleotide"),
            "effect_allele_frequency": ("1.2", "not within"),
            "p_value": ("2", "not a P-value"),
            "rsid": ("chr1:100", "not an rsid"),
            "n": ("1000.5", "not a whole number"),
            "standard_error": ("#NA", "missing"),
        }
        names = self.HEADER.split("\t")
        for name, (value, fault) in cases.items():
            with self.subTest(column=name):
                fields = self.GOOD.split("\t")
                fields[names.index(name)] = value
                faults = table_faults([self.HEADER, "\t".join(fields)])
                self.assertTrue(any(fault in f for f in faults), faults)
        swapped = self.HEADER.replace("beta\tstandard_error", "standard_error\tbeta")
        self.assertTrue(table_faults([swapped, self.GOOD]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
