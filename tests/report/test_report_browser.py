"""The report of a real run opened in headless Chromium, driven through
chromedriver by Selenium: the page loads without a console message of
level warning or above, asks for no resource from anywhere (everything is
in the file), shows every section, and every image decodes (naturalWidth
above 0). A second page made with a broken image shows the test catches one.

Chromium and chromedriver: $VANTRO_CHROMIUM and $VANTRO_CHROMEDRIVER, else
`chromium` and `chromedriver` on PATH (Debian's chromium, chromium-driver;
Selenium from python3-selenium).
"""

import atexit
import os
import signal
import shutil
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_run  # noqa: E402

SECTIONS = ("run", "cohorts", "overlap", "plots", "loci", "leave-one-out", "frequency", "forest", "qc")
# A name no line break can split: its tables are wider than the page.
LONG_NAME = "a_cohort_whose_name_runs_on_" * 6


def program(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        raise AssertionError(f"{name} is neither on PATH nor given in ${setting} (scripts/deps.sh installs it)")
    return path


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = program("VANTRO_CHROMIUM", "chromium")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=1280,1024"):
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=program("VANTRO_CHROMEDRIVER", "chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    stop_on_exit(driver)
    return driver


def descendants(pid):
    """The PIDs of the processes below `pid` (the browser under its driver), from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, frontier = [], [pid]
    while frontier:
        below = [child for child, parent in parents.items() if parent in frontier]
        found += below
        frontier = below
    return found


def stop_on_exit(driver):
    """Stops the browser and its driver, by the driver's PID, however the test
    ends: at exit, and on the signals a runner sends to stop it (a test run
    killed by SIGTERM runs no tearDownClass)."""
    pid = driver.service.process.pid

    def stop(*_):
        try:
            driver.quit()
        except Exception:  # noqa: BLE001 - already gone, or hung: the kill below
            pass
        for each in [pid, *descendants(pid)]:
            try:
                os.kill(each, signal.SIGKILL)
            except ProcessLookupError:
                pass

    atexit.register(stop)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda n, frame: (stop(), os._exit(128 + n)))


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.folder = cls.scratch.name
        results, log, qc_table = report_run.make_run(cls.folder, *report_run.EVERY_ANALYSIS,
                                                     names=("UKB", "", LONG_NAME))
        done = report_run.report(cls.folder, results, log, "--qc-table", qc_table)
        if done.returncode != 0:
            raise AssertionError(f"vantro-report failed: {done.stderr}")
        cls.page = os.path.join(cls.folder, "report.html")
        cls.results, cls.log, cls.qc_table = results, log, qc_table
        cls.driver = start_browser(os.path.join(cls.folder, "profile"))
        cls.driver.set_page_load_timeout(60)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.scratch.cleanup()

    def open(self, path):
        self.driver.get("file://" + path)
        self.driver.execute_script("return document.readyState")
        return [entry for entry in self.driver.get_log("browser") if entry["level"] in ("WARNING", "SEVERE")]

    def undecoded_images(self):
        """The images not decoded, by alt text; and how many there are."""
        images = self.driver.find_elements(By.TAG_NAME, "img")
        bad = [img.get_attribute("alt") for img in images
               if not self.driver.execute_script("return arguments[0].complete && arguments[0].naturalWidth > 0;",
                                                 img)]
        return bad, len(images)

    def test_the_report_loads_whole_and_shows_everything(self):
        messages = self.open(self.page)
        self.assertEqual(messages, [])
        # Nothing was fetched: not from the network, not from a file beside it.
        self.assertEqual(self.driver.execute_script("return performance.getEntriesByType('resource').length;"), 0)
        for section in SECTIONS:
            with self.subTest(section=section):
                element = self.driver.find_element(By.ID, section)
                self.assertTrue(element.is_displayed())
                self.assertTrue(element.find_element(By.TAG_NAME, "h2").text)
        # Every figure was drawn: no section says one is missing.
        self.assertEqual([m.text for m in self.driver.find_elements(By.CLASS_NAME, "missing")], [])
        bad, count = self.undecoded_images()
        self.assertEqual(bad, [])
        # The Manhattan and QQ plots at least; every figure vantro-plot draws is one more.
        self.assertGreaterEqual(count, 2)
        shown = [img.get_attribute("alt") for img in self.driver.find_elements(By.TAG_NAME, "img")]
        self.assertIn("manhattan plot", shown)
        self.assertIn("qq plot", shown)
        # Every locus's lead variant is on the page as the browser shows it.
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#loci-table tbody tr")
        self.assertGreaterEqual(len(rows), 2)
        names = [row.find_elements(By.TAG_NAME, "td")[0].text for row in rows]
        self.assertTrue(all(names), names)
        # A cohort named like markup is shown as its name.
        files = [td.text for td in self.driver.find_elements(By.CSS_SELECTOR, "#cohort-table tbody td:nth-child(2)")]
        self.assertIn(report_run.ODD_NAME, files)

    def test_every_table_fits_the_page(self):
        self.open(self.page)
        # Each table lies within the page's width, or scrolls in a box that does.
        clipped = self.driver.execute_script("""
            const width = document.documentElement.clientWidth;
            return [...document.querySelectorAll('table')].filter(t => {
              const box = t.parentElement, edge = box.getBoundingClientRect();
              const scrolls = ['auto', 'scroll'].includes(getComputedStyle(box).overflowX);
              return !(edge.left >= 0 && edge.right <= width + 0.5
                       && (scrolls || t.getBoundingClientRect().right <= edge.right + 0.5));
            }).map(t => t.id);""")
        self.assertEqual(clipped, [])
        self.assertLessEqual(self.driver.execute_script("return document.documentElement.scrollWidth;"),
                             self.driver.execute_script("return document.documentElement.clientWidth;"))
        # The premise: the long name makes some table wider than the page.
        wide = self.driver.execute_script("""
            return [...document.querySelectorAll('table')]
              .filter(t => t.scrollWidth > document.documentElement.clientWidth).map(t => t.id);""")
        self.assertIn("cohort-table", wide)

    def test_the_new_sections_show_the_runs_analyses(self):
        self.open(self.page)
        shown = [img.get_attribute("alt") for img in self.driver.find_elements(By.TAG_NAME, "img")]
        self.assertIn("overlap heat map", shown)
        for table in ("overlap-table", "leave-one-out-table", "frequency-table"):
            with self.subTest(table=table):
                rows = self.driver.find_elements(By.CSS_SELECTOR, f"#{table} tbody tr")
                self.assertGreaterEqual(len(rows), 2)
                self.assertTrue(all(row.is_displayed() for row in rows))

    def test_the_regional_plots_load_with_the_rest(self):
        with open(os.path.join(self.folder, "genes.bed"), "w") as bed:
            bed.write("chr1\t990000\t1020000\tNEAR\t0\t+\nchr2\t500000\t560000\tOTHER\t0\t-\n")
        with open(os.path.join(self.folder, "lead.ld"), "w") as ld:
            ld.write("CHR_A BP_A SNP_A CHR_B BP_B SNP_B R2\n1 1005878 rs8505226 1 1005878 rs8505226 1\n")
        done = report_run.report(self.folder, self.results, self.log, "--qc-table", self.qc_table, "--genes",
                                 "genes.bed", "--ld", "lead.ld", out="regional.html")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.open(os.path.join(self.folder, "regional.html")), [])
        self.assertEqual(self.driver.execute_script("return performance.getEntriesByType('resource').length;"), 0)
        self.assertTrue(self.driver.find_element(By.ID, "regional").is_displayed())
        self.assertEqual([m.text for m in self.driver.find_elements(By.CLASS_NAME, "missing")], [])
        bad, _ = self.undecoded_images()
        self.assertEqual(bad, [])
        shown = [img.get_attribute("alt") for img in self.driver.find_elements(By.CSS_SELECTOR, "#regional img")]
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#loci-table tbody tr")
        self.assertEqual(shown, [f"regional plot of {row.find_elements(By.TAG_NAME, 'td')[0].text}" for row in rows])

    def test_a_broken_image_is_caught(self):
        with open(self.page, encoding="utf-8") as page:
            text = page.read()
        # The first image's data (the overlap section's) cut short: not a PNG any more.
        at = text.index("data:image/png;base64,") + len("data:image/png;base64,")
        broken = os.path.join(self.folder, "broken.html")
        with open(broken, "w", encoding="utf-8") as out:
            out.write(text[:at] + "AAAA" + text[text.index('"', at):])
        self.open(broken)
        bad, _ = self.undecoded_images()
        self.assertEqual(bad, ["overlap heat map"])


if __name__ == "__main__":
    unittest.main()
