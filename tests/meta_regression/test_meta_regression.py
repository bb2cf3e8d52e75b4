#!/usr/bin/env python3
"""--meta-regression against a computation of this test's own.

Eight cohorts from three simulated populations, written as GWAS-SSF cohort
files: the distance between cohorts (mean squared difference of aligned
frequencies over variants every cohort holds with a minor-allele frequency
above 0.05, autosomes only, the first such variant of each megabase), its
classical scaling with each axis's largest coordinate positive, and each
variant's weighted regression (numpy's lstsq on rows scaled by 1/se, scipy's
chi-square) are worked out here and compared with what vantro logs and
writes, to the digits it prints. Among the variants: some held by exactly
T + 2 cohorts, some by fewer (not written), cohorts with the alleles swapped
or on the other strand, cohorts without the variant.
"""
import math
import os
import random
import subprocess
import sys
import tempfile

import mpmath
import numpy as np
from scipy.stats import chi2

VANTRO = os.environ["VANTRO"]
COHORTS = 8
POPULATION = [0, 0, 0, 1, 1, 1, 2, 2]
COMPLEMENT = {"A": "T", "C": "G", "G": "C", "T": "A"}
HEADER = ["chromosome", "base_pair_location", "effect_allele", "other_allele", "beta", "standard_error",
          "p_value", "effect_allele_frequency", "n", "rsid"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def simulate(rng):
    """Variants as (chromosome, pos, alleles, freq per cohort, beta per cohort, se per cohort); None: absent."""
    variants = []
    for i in range(600):
        chromosome = 1 + i % 23  # 23 is X: left out of the distance
        window = i // 23
        pos = window * 1_000_000 + 1000 + rng.randrange(400_000)
        base = rng.uniform(0.15, 0.85)
        shift = rng.uniform(-0.25, 0.25)
        centre = [0.0, 1.0, 0.4]
        freqs = []
        for k in range(COHORTS):
            f = base + shift * (centre[POPULATION[k]] - 0.5) + rng.gauss(0.0, 0.01)
            freqs.append(min(0.97, max(0.03, f)))
        if i % 37 == 5:
            freqs[2] = 0.04  # rare in one cohort: left out, and the next of its window taken
        # No effect: each cohort's estimate is its sampling error alone.
        ses = [rng.uniform(0.01, 0.05) for _ in range(COHORTS)]
        betas = [rng.gauss(0.0, ses[k]) for k in range(COHORTS)]
        held = [True] * COHORTS
        if i % 11 == 3:
            for k in rng.sample(range(COHORTS), rng.choice([2, 3, 4, 5])):
                held[k] = False  # held by 6, 5, 4 or 3 cohorts
        if i % 97 == 50:
            # So strong that its P is below the smallest double.
            betas = [0.5 + rng.gauss(0.0, 0.01) for _ in range(COHORTS)]
            ses = [0.01] * COHORTS
            held = [True] * COHORTS
        elif i % 13 == 7:
            # An effect in one ancestry only: 0.1 in the second population, none in the others.
            ses = [rng.uniform(0.01, 0.02) for _ in range(COHORTS)]
            betas = [(0.1 if POPULATION[k] == 1 else 0.0) + rng.gauss(0.0, ses[k]) for k in range(COHORTS)]
        kind = "strong" if i % 97 == 50 else "ancestry" if i % 13 == 7 else "null"
        variants.append([chromosome, pos, ("A", "C"), freqs, betas, ses, held, kind])
        # A second variant in the same megabase: the distance takes the first only.
        variants.append([chromosome, pos + 300_000, ("A", "G"), [min(0.9, f + 0.05) for f in freqs],
                         [rng.gauss(0.0, s) for s in ses], ses[:], [True] * COHORTS, "null"])
    variants.sort(key=lambda v: (v[0], v[1]))
    return variants


def write_cohorts(folder, variants, rng):
    """Each cohort's file; some rows swapped (the other allele coded) or on the other strand."""
    paths = []
    for k in range(COHORTS):
        path = os.path.join(folder, "cohort%d.tsv" % (k + 1))
        with open(path, "w") as out:
            out.write("\t".join(HEADER) + "\n")
            for index, (chromosome, pos, (a, b), freqs, betas, ses, held, _) in enumerate(variants):
                if not held[k]:
                    continue
                effect, other, beta, freq = b, a, betas[k], freqs[k]
                if (index + k) % 5 == 1:
                    effect, other, beta, freq = a, b, -beta, 1.0 - freq
                if (index + 2 * k) % 7 == 3:
                    effect, other = COMPLEMENT[effect], COMPLEMENT[other]
                z = beta / ses[k]
                p = math.erfc(abs(z) / math.sqrt(2.0))
                out.write("%s\t%d\t%s\t%s\t%.6f\t%.6f\t%.6g\t%.6f\t1000\trs%d\n" %
                          ("X" if chromosome == 23 else chromosome, pos, effect, other, beta, ses[k], p, freq,
                           index + 1))
        paths.append(path)
    return paths


def own_axes(variants, axes):
    """The distance and its scaling, by this test's reading of the rule."""
    total = np.zeros((COHORTS, COHORTS))
    taken = 0
    last = None
    for chromosome, pos, _, freqs, _, _, held, _ in variants:
        if chromosome >= 23:
            continue
        window = (chromosome, pos // 1_000_000)
        if window == last:
            continue
        # The cohort files carry the frequency at six decimals.
        f = np.array([float("%.6f" % x) for x in freqs])
        if not all(held) or not all(0.05 < x < 0.95 for x in f):
            continue
        last = window
        taken += 1
        total += (f[:, None] - f[None, :]) ** 2
    distance = total / taken
    centring = np.eye(COHORTS) - 1.0 / COHORTS
    values, vectors = np.linalg.eigh(-0.5 * centring @ distance @ centring)
    order = np.argsort(values)[::-1]
    values, vectors = values[order], vectors[:, order]
    coordinates = vectors[:, :axes] * np.sqrt(np.maximum(values[:axes], 0.0))
    for t in range(axes):
        largest = int(np.argmax(np.abs(coordinates[:, t])))
        if coordinates[largest, t] < 0:
            coordinates[:, t] = -coordinates[:, t]
    share = values[:axes] / values[values > 0].sum()
    return coordinates, share, taken


def printed_equal(written, expected):
    """Whether `expected` is `written` to the digits written (six significant)."""
    if written == "#NA":
        return False
    if isinstance(expected, Underflowed):
        # Written from -log10 P: mantissa and exponent.
        if "e" not in written:
            return False
        mantissa, exponent = written.split("e")
        return abs(math.log10(float(mantissa)) + int(exponent) + expected.neg_log10) < 1e-5
    value = float(written)
    if "%g" % expected == written:
        return True
    if expected == 0.0 or value == 0.0:
        return abs(value - expected) < 1e-12
    unit = 10.0 ** (math.floor(math.log10(abs(value))) - 5)
    return abs(value - expected) <= 0.5 * unit * 1.001 + 1e-15


class Underflowed:
    """A P below the smallest double, by its -log10."""

    def __init__(self, neg_log10):
        self.neg_log10 = neg_log10

    def __repr__(self):
        return "10^-%.9g" % self.neg_log10


def neg_log10_sf(statistic, df):
    """-log10 of the chi-square's upper tail, in 40 digits where it underflows a double."""
    mpmath.mp.dps = 40
    return float(-mpmath.log10(mpmath.gammainc(mpmath.mpf(df) / 2, mpmath.mpf(statistic) / 2, mpmath.inf,
                                               regularized=True)))


def p_of(statistic, df):
    p = chi2.sf(statistic, df)
    return p if p > 2.3e-308 else Underflowed(neg_log10_sf(statistic, df))


def run(folder, paths, axes, lambdas=None):
    out = os.path.join(folder, "mr%d.tsv" % axes)
    log = os.path.join(folder, "mr%d.log" % axes)
    args = [VANTRO, "--cohort", *paths, "--format", "ssf", "--method", "1", "--layout", "ssf",
            "--meta-regression", "--output", out, "--log", log]
    if lambdas:
        args += ["--lambda", *[str(x) for x in lambdas]]
    if axes != 4:
        args += ["--axes", str(axes)]
    done = subprocess.run(args, cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("vantro failed: " + done.stdout + done.stderr)
    with open(out) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    with open(log) as f:
        records = [line.rstrip("\n").split("\t") for line in f]
    return done.stdout, rows[0], rows[1:], records


def check_run(folder, paths, variants, axes, lambdas=None):
    """With `lambdas`, each cohort's se is inflated by the square root of its factor."""
    stdout, header, rows, records = run(folder, paths, axes, lambdas)
    inflation = np.sqrt(np.array(lambdas if lambdas else [1.0] * COHORTS))
    coordinates, share, taken = own_axes(variants, axes)
    # The axes, as the run log keeps them to the last digit.
    placement = [r for r in records if r[0] == "ancestry_placement"][1:]
    check(len(placement) == COHORTS, "T=%d: %d placements logged" % (axes, len(placement)))
    logged = np.array([[float(x) for x in r[3:3 + axes]] for r in placement])
    check(np.allclose(logged, coordinates, rtol=0, atol=1e-9),
          "T=%d: the axes logged\n%s\nare not this test's\n%s" % (axes, logged, coordinates))
    shares = [r for r in records if r[0] == "ancestry_axis"][1:]
    check([int(r[3]) for r in shares] == [taken] * axes, "T=%d: variants behind the distance" % axes)
    check(np.allclose([float(r[2]) for r in shares], share, rtol=1e-9, atol=0), "T=%d: shares" % axes)
    check("==> Axes of genetic variation from %d variants: axis 1 explains %s%%" % (taken, "%.4g" % (100 * share[0]))
          in stdout, "T=%d: the axes' line on standard output:\n%s" % (axes, stdout))
    # The first axis keeps the three populations apart.
    first = coordinates[:, 0]
    groups = [sorted(first[[k for k in range(COHORTS) if POPULATION[k] == p]]) for p in range(3)]
    check(all(max(groups[a]) < min(groups[b]) or min(groups[a]) > max(groups[b])
              for a in range(3) for b in range(a + 1, 3)), "T=%d: populations overlap on axis 1" % axes)

    expected_header = ["chromosome", "base_pair_location", "effect_allele", "other_allele", "beta",
                       "standard_error", "effect_allele_frequency", "p_value", "neg_log_10_p_value", "ci_upper",
                       "ci_lower", "rsid", "n"]
    expected_header += ["beta_%d" % a for a in range(axes + 1)] + ["se_%d" % a for a in range(axes + 1)]
    for test in ("association", "ancestry_het", "residual_het"):
        expected_header += ["chisq_" + test, "ndf_" + test, "p_value_" + test]
    expected_header += ["ln_bayes_factor", "n_studies", "direction"]
    check(header == expected_header, "T=%d: header %s" % (axes, header))
    column = {name: i for i, name in enumerate(header)}

    by_rsid = {r[column["rsid"]]: r for r in rows}
    expected_written = 0
    exactly_minimum = 0
    underflowed = 0
    for index, (chromosome, pos, (a, b), freqs, betas, ses, held, _) in enumerate(variants):
        holders = [k for k in range(COHORTS) if held[k]]
        rsid = "rs%d" % (index + 1)
        if len(holders) < axes + 2:
            check(rsid not in by_rsid, "T=%d: %s held by %d cohorts is written" % (axes, rsid, len(holders)))
            continue
        expected_written += 1
        exactly_minimum += len(holders) == axes + 2
        row = by_rsid.get(rsid)
        if row is None:
            check(False, "T=%d: %s not written" % (axes, rsid))
            continue
        # Aligned to the allele the result names as effect allele (on either strand).
        sign = 1.0 if row[column["effect_allele"]] in (b, COMPLEMENT[b]) else -1.0
        y = np.array([sign * float("%.6f" % betas[k]) for k in holders])
        s = np.array([float("%.6f" % ses[k]) for k in holders]) * inflation[holders]
        x = np.column_stack([np.ones(len(holders)), coordinates[holders, :]])
        root_w = 1.0 / s
        fit, _, _, _ = np.linalg.lstsq(x * root_w[:, None], y * root_w, rcond=None)
        covariance = np.linalg.inv((x * (root_w ** 2)[:, None]).T @ x)
        se = np.sqrt(np.diag(covariance))
        rss = float(np.sum(((y - x @ fit) * root_w) ** 2))
        total = float(np.sum((y * root_w) ** 2))
        w = root_w ** 2
        q = float(np.sum(w * (y - np.sum(w * y) / np.sum(w)) ** 2))
        tests = {"association": (total - rss, axes + 1), "ancestry_het": (q - rss, axes),
                 "residual_het": (rss, len(holders) - axes - 1)}
        expected = {"beta": fit[0], "standard_error": se[0]}
        for a_ in range(axes + 1):
            expected["beta_%d" % a_] = fit[a_]
            expected["se_%d" % a_] = se[a_]
        for test, (statistic, df) in tests.items():
            expected["chisq_" + test] = statistic
            expected["p_value_" + test] = p_of(statistic, df)
            check(row[column["ndf_" + test]] == str(df), "T=%d %s: ndf_%s %s" % (axes, rsid, test,
                                                                              row[column["ndf_" + test]]))
        expected["p_value"] = expected["p_value_association"]
        expected["neg_log_10_p_value"] = neg_log10_sf(tests["association"][0], axes + 1)
        underflowed += isinstance(expected["p_value"], Underflowed)
        expected["ln_bayes_factor"] = (tests["association"][0] - (axes + 1) * math.log(len(holders))) / 2
        for name, value in expected.items():
            written = row[column[name]]
            check(printed_equal(written, value), "T=%d %s: %s written %s, expected %s" %
                  (axes, rsid, name, written, value if isinstance(value, Underflowed) else "%.9g" % value))
        check(row[column["n_studies"]] == str(len(holders)), "T=%d %s: n_studies" % (axes, rsid))
        check(len(row[column["direction"]]) == COHORTS, "T=%d %s: direction" % (axes, rsid))
    check(len(rows) == expected_written, "T=%d: %d rows, expected %d" % (axes, len(rows), expected_written))
    check(exactly_minimum > 0, "T=%d: no variant held by exactly T + 2 cohorts" % axes)
    check(underflowed > 0, "T=%d: no association P below the smallest double" % axes)
    print("T=%d: %d variants regressed (%d by exactly T + 2 cohorts, %d with P below a double) on axes from %d "
          "variants" % (axes, len(rows), exactly_minimum, underflowed, taken))
    not_written = sum(1 for v in variants if sum(v[6]) < axes + 2)
    check("==> %d variants not written: held by fewer than %d cohorts" % (not_written, axes + 2) in stdout,
          "T=%d: the count of variants not written" % axes)


def fixed_effects(folder, paths):
    """Method 1's chi-square of each variant, by rsid."""
    out = os.path.join(folder, "fixed.tsv")
    subprocess.run([VANTRO, "--cohort", *paths, "--format", "ssf", "--method", "1", "--layout", "ssf", "--output",
                    out], cwd=folder, check=True, capture_output=True)
    with open(out) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    column = {name: i for i, name in enumerate(rows[0])}
    return {r[column["rsid"]]: float(r[column["z"]]) ** 2 for r in rows[1:]}


def check_power(folder, paths, variants, axes):
    """An effect in one ancestry: the regression finds it better than fixed effects, and tells it apart by
    ancestry; the variants without effect keep lambda near 1. The figures are printed."""
    _, header, rows, _ = run(folder, paths, axes)
    column = {name: i for i, name in enumerate(header)}
    by_rsid = {r[column["rsid"]]: r for r in rows}
    fixed = fixed_effects(folder, paths)
    higher = ancestry_het = ancestral = 0
    null = []
    for index, variant in enumerate(variants):
        rsid = "rs%d" % (index + 1)
        if rsid not in by_rsid:
            continue
        row = by_rsid[rsid]
        if variant[7] == "null":
            null.append(float(row[column["chisq_association"]]))
        elif variant[7] == "ancestry" and all(variant[6]):
            ancestral += 1
            higher += float(row[column["chisq_association"]]) > fixed[rsid]
            ancestry_het += float(row[column["p_value_ancestry_het"]]) < 1e-3
    lam = float(np.median(null)) / chi2.ppf(0.5, axes + 1)
    print("T=%d: of %d variants with an effect in one ancestry, %d have a higher association chi-square than "
          "fixed effects and %d an ancestry-heterogeneity P below 1e-3; lambda of %d null variants %.3f" %
          (axes, ancestral, higher, ancestry_het, len(null), lam))
    check(ancestral >= 20 and higher == ancestral, "T=%d: regression not above fixed effects" % axes)
    check(ancestry_het == ancestral, "T=%d: ancestry heterogeneity missed" % axes)
    check(0.9 < lam < 1.1, "T=%d: lambda of the null variants %.3f" % (axes, lam))


def vantro(folder, args):
    return subprocess.run([VANTRO, *args], cwd=folder, capture_output=True, text=True)


def check_estimates_file(folder, paths):
    """The axes saved in the estimates file and taken from it give the same results, byte for byte; fewer
    axes than the file holds are its first ones."""
    common = ["--cohort", *paths, "--format", "ssf", "--method", "1"]
    saved = vantro(folder, common + ["--meta-regression", "--save-estimates", "axes.tsv"])
    check(saved.returncode == 0, "saving the axes: " + saved.stdout + saved.stderr)
    with open(os.path.join(folder, "axes.tsv")) as f:
        text = f.read()
    check("estimates\tancestry_axes\n" in text and "\nplacement\t8\t" in text, "the axes file:\n" + text)
    for axes in ("2", "4"):
        args = common + ["--layout", "ssf", "--meta-regression", "--axes", axes]
        direct = vantro(folder, args + ["--output", "direct.tsv"])
        given = vantro(folder, args + ["--use-estimates", "axes.tsv", "--output", "given.tsv"])
        check(direct.returncode == 0 and given.returncode == 0, "T=%s: %s %s" % (axes, direct.stderr, given.stderr))
        with open(os.path.join(folder, "direct.tsv")) as a, open(os.path.join(folder, "given.tsv")) as b:
            check(a.read() == b.read(), "T=%s: the results with the axes from the file differ" % axes)
    # A file of fewer axes than the run asks for, and one without axes, are refused.
    few = vantro(folder, common + ["--meta-regression", "--axes", "2", "--save-estimates", "two.tsv"])
    check(few.returncode == 0, few.stderr)
    refused = vantro(folder, common + ["--layout", "ssf", "--meta-regression", "--axes", "3", "--use-estimates",
                                       "two.tsv", "--output", "o.tsv"])
    check(refused.returncode != 0 and "places the cohorts on 2 axes; this run asks for 3" in refused.stdout +
          refused.stderr, "fewer axes: " + refused.stdout + refused.stderr)
    lambdas = vantro(folder, common + ["--genomic-control", "--save-estimates", "gc.tsv"])
    check(lambdas.returncode == 0, lambdas.stderr)
    refused = vantro(folder, common + ["--layout", "ssf", "--meta-regression", "--use-estimates", "gc.tsv",
                                       "--output", "o.tsv"])
    check(refused.returncode != 0 and "holds no axes of genetic variation" in refused.stdout + refused.stderr,
          "no axes: " + refused.stdout + refused.stderr)


def check_sharded(folder, paths):
    """One piece per chromosome, each with the axes of the estimates file, gathered: the same bytes as one
    run over every chromosome."""
    common = ["--cohort", *paths, "--format", "ssf", "--method", "1", "--layout", "ssf", "--meta-regression"]
    whole = vantro(folder, common + ["--output", "whole.tsv"])
    check(whole.returncode == 0, "unsharded: " + whole.stderr)
    pieces = []
    for chromosome in [str(c) for c in range(1, 23)] + ["X"]:
        piece = "piece_%s" % chromosome
        done = vantro(folder, common + ["--use-estimates", "axes.tsv", "--region", chromosome + ":1-300000000",
                                        "--piece", piece])
        check(done.returncode == 0, "piece %s: %s" % (chromosome, done.stdout + done.stderr))
        pieces.append(piece)
    gathered = vantro(folder, common + ["--gather", *pieces, "--output", "gathered.tsv"])
    check(gathered.returncode == 0, "gather: " + gathered.stdout + gathered.stderr)
    with open(os.path.join(folder, "whole.tsv")) as a, open(os.path.join(folder, "gathered.tsv")) as b:
        one, many = a.read(), b.read()
    check(one == many and one.count("\n") > 1000, "the gathered pieces differ from one run")
    # Pieces of another number of axes are refused.
    other = vantro(folder, common + ["--axes", "3", "--gather", *pieces, "--output", "other.tsv"])
    check(other.returncode != 0 and "other columns" in other.stdout + other.stderr,
          "pieces of 4 axes gathered with 3: " + other.stdout + other.stderr)


def check_top_snps(folder, paths):
    """--top-snp K: the K rows of smallest association P, best first (equal P in the order written), byte for
    byte as the full run writes them."""
    common = ["--cohort", *paths, "--format", "ssf", "--method", "1", "--layout", "ssf", "--meta-regression"]
    full = vantro(folder, common + ["--output", "full.tsv"])
    top = vantro(folder, common + ["--top-snp", "10", "--output", "top.tsv"])
    check(full.returncode == 0 and top.returncode == 0, "--top-snp: " + full.stderr + top.stderr)
    with open(os.path.join(folder, "full.tsv")) as f:
        rows = f.read().splitlines()
    with open(os.path.join(folder, "top.tsv")) as f:
        best = f.read().splitlines()
    column = rows[0].split("\t").index("p_value_association")
    ranked = sorted(rows[1:], key=lambda line: float(line.split("\t")[column]))
    check(best[0] == rows[0] and best[1:] == ranked[:10], "--top-snp 10:\n" + "\n".join(best))


def check_refusals(folder, paths):
    """T above K - 2, another method or layout, --axes alone."""
    common = ["--cohort", *paths, "--format", "ssf", "--output", "o.tsv"]
    for args, message in [
        (["--method", "1", "--layout", "ssf", "--meta-regression", "--axes", "7"],
         "places the cohorts on 7 axes, which needs at least 9 cohorts, and the run has 8 (at most --axes 6)"),
        (["--method", "2", "--layout", "ssf", "--meta-regression"], "--meta-regression needs --method 1"),
        (["--method", "1", "--meta-regression"], "--meta-regression needs --method 1 and --layout ssf"),
        (["--method", "1", "--layout", "ssf", "--axes", "3"], "--axes needs --meta-regression"),
    ]:
        done = vantro(folder, common + args)
        check(done.returncode != 0 and message in done.stdout + done.stderr,
              "%s: %s" % (" ".join(args), done.stdout + done.stderr))


def main():
    rng = random.Random(20170912)
    variants = simulate(rng)
    with tempfile.TemporaryDirectory() as folder:
        paths = write_cohorts(folder, variants, rng)
        for axes in (2, 4):
            check_run(folder, paths, variants, axes)
        check_run(folder, paths, variants, 3, [1.05, 1.2, 1.0, 1.4, 1.1, 1.3, 1.02, 1.6])
        check_power(folder, paths, variants, 4)
        check_estimates_file(folder, paths)
        check_sharded(folder, paths)
        check_top_snps(folder, paths)
        check_refusals(folder, paths)
    for failure in failures[:20]:
        print("FAIL:", failure)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("meta-regression: as computed here")
    return 0


if __name__ == "__main__":
    sys.exit(main())
