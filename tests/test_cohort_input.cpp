// Reading cohort files: the two column layouts, the line framing, the quality
// test and the selections, and the summary line of each cohort.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <locale>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/numbers.h"
#include "read/block_spool.h"
#include "read/field_split.h"
#include "read/layouts.h"
#include "run_helpers.h"

namespace {

using testsupport::CohortRead;
using testsupport::Console;
using testsupport::read_cohort;
using testsupport::Row;
using testsupport::ScratchDir;

const std::string kHeader = "rsid pos allele_A allele_B beta se P_value info\n";

// How a test reads: the standard (or SNPTEST) layout, from settings alone,
// without a command line.
struct Reading {
  double threshold = 0.5;
  bool snptest = false;
  bool rsid_given = false;  // with an empty list, nothing is selected
  std::vector<std::string> rsids;
  bool interval_given = false;
  std::int64_t lower = 0, upper = 0;
  bool strict = false;

  RowFilter filter() const {
    RowFilter f;
    f.threshold = threshold;
    f.rsid_given = rsid_given || !rsids.empty();
    f.rsid_count = rsids.size();
    for (std::size_t r = 0; r < rsids.size(); ++r) f.rsid_entries[rsids[r]].push_back(r);
    f.interval_given = interval_given;
    f.interval_lower = lower;
    f.interval_upper = upper;
    return f;
  }
  ReadSettings settings(const std::string& file, const RowFilter& filter, Chromosomes& chromosomes) const {
    ReadSettings s;
    s.file = file;
    s.layout = snptest ? snptest_layout() : standard_layout();
    s.rules = ReadRules{false, snptest, false, &chromosomes};
    s.filter = &filter;
    return s;
  }
};

struct Read {
  std::vector<CohortRead> cohorts;
  Console console;
  std::string error;
};

// Reads the cohort files one by one and reports each as a run does, until
// one fails; then checks the --rsid list.
Read read(const std::vector<std::string>& files, Reading how = Reading()) {
  Read r;
  r.error = testsupport::capture(
      [&] {
        RunReport report(nullptr, ReportSettings{how.threshold, how.strict, false, how.rsid_given, how.rsids});
        Chromosomes chromosomes;
        const RowFilter filter = how.filter();
        for (std::size_t k = 0; k < files.size(); ++k) {
          const ReadSettings settings = how.settings(files[k], filter, chromosomes);
          CohortStream stream(settings, k, true);
          ReadScratch scratch;
          stream.read_whole(scratch, [] { return true; });
          r.cohorts.push_back(read_cohort(settings));
          report.report_cohort(stream, CohortLambda{});
        }
        if (how.rsid_given || !how.rsids.empty()) report.check_missing_SNP(files.size());
      },
      r.console);
  return r;
}

Reading with_threshold(double threshold) {
  Reading how;
  how.threshold = threshold;
  return how;
}

Reading snptest(double threshold = 0.5) {
  Reading how = with_threshold(threshold);
  how.snptest = true;
  return how;
}

TEST(StandardLayout, ColumnsInAnyOrderWithExtraColumns) {
  ScratchDir dir;
  std::string a = dir.write("a.txt", kHeader + "rs1 100 A G 0.5 0.1 0.01 0.9\n");
  std::string b = dir.write("b.txt",
                            "extra info P_value x se beta allele_B allele_A pos rsid\n"
                            "zz 0.9 0.01 yy 0.1 0.5 G A 100 rs1\n");
  Read r = read({a, b});
  ASSERT_EQ(r.error, "");
  for (const CohortRead& t : r.cohorts) {
    ASSERT_EQ(t.rows.size(), 1u);
    const Row& s = t.rows[0];
    EXPECT_EQ(s.rsid, "rs1");
    EXPECT_EQ(s.entry.pos, 100);
    EXPECT_EQ(s.entry.allele_A, 'A');
    EXPECT_EQ(s.entry.allele_B, 'G');
    EXPECT_EQ(s.entry.beta, 0.5);
    EXPECT_EQ(s.entry.se, 0.1);
    EXPECT_EQ(s.entry.P_value, 0.01);
    EXPECT_FALSE(s.has_genotypes);
  }
}

TEST(StandardLayout, FieldConversions) {
  ScratchDir dir;
  // The rightmost of two beta columns stands (the other is not read); an
  // allele of more than one base makes its row unused; an allele keeps the
  // case it is written in; a position as R writes it is read exactly; the
  // quality keeps stream extraction's reading (NA is 0).
  std::string f = dir.write("f.txt",
                            "rsid pos allele_A allele_B beta se P_value info beta\n"
                            "rs1 1e+05 A g 9 0.1 0.5 0.9 -0.25\n"
                            "rs2 200 A C NA 0.2 1e-300 NA 0.5\n"
                            "rs3 300 AT C 0.1 0.2 0.5 0.9 0.5\n");
  Read r = read({f}, with_threshold(0));
  ASSERT_EQ(r.error, "");
  const CohortRead& t = r.cohorts[0];
  ASSERT_EQ(t.rows.size(), 2u);
  const Row &first = t.rows[0], &second = t.rows[1];
  EXPECT_EQ(first.rsid, "rs2");
  EXPECT_EQ(first.entry.pos, 200);
  EXPECT_EQ(first.entry.beta, 0.5);
  EXPECT_EQ(first.entry.P_value, 1e-300);
  EXPECT_EQ(second.entry.pos, 100000);
  EXPECT_EQ(second.entry.allele_A, 'A');
  EXPECT_EQ(second.entry.allele_B, 'g');
  EXPECT_EQ(second.entry.beta, -0.25);
  EXPECT_EQ(second.entry.P_value, 0.5);
  // info NA reads 0: below the default threshold.
  EXPECT_EQ(read({f}).cohorts[0].positions(), (std::vector<std::int64_t>{100000}));
}

// What a row read is: kept, failing the quality test (no reason), or not
// usable, with the reason the run log gives.
struct RowCase {
  std::string pos, beta, se, P, info;
  std::string reason;  // "" when the row can be used
  bool kept = true;    // where it can: whether it passes the quality test
};

TEST(RowRules, NumbersThatCannotPlaceOrBeCombinedMakeTheRowUnused) {
  const std::vector<RowCase> cases = {
      {"100", "0.1", "0.1", "0.5", "0.9", ""},
      {"1e+05", "0.1", "0.1", "0.5", "0.9", ""},
      {"2.5E2", "0.1", "0.1", "0.5", "0.9", ""},
      {"100.7", "0.1", "0.1", "0.5", "0.9", "pos is not a whole number"},
      {"-5", "0.1", "0.1", "0.5", "0.9", "pos is negative"},
      {"NA", "0.1", "0.1", "0.5", "0.9", "pos is not a number"},
      {"1e20", "0.1", "0.1", "0.5", "0.9", "pos is beyond 2^53"},
      {"100", "NA", "0.1", "0.5", "0.9", "beta is not a number"},
      {"100", ".", "0.1", "0.5", "0.9", "beta is not a number"},
      {"100", "0.1x", "0.1", "0.5", "0.9", "beta is not a number"},
      {"100", "nan", "0.1", "0.5", "0.9", "beta is not a number"},
      {"100", "Inf", "0.1", "0.5", "0.9", "beta is not finite"},
      {"100", "-Inf", "0.1", "0.5", "0.9", "beta is not finite"},
      {"100", "inf", "0.1", "0.5", "0.9", "beta is not finite"},
      {"100", "1e400", "0.1", "0.5", "0.9", "beta is not finite"},
      {"100", "1e300", "0.1", "0.5", "0.9", "beta is so large that (beta/se)^2 cannot be combined"},
      {"100", "0.1", "NA", "0.5", "0.9", "se is not a number"},
      {"100", "0.1", "Inf", "0.5", "0.9", "se is not finite"},
      {"100", "0.1", "1e-300", "0.5", "0.9", "se is so small that 1/se^2 cannot be combined"},
      {"100", "1e-80", "2e-75", "0.5", "0.9", ""},  // 1/se^2 is 2.5e149: still combined
      {"100", "1e-80", "5e-76", "0.5", "0.9", "se is so small that 1/se^2 cannot be combined"},  // 4e150
      {"100", "1e74", "1", "0.5", "0.9", ""},
      {"100", "2e75", "1", "0.5", "0.9", "beta is so large that (beta/se)^2 cannot be combined"},
      {"100", "0.1", "0", "0.5", "0.9", "", false},  // the quality test, as ever
      {"100", "0.1", "-0.1", "0.5", "0.9", "", false},
      {"100", "0.1", "0.1", "-1", "0.9", "P_value is outside [0, 1]"},
      {"100", "0.1", "0.1", "1.5", "0.9", "P_value is outside [0, 1]"},
      {"100", "0.1", "0.1", "NA", "0.9", "P_value is not a number"},
      {"100", "0.1", "0.1", "0", "0.9", ""},
      {"100", "0.1", "0.1", "1", "0.9", ""},
      {"100", "0.1", "0.1", "0.5", "NA", "", false},  // info keeps stream extraction's reading: 0
      {"100", "0.1", "0.1", "0.5", "0.9x", ""},
  };
  for (const RowCase& c : cases) {
    const std::string line = "rs1 " + c.pos + " A G " + c.beta + " " + c.se + " " + c.P + " " + c.info;
    SCOPED_TRACE(line);
    ScratchDir dir;
    const std::string file = dir.write("f.txt", kHeader + line + "\n");
    Chromosomes chromosomes;
    const Reading how;
    const RowFilter filter = how.filter();
    const ReadSettings settings = how.settings(file, filter, chromosomes);
    CohortStream stream(settings, 0, true);
    ReadScratch scratch;
    stream.read_whole(scratch, [] { return true; });
    ASSERT_FALSE(stream.error);
    EXPECT_EQ(stream.rows_read, 1);
    EXPECT_EQ(stream.used, c.reason.empty() && c.kept ? 1 : 0);
    EXPECT_EQ(stream.unusable, c.reason.empty() ? 0 : 1);
    if (c.reason.empty()) continue;
    ASSERT_EQ(stream.unusable_rows.size(), 1u);
    EXPECT_EQ(stream.unusable_rows[0].row, 1);
    EXPECT_EQ(stream.unusable_rows[0].rsid, "rs1");
    EXPECT_EQ(describe(stream.unusable_rows[0].problem), c.reason);
  }
}

TEST(RowRules, UnusedRowsAreCountedAllAndListedUpToTheBound) {
  ScratchDir dir;
  std::string body = kHeader;
  const std::size_t bad = CohortStream::kUnusedListed + 5;
  for (std::size_t i = 1; i <= bad + 1; ++i) {
    body += "rs" + std::to_string(i) + " " + std::to_string(i) + " A G " + (i == 3 ? "0.1" : "NA") + " 0.1 0.5 0.9\n";
  }
  const std::string file = dir.write("f.txt", body);
  Chromosomes chromosomes;
  const Reading how;
  const RowFilter filter = how.filter();
  const ReadSettings settings = how.settings(file, filter, chromosomes);
  for (bool held : {true, false}) {
    CohortStream stream(settings, 0, held);
    ReadScratch scratch;
    RowBlock block;
    while (stream.produce(block, scratch, [] { return true; })) {
    }
    EXPECT_EQ(stream.used, 1) << held;
    EXPECT_EQ(stream.unusable, static_cast<std::int64_t>(bad)) << held;
    ASSERT_EQ(stream.unusable_rows.size(), CohortStream::kUnusedListed) << held;
    EXPECT_EQ(stream.unusable_rows[1].row, 2);
    EXPECT_EQ(stream.unusable_rows[2].row, 4);  // row 3 is used
    EXPECT_EQ(stream.unusable_rows[2].rsid, "rs4");
  }
}

// A row's P reaches the merge as its text where the results print it so,
// whether the cohort is streamed, held whole and sorted, or handed out again
// from the spool; a row whose P is written otherwise carries no text, not an
// earlier row's.
TEST(RowBlocks, EachRowCarriesItsPTextWhereTheResultsPrintIt) {
  ScratchDir dir;
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"0.5", "0.5"}, {"1E-05", ""}, {"1e-05", "1e-05"}, {"1.0", ""},    {"0.000123457", "0.000123457"}, {"5e-324", ""},
      {"1", "1"},     {".5", ""},    {"0", "0"},         {"1e-400", ""}, {"3.5e-100", "3.5e-100"}};
  for (bool reversed : {false, true}) {
    std::string body = kHeader;
    for (std::size_t k = 0; k < forms.size(); ++k) {
      const std::size_t i = reversed ? forms.size() - 1 - k : k;
      body += "rs" + std::to_string(i) + " " + std::to_string(100 + i) + " A G 0.1 0.1 " + forms[i].first + " 0.9\n";
    }
    const std::string file = dir.write("p.txt", body);
    Chromosomes chromosomes;
    const Reading how;
    const RowFilter filter = how.filter();
    const ReadSettings settings = how.settings(file, filter, chromosomes);
    // Out of order, a cohort is read only when held.
    for (bool held : reversed ? std::vector<bool>{true} : std::vector<bool>{true, false}) {
      CohortStream stream(settings, 0, held);
      BlockSpool spool;
      stream.spool_to(&spool);
      ReadScratch scratch;
      for (bool again : {false, true}) {
        if (again) stream.replay();
        RowBlock block;
        std::size_t rows = 0;
        while (stream.produce(block, scratch, [] { return true; })) {
          for (std::size_t r = 0; r < block.entries.size(); ++r, ++rows) {
            const KeyRow row = block.row(r);
            const std::size_t i = static_cast<std::size_t>(block.entries[r].pos - 100);
            ASSERT_LT(i, forms.size());
            EXPECT_EQ(std::string(row.rsid), "rs" + std::to_string(i));
            EXPECT_EQ(std::string(row.P_text), forms[i].second)
                << forms[i].first << " reversed " << reversed << " held " << held << " again " << again;
            EXPECT_EQ(row.entry->P_value, *numbers::read_real_field(forms[i].first));
          }
        }
        EXPECT_EQ(rows, forms.size()) << reversed << held << again;
      }
    }
  }
}

TEST(StandardLayout, OtherCaseIsNotRecognisedAndMissingColumnsAreWarnedAndDefaulted) {
  ScratchDir dir;
  std::string f = dir.write("f.txt",
                            "RSID pos allele_A allele_B beta se p_value info\n"
                            "rsX 100 A G 0.5 0.1 0.2 0.9\n"
                            "rsY 200 C T 0.6 0.1 0.3 0.9\n");
  Read r = read({f});
  ASSERT_EQ(r.error, "");
  const std::string name = f;
  EXPECT_EQ(r.console.err, "WARNING! Column [ rsid ] is not in the header of " + name +
                               "; its value is taken as empty on every row.\n"
                               "WARNING! Column [ P_value ] is not in the header of " +
                               name + "; its value is taken as 0 on every row.\n");
  const CohortRead& t = r.cohorts[0];
  ASSERT_EQ(t.rows.size(), 2u);
  for (const Row& s : t.rows) {
    EXPECT_EQ(s.rsid, "");
    EXPECT_EQ(s.entry.P_value, 0.0);
  }
  EXPECT_EQ(t.rows[1].entry.allele_A, 'C');
}

// Without a position, either allele, the effect or its standard error no
// row can be placed or combined: the header stops the run, naming a column
// of the name in another case, or the layout that reads the file.
TEST(StandardLayout, MissingColumnsThatPlaceOrCombineARowStopAtTheHeader) {
  const struct {
    bool snptest;
    std::string header;
    std::string error;  // F stands for the file
    std::string warnings;
  } cases[] = {
      {false, "rsid pos allele_A allele_B Beta se P_value info",
       "ERROR! Column [ beta ] is not in the header of F (it has Beta).", ""},
      {false, "rsid POS allele_A allele_B beta se P_value info",
       "ERROR! Column [ pos ] is not in the header of F (it has POS).", ""},
      {false, "rsid pos allele_A beta se P_value info", "ERROR! Column [ allele_B ] is not in the header of F.", ""},
      {false, "rsid pos allele_B allele_A beta SE P_value info",
       "ERROR! Column [ se ] is not in the header of F (it has SE).", ""},
      {false, "rsid pos allele_B beta se", "ERROR! Column [ allele_A ] is not in the header of F.", ""},
      // The header's errors come before its warnings.
      {false, "beta se allele_A allele_B", "ERROR! Column [ pos ] is not in the header of F.", ""},
      {false, "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value",
       "ERROR! Column [ pos ] is not in the header of F, which is in the GWAS-SSF layout: read it with --format ssf.",
       ""},
      {false, "#CHROM\tPOS\tID\tREF\tALT\tA1\tTEST\tOBS_CT\tBETA\tSE\tT_STAT\tP",
       "ERROR! Column [ pos ] is not in the header of F, which is in the PLINK 2 layout: read it with --format "
       "plink2.",
       ""},
      {false, "CHROM GENPOS ID ALLELE0 ALLELE1 A1FREQ N TEST BETA SE CHISQ LOG10P",
       "ERROR! Column [ pos ] is not in the header of F, which is in the REGENIE layout: read it with --format "
       "regenie.",
       ""},
      {true, "rsid pos allele_A allele_B all_AA all_AB all_BB m_pvalue m_info m_BETA_1 m_se_1",
       "ERROR! Column [ _beta_1 ] is not in the header of F (it has m_BETA_1).", ""},
      {true, "rsid position allele_A allele_B all_AA all_AB all_BB m_pvalue m_info m_beta_1 m_se_1",
       "ERROR! Column [ pos ] is not in the header of F.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    ScratchDir dir;
    const std::string f = dir.write("f.txt", c.header + "\n");
    Read r = read({f}, c.snptest ? snptest() : Reading());
    auto named = [&](std::string text) {
      for (std::size_t at = text.find(" F"); at != std::string::npos; at = text.find(" F", at + f.size())) {
        text.replace(at, 2, " " + f);
      }
      return text;
    };
    EXPECT_EQ(r.error, named(c.error));
    EXPECT_EQ(r.console.err, named(c.warnings));
    EXPECT_EQ(r.console.out, "");
  }
}

// A chromosome column that the standard layout does not read is warned of:
// SNPs are matched by position alone.
TEST(StandardLayout, AChromosomeColumnNotReadIsWarnedOf) {
  for (const std::string column : {"CHR", "chromosome", "#CHROM", "Chrom"}) {
    ScratchDir dir;
    const std::string f = dir.write("f.txt", column + " " + kHeader + "1 rs1 100 A G 0.5 0.1 0.2 0.9\n");
    Read r = read({f});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.console.err, "WARNING! " + f + " has a chromosome column, " + column +
                                 ", that the standard layout does not read: SNPs are matched by position alone (read "
                                 "it with --columns chromosome=" +
                                 column + ", or the file with --format).\n");
    EXPECT_EQ(r.cohorts[0].positions(), (std::vector<std::int64_t>{100}));
  }
  // Not a chromosome column: a column whose name merely holds "chr".
  ScratchDir dir;
  const std::string f = dir.write("f.txt", "chr_pos " + kHeader + "1:100 rs1 100 A G 0.5 0.1 0.2 0.9\n");
  EXPECT_EQ(read({f}).console.err, "");
}

TEST(SnptestLayout, RecognitionByWholeAndPartName) {
  ScratchDir dir;
  std::string f = dir.write("s.txt",
                            "rsid pos allele_A allele_B all_AA all_AB all_BB info beta x_info_flag add_pvalue "
                            "frequentist_add_pvalue frequentist_add_beta_12 frequentist_add_se_10 se\n"
                            "rs1 100 A G 10 20 NA 0.1 5 0.95 0.5 0.04 0.3 0.2 9\n");
  Read r = read({f}, snptest());
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.cohorts[0].rows.size(), 1u);
  const Row& s = r.cohorts[0].rows[0];
  EXPECT_EQ(s.entry.P_value, 0.04);  // the rightmost "_pvalue" column
  EXPECT_EQ(s.entry.beta, 0.3);      // "_beta_12" contains "_beta_1"
  EXPECT_EQ(s.entry.se, 0.2);        // plain "se" is not a SNPTEST name
  ASSERT_TRUE(s.has_genotypes);
  EXPECT_EQ(s.genotypes.all_AA, 10.0);
  EXPECT_EQ(s.genotypes.all_AB, 20.0);
  EXPECT_EQ(s.genotypes.all_BB, 0.0);  // NA count
  // Passing the filter shows the quality came from x_info_flag (0.95), not "info" (0.1).
  EXPECT_EQ(r.console.err, "");
}

TEST(SnptestLayout, ANameWithBothPartsSetsBothFields) {
  ScratchDir dir;
  std::string f = dir.write("s.txt",
                            "rsid pos allele_A allele_B all_AA all_AB all_BB m_info_pvalue m_beta_1 m_se_1\n"
                            "rs1 100 A G 1 2 3 0.75 0.3 0.2\n"
                            "rs2 200 A G 1 2 3 0.25 0.3 0.2\n");
  Read r = read({f}, snptest());
  ASSERT_EQ(r.error, "");
  const CohortRead& t = r.cohorts[0];
  ASSERT_EQ(t.rows.size(), 1u);  // rs2 fails the quality test through the same column
  EXPECT_EQ(t.rows[0].entry.P_value, 0.75);
}

TEST(SnptestLayout, StandardFileReadAsSnptestStopsAtItsHeader) {
  ScratchDir dir;
  std::string f = dir.write("f.txt", kHeader + "rs1 100 A G 0.5 0.1 0.01 0.9\n");
  Read r = read({f}, snptest(0));
  // Without an effect no row can be combined: the first of the statistics'
  // columns that place or combine a row, before any warning.
  EXPECT_EQ(r.error, "ERROR! Column [ _beta_1 ] is not in the header of " + f + ".");
  EXPECT_EQ(r.console.err, "");
}

TEST(Layouts, ColumnCountErrorsNameTheRow) {
  ScratchDir dir;
  const std::string rows = "rs1 1 A G 0.1 0.1 0.5 0.9\nrs2 2 A G 0.1 0.1 0.5 0.9\n";
  std::string standard = dir.write("a.txt", kHeader + rows + "rs3 3 A G 0.1 0.1 0.5 0.9 extra\n");
  Read r = read({standard});
  EXPECT_EQ(r.error, "ERROR! The columns are not consistent with header columns at 3");
  std::string snptest_file = dir.write("s.txt",
                                       "rsid pos allele_A allele_B all_AA all_AB all_BB m_pvalue m_info m_beta_1 "
                                       "m_se_1\nrs1 1 A G 1 2 3 0.5 0.9 0.1\n");
  r = read({snptest_file}, snptest());
  EXPECT_EQ(r.error, "ERROR! The columns are not consistent with header columns at row 1");
}

// The cause of a column-count error: the file, the row, the counts, and a
// line that the reader had to cut into pieces.
TEST(Layouts, ColumnCountErrorsGiveTheirCause) {
  ScratchDir dir;
  const std::string good = "rs1 1 A G 0.1 0.1 0.5 0.9\n";
  const std::string long_rsid(LineSource::kMaxPiece, 'r');
  struct Case {
    std::string content;
    std::int64_t rows_before;  // where the row count starts
    std::string error, cause;
  } cases[] = {
      {kHeader + good + "rs2 2 A G 0.1\n", 0, "at 2", "row 2 of F has 5 fields where the header has 8"},
      // Counts beyond 32 bits.
      {kHeader + good + "rs2 2 A G 0.1\n", std::int64_t{1} << 31, "at 2147483650",
       "row 2147483650 of F has 5 fields where the header has 8"},
      // A line longer than a piece: its first piece has one field.
      {kHeader + long_rsid + " 2 A G 0.1 0.1 0.5 0.9\n", 0, "at 1",
       "row 1 of F has 1 fields where the header has 8; its line is longer than 1048575 bytes and is read in "
       "pieces of that length"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.write("f.txt", c.content);
    LineSource source(file);
    std::vector<std::string> warnings;
    ReadScratch scratch;
    CohortRows rows(standard_layout(), ReadRules{}, source, file, warnings, scratch);
    rows.count_rows_from(c.rows_before);
    try {
      while (rows.next(source, scratch) != nullptr) {
      }
      ADD_FAILURE() << "no error for " << c.cause;
    } catch (const BadFile& e) {
      EXPECT_EQ(e.message, "ERROR! The columns are not consistent with header columns " + c.error);
      std::string cause = c.cause;
      cause.replace(cause.find(" F "), 3, " " + file + " ");
      EXPECT_EQ(e.cause, cause);
    }
  }
}

TEST(LineFraming, EquivalentFilesGiveTheSameTableAndCounts) {
  ScratchDir dir;
  const std::string body = kHeader +
                           "rs1 100 A G 0.1 0.1 0.5 0.9\n"
                           "rs2 200 C T 0.2 0.1 0.5 0.9\n"
                           "rs3 300 C T 0.3 0.1 0.5 0.2\n";
  std::string crlf = body;
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  std::vector<std::string> files = {
      dir.write("plain.txt", body),
      dir.write_gz("packed.txt.gz", body),
      dir.write_gz("no_suffix", body),
      dir.write("plain_named.gz", body),
      dir.write("crlf.txt", crlf),
      dir.write("last_line_open.txt", body.substr(0, body.size() - 1)),
      dir.write("tabs.txt", "\t rsid\tpos allele_A\t\tallele_B beta se P_value info \n" + body.substr(kHeader.size())),
  };
  Read r = read(files);
  ASSERT_EQ(r.error, "");
  for (std::size_t k = 0; k < files.size(); ++k) {
    EXPECT_EQ(r.cohorts[k].positions(), (std::vector<std::int64_t>{100, 200})) << files[k];
    EXPECT_NE(r.console.out.find("Cohort " + std::to_string(k + 1) + ": " + files[k] +
                                 ", 2 out of 3 (66.67%) SNPs are used (threshold >= 0.5)\n"),
              std::string::npos)
        << files[k];
  }
}

TEST(LineFraming, TheFirstLineWithoutFieldsEndsTheData) {
  ScratchDir dir;
  const std::string row = "rs1 100 A G 0.1 0.1 0.5 0.9\n";
  std::vector<std::string> files = {
      dir.write("blank.txt", kHeader + row + "\n" + "rs2 200 A G 0.1 0.1 0.5 0.9\n"),
      dir.write("spaces.txt", kHeader + row + " \t \r\n" + "rs2 200 A G 0.1 0.1 0.5 0.9 bad\n"),
      dir.write("header_only.txt", kHeader),
      dir.write("header_blank.txt", kHeader + "\n" + row),
      dir.write("empty.txt", ""),
      // Old Mac line ends: the whole file is one line, a header with no rows.
      dir.write("cr_only.txt", "rsid pos allele_A allele_B beta se P_value info\rrs1 100 A G 0.1 0.1 0.5 0.9\r"),
  };
  Read r = read(files);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.console.out, "Cohort 1: " + files[0] +
                               ", 1 out of 1 (100%) SNPs are used (threshold >= 0.5)\n"
                               "Cohort 2: " +
                               files[1] +
                               ", 1 out of 1 (100%) SNPs are used (threshold >= 0.5)\n"
                               "Cohort 3: " +
                               files[2] +
                               ", 0 out of 0 (-nan%) SNPs are used (threshold >= 0.5)\n"
                               "Cohort 4: " +
                               files[3] +
                               ", 0 out of 0 (-nan%) SNPs are used (threshold >= 0.5)\n"
                               "Cohort 5: " +
                               files[4] +
                               ", 0 out of 0 (-nan%) SNPs are used (threshold >= 0.5)\n"
                               "Cohort 6: " +
                               files[5] + ", 0 out of 0 (-nan%) SNPs are used (threshold >= 0.5)\n");
  // Rows after the blank line are warned of; a cohort of which no row is
  // used says so once; an empty file has no header to lack columns.
  auto blank = [&](std::size_t k, int line) {
    return "WARNING! " + files[k] + ": the data end at the blank line " + std::to_string(line) +
           "; the rows after it are not read.\n";
  };
  EXPECT_EQ(r.console.err, blank(0, 3) + blank(1, 3) + "WARNING! No row of " + files[2] + " is used.\n" + blank(3, 2) +
                               "WARNING! No row of " + files[3] + " is used.\n" + "WARNING! No row of " + files[4] +
                               " is used.\n" + "WARNING! No row of " + files[5] + " is used.\n");
}

// Field splitting, checked against a plain byte-by-byte splitter built on the
// classic locale's own idea of white space.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;  // (offset, length) in the line

Spans reference_split(std::string_view line) {
  const std::locale& classic = std::locale::classic();
  Spans out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (std::isspace(line[i], classic)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(line[i], classic)) ++i;
    out.emplace_back(start, i - start);
  }
  return out;
}

// The fields as places in the line: views of other bytes than the line's fail.
Spans split_spans(std::string_view line, std::vector<std::string_view>& fields) {
  const std::size_t n = split_fields(line, fields);
  EXPECT_EQ(n, fields.size());
  Spans out;
  for (std::string_view f : fields) out.emplace_back(static_cast<std::size_t>(f.data() - line.data()), f.size());
  return out;
}

// Lines laid against unreadable pages, so that reading a byte before or after
// a line faults in any build: a line either ends at the upper fence or starts
// at the lower one.
class FencedLine {
 public:
  FencedLine() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* m = mmap(nullptr, kRoom + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<char*>(m);
    if (mprotect(base_, page_, PROT_NONE) != 0 || mprotect(base_ + page_ + kRoom, page_, PROT_NONE) != 0) {
      throw std::runtime_error("mprotect failed");
    }
  }
  ~FencedLine() { munmap(base_, kRoom + 2 * page_); }
  FencedLine(const FencedLine&) = delete;
  FencedLine& operator=(const FencedLine&) = delete;

  static constexpr std::size_t kRoom = 1 << 16;  // a multiple of any page size
  std::string_view place(const std::string& bytes, bool at_end) {
    char* at = at_end ? base_ + page_ + kRoom - bytes.size() : base_ + page_;
    std::memcpy(at, bytes.data(), bytes.size());
    return std::string_view(at, bytes.size());
  }

 private:
  std::size_t page_;
  char* base_;
};

// A random line of n bytes into `line`: about share% of them from `often`,
// 15% from `near` (the bytes a careless test of them mistakes for them), the
// rest any byte.
void random_line(std::mt19937& rng, int n, const std::string& often, int share, const std::string& near,
                 std::string& line) {
  std::uniform_int_distribution<int> pick(0, 99), byte(0, 255);
  line.clear();
  for (int k = 0; k < n; ++k) {
    const int r = pick(rng);
    if (r < share) {
      line += often[static_cast<std::size_t>(r) % often.size()];
    } else if (r < share + 15) {
      line += near[static_cast<std::size_t>(r) % near.size()];
    } else {
      line += static_cast<char>(byte(rng));
    }
  }
}

// 200,000 random lines (one in a thousand up to 3,000 bytes, the others up
// to 100), each laid against a fence: line i draws share% of its bytes from
// `often` as mix(i) gives them, 15% from `near`. Fails on the first ten that
// `agrees(i, line)` finds split otherwise than the reference splits them.
template <typename Mix, typename Agrees>
void on_random_lines(std::uint32_t seed, Mix mix, const std::string& near, Agrees agrees) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> length(0, 100), long_length(101, 3000);
  FencedLine fence;
  std::string line;
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 10; ++i) {
    const int n = i % 1000 == 0 ? long_length(rng) : length(rng);
    const auto [often, share] = mix(i);
    random_line(rng, n, often, share, near, line);
    if (!agrees(i, fence.place(line, i % 2 == 0))) {
      ADD_FAILURE() << "line " << testing::PrintToString(line);
      ++failures;
    }
  }
}

TEST(SplitFields, CasesAtBlockEdges) {
  const std::string blank16(16, ' ');
  const std::string x15(15, 'x'), x16(16, 'x'), x17(17, 'x');
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {}},
      {" ", {}},
      {blank16, {}},
      {std::string(17, '\v'), {}},
      {std::string(33, '\t'), {}},
      {" \t\n\v\f\r \t\n\v\f\r \t\n\v\f\r", {}},
      {"a", {"a"}},
      {x15, {x15}},
      {x16, {x16}},
      {x17, {x17}},
      {std::string(15, ' ') + "y", {"y"}},  // touches the end at 16
      {blank16 + "y", {"y"}},               // alone past the first block
      {"y" + std::string(15, '\r'), {"y"}},
      {x15 + " " + x15, {x15, x15}},                 // 31
      {x15 + "\t" + x16, {x15, x16}},                // 32
      {"ab" + x15 + "\n" + x15, {"ab" + x15, x15}},  // 33, a field across the block edge
      {blank16 + blank16 + "z", {"z"}},              // 33, one byte past two blocks
      {x16 + blank16, {x16}},                        // ends at a block edge
      {std::string(64, 'x'), {std::string(64, 'x')}},
      {std::string(63, ' ') + "yz", {"yz"}},                                     // across a word's edge
      {std::string(64, '\f') + x16 + x16 + x16 + x16, {x16 + x16 + x16 + x16}},  // ends at 128
      {"a " + std::string(150, 'x') + " b", {"a", std::string(150, 'x'), "b"}},  // a field over a whole word
      {"rs1\t100\tA\tG\t0.1\t0.1\t0.5\t0.9\r\n", {"rs1", "100", "A", "G", "0.1", "0.1", "0.5", "0.9"}},
      // NUL, the bytes beside tab..carriage return and blank, and high bytes are field bytes.
      {std::string("a\0b\x85 \xa0\x08\x0e\x1f!\x7f\x89\x8d\xff", 14),
       {std::string("a\0b\x85", 4), "\xa0\x08\x0e\x1f!\x7f\x89\x8d\xff"}},
      {std::string(20, '\0'), {std::string(20, '\0')}},
  };
  FencedLine fence;
  std::vector<std::string_view> fields = {"left over"};
  for (const Case& c : cases) {
    for (bool at_end : {true, false}) {
      const std::string_view line = fence.place(c.line, at_end);
      const Spans spans = split_spans(line, fields);
      std::vector<std::string> texts(fields.begin(), fields.end());
      EXPECT_EQ(texts, c.fields) << testing::PrintToString(c.line);
      EXPECT_EQ(spans, reference_split(line)) << testing::PrintToString(c.line);
    }
  }
}

TEST(SplitFields, AgreesWithAPlainSplitterOnRandomLines) {
  // Mostly white space and the bytes a careless test of it mistakes for it.
  const std::string white(" \t\n\v\f\r");
  const std::string near("\0\x08\x0e\x1f!\x7f\x80\x89\x8d\xa0\xff\xf7", 12);
  std::vector<std::string_view> fields;
  // Some lines dense in fields, some dense in white space.
  on_random_lines(
      20240601, [&](int i) { return std::make_pair(white, i % 3 == 0 ? 20 : 60); }, near,
      [&](int, std::string_view placed) { return split_spans(placed, fields) == reference_split(placed); });
}

// Splitting at one separator, checked against a plain splitter built on find.
Spans reference_split_at(std::string_view line, char separator) {
  Spans out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(separator, start);
    if (end == std::string_view::npos) break;
    out.emplace_back(start, end - start);
    start = end + 1;
  }
  out.emplace_back(start, line.size() - start);
  return out;
}

Spans separated_spans(std::string_view line, char separator, std::vector<std::string_view>& fields) {
  const std::size_t n = split_separated(line, separator, fields);
  EXPECT_EQ(n, fields.size());
  Spans out;
  for (std::string_view f : fields) out.emplace_back(static_cast<std::size_t>(f.data() - line.data()), f.size());
  return out;
}

TEST(SplitSeparated, CasesAtBlockEdges) {
  const std::string x15(15, 'x'), x16(16, 'x'), x63(63, 'x'), x64(64, 'x');
  struct Case {
    std::string line;
    char separator;
    std::vector<std::string> fields;
  } cases[] = {
      {"", '\t', {""}},
      {"\t", '\t', {"", ""}},
      {std::string(16, '\t'), '\t', std::vector<std::string>(17, "")},
      {std::string(65, '\t'), '\t', std::vector<std::string>(66, "")},
      {"a", '\t', {"a"}},
      {x15, '\t', {x15}},
      {x16, '\t', {x16}},
      {x15 + "\t", '\t', {x15, ""}},         // the separator is the first block's last byte
      {x16 + "\t", '\t', {x16, ""}},         // the first byte past a block
      {"\t" + x15, '\t', {"", x15}},         // at the start of a line of one block
      {x15 + "\ty", '\t', {x15, "y"}},       // a field across the block edge
      {x63 + "\t" + x16, '\t', {x63, x16}},  // the last byte of a word
      {x64 + "\t" + x16, '\t', {x64, x16}},  // the first byte of the next word
      {x64 + "\t", '\t', {x64, ""}},         // ends the line at 65
      {x63 + "\t", '\t', {x63, ""}},         // ends the line at a word's edge
      {"a\t\tb" + x16, '\t', {"a", "", "b" + x16}},
      {std::string(150, 'x') + "\t\t" + x16, '\t', {std::string(150, 'x'), "", x16}},
      // Blanks, other white space and the separators of other layouts belong to a field.
      {"1\t100\tA G\tC,T\v\t0.5 \t\r", '\t', {"1", "100", "A G", "C,T\v", "0.5 ", "\r"}},
      {"1,100,G\tT,A,0.5,0.1,0.01,," + x16, ',', {"1", "100", "G\tT", "A", "0.5", "0.1", "0.01", "", x16}},
      // NUL and the bytes a sign-blind comparison mistakes for the separator are field bytes.
      {std::string("a\0\x89\t\x09\xff\xac\xab", 8) + x16,
       '\t',
       {std::string("a\0\x89", 3), "", std::string("\xff\xac\xab", 3) + x16}},
  };
  FencedLine fence;
  std::vector<std::string_view> fields = {"left over"};
  for (const Case& c : cases) {
    for (bool at_end : {true, false}) {
      const std::string_view line = fence.place(c.line, at_end);
      const Spans spans = separated_spans(line, c.separator, fields);
      std::vector<std::string> texts(fields.begin(), fields.end());
      EXPECT_EQ(texts, c.fields) << testing::PrintToString(c.line);
      EXPECT_EQ(spans, reference_split_at(line, c.separator)) << testing::PrintToString(c.line);
    }
  }
}

TEST(SplitSeparated, AgreesWithAPlainSplitterOnRandomLines) {
  // Dense in separators, in the other layouts' separators and in bytes that
  // differ from a tab by one bit.
  const std::string near("\t,  \x08\x0b\x19\x29\x89\x00\xff", 11);
  auto separator = [](int i) { return i % 4 == 0 ? ',' : '\t'; };
  std::vector<std::string_view> fields;
  on_random_lines(
      20270104, [&](int i) { return std::make_pair(std::string(1, separator(i)), i % 3 == 0 ? 5 : 40); }, near,
      [&](int i, std::string_view placed) {
        return separated_spans(placed, separator(i), fields) == reference_split_at(placed, separator(i));
      });
}

TEST(Reading, ErrorsEndTheRunNamingTheFile) {
  ScratchDir dir;
  std::string good = dir.write("good.txt", kHeader + "rs1 100 A G 0.1 0.1 0.5 0.9\n");
  std::string body = kHeader;
  for (int i = 0; i < 2000; ++i)
    body += "rs" + std::to_string(i) + " " + std::to_string(1000 + i) + " A G 0.1 0.1 0.5 0.9\n";
  std::string packed = dir.write_gz("whole.gz", body);
  std::ifstream in(packed, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string truncated = dir.write("truncated.gz", bytes.substr(0, bytes.size() - 12));

  Read r = read({good, truncated, good});
  EXPECT_EQ(r.error, "ERROR! Fail to read file: " + truncated);
  // Cohort 1 was reported before the failure, nothing after it.
  EXPECT_NE(r.console.out.find("Cohort 1: "), std::string::npos);
  EXPECT_EQ(r.console.out.find("Cohort 2: "), std::string::npos);

  r = read({good, dir.file("missing.txt")});
  EXPECT_EQ(r.error, "ERROR! Fail to open file: " + dir.file("missing.txt"));
  EXPECT_NE(r.console.out.find("Cohort 1: "), std::string::npos);
}

// Bytes after a gzip file's last member are ignored, as gzip ignores them,
// with a warning naming the file; --strict stops the run there.
TEST(Reading, TrailingBytesAfterTheCompressedDataAreWarnedOf) {
  ScratchDir dir;
  const std::string packed = dir.write_gz("junk_after.gz", kHeader + "rs1 100 A G 0.1 0.1 0.5 0.9\n");
  std::ofstream(packed, std::ios::binary | std::ios::app) << "junk";
  const Read r = read({packed});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.console.err, "WARNING! " + packed + ": trailing bytes after the compressed data are ignored.\n");
  Reading strict;
  strict.strict = true;
  EXPECT_EQ(read({packed}, strict).error, "ERROR! " + packed + " has trailing bytes after the compressed data.");
}

TEST(Reading, SummaryLineWritesItsRealsAtFourDigits) {
  ScratchDir dir;
  std::string body = kHeader;
  // 3 of 7 rows kept: 42.857142...% prints as 42.86; the threshold as 0.3333.
  for (int i = 0; i < 7; ++i)
    body +=
        "rs" + std::to_string(i) + " " + std::to_string(i + 1) + " A G 0.1 0.1 0.5 " + (i < 3 ? "0.9" : "0.1") + "\n";
  std::string f = dir.write("f.txt", body);
  Read r = read({f}, with_threshold(0.333333));
  ASSERT_EQ(r.error, "");
  EXPECT_NE(r.console.out.find(", 3 out of 7 (42.86%) SNPs are used (threshold >= 0.3333)\n"), std::string::npos)
      << r.console.out;
}

TEST(QualityFilter, Boundaries) {
  struct Case {
    std::string info;
    std::string se;
    double threshold;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"0.5", "0.1", 0.5, true}, {"0.49", "0.1", 0.5, false}, {"-1", "0.1", 0.5, true},    {"-0.5", "0.1", 0.5, false},
      {"-1", "0.1", 0.9, true},  {"0.9", "0", 0.5, false},    {"0.9", "-0.1", 0.5, false}, {"0.9", "NA", 0.5, false},
      {"NA", "0.1", 0.5, false}, {"NA", "0.1", 0.0, true},    {"-1", "0", 0.5, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string f = dir.write("f.txt", kHeader + "rs1 100 A G 0.1 " + c.se + " 0.5 " + c.info + "\n");
    Read r = read({f}, with_threshold(c.threshold));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.cohorts[0].rows.size(), c.kept ? 1u : 0u) << "info " << c.info << " se " << c.se;
  }
}

// --min-maf and --min-mac on one GWAS-SSF row: a value equal to the bound
// passes; MAF is min(f, 1 - f); MAC is 2 N MAF with N the row's own size,
// else its cohort's; a row without the frequency, or the size, passes; the
// first test failed (quality, then MAF, then MAC) is the reason counted.
TEST(RowFilters, MinorAlleleFrequencyAndCountAtTheirBoundaries) {
  enum Reason { kept, quality, maf, mac };
  struct Case {
    std::string eaf, n, info;
    std::vector<std::string> options;
    Reason reason;
  };
  const std::vector<Case> cases = {
      {"0.25", "100", "0.9", {"--min-maf", "0.25"}, kept},
      {"0.75", "100", "0.9", {"--min-maf", "0.25"}, kept},
      {"0.2", "100", "0.9", {"--min-maf", "0.25"}, maf},
      {"0.8", "100", "0.9", {"--min-maf", "0.25"}, maf},
      {"0.5", "100", "0.9", {"--min-maf", "0.5"}, kept},
      {"0", "100", "0.9", {"--min-maf", "0"}, kept},
      {"NA", "100", "0.9", {"--min-maf", "0.5"}, kept},
      {"0.25", "100", "0.9", {"--min-mac", "50"}, kept},
      {"0.75", "100", "0.9", {"--min-mac", "50"}, kept},
      {"0.25", "99", "0.9", {"--min-mac", "50"}, mac},
      {"0.25", "100", "0.9", {"--min-mac", "50.5"}, mac},
      // The row's own size before its cohort's; the cohort's where it has none.
      {"0.25", "100", "0.9", {"--min-mac", "51", "--sample-size", "1000"}, mac},
      {"0.25", "NA", "0.9", {"--min-mac", "50", "--sample-size", "100"}, kept},
      {"0.25", "NA", "0.9", {"--min-mac", "50.5", "--sample-size", "100"}, mac},
      {"0.25", "NA", "0.9", {"--min-mac", "1e9"}, kept},
      {"NA", "100", "0.9", {"--min-mac", "1e9"}, kept},
      {"0.2", "100", "0.9", {"--min-maf", "0.25", "--min-mac", "100"}, maf},
      {"0.3", "100", "0.9", {"--min-maf", "0.25", "--min-mac", "100"}, mac},
      {"0.3", "1000", "0.9", {"--min-maf", "0.25", "--min-mac", "100"}, kept},
      {"0.01", "100", "0.3", {"--min-maf", "0.25", "--min-mac", "100"}, quality},
  };
  for (const Case& c : cases) {
    const std::string label = "eaf " + c.eaf + " n " + c.n + " " + testing::PrintToString(c.options);
    ScratchDir dir;
    const std::string f =
        dir.write("f.tsv",
                  "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\t"
                  "effect_allele_frequency\tn\tinfo\n1\t100\tA\tG\t0.1\t0.1\t0.3\t" +
                      c.eaf + "\t" + c.n + "\t" + c.info + "\n");
    std::vector<std::string> args = {"--format", "ssf", "--cohort", f, "--method", "1", "--output", dir.file("o")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testsupport::Planned planned = testsupport::make_plan(args);
    const CohortRead read = read_cohort(planned.plan->cohorts[0]);
    ASSERT_EQ(read.error, "") << label;
    EXPECT_EQ(read.rows.size(), c.reason == kept ? 1u : 0u) << label;
    EXPECT_EQ(read.failed_quality, c.reason == quality ? 1 : 0) << label;
    EXPECT_EQ(read.below_min_maf, c.reason == maf ? 1 : 0) << label;
    EXPECT_EQ(read.below_min_mac, c.reason == mac ? 1 : 0) << label;
  }
}

// Only rows in the selection are counted by reason; a listed rsid whose row
// fails --min-maf is not found in that cohort, as one failing the quality test.
TEST(RowFilters, CountedByReasonAmongTheRowsSelected) {
  ScratchDir dir;
  const std::string f = dir.write("f.tsv",
                                  "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
                                  "p_value\teffect_allele_frequency\tn\trsid\n"
                                  "1\t100\tA\tG\t0.1\t0.1\t0.3\t0.01\t100\trs1\n"
                                  "1\t200\tA\tG\t0.1\t0.1\t0.3\t0.02\t100\trs2\n"
                                  "1\t300\tA\tG\t0.1\t0.1\t0.3\t0.3\t100\trs3\n"
                                  "1\t400\tA\tG\t0.1\t0.1\t0.3\t0.2\t10\trs4\n");
  const std::vector<std::string> run = {"--format", "ssf", "--cohort",  f,      "--method",  "1",
                                        "--output", "o",   "--min-maf", "0.05", "--min-mac", "5"};
  const auto plus = [&](std::vector<std::string> more) {
    more.insert(more.begin(), run.begin(), run.end());
    return more;
  };
  CohortRead all = read_cohort(testsupport::make_plan(run).plan->cohorts[0]);
  EXPECT_EQ(all.positions(), (std::vector<std::int64_t>{300}));
  EXPECT_EQ(all.below_min_maf, 2);
  EXPECT_EQ(all.below_min_mac, 1);  // 2 x 10 x 0.2 = 4
  CohortRead stretch = read_cohort(testsupport::make_plan(plus({"--interval", "150", "300"})).plan->cohorts[0]);
  EXPECT_EQ(stretch.positions(), (std::vector<std::int64_t>{300}));
  EXPECT_EQ(stretch.below_min_maf, 1);
  EXPECT_EQ(stretch.below_min_mac, 0);
  CohortRead listed = read_cohort(testsupport::make_plan(plus({"--rsid", "rs2", "rs3"})).plan->cohorts[0]);
  EXPECT_EQ(listed.positions(), (std::vector<std::int64_t>{300}));
  EXPECT_EQ(listed.below_min_maf, 1);
  EXPECT_EQ(listed.rsid_hits, (std::vector<std::int32_t>{0, 1}));
}

TEST(Selections, RegionBoundsAreInclusiveAndRsidTakesPrecedence) {
  ScratchDir dir;
  std::string f = dir.write("f.txt", kHeader +
                                         "rs99 99 A G 0.1 0.1 0.5 0.9\n"
                                         "rs100 100 A G 0.1 0.1 0.5 0.9\n"
                                         "rs200 200 A G 0.1 0.1 0.5 0.9\n"
                                         "rs201 201 A G 0.1 0.1 0.5 0.9\n");
  Reading interval;
  interval.interval_given = true;
  interval.lower = 100;
  interval.upper = 200;
  Read r = read({f}, interval);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.cohorts[0].positions(), (std::vector<std::int64_t>{100, 200}));

  Reading both = interval;
  both.rsids = {"rs99", "rs201"};
  r = read({f}, both);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.cohorts[0].positions(), (std::vector<std::int64_t>{99, 201}));

  // An empty --rsid list selects nothing.
  Reading none;
  none.rsid_given = true;
  r = read({f}, none);
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.cohorts[0].rows.empty());
}

// A cohort without a row in the --interval stretch is expected, and noted;
// one whose rows there all fail the quality test is warned of, as any
// cohort of which no row is used, and stops a --strict run.
TEST(Selections, ACohortWithoutARowInTheStretchIsNotedNotWarned) {
  ScratchDir dir;
  const std::string outside = dir.write("outside.txt", kHeader + "rs1 99 A G 0.1 0.1 0.5 0.9\n");
  const std::string low = dir.write("low.txt", kHeader + "rs1 150 A G 0.1 0.1 0.5 0.1\n");
  // A row in the stretch that cannot be used is a row there all the same.
  const std::string unusable = dir.write("unusable.txt", kHeader + "rs1 150 A G NA 0.1 0.5 0.9\n");
  // One whose position cannot be read is not.
  const std::string unplaced = dir.write("unplaced.txt", kHeader + "rs1 150.5 A G 0.1 0.1 0.5 0.9\n");
  for (bool strict : {false, true}) {
    Reading how;
    how.interval_given = true;
    how.lower = 100;
    how.upper = 200;
    how.strict = strict;
    Read r = read({outside, unplaced}, how);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.console.err,
              "NOTE: " + outside + " has no row in the region\nNOTE: " + unplaced + " has no row in the region\n");
    for (const std::string& file : {low, unusable}) {
      r = read({file}, how);
      EXPECT_EQ(r.error, strict ? "ERROR! No row of " + file + " is used." : "") << file;
      EXPECT_EQ(r.console.err, strict ? "" : "WARNING! No row of " + file + " is used.\n") << file;
    }
  }
  // Without a stretch a cohort of which no row is used is warned of.
  Read r = read({outside});
  EXPECT_EQ(r.console.err, "");
  r = read({low});
  EXPECT_EQ(r.console.err, "WARNING! No row of " + low + " is used.\n");
}

TEST(Selections, FirstRowAtAPositionWinsAndBothCountAsRead) {
  ScratchDir dir;
  // Out of order, with a duplicate that arrives after a smaller position.
  std::string f = dir.write("f.txt", kHeader +
                                         "first 300 A G 0.1 0.1 0.5 0.9\n"
                                         "b 100 A G 0.1 0.1 0.5 0.9\n"
                                         "second 300 C T 0.2 0.1 0.5 0.9\n"
                                         "c 200 A G 0.1 0.1 0.5 0.9\n"
                                         "c2 200 A G 0.1 0.1 0.5 0.9\n");
  Read r = read({f});
  ASSERT_EQ(r.error, "");
  const CohortRead& t = r.cohorts[0];
  EXPECT_EQ(t.positions(), (std::vector<std::int64_t>{100, 200, 300}));
  EXPECT_EQ(t.rows[2].rsid, "first");
  EXPECT_EQ(t.rows[1].rsid, "c");
  EXPECT_NE(r.console.out.find(", 3 out of 5 (60%) SNPs"), std::string::npos);
}

TEST(Selections, RsidChecksCountCohortsNotRows) {
  ScratchDir dir;
  std::string both = dir.write("both.txt", kHeader +
                                               "rsA 100 A G 0.1 0.1 0.5 0.9\n"
                                               "rsA 150 A G 0.1 0.1 0.5 0.9\n"
                                               "rsB 200 A G 0.1 0.1 0.5 0.9\n");
  std::string only_b = dir.write("b.txt", kHeader +
                                              "rsB 200 A G 0.1 0.1 0.5 0.9\n"
                                              "rsA 300 A G 0.1 0.1 0.5 0.1\n");
  // rsA is on two rows of cohort 1 but fails the quality test in cohort 2.
  Reading listed;
  listed.rsids = {"rsB", "rsA"};
  Read r = read({both, only_b}, listed);
  EXPECT_EQ(r.error, "OOPS! rsA is not contained in all cohorts.");
  EXPECT_EQ(r.cohorts[0].positions(), (std::vector<std::int64_t>{100, 150, 200}));
  // Rows carrying each entry that passed the quality filter.
  EXPECT_EQ(r.cohorts[0].rsid_hits, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(r.cohorts[1].rsid_hits, (std::vector<std::int32_t>{1, 0}));

  // An rsid listed twice counts on both entries.
  listed.rsids = {"rsA", "rsB", "rsA"};
  r = read({both, both}, listed);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.cohorts[1].rsid_hits, (std::vector<std::int32_t>{2, 1, 2}));
}

}  // namespace
