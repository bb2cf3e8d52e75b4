// The cohorts' allele frequencies set against each other: their spread in
// the GWAS-SSF results (--freq-summary), rows left out where a cohort's
// frequency lies far from the other cohorts' (--max-freq-diff), and A/T and
// C/G SNPs aligned by frequency (--palindromic-by-frequency).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/snp_records.h"
#include "combine/describe.h"
#include "combine/frequency_check.h"
#include "merge/allele_alignment.h"
#include "run_helpers.h"

namespace {

const double kNone = std::numeric_limits<double>::quiet_NaN();

// A cohort's row of one variant: its frequency of allele_B, its own sample
// size and whether it is aligned swapped; or absent.
struct Row {
  double eaf = kNone;
  double n = kNone;
  bool reversed = false;
  bool held = true;
};
const Row kAbsent{kNone, kNone, false, false};

// The rows of one variant, as combining sees them.
class Variant {
 public:
  explicit Variant(const std::vector<Row>& given) : entries_(given.size()), rows_(given.size()) {
    for (std::size_t k = 0; k < given.size(); ++k) {
      if (!given[k].held) continue;
      CohortEntry& e = entries_[k];
      e = CohortEntry{};
      e.eaf = given[k].eaf;
      e.n = given[k].n;
      e.reversed = given[k].reversed;
      rows_[k] = KeyRow{&e, nullptr, "rs1", nullptr, {}};
    }
  }
  const KeyRow* rows() const { return rows_.data(); }
  std::size_t size() const { return rows_.size(); }

 private:
  std::vector<CohortEntry> entries_;
  std::vector<KeyRow> rows_;
};

CombineSettings settings_of(std::size_t cohorts, std::vector<double> sizes = {}) {
  CombineSettings s;
  s.cohorts = cohorts;
  s.sample_sizes = sizes.empty() ? std::vector<double>(cohorts, kNone) : std::move(sizes);
  s.frequency_summary = true;
  return s;
}

// NaN equals NaN here: a value not given is one.
void expect_same(double actual, double expected, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
  } else {
    EXPECT_NEAR(actual, expected, 1e-15) << what;
  }
}

// The spread as the results define it, worked out another way: the weighted
// variance as the weighted mean of squares less the squared mean.
struct Spread {
  double se, min, max;
};
Spread spread_by_moments(const std::vector<Row>& rows, const std::vector<double>& sizes) {
  std::vector<double> f, w;
  bool every_size = true;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (!rows[k].held || std::isnan(rows[k].eaf)) continue;
    f.push_back(rows[k].reversed ? 1 - rows[k].eaf : rows[k].eaf);
    const double size = !std::isnan(rows[k].n) ? rows[k].n : sizes.empty() ? kNone : sizes[k];
    w.push_back(size);
    every_size = every_size && !std::isnan(size);
  }
  if (f.empty()) return {kNone, kNone, kNone};
  double sw = 0, swf = 0, swff = 0, lo = f[0], hi = f[0];
  for (std::size_t i = 0; i < f.size(); ++i) {
    const double wi = every_size ? w[i] : 1.0;
    sw += wi;
    swf += wi * f[i];
    swff += wi * f[i] * f[i];
    lo = std::min(lo, f[i]);
    hi = std::max(hi, f[i]);
  }
  const double mean = swf / sw;
  return {f.size() < 2 ? kNone : std::sqrt(std::max(0.0, swff / sw - mean * mean)), lo, hi};
}

TEST(FrequencySummary, SpreadLeastAndMostOfTheAlignedFrequencies) {
  const struct {
    const char* what;
    std::vector<Row> rows;
    std::vector<double> sizes;  // each cohort's; none where empty
    Spread expected;            // worked by hand
  } cases[] = {
      {"no cohort gives a frequency", {{kNone, 10}, {kNone, 10}, kAbsent}, {}, {kNone, kNone, kNone}},
      {"one cohort gives one", {{0.3, 10}, {kNone, 10}, kAbsent}, {}, {kNone, 0.3, 0.3}},
      {"two, plain", {{0.25}, {0.75}}, {}, {0.25, 0.25, 0.75}},
      // Mean 0.625: sqrt((1 * 0.375^2 + 3 * 0.125^2) / 4) = sqrt(0.046875).
      {"two, weighted by each row's size", {{0.25, 1}, {0.75, 3}}, {}, {std::sqrt(0.046875), 0.25, 0.75}},
      {"a row without a size takes its cohort's",
       {{0.25, kNone}, {0.75, 3}},
       {1, 99},
       {std::sqrt(0.046875), 0.25, 0.75}},
      {"one row without any size: plain", {{0.25, kNone}, {0.75, 3}}, {}, {0.25, 0.25, 0.75}},
      {"a row without a frequency weighs nothing",
       {{0.25, 1}, {kNone}, {0.75, 3}},
       {},
       {std::sqrt(0.046875), 0.25, 0.75}},
      // Swapped against the reference, 0.75 is 0.25 of the effect allele.
      {"aligned to the effect allele", {{0.25}, {0.75, kNone, true}, {0.25}}, {}, {0.0, 0.25, 0.25}},
      {"an absent cohort counts for nothing", {kAbsent, {0.125}, {0.625}, kAbsent}, {}, {0.25, 0.125, 0.625}},
  };
  for (const auto& c : cases) {
    const Variant variant(c.rows);
    const CombineSettings settings = settings_of(c.rows.size(), c.sizes);
    MetaSNP snp;
    describe_cohorts(settings, variant.rows(), snp);
    expect_same(snp.eaf_se, c.expected.se, std::string(c.what) + ": se");
    expect_same(snp.eaf_min, c.expected.min, std::string(c.what) + ": min");
    expect_same(snp.eaf_max, c.expected.max, std::string(c.what) + ": max");
    const Spread moments = spread_by_moments(c.rows, c.sizes);
    expect_same(snp.eaf_se, moments.se, std::string(c.what) + ": se by moments");
  }
}

TEST(FrequencySummary, OnlyWhereAsked) {
  const Variant variant({{0.25}, {0.75}});
  CombineSettings settings = settings_of(2);
  settings.frequency_summary = false;
  MetaSNP snp;
  describe_cohorts(settings, variant.rows(), snp);
  EXPECT_TRUE(std::isnan(snp.eaf_se) && std::isnan(snp.eaf_min) && std::isnan(snp.eaf_max));
  EXPECT_EQ(snp.eaf, 0.5);
}

TEST(FrequencySummary, ManyCohortsAgainstTheMoments) {
  std::vector<Row> rows;
  std::vector<double> sizes;
  for (int k = 0; k < 40; ++k) {
    const double f = 0.05 + 0.0217 * k;
    rows.push_back(k % 7 == 3 ? kAbsent : Row{k % 3 == 0 ? 1 - f : f, k % 5 == 0 ? kNone : 100.0 + k, k % 3 == 0});
    sizes.push_back(1000.0 + k);
  }
  const Variant variant(rows);
  MetaSNP snp;
  describe_cohorts(settings_of(rows.size(), sizes), variant.rows(), snp);
  const Spread moments = spread_by_moments(rows, sizes);
  EXPECT_NEAR(snp.eaf_se, moments.se, 1e-12);
  EXPECT_DOUBLE_EQ(snp.eaf_min, moments.min);
  EXPECT_DOUBLE_EQ(snp.eaf_max, moments.max);
}

// What a frequency check did to one variant.
struct Checked {
  std::vector<std::size_t> left_out;
  std::vector<double> others;  // per row left out, the other cohorts' centre
  std::vector<bool> kept;      // per cohort: its row is still there
};

Checked check(FrequencyCheck& checker, const Variant& variant) {
  const KeyRow* kept = checker.check(variant.rows());
  Checked c;
  for (const FrequencyOutlier& o : checker.outliers()) {
    c.left_out.push_back(o.cohort);
    c.others.push_back(o.others);
    EXPECT_EQ(o.frequency, variant.rows()[o.cohort].entry->reversed ? 1 - variant.rows()[o.cohort].entry->eaf
                                                                    : variant.rows()[o.cohort].entry->eaf);
  }
  for (std::size_t k = 0; k < variant.size(); ++k) c.kept.push_back(kept[k].entry != nullptr);
  // The rows given are never changed.
  for (std::size_t k = 0; k < variant.size(); ++k) {
    if (kept[k].entry != nullptr) {
      EXPECT_EQ(kept[k].entry, variant.rows()[k].entry);
    }
  }
  return c;
}

TEST(FrequencyCheck, RowsFarFromTheOtherCohortsAreLeftOut) {
  // Binary fractions, so that every mean and difference is exact and a
  // difference equal to the limit is one.
  const struct {
    const char* what;
    std::vector<Row> rows;
    double limit;
    std::vector<std::size_t> left_out;
    std::vector<double> others;
  } cases[] = {
      {"at the limit: kept", {{0.25}, {0.25}, {0.25}, {0.75}}, 0.5, {}, {}},
      {"just beyond it: left out", {{0.25}, {0.25}, {0.25}, {0.75}}, 0.4999999, {3}, {0.25}},
      // The others of cohort 1: (0.25 + 0.25 + 0.75) / 3, 0.1666 away.
      {"one cohort swapped, aligned", {{0.25}, {0.25}, {0.25}, {0.25, kNone, true}}, 0.3, {3}, {0.25}},
      {"a swapped cohort among the others, aligned", {{0.25}, {0.75, kNone, true}, {0.25}, {0.75}}, 0.3, {3}, {0.25}},
      {"its frequency missing: kept", {{0.25}, {0.25}, {kNone}, {0.75}}, 0.3, {3}, {0.25}},
      {"no other cohort gives one: kept", {{0.75}, {kNone}, kAbsent}, 0.0, {}, {}},
      {"absent cohorts are no others", {kAbsent, {0.25}, kAbsent, {0.75}}, 0.4, {1, 3}, {0.75, 0.25}},
      // Every centre is taken before any row is left out: both far rows go.
      // Cohort 4's others are 0.125 three times and 0.875: their median is
      // 0.125; cohort 1's split evenly between 0.125 and 0.875, and its own
      // 0.125 is the median nearest it.
      {"every centre before any row goes", {{0.125}, {0.125}, {0.125}, {0.875}, {0.875}}, 0.5, {3, 4}, {0.125, 0.125}},
      // One far cohort drags no good row out: the mean of cohort 1's others
      // would be (0.125 + 0.125 + 0.875) / 3 = 0.375, 0.25 away; their
      // median is 0.125.
      {"a far cohort drags no other row out", {{0.125}, {0.125}, {0.125}, {0.875}}, 0.2, {3}, {0.125}},
      // Weighted where every row giving a frequency has a size: of two
      // others the heavier is the median. Cohort 3's others are both 0.25;
      // cohort 1's 0.25 (3) and 0.75 (4), cohort 2's 0.25 (1) and 0.75 (4).
      {"weighted by size", {{0.25, 1}, {0.25, 3}, {0.75, 4}}, 0.45, {0, 1, 2}, {0.75, 0.75, 0.25}},
      {"a row without a size: plain", {{0.25, 1}, {0.25, kNone}, {0.75, 4}}, 0.49, {2}, {0.25}},
  };
  for (const auto& c : cases) {
    const Variant variant(c.rows);
    const CombineSettings settings = settings_of(c.rows.size());
    FrequencyCheck checker(settings, c.limit);
    const Checked checked = check(checker, variant);
    EXPECT_EQ(checked.left_out, c.left_out) << c.what;
    EXPECT_EQ(checked.others, c.others) << c.what;
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
      const bool out = std::find(c.left_out.begin(), c.left_out.end(), k) != c.left_out.end();
      EXPECT_EQ(checked.kept[k], c.rows[k].held && !out) << c.what << ", cohort " << k + 1;
    }
  }
}

TEST(FrequencyCheck, TalliesEveryCohortsDifferencesAndLeavesNothingOutWithoutALimit) {
  const CombineSettings settings = settings_of(3);
  FrequencyCheck compared(settings, kNone);
  const Variant first({{0.25}, {0.25}, {0.75}});
  const Variant second({{0.5}, kAbsent, {0.25, kNone, true}});
  const Variant third({{kNone}, {0.5}, {0.5}});
  for (const Variant* v : {&first, &second, &third}) {
    EXPECT_EQ(compared.check(v->rows()), v->rows());
    EXPECT_TRUE(compared.outliers().empty());
  }
  const std::vector<FrequencyTally>& t = compared.tallies();
  // Cohort 1: 0 (its 0.25 between the others' 0.25 and 0.75, split evenly)
  // and |0.5 - 0.75|; cohort 2: 0 and 0; cohort 3: |0.75 - 0.25|,
  // |0.75 - 0.5| and 0.
  EXPECT_EQ(t[0].compared, 2);
  EXPECT_EQ(t[0].difference_sum, 0.25);
  EXPECT_EQ(t[0].difference_max, 0.25);
  EXPECT_EQ(t[1].compared, 2);
  EXPECT_EQ(t[1].difference_sum, 0.0);
  EXPECT_EQ(t[2].compared, 3);
  EXPECT_EQ(t[2].difference_sum, 0.75);
  EXPECT_EQ(t[2].difference_max, 0.5);
  // The other allele's frequency against the same centres: cohort 1's
  // 1 - 0.25 against 0.25 and 1 - 0.5 against 0.75; cohort 3's 1 - 0.75
  // against 0.25, 1 - 0.75 against 0.5 and 1 - 0.5 against 0.5.
  EXPECT_EQ(t[0].other_allele_sum, 0.75);
  EXPECT_EQ(t[2].other_allele_sum, 0.25);
  for (const FrequencyTally& tally : t) EXPECT_EQ(tally.outliers, 0);

  FrequencyCheck limited(settings, 0.4);
  limited.check(first.rows());
  EXPECT_EQ(limited.tallies()[2].outliers, 1);
  EXPECT_EQ(limited.tallies()[0].outliers, 0);
}

// What each row was compared with, as the QC table writes it: every row's
// centre, left out or not, and none where a row was not compared.
TEST(FrequencyCheck, TellsEachRowsCentreOfTheLastCheck) {
  const struct {
    const char* what;
    std::vector<Row> rows;
    std::vector<double> centres;  // worked by hand, NaN where none
  } cases[] = {
      // Cohort 1's others 0.25 and 0.75 split evenly: every frequency between
      // is a median, and its own 0.25 the nearest; cohort 3's both 0.25.
      {"plain", {{0.25}, {0.25}, {0.75}}, {0.25, 0.25, 0.25}},
      // Cohort 3's others, 0.25 and 0.75 split evenly by n 10 and 10: its
      // own 0.5 lies between them.
      {"an even split holding the row", {{0.25, 10}, {0.75, 10}, {0.5, 7}}, {0.75, 0.25, 0.5}},
      // The weighted median of the others. Cohort 1's: 0.25 (1), 0.5 (1)
      // and 0.75 (2) split their weight evenly between 0.5 and 0.75, and 0.5
      // is the nearer to its 0.125; cohort 3's split between 0.25 and 0.75,
      // and hold its own 0.5; cohort 4's: 0.125, 0.25 and 0.5, one each, 0.25.
      {"weighted by size", {{0.125, 1}, {0.25, 1}, {0.5, 1}, {0.75, 2}}, {0.5, 0.5, 0.5, 0.25}},
      // Cohort 1's others 0.25 (1), 0.5 (1) and 0.75 (4): the heavy one.
      {"weighted by size, one heavy", {{0.125, 1}, {0.25, 1}, {0.5, 1}, {0.75, 4}}, {0.75, 0.75, 0.75, 0.25}},
      // Cohort 2 is swapped: it gives 1 - 0.75 to the others' medians.
      {"aligned", {{0.5}, {0.75, kNone, true}, {0.5}}, {0.5, 0.5, 0.5}},
      {"no frequency, or absent: none", {{0.25}, {kNone}, kAbsent, {0.75}}, {0.75, kNone, kNone, 0.25}},
      {"no other cohort gives one: none", {{0.25}, {kNone}}, {kNone, kNone}},
  };
  const CombineSettings settings = settings_of(4);
  // The centres of a variant are its own, whatever the one before gave.
  FrequencyCheck checker(settings, 0.2);
  for (const auto& c : cases) {
    std::vector<Row> rows = c.rows;
    rows.resize(4, kAbsent);
    const Variant variant(rows);
    checker.check(variant.rows());
    ASSERT_EQ(checker.centres().size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
      expect_same(checker.centres()[k], k < c.centres.size() ? c.centres[k] : kNone,
                  std::string(c.what) + ", cohort " + std::to_string(k + 1));
    }
  }
}

// One SNP of two cohorts aligned as the position-keyed merge aligns it: by
// its alleles, then by frequency.
struct Aligned {
  std::string outcome;  // same, flipped, reversed or removed
  AlignmentCounts counts;
  std::vector<std::string> removed;
  std::string trace;
};

Aligned align(const std::string& reference, double reference_eaf, const std::string& row, double row_eaf, double band) {
  CohortEntry entries[2] = {};
  entries[0].allele_A = reference[0];
  entries[0].allele_B = reference[2];
  entries[0].eaf = reference_eaf;
  entries[0].pos = 100;
  entries[1].allele_A = row[0];
  entries[1].allele_B = row[2];
  entries[1].eaf = row_eaf;
  entries[1].pos = 100;
  const KeyRow rows[2] = {KeyRow{&entries[0], nullptr, "rs1", nullptr, {}},
                          KeyRow{&entries[1], nullptr, "rs1", nullptr, {}}};
  Aligned a;
  std::ostringstream trace;
  testsupport::RemovedRecords removed;
  const AlignmentNotes notes{&trace, removed.notes()};
  const bool kept = check_alleles_across_cohorts(rows, 2, a.counts, notes) &&
                    align_palindromic_by_frequency(rows, 2, band, a.counts, notes);
  a.removed = removed.records();
  a.outcome = !kept ? "removed" : entries[1].flipped ? "flipped" : entries[1].reversed ? "reversed" : "same";
  EXPECT_FALSE(entries[0].flipped || entries[0].reversed);
  EXPECT_FALSE(entries[1].flipped && entries[1].reversed);
  a.trace = trace.str();
  return a;
}

TEST(PalindromicAlignment, AnATOrCGSnpIsAlignedByFrequency) {
  const struct {
    std::string reference;
    double reference_eaf;
    std::string row;
    double row_eaf;
    const char* outcome;
  } cases[] = {
      // Opposite sides of 0.5: swapped, whichever way the alleles are written.
      {"A/T", 0.2, "A/T", 0.8, "reversed"},
      {"A/T", 0.2, "T/A", 0.8, "reversed"},
      {"C/G", 0.9, "C/G", 0.05, "reversed"},
      // The same side: as it is, or strand-flipped where written swapped.
      {"A/T", 0.2, "A/T", 0.1, "same"},
      {"A/T", 0.2, "T/A", 0.2, "flipped"},
      {"G/C", 0.7, "C/G", 0.8, "flipped"},
      // A frequency within [0.4, 0.6], either cohort's, ends included: removed.
      {"A/T", 0.2, "A/T", 0.45, "removed"},
      {"A/T", 0.4, "A/T", 0.8, "removed"},
      {"A/T", 0.2, "A/T", 0.6, "removed"},
      {"A/T", 0.2, "A/T", 0.39999, "same"},
      {"A/T", 0.2, "A/T", 0.60001, "reversed"},
      {"A/T", 0.4, "A/T", kNone, "removed"},
      // A frequency missing: aligned by the alleles alone, as without the option.
      {"A/T", kNone, "A/T", 0.8, "same"},
      {"A/T", kNone, "T/A", 0.8, "reversed"},
      {"A/T", 0.2, "T/A", kNone, "reversed"},
      {"A/T", 0.2, "A/T", kNone, "same"},
      // Other SNPs keep their alleles' alignment.
      {"A/G", 0.2, "A/G", 0.8, "same"},
      {"A/G", 0.2, "G/A", 0.2, "reversed"},
      {"A/G", 0.5, "T/C", 0.5, "flipped"},
      {"A/C", 0.2, "A/T", 0.8, "removed"},
  };
  for (const auto& c : cases) {
    const Aligned a = align(c.reference, c.reference_eaf, c.row, c.row_eaf, 0.4);
    const std::string what =
        c.reference + " " + std::to_string(c.reference_eaf) + " vs " + c.row + " " + std::to_string(c.row_eaf);
    EXPECT_EQ(a.outcome, c.outcome) << what;
    EXPECT_EQ(a.counts.flipped, a.outcome == "flipped" ? 1 : 0) << what;
    EXPECT_EQ(a.counts.reversed, a.outcome == "reversed" ? 1 : 0) << what;
    EXPECT_EQ(a.counts.removed, a.outcome == "removed" ? 1 : 0) << what;
  }
}

TEST(PalindromicAlignment, CountsPerCohortAndTellsWhyASnpIsRemoved) {
  const Aligned aligned = align("A/T", 0.2, "A/T", 0.8, 0.4);
  EXPECT_EQ(aligned.counts.palindromic_aligned, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(aligned.counts.palindromic_removed, (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(aligned.trace, "rs1: frequency 0.8 (Cohort 2) against 0.2 (Cohort 1): alleles reversed.\n");

  const Aligned removed = align("A/T", 0.2, "T/A", 0.55, 0.4);
  EXPECT_EQ(removed.counts.palindromic_aligned, (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(removed.counts.palindromic_removed, (std::vector<std::int64_t>{1, 1}));
  // Its alleles swapped it first: counted, as a removed SNP's earlier rows are.
  EXPECT_EQ(removed.counts.reversed, 1);
  EXPECT_EQ(removed.removed,
            std::vector<std::string>{"rs1\t.\t100\t2\tT/A\tA/T (cohort 1)\tA/T or C/G SNP with frequency 0.55, within "
                                     "[0.4, 0.6]: its strand cannot be told"});

  const Aligned plain = align("A/G", 0.2, "A/G", 0.8, 0.4);
  EXPECT_TRUE(plain.counts.palindromic_aligned.empty() && plain.counts.palindromic_removed.empty());
  EXPECT_TRUE(plain.removed.empty());
}

}  // namespace
