"""What the report's tests share: a real vantro run over the workflow's tiny
cohorts, with its results, run log and QC table, and the report of it.

One cohort's file name holds HTML's special characters, and another cohort
has rows that cannot be used, so that the report has texts to escape and
reasons to count. The programs come from the environment ctest sets:
$VANTRO (the program), $VANTRO_REPORT (the build tree's vantro-report, with
vantro-plot and vantro_common.py beside it).
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
COHORTS = os.path.join(SOURCE, "workflow", "test", "cohorts")
VANTRO = os.environ.get("VANTRO", os.path.join(SOURCE, "build", "vantro"))
REPORT = os.environ.get("VANTRO_REPORT", os.path.join(SOURCE, "tools", "vantro-report"))
# A file name a browser would take for markup, were it not escaped.
ODD_NAME = "c1<b>&amp;\"x'.tsv"
UNUSABLE = ("not_a_number", "#NA")  # beta of the rows added to cohort 2
# The options whose results and log records the report's own sections show.
EVERY_ANALYSIS = ("--sample-overlap", "--leave-one-out", "--freq-summary")


def make_run(folder, *options, names=None):
    """Runs vantro in `folder` over three cohorts (listed in cohorts.tsv,
    with a name column of `names` where given); returns the paths of the
    results, the run log and the QC table (relative to `folder`)."""
    with open(os.path.join(COHORTS, "cohort1.tsv")) as src, open(os.path.join(folder, ODD_NAME), "w") as dst:
        dst.write(src.read())
    with open(os.path.join(COHORTS, "cohort2.tsv")) as src, open(os.path.join(folder, "c2.tsv"), "w") as dst:
        lines = src.read().splitlines(keepends=True)
        dst.writelines(lines)
        # Rows whose beta is no number: listed in the log with their reason.
        for i, beta in enumerate(UNUSABLE * 2):
            dst.write(f"2\t{2_100_000 + i}\tA\tG\t{beta}\t0.01\t0.3\t0.5\trs99{i}\t9000\n")
    with open(os.path.join(COHORTS, "cohort3.tsv")) as src, open(os.path.join(folder, "c3.tsv"), "w") as dst:
        dst.write(src.read())
    with open(os.path.join(folder, "cohorts.tsv"), "w") as out:
        rows = [(ODD_NAME, 6000), ("c2.tsv", 9000), ("c3.tsv", 4000)]
        out.write("path\tsample_size" + ("\tname" if names else "") + "\n")
        for k, (path, size) in enumerate(rows):
            out.write(f"{path}\t{size}" + (f"\t{names[k]}" if names else "") + "\n")
    done = subprocess.run([VANTRO, "--manifest", "cohorts.tsv", "--method", "1", "--format", "ssf", "--layout", "ssf",
                           "--per-cohort-effects", "--genomic-control", "--output", "meta.tsv", "--log", "run.log",
                           "--qc-table", "qc.tsv", *options], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise AssertionError(f"vantro failed: {done.stderr}")
    return "meta.tsv", "run.log", "qc.tsv"


def report(folder, results, log, *more, out="report.html"):
    """Runs vantro-report in `folder`; returns the finished process."""
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([sys.executable, REPORT, results, "--log", log, *more, "--out", out], cwd=folder, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
