// The rows of the results file, in both layouts: every row has its header's
// number of fields whatever texts the cohorts held (an empty rsid, white
// space in an rsid, an allele or a chromosome name), split on white space or,
// for GWAS-SSF, on tabs; and GWAS-SSF's summed sample size keeps every digit
// of a whole number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/chromosome.h"
#include "write/result_spool.h"
#include "write/results_piece.h"
#include "write/results_rows.h"

namespace {

// The fields of a line split as awk splits them (runs of the classic
// locale's white space), or at every `separator`.
std::vector<std::string> fields(const std::string& line, char separator = 0) {
  std::vector<std::string> out;
  std::string field;
  bool in_field = false;
  for (char c : line) {
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    if (separator != 0 ? c == separator : space) {
      if (separator != 0 || in_field) out.push_back(field);
      field.clear();
      in_field = false;
    } else {
      field.push_back(c);
      in_field = true;
    }
  }
  if (separator != 0 || in_field) out.push_back(field);
  return out;
}

// The line ends with one newline and holds no other.
std::string one_line(const std::string& text) {
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::string line = text.substr(0, text.size() - 1);
  EXPECT_EQ(line.find('\n'), std::string::npos) << text;
  return line;
}

MetaSNP variant(const std::string& rsid, std::int32_t chromosome, const std::string& a, const std::string& b) {
  MetaSNP snp;
  snp.rsid = rsid;
  snp.chromosome = chromosome;
  snp.pos = 1000;
  snp.allele_A = a.empty() ? '.' : a[0];
  snp.allele_B = b.empty() ? '.' : b[0];
  snp.allele_A_text = a;
  snp.allele_B_text = b;
  snp.P_value = 0.01;
  snp.beta = 0.1;
  snp.se = 0.04;
  snp.z = 2.5;
  snp.n = 2000;
  snp.eaf = 0.3;
  snp.n_studies = 2;
  snp.direction = "++";
  return snp;
}

// What a cohort may hand the writers as an rsid, an allele or a chromosome.
struct Texts {
  const char* what;
  std::string rsid, a, b, chromosome;
  // As written in the standard layout, then in GWAS-SSF.
  std::string standard_rsid, standard_a, standard_b, standard_chromosome;
  std::string ssf_rsid, ssf_a, ssf_b, ssf_chromosome;
};

const std::vector<Texts> kTexts = {
    {"plain", "rs12", "A", "G", "1", "rs12", "A", "G", "1", "rs12", "A", "G", "1"},
    {"empty rsid", "", "A", "G", "2", ".", "A", "G", "2", "#NA", "A", "G", "2"},
    {"rsid with a blank", "rs2 b", "AT", "A", "X", "rs2_b", "AT", "A", "X", "#NA", "AT", "A", "23"},
    {"rsid with every kind of white space", "a\tb\nc\vd\fe\rf g", "C", "T", "MT", "a_b_c_d_e_f_g", "C", "T", "MT",
     "#NA", "C", "T", "25"},
    {"white space only", " \t", "C", "T", "1", "__", "C", "T", "1", "#NA", "C", "T", "1"},
    // Texts longer than eight bytes are looked at eight bytes at a time.
    {"white space in the second eight bytes", "rs123456789012 3456", "A", "G", "1", "rs123456789012_3456", "A", "G",
     "1", "#NA", "A", "G", "1"},
    {"bytes above 0x7f are no white space",
     "rs\xc3\xa9\x85\xa0\xff"
     "123456",
     "A", "G", "1",
     "rs\xc3\xa9\x85\xa0\xff"
     "123456",
     "A", "G", "1", "#NA", "A", "G", "1"},
    {"an id that is not an rsid", "1:1000_A_G", "A", "G", "1", "1:1000_A_G", "A", "G", "1", "#NA", "A", "G", "1"},
    {"rs without digits", "rs", "A", "G", "1", "rs", "A", "G", "1", "#NA", "A", "G", "1"},
    {"rs and one digit", "rs7", "A", "G", "1", "rs7", "A", "G", "1", "rs7", "A", "G", "1"},
    {"alleles with white space", "rs3", "A G", "C\t", "1", "rs3", "A_G", "C_", "1", "rs3", "A_G", "C_", "1"},
    {"empty alleles", "rs4", "", "", "1", "rs4", ".", ".", "1", "rs4", "#NA", "#NA", "1"},
    {"a chromosome name with white space", "rs5", "A", "G", "1 2", "rs5", "A", "G", "1_2", "rs5", "A", "G", "1_2"},
    {"a chromosome name with a tab", "rs6", "A", "G", "chrUn\tx", "rs6", "A", "G", "Un_x", "rs6", "A", "G", "Un_x"},
};

// Every shape of the standard layout: with and without chromosomes, alleles
// in full or one character, each method, SNPTEST's coded_af, 1 to 3 cohorts.
std::vector<ResultsLayout> standard_layouts(const Chromosomes* chromosomes) {
  std::vector<ResultsLayout> out;
  for (int method = 1; method <= 3; ++method) {
    for (int shape = 0; shape < 4; ++shape) {
      ResultsLayout layout;
      layout.method = static_cast<Method>(method);
      layout.chromosome_column = shape >= 2;
      layout.alleles_in_full = shape >= 2;
      layout.snptest = shape == 1;
      layout.cohorts = static_cast<std::size_t>(1 + shape % 3);
      layout.chromosomes = chromosomes;
      out.push_back(layout);
    }
  }
  return out;
}

TEST(StandardRows, EveryTextIsOneFieldAndAnEmptyRsidIsADot) {
  Chromosomes chromosomes;
  const CohortEstimate cohort_row[] = {{0.5, 0.1, 0.2}, {}, {0.02, -0.3, 0.1}};
  for (const Texts& t : kTexts) {
    SCOPED_TRACE(t.what);
    const MetaSNP snp = variant(t.rsid, chromosomes.code(t.chromosome), t.a, t.b);
    for (const ResultsLayout& layout : standard_layouts(&chromosomes)) {
      SCOPED_TRACE("method " + std::to_string(number_of(layout.method)) + ", " + std::to_string(layout.cohorts) +
                   " cohorts" + (layout.chromosome_column ? ", chromosomes" : ""));
      const std::vector<std::string> header = fields(one_line(results_header(layout)));
      std::string out;
      write_row(layout, out, snp, cohort_row);
      const std::vector<std::string> row = fields(one_line(out));
      ASSERT_EQ(row.size(), header.size()) << out;
      const std::size_t rsid = layout.chromosome_column ? 1 : 0;
      if (layout.chromosome_column) {
        EXPECT_EQ(row[0], t.standard_chromosome);
      }
      EXPECT_EQ(row[rsid], t.standard_rsid);
      EXPECT_EQ(row[rsid + 1], "1000");
      if (layout.alleles_in_full) {
        EXPECT_EQ(row[rsid + 2], t.standard_a);
        EXPECT_EQ(row[rsid + 3], t.standard_b);
      } else {
        EXPECT_EQ(row[rsid + 2], t.standard_a.substr(0, 1));
        EXPECT_EQ(row[rsid + 3], t.standard_b.substr(0, 1));
      }
      EXPECT_EQ(row[rsid + 4], "0.01");
    }
  }
}

TEST(StandardRows, AOneCharacterAlleleOfWhiteSpaceIsOneField) {
  ResultsLayout layout;
  layout.cohorts = 1;
  MetaSNP snp = variant("rs1", 0, "A", "G");
  snp.allele_A = ' ';
  snp.allele_B = '\t';
  const CohortEstimate cohort_row[] = {{0.5, 0.1, 0.2}};
  std::string out;
  write_row(layout, out, snp, cohort_row);
  EXPECT_EQ(out, "rs1 1000 _ _ 0.01 0.1 0.04 0 0 0 0.5 \n");
}

std::string ssf_field(const std::string& line, const std::string& header_line, const std::string& name) {
  const std::vector<std::string> header = fields(header_line, '\t');
  const std::vector<std::string> row = fields(line, '\t');
  for (std::size_t j = 0; j < header.size(); ++j) {
    if (header[j] == name) return j < row.size() ? row[j] : "(no field)";
  }
  ADD_FAILURE() << "no column " << name;
  return "";
}

TEST(SsfRows, EveryTextIsOneFieldSplitOnTabsOrOnWhiteSpace) {
  Chromosomes chromosomes;
  const CohortEstimate cohort_row[] = {{0.5, 0.1, 0.2}, {}};
  for (const Texts& t : kTexts) {
    SCOPED_TRACE(t.what);
    const MetaSNP snp = variant(t.rsid, chromosomes.code(t.chromosome), t.a, t.b);
    for (int method = 1; method <= 3; ++method) {
      for (bool per_cohort_p : {false, true}) {
        ResultsLayout layout;
        layout.ssf = true;
        layout.method = static_cast<Method>(method);
        layout.per_cohort_p = per_cohort_p;
        layout.cohorts = 2;
        layout.chromosomes = &chromosomes;
        const std::string header = one_line(results_header(layout));
        std::string out;
        write_row(layout, out, snp, cohort_row);
        const std::string line = one_line(out);
        ASSERT_EQ(fields(line, '\t').size(), fields(header, '\t').size()) << out;
        ASSERT_EQ(fields(line).size(), fields(header).size()) << out;
        EXPECT_EQ(ssf_field(line, header, "chromosome"), t.ssf_chromosome);
        EXPECT_EQ(ssf_field(line, header, "other_allele"), t.ssf_a);
        EXPECT_EQ(ssf_field(line, header, "effect_allele"), t.ssf_b);
        EXPECT_EQ(ssf_field(line, header, "rsid"), t.ssf_rsid);
      }
    }
  }
}

TEST(SsfRows, ASummedSampleSizeThatIsWholeKeepsEveryDigit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double n;
    const char* written;
  } cases[] = {
      {1634568, "1634568"},
      {1000000, "1000000"},
      {999999, "999999"},
      {400000 + 12000 + 1222568, "1634568"},
      {0, "0"},
      {12345.5, "12345.5"},                    // not whole: %g, as before
      {1634568.5, "1.63457e+06"},              // not whole: %g, as before
      {9007199254740991, "9007199254740991"},  // the largest whole number of a double with its neighbours
      {9007199254740992, "9.0072e+15"},        // from 2^53 on a double is always whole: %g
      {1e300, "1e+300"},
      {inf, "inf"},
      {nan, "#NA"},
  };
  Chromosomes chromosomes;
  ResultsLayout layout;
  layout.ssf = true;
  layout.cohorts = 1;
  layout.chromosomes = &chromosomes;
  const std::string header = one_line(results_header(layout));
  const CohortEstimate cohort_row[] = {{0.5, 0.1, 0.2}};
  for (const auto& c : cases) {
    MetaSNP snp = variant("rs1", 1, "A", "G");
    snp.n = c.n;
    std::string out;
    write_row(layout, out, snp, cohort_row);
    EXPECT_EQ(ssf_field(one_line(out), header, "n"), c.written) << "n = " << c.n;
  }
}

// Every combination of the settings that add columns, in both layouts, for
// one cohort and for three.
std::vector<ResultsLayout> every_layout(const Chromosomes* chromosomes) {
  std::vector<ResultsLayout> out;
  for (bool ssf : {false, true}) {
    for (int method = 1; method <= 3; ++method) {
      for (unsigned flags = 0; flags < (1u << 7); ++flags) {
        for (std::size_t cohorts : {1, 3}) {
          ResultsLayout layout;
          layout.ssf = ssf;
          layout.method = static_cast<Method>(method);
          layout.snptest = (flags & 1u) != 0;
          layout.chromosome_column = (flags & 2u) != 0;
          layout.alleles_in_full = (flags & 4u) != 0;
          layout.per_cohort_p = (flags & 8u) != 0;
          layout.per_cohort_effects = (flags & 16u) != 0;
          layout.frequency_summary = (flags & 32u) != 0;
          layout.leave_one_out = (flags & 64u) != 0;
          layout.cohorts = cohorts;
          layout.chromosomes = chromosomes;
          out.push_back(layout);
        }
      }
    }
  }
  return out;
}

std::string described(const ResultsLayout& l) {
  return std::string(l.ssf ? "GWAS-SSF" : "standard") + ", method " + std::to_string(number_of(l.method)) + ", " +
         std::to_string(l.cohorts) + " cohorts" + (l.snptest ? ", snptest" : "") +
         (l.chromosome_column ? ", chromosomes" : "") + (l.alleles_in_full ? ", alleles in full" : "") +
         (l.per_cohort_p ? ", per-cohort P" : "") + (l.per_cohort_effects ? ", per-cohort effects" : "") +
         (l.frequency_summary ? ", frequency summary" : "") + (l.leave_one_out ? ", leave-one-out" : "");
}

// Whatever the settings, the header names each field of a row once; and a
// result held on disk (--meta-gc) keeps all that its row reads, so that it
// is written as it would have been at once.
TEST(ResultsRows, EverySettingsRowMatchesItsHeaderAndSurvivesBeingHeld) {
  Chromosomes chromosomes;
  MetaSNP snp = variant("rs7", chromosomes.code("2"), "AT", "G");
  snp.coded_af = 0.35;
  snp.nu = 0.003;
  snp.Q = 4.5;
  snp.P_heterogeneity = 0.21;
  snp.I2 = 33.3;
  snp.eaf_se = 0.02;
  snp.eaf_min = 0.27;
  snp.eaf_max = 0.33;
  snp.direction = "+-+";
  // Each cohort's estimates, then the results without each cohort: no value
  // what a cohort lacking the SNP has.
  const CohortEstimate estimates[] = {{0.5, 0.1, 0.2},         {0.04, -0.3, 0.1},       {0.003, 0.25, 0.05},
                                      {0.02, 0.11, 0.05, 2.2}, {0.03, 0.12, 0.06, 2.0}, {0.04, 0.13, 0.07, 1.9}};
  for (const ResultsLayout& layout : every_layout(&chromosomes)) {
    SCOPED_TRACE(described(layout));
    const std::string header_line = one_line(results_header(layout));
    std::string out;
    write_row(layout, out, snp, estimates);
    const std::string line = one_line(out);
    const char separator = layout.ssf ? '\t' : 0;
    const std::vector<std::string> header = fields(header_line, separator);
    ASSERT_EQ(fields(line, separator).size(), header.size()) << header_line << "\n" << line;
    EXPECT_EQ(std::set<std::string>(header.begin(), header.end()).size(), header.size()) << header_line;

    ResultSpool held(layout.cohorts, estimates_read(layout));
    held.add(snp, estimates);
    std::string replayed;
    held.replay([&](const MetaSNP& s, const CohortEstimate* row) { write_row(layout, replayed, s, row); });
    EXPECT_EQ(replayed, out);
  }
}

// A piece of a sharded run, read back by the gather, writes the rows its
// run would have written, whatever the settings: on a contig too, whose code
// the gather's chromosomes give otherwise; and its chi-squares and count
// come back as they went.
TEST(ResultsRows, APieceGivesTheGatherEveryRowAsItsRunWritesIt) {
  Chromosomes stretch;
  stretch.code("chrUn_a");
  const MetaSNP snps[] = {variant("rs7", stretch.code("2"), "AT", "G"),
                          variant("rs8", stretch.code("chrUn_b"), "C", "T")};
  const CohortEstimate estimates[] = {{0.5, 0.1, 0.2},         {0.04, -0.3, 0.1},       {0.003, 0.25, 0.05},
                                      {0.02, 0.11, 0.05, 2.2}, {0.03, 0.12, 0.06, 2.0}, {0.04, 0.13, 0.07, 1.9}};
  // Of this process alone: suites of other builds may run beside it.
  const std::string path = ::testing::TempDir() + "results_rows." + std::to_string(getpid()) + ".piece";
  for (const ResultsLayout& layout : every_layout(&stretch)) {
    SCOPED_TRACE(described(layout));
    const PieceKind kind = PieceKind::of(layout, false, 0);
    const PieceWriter writer(layout, kind);
    std::string piece, expected;
    writer.open(piece);
    for (const MetaSNP& snp : snps) {
      writer.result(piece, snp, estimates);
      write_row(layout, expected, snp, estimates);
    }
    writer.chisq(piece, 3.5);
    writer.chisq(piece, std::numeric_limits<double>::infinity());
    writer.end(piece, 7);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), file), piece.size());
    std::fclose(file);

    PieceReader reader(path);
    EXPECT_EQ(reader.kind().unlike(kind), "");
    Chromosomes gather;  // knows neither contig yet
    ResultsLayout gathered = layout;
    gathered.chromosomes = &gather;
    std::string rows;
    std::vector<double> chisqs;
    const std::uint64_t count = reader.read(
        gather, layout.row_width(),
        [&](const MetaSNP& s, const CohortEstimate* row) { write_row(gathered, rows, s, row); },
        [&](double chisq) { chisqs.push_back(chisq); });
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(chisqs, (std::vector<double>{3.5, std::numeric_limits<double>::infinity()}));
    EXPECT_EQ(count, 7u);
  }
  std::remove(path.c_str());
}

}  // namespace
