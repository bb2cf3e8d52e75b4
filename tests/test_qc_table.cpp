// The QC table (--qc-table): each cohort row of a variant as combining saw
// it, aligned to the result's effect allele, with the frequency check's
// centre and whether the row went into a written result; a header once, in
// the file that a restarted merge writes again.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/chromosome.h"
#include "base/snp_records.h"
#include "file_helpers.h"
#include "io/results_file.h"
#include "run_helpers.h"
#include "write/qc_table.h"

namespace {

const double kNone = std::numeric_limits<double>::quiet_NaN();
const std::string kHeader =
    "chromosome\tbase_pair_location\tcohort\trsid\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\t"
    "effect_allele_frequency\tn\teffect_allele_frequency_centre\tused\n";

// A cohort's row of one variant, as alignment left it; or absent.
struct Row {
  std::string rsid;
  std::string a, b;  // the alleles as written
  double beta, se, p, eaf, n;
  bool reversed = false;
  bool flipped = false;
  bool held = true;
};
const Row kAbsent{"", "", "", 0, 0, 0, 0, 0, false, false, false};

// The rows of one variant, alleles kept in full as other tools' layouts keep them.
class Variant {
 public:
  explicit Variant(const std::vector<Row>& given)
      : entries_(given.size()), rsids_(given.size()), alleles_(given.size()) {
    rows_.resize(given.size());
    for (std::size_t k = 0; k < given.size(); ++k) {
      const Row& r = given[k];
      if (!r.held) continue;
      CohortEntry& e = entries_[k];
      e = CohortEntry{};
      e.pos = 1000;
      e.beta = r.beta;
      e.se = r.se;
      e.P_value = r.p;
      e.eaf = r.eaf;
      e.n = r.n;
      e.reversed = r.reversed;
      e.flipped = r.flipped;
      rsids_[k] = r.rsid;
      alleles_[k] = r.a + '\0' + r.b + '\0';
      rows_[k] = KeyRow{&e, nullptr, rsids_[k].c_str(), alleles_[k].c_str(), {}};
    }
  }
  const KeyRow* rows() const { return rows_.data(); }
  // The rows combined: these cohorts' left out.
  std::vector<KeyRow> without(const std::vector<std::size_t>& left_out) const {
    std::vector<KeyRow> kept = rows_;
    for (std::size_t k : left_out) kept[k] = KeyRow{};
    return kept;
  }

 private:
  std::vector<CohortEntry> entries_;
  std::vector<std::string> rsids_, alleles_;
  std::vector<KeyRow> rows_;
};

// The table's text after one pass of `add` calls, committed.
template <typename Pass>
std::string table_of(std::size_t cohorts, const Chromosomes* chromosomes, Pass pass) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("qc.tsv");
  {
    ResultsFile file(path);
    QcTable table(file, cohorts, chromosomes);
    pass(table);
    table.finish();
    file.commit();
  }
  return testsupport::read_file(path);
}

TEST(QcTable, EachHoldingRowAlignedToTheResultsEffectAllele) {
  Chromosomes chromosomes;
  // Cohort 1 is the reference (effect allele G); cohort 2 has its alleles
  // swapped (its effect and frequency turn to G's), cohort 3 is on the
  // other strand, cohort 4 lacks the variant, cohort 5 has no frequency and
  // no size. Cohort 3 was left out for its frequency.
  const Variant variant({{"rs1", "A", "G", 0.1, 0.02, 0.001, 0.25, 6000},
                         {"rs1", "G", "A", 0.2, 0.03, 2e-12, 0.3, 1634568, true},
                         {"rs1b", "T", "C", -0.05, 0.04, 0.5, 0.9, 2500.5, false, true},
                         kAbsent,
                         {"", "A", "G", 0.0, 0.05, 1.0, kNone, kNone}});
  const double centres[] = {0.5, 0.375, 0.125, kNone, kNone};
  const std::vector<KeyRow> combined = variant.without({2});
  const struct {
    const char* what;
    bool written;
    const Chromosomes* chromosomes;
    const double* centres;
    std::string rows;  // after the header
  } cases[] = {
      {"written", true, &chromosomes, centres,
       "23\t1000\t1\trs1\tG\tA\t0.1\t0.02\t0.001\t0.25\t6000\t0.5\t1\n"
       "23\t1000\t2\trs1\tG\tA\t-0.2\t0.03\t2e-12\t0.7\t1634568\t0.375\t1\n"
       "23\t1000\t3\trs1b\tG\tA\t-0.05\t0.04\t0.5\t0.9\t2500.5\t0.125\t0\n"
       "23\t1000\t5\t#NA\tG\tA\t0\t0.05\t1\t#NA\t#NA\t#NA\t1\n"},
      {"not written: no row used", false, &chromosomes, centres,
       "23\t1000\t1\trs1\tG\tA\t0.1\t0.02\t0.001\t0.25\t6000\t0.5\t0\n"
       "23\t1000\t2\trs1\tG\tA\t-0.2\t0.03\t2e-12\t0.7\t1634568\t0.375\t0\n"
       "23\t1000\t3\trs1b\tG\tA\t-0.05\t0.04\t0.5\t0.9\t2500.5\t0.125\t0\n"
       "23\t1000\t5\t#NA\tG\tA\t0\t0.05\t1\t#NA\t#NA\t#NA\t0\n"},
      {"without chromosomes, nor a frequency check", true, nullptr, nullptr,
       "#NA\t1000\t1\trs1\tG\tA\t0.1\t0.02\t0.001\t0.25\t6000\t#NA\t1\n"
       "#NA\t1000\t2\trs1\tG\tA\t-0.2\t0.03\t2e-12\t0.7\t1634568\t#NA\t1\n"
       "#NA\t1000\t3\trs1b\tG\tA\t-0.05\t0.04\t0.5\t0.9\t2500.5\t#NA\t0\n"
       "#NA\t1000\t5\t#NA\tG\tA\t0\t0.05\t1\t#NA\t#NA\t#NA\t1\n"},
  };
  for (const auto& c : cases) {
    const std::string text = table_of(5, c.chromosomes, [&](QcTable& table) {
      table.add(chromosomes.code("X"), 1000, variant.rows(), combined.data(), c.written, c.centres);
    });
    EXPECT_EQ(text, kHeader + c.rows) << c.what;
  }
}

TEST(QcTable, EveryTextIsOneFieldAndTheReferenceIsTheFirstHoldingCohort) {
  Chromosomes chromosomes;
  // Cohort 1 lacks the variant: cohort 2 gives the alleles, in full.
  const Variant variant(
      {kAbsent, {"rs 2", "AT", "A", 0.5, 0.1, 0.01, 0.5, 100}, {"rs\t3", "A", "AT", 0.25, 0.1, 0.02, 0.25, 200, true}});
  const std::string text = table_of(3, &chromosomes, [&](QcTable& table) {
    table.add(chromosomes.code("chrUn 7"), 5, variant.rows(), variant.rows(), true, nullptr);
    table.add(chromosomes.code("2"), 7, variant.rows(), variant.rows(), true, nullptr);
  });
  EXPECT_EQ(text, kHeader +
                      "Un_7\t5\t2\trs_2\tA\tAT\t0.5\t0.1\t0.01\t0.5\t100\t#NA\t1\n"
                      "Un_7\t5\t3\trs_3\tA\tAT\t-0.25\t0.1\t0.02\t0.75\t200\t#NA\t1\n"
                      "2\t7\t2\trs_2\tA\tAT\t0.5\t0.1\t0.01\t0.5\t100\t#NA\t1\n"
                      "2\t7\t3\trs_3\tA\tAT\t-0.25\t0.1\t0.02\t0.75\t200\t#NA\t1\n");
}

// The merge starts again when a cohort turns out of order: the file then
// holds the last pass alone, under one header.
TEST(QcTable, ARestartedMergeWritesTheTableAgain) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("qc.tsv");
  Chromosomes chromosomes;
  const Variant first({{"rs1", "A", "G", 0.1, 0.02, 0.001, 0.25, 6000}});
  const Variant second({{"rs2", "C", "T", 0.3, 0.02, 0.5, 0.5, 10}});
  {
    ResultsFile file(path);
    {
      QcTable table(file, 1, &chromosomes);
      table.add(1, 1000, first.rows(), first.rows(), true, nullptr);
      table.finish();
    }
    file.restart();
    QcTable table(file, 1, &chromosomes);
    table.add(1, 1000, second.rows(), second.rows(), true, nullptr);
    table.finish();
    file.commit();
  }
  EXPECT_EQ(testsupport::read_file(path), kHeader + "1\t1000\t1\trs2\tT\tC\t0.3\t0.02\t0.5\t0.5\t10\t#NA\t1\n");
}

TEST(QcTable, ANameEndingInGzGivesBgzfIndexedWhereRowsHaveChromosomes) {
  using Packing = ResultsFile::Packing;
  const struct {
    const char* file;
    bool chromosomes;
    Packing packing;
  } cases[] = {
      {"qc.tsv", true, Packing::plain},    {"qc.tsv.gz", true, Packing::bgzf_indexed},
      {"qc.tsv.gz", false, Packing::bgzf}, {"qc.gz.tsv", true, Packing::plain},
      {".gz", true, Packing::plain},       {"dir.gz/qc", true, Packing::plain},
      {"a.gz", false, Packing::bgzf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qc_table_packing(c.file, c.chromosomes), c.packing) << c.file << (c.chromosomes ? ", chromosomes" : "");
  }
}

}  // namespace
