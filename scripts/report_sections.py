#!/usr/bin/python3
"""The README's pictures of the HTML report's sections of sample overlap,
leave-one-out and frequencies, as headless Chromium draws them at 1,280 px:

    scripts/report_sections.py [BUILD]

runs BUILD/vantro (default build/) on the workflow's tiny cohorts, named in a
cohort list, with --sample-overlap, --leave-one-out and --freq-summary, writes
BUILD/vantro-report's report of the run into a scratch folder and takes each
of those sections into docs/report-SECTION.png. Needs Debian's chromium,
chromium-driver and python3-selenium (scripts/deps.sh installs them).
"""

import os
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
COHORTS = os.path.join(SOURCE, "workflow", "test", "cohorts")
SECTIONS = ("overlap", "leave-one-out", "frequency")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "cohorts.tsv"), "w") as out:
            out.write("path\tsample_size\tname\n")
            for k, (size, name) in enumerate(((6000, "EUR"), (9000, "EAS"), (4000, "AFR")), start=1):
                out.write(f"{os.path.join(COHORTS, f'cohort{k}.tsv')}\t{size}\t{name}\n")
        subprocess.run([os.path.join(build, "vantro"), "--manifest", "cohorts.tsv", "--method", "1", "--format", "ssf",
                        "--layout", "ssf", "--per-cohort-effects", "--genomic-control", "--sample-overlap",
                        "--leave-one-out", "--freq-summary", "--output", "meta.tsv", "--log", "run.log"],
                       cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([sys.executable, os.path.join(build, "vantro-report"), "meta.tsv", "--log", "run.log", "--out",
                        "report.html"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for flag in ("--headless", "--disable-gpu", "--hide-scrollbars", "--window-size=1280,1024",
                     f"--user-data-dir={os.path.join(folder, 'profile')}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=options)
        try:
            driver.get("file://" + os.path.join(folder, "report.html"))
            for section in SECTIONS:
                path = os.path.join(SOURCE, "docs", f"report-{section}.png")
                driver.find_element(By.ID, section).screenshot(path)
                print(f"wrote {os.path.relpath(path, SOURCE)}")
        finally:
            driver.quit()


if __name__ == "__main__":
    main()
