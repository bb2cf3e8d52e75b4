// Reading other tools' layouts, a column map and a cohort list file: how
// columns are found, separators, missing values, chromosomes and alleles.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "base/allele_match.h"
#include "base/chromosome.h"
#include "base/sample_size.h"
#include "read/layouts.h"
#include "run_helpers.h"

namespace {

using testsupport::Console;
using testsupport::ScratchDir;

TEST(Chromosomes, NamesNormaliseAndOrderAsResultsDo) {
  Chromosomes c;
  const struct {
    const char* read;
    const char* written;
  } names[] = {{"1", "1"},       {"chr1", "1"},  {"CHR1", "1"},
               {"Chr22", "22"},  {"X", "X"},     {"chrx", "X"},
               {"23", "X"},      {"chr23", "X"}, {"Y", "Y"},
               {"24", "Y"},      {"MT", "MT"},   {"chrM", "MT"},
               {"25", "MT"},     {"m", "MT"},    {"01", "1"},
               {"chr09", "9"},   {"023", "X"},   {"0", "0"},
               {"00", "00"},     {"26", "26"},   {"chrUn_gl000220", "Un_gl000220"},
               {"chr", "chr"},   {"1.0", "1"},   {"23.0", "X"},
               {"chr2.00", "2"}, {"1.5", "1.5"}, {"1.", "1."},
               {".0", ".0"}};
  for (const auto& n : names) {
    EXPECT_EQ(c.name(c.code(n.read)), n.written) << n.read;
    // Only 1-22, X, Y and MT name a chromosome whose rows are combined.
    const std::string w = n.written;
    bool named = w == "X" || w == "Y" || w == "MT";
    for (int k = 1; k <= 22; ++k) named = named || w == std::to_string(k);
    EXPECT_EQ(Chromosomes::is_chromosome(c.code(n.read)), named) << n.read;
  }
  EXPECT_EQ(c.code("chr7"), c.code("7"));
  EXPECT_EQ(c.code("HLA-A"), c.code("HLA-A"));  // another name keeps one code
  // 1-22, X, Y, MT, then other names in byte order, whatever order they came in.
  const char* ordered[] = {"1", "2", "10", "22", "X", "Y", "MT", "GL000192.1", "HLA-A", "Un"};
  std::vector<std::int32_t> codes;
  for (const char* name : {"Un", "HLA-A", "GL000192.1"}) c.code(name);
  for (const char* name : ordered) codes.push_back(c.code(name));
  for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
    EXPECT_LT(c.compare(codes[i], codes[i + 1]), 0) << ordered[i] << " before " << ordered[i + 1];
    EXPECT_GT(c.compare(codes[i + 1], codes[i]), 0) << ordered[i + 1] << " after " << ordered[i];
  }
}

TEST(AlleleMatch, AsItIsSwappedComplementedThenBoth) {
  const struct {
    const char *a1, *a2, *b1, *b2;
    AlleleMatch expected;
  } cases[] = {
      {"A", "G", "A", "G", AlleleMatch::same},
      {"A", "G", "G", "A", AlleleMatch::swapped},
      {"A", "G", "T", "C", AlleleMatch::flipped},
      {"A", "G", "C", "T", AlleleMatch::flipped_swapped},
      {"A", "T", "T", "A", AlleleMatch::swapped},  // its own complement: never flipped
      {"C", "G", "G", "C", AlleleMatch::swapped},
      {"A", "G", "A", "C", AlleleMatch::none},
      {"AT", "A", "AT", "A", AlleleMatch::same},
      {"AT", "A", "A", "AT", AlleleMatch::swapped},
      {"AT", "A", "TA", "T", AlleleMatch::none},  // an indel is never complemented
      {"AT", "A", "ATT", "A", AlleleMatch::none},
      {"A", "N", "T", "N", AlleleMatch::none},  // only bases have complements
      {"C", "T", "C", "G", AlleleMatch::none},  // another allele at a multi-allelic site
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_alleles(c.a1, c.a2, c.b1, c.b2), c.expected)
        << c.a1 << "/" << c.a2 << " vs " << c.b1 << "/" << c.b2;
  }
}

// What one kept row of a cohort in a modern layout holds.
struct Row {
  std::string chromosome;
  std::int64_t pos;
  std::string allele_A, allele_B;
  double beta, se, P, info, n, eaf;
};

struct LayoutCase {
  const char* label;
  std::vector<std::string> options;
  std::string content;
  std::string summary;  // "U out of R"
  std::vector<Row> rows;
};

void expect_same(double expected, double actual, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what;
  } else {
    EXPECT_NEAR(actual, expected, std::fabs(expected) * 1e-15) << what;
  }
}

const double kNaN = std::nan("");

TEST(ModernLayouts, EachLayoutFindsItsColumnsAndItsCodedAllele) {
  const std::vector<LayoutCase> cases = {
      {"GWAS-SSF: tab-separated, NA and #NA missing, chr prefix, lower-case alleles",
       {"--format", "ssf"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
       "effect_allele_frequency\tp_value\trsid\tn\n"
       "chr1\t100\tg\ta\t0.5\t0.1\t0.25\t0.01\trs1\t1000\n"
       "1\t200\tAT\tA\t0.5\tNA\t0.25\t0.01\trs2\t1000\n"
       "1\t300\tC\tT\t0.5\t0.1\t#NA\t\trs3\t#NA\n"
       "23\t400\tC\tT\t-0.5\t0.2\t#NA\t0.5\trs4\t#NA\n",
       "2 out of 4",
       {{"1", 100, "A", "G", 0.5, 0.1, 0.01, -1, 1000, 0.25}, {"X", 400, "T", "C", -0.5, 0.2, 0.5, -1, kNaN, kNaN}}},
      {"REGENIE: white space, -log10 P, only the additive test",
       {"--format", "regenie"},
       "CHROM GENPOS ID ALLELE0 ALLELE1 A1FREQ INFO N TEST BETA SE CHISQ LOG10P EXTRA\n"
       "1 100 rs1 A G 0.25 0.9 500 ADD 0.5 0.1 25 3 NA\n"
       "1 100 rs1 A G 0.25 0.9 500 DOM 0.7 0.2 12 2 NA\n"
       "1 200 rs2 C T 0.25 0.3 500 ADD 0.5 0.1 25 3 NA\n",
       "1 out of 2",
       {{"1", 100, "A", "G", 0.5, 0.1, 1e-3, 0.9, 500, 0.25}}},
      {"PLINK 2 logistic: odds ratios, A1 either REF or ALT, covariate rows passed over",
       {"--format", "plink2"},
       "#CHROM\tPOS\tID\tREF\tALT\tA1\tA1_FREQ\tTEST\tOBS_CT\tOR\tLOG(OR)_SE\tZ_STAT\tP\tERRCODE\n"
       "1\t100\trs1\tA\tG\tG\t0.25\tADD\t900\t2\t0.1\t3\t0.01\t.\n"
       "1\t100\trs1\tA\tG\tG\t0.25\tAGE\t900\t1.1\t0.01\t3\t0.01\t.\n"
       "1\t200\trs2\tC\tT\tC\t0.75\tADD\t900\t0.5\t0.1\t3\t0.02\t.\n",
       "2 out of 2",
       {{"1", 100, "A", "G", std::log(2.0), 0.1, 0.01, -1, 900, 0.25},
        {"1", 200, "T", "C", std::log(0.5), 0.1, 0.02, -1, 900, 0.75}}},
      {"SAIGE: Allele2 is coded, imputation quality filters, a failed test's nan is missing",
       {"--format", "saige"},
       "CHR POS MarkerID Allele1 Allele2 AC_Allele2 AF_Allele2 imputationInfo N BETA SE Tstat p.value "
       "p.value.NA Is.SPA.converge varT varTstar\n"
       "chr2 100 rs1 A G 10 0.25 0.95 800 0.5 0.1 5 0.01 0.01 1 1 1\n"
       "chr2 200 rs2 A G 10 0.25 0.2 800 0.5 0.1 5 0.01 0.01 1 1 1\n"
       "chr2 300 rs3 A G 10 0.25 0.95 800 -nan 0.1 nan 0.5 0.5 1 1 1\n",
       "1 out of 3",
       {{"2", 100, "A", "G", 0.5, 0.1, 0.01, 0.95, 800, 0.25}}},
      {"BOLT-LMM: P_BOLT_LMM_INF where P_BOLT_LMM is not given",
       {"--format", "bolt"},
       "SNP CHR BP GENPOS ALLELE1 ALLELE0 A1FREQ F_MISS BETA SE P_BOLT_LMM_INF\n"
       "rs1 1 100 0.1 G A 0.25 0.01 0.5 0.1 0.03\n",
       "1 out of 1",
       {{"1", 100, "A", "G", 0.5, 0.1, 0.03, -1, kNaN, 0.25}}},
      {"PLINK 2's codes: 25 (XY) and XY are X, 26 is MT; A1 among several ALT has REF as its other allele; "
       "REF and ALT in lower case",
       {"--format", "plink2"},
       "#CHROM\tPOS\tID\tREF\tALT\tA1\tOBS_CT\tBETA\tSE\tP\n"
       "01\t100\trs1\tA\tC,G\tg\t900\t0.5\t0.1\t0.01\n"
       "25\t200\trs2\tA\tG\tG\t900\t0.5\t0.1\t0.01\n"
       "XY\t300\trs3\tA\tG\tG\t900\t0.5\t0.1\t0.01\n"
       "26\t400\trs4\tA\tG\tA\t900\t0.5\t0.1\t0.01\n"
       "26\t500\trs5\tac\tg\tG\t900\t0.5\t0.1\t0.01\n"
       "26\t600\trs6\tc\tta\tc\t900\t0.5\t0.1\t0.01\n",
       "6 out of 6",
       {{"1", 100, "A", "G", 0.5, 0.1, 0.01, -1, 900, kNaN},
        {"X", 200, "A", "G", 0.5, 0.1, 0.01, -1, 900, kNaN},
        {"X", 300, "A", "G", 0.5, 0.1, 0.01, -1, 900, kNaN},
        {"MT", 400, "G", "A", 0.5, 0.1, 0.01, -1, 900, kNaN},
        {"MT", 500, "AC", "G", 0.5, 0.1, 0.01, -1, 900, kNaN},
        {"MT", 600, "TA", "C", 0.5, 0.1, 0.01, -1, 900, kNaN}}},
      {"GWAS-SSF's 25 stays MT, and 26 names no chromosome: its row is not used; blank lines are skipped",
       {"--format", "ssf"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\n"
       "\n"
       "25\t100\tG\tA\t0.5\t0.1\t0.01\n"
       " \t\n"
       "26\t100\tG\tA\t0.5\t0.1\t0.01\n",
       "1 out of 2",
       {{"MT", 100, "A", "G", 0.5, 0.1, 0.01, -1, kNaN, kNaN}}},
      {"a column map over the standard layout: commas, an empty field missing, full alleles",
       {"--columns", "pos=BP,beta=EFFECT,allele_B=EA,allele_A=NEA"},
       "rsid,BP,NEA,EA,EFFECT,se,P_value\n"
       "rs1,100,a,gt,0.5,0.1,0.01\n"
       "rs2,200,A,G,,0.1,0.01\n",
       "1 out of 2",
       {{"0", 100, "A", "GT", 0.5, 0.1, 0.01, -1, kNaN, kNaN}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string file = dir.write("cohort.txt", c.content);
    std::vector<std::string> args = {"--cohort", file, "--method", "1", "--output", "unused.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testsupport::Planned planned = testsupport::make_plan(args);
    std::vector<testsupport::CohortRead> reads;
    Console console;
    ASSERT_EQ(testsupport::read_and_report(planned, reads, console), "");
    EXPECT_NE(console.out.find(c.summary + " ("), std::string::npos) << console.out;
    const testsupport::CohortRead& read = reads[0];
    ASSERT_EQ(read.rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const Row& want = c.rows[i];
      const testsupport::Row& got = read.rows[i];
      EXPECT_EQ(planned.plan->chromosomes.name(got.entry.chromosome), want.chromosome);
      EXPECT_EQ(got.entry.pos, want.pos);
      EXPECT_EQ(got.allele_A, want.allele_A);
      EXPECT_EQ(got.allele_B, want.allele_B);
      expect_same(want.beta, got.entry.beta, "beta");
      expect_same(want.se, got.entry.se, "se");
      expect_same(want.P, got.entry.P_value, "P");
      expect_same(want.n, got.entry.n, "n");
      expect_same(want.eaf, got.entry.eaf, "eaf");
    }
  }
}

TEST(ModernLayouts, MissingColumnsNameTheFileAndTheColumn) {
  const struct {
    std::vector<std::string> options;
    std::string header;
    std::string error;  // F stands for the file
  } cases[] = {
      {{"--format", "ssf"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\teffect_allele_frequency\n",
       "ERROR! Column [ standard_error ] is not in the header of F, read in the GWAS-SSF layout."},
      // With a P-value, the cohort could be combined from it and beta's sign, by method 3 alone.
      {{"--format", "ssf"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\teffect_allele_frequency\tp_value\n",
       "ERROR! Cohort 1 (F) gives no standard error: only method 3 (--method 3) can use it, from its P-value and "
       "the direction of its effect."},
      {{"--format", "ssf", "--columns", "z=Z"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tZ\n",
       "ERROR! Cohort 1 (F) gives no standard error: only method 3 (--method 3) can use it, from its z."},
      {{"--format", "ssf"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tstandard_error\tp_value\n",
       "ERROR! Column [ beta or odds_ratio ] is not in the header of F, read in the GWAS-SSF layout."},
      {{"--format", "bolt"},
       "SNP CHR BP ALLELE1 ALLELE0 BETA SE\n",
       "ERROR! Column [ P_BOLT_LMM or P_BOLT_LMM_INF ] is not in the header of F, read in the BOLT-LMM layout."},
      {{"--format", "ssf", "--columns", "se=SE2"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\n",
       "ERROR! Column [ SE2 ] of --columns se=SE2 is not in the header of F."},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string file = dir.write("cohort.txt", c.header + "1\n");
    std::vector<std::string> args = {"--cohort", file, "--method", "1", "--output", "unused.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testsupport::Planned planned = testsupport::make_plan(args);
    std::vector<testsupport::CohortRead> reads;
    Console console;
    std::string expected = c.error;
    const std::size_t named = expected.find("(F)");
    expected.replace(named != std::string::npos ? named + 1 : expected.find(" F") + 1, 1, file);
    EXPECT_EQ(testsupport::read_and_report(planned, reads, console), expected);
  }
}

// Rows of other tools' layouts that cannot be used, each with its reason:
// white space that would break a results row, PLINK 2 alleles that name no
// other allele, numbers that cannot be placed or combined.
TEST(ModernLayouts, RowsThatCannotBeUsedGiveTheirReason) {
  const std::string ssf =
      "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\n";
  const std::string ssf_or =
      "chromosome\tbase_pair_location\teffect_allele\tother_allele\todds_ratio\t"
      "standard_error\tneg_log_10_p_value\n";
  const std::string plink = "#CHROM\tPOS\tID\tREF\tALT\tA1\tOBS_CT\tBETA\tSE\tP\n";
  const struct {
    const char* format;
    std::string content;
    std::string reason;
  } cases[] = {
      {"ssf", ssf + "1\t100\tA G\tC\t0.5\t0.1\t0.01\n", "allele_B holds white space"},
      {"ssf", ssf + "1\t100\tG\t A\t0.5\t0.1\t0.01\n", "allele_A holds white space"},
      {"ssf", ssf + "1\t100\tG\tA\v\t0.5\t0.1\t0.01\n", "allele_A holds white space"},
      {"ssf", ssf + "1 2\t100\tG\tA\t0.5\t0.1\t0.01\n", "chromosome holds white space"},
      {"ssf",
       "chromosome,base_pair_location,effect_allele,other_allele,beta,standard_error,p_value\n"
       "1,100,G\tT,A,0.5,0.1,0.01\n",
       "allele_B holds white space"},
      {"ssf", ssf + "1\t100\tG\tA\tNA\t0.1\t0.01\n", "beta is missing"},
      {"ssf", ssf + "1\t100\tG\tA\t0.5x\t0.1\t0.01\n", "beta is not a number"},
      {"ssf", ssf + "1\t100\tG\tA\tInf\t0.1\t0.01\n", "beta is not finite"},
      {"ssf", ssf + "1\t100.5\tG\tA\t0.5\t0.1\t0.01\n", "pos is not a whole number"},
      {"ssf", ssf + "1\t-100\tG\tA\t0.5\t0.1\t0.01\n", "pos is negative"},
      {"ssf", ssf + "1\t100\tG\tA\t0.5\t0.1\t2\n", "P_value is outside [0, 1]"},
      {"ssf", ssf_or + "1\t100\tG\tA\t0\t0.1\t2\n", "or is not positive"},
      {"ssf", ssf_or + "1\t100\tG\tA\t-1\t0.1\t2\n", "or is not positive"},
      {"ssf", ssf_or + "1\t100\tG\tA\t1.5\t0.1\t-1\n", "P_value is outside [0, 1]"},
      {"plink2", plink + "1\t100\trs1\tA\tG\tT\t900\t0.5\t0.1\t0.01\n", "A1 is neither REF nor ALT"},
      {"plink2", plink + "1\t100\trs1\tA\tC,G\tA\t900\t0.5\t0.1\t0.01\n", "A1 is REF and ALT lists several alleles"},
      {"plink2", plink + "1\t100\trs1\tA\tC,GT\tG\t900\t0.5\t0.1\t0.01\n", "A1 is neither REF nor ALT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ScratchDir dir;
    const std::string file = dir.write("cohort.txt", c.content);
    const testsupport::Planned planned =
        testsupport::make_plan({"--cohort", file, "--method", "1", "--output", "unused.txt", "--format", c.format});
    const testsupport::UnusableRows read = testsupport::read_unusable(planned.plan->cohorts[0]);
    ASSERT_FALSE(read.failed);
    EXPECT_EQ(read.used, 0);
    EXPECT_EQ(read.unusable, 1);
    EXPECT_EQ(read.reasons, std::vector<std::string>{c.reason});
  }
}

// A needed field is missing exactly when it is empty, NA, #NA or a nan (any
// case, one sign at most); every other text is read as a number.
TEST(ModernLayouts, MissingValuesAreTheNAAndNanSpellingsAlone) {
  const std::string header =
      "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\n";
  const char* const missing = "beta is missing";
  const char* const not_a_number = "beta is not a number";
  const struct {
    const char* beta;
    const char* reason;  // "" where the row is used
  } cases[] = {
      {"", missing},
      {"NA", missing},
      {"#NA", missing},
      {"nan", missing},
      {"NaN", missing},
      {"NAN", missing},
      {"-nan", missing},
      {"+NaN", missing},
      {"-nAn", missing},
      {"na", not_a_number},
      {"Na", not_a_number},
      {"N", not_a_number},
      {"#na", not_a_number},
      {"#N", not_a_number},
      {"#NAN", not_a_number},
      {"-NA", not_a_number},
      {"xnan", not_a_number},
      {"0nan", not_a_number},
      {"nan0", not_a_number},
      {"--nan", not_a_number},
      {"nana", not_a_number},
      {"-nan0", not_a_number},
      {"NA0", not_a_number},
      {"+", not_a_number},
      {"10", ""},
      {"0.5", ""},
      {"-0.5", ""},
      {"+1.5", ""},
      {"-1e-5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("beta \"") + c.beta + "\"");
    ScratchDir dir;
    const std::string file = dir.write("cohort.txt", header + "1\t100\tG\tA\t" + c.beta + "\t0.1\t0.01\n");
    const testsupport::Planned planned =
        testsupport::make_plan({"--cohort", file, "--method", "1", "--output", "unused.txt", "--format", "ssf"});
    CohortStream stream(planned.plan->cohorts[0], 0, true);
    ReadScratch scratch;
    stream.read_whole(scratch, [] { return true; });
    ASSERT_FALSE(stream.error);
    const bool used = *c.reason == '\0';
    EXPECT_EQ(stream.used, used ? 1 : 0);
    ASSERT_EQ(stream.unusable_rows.size(), used ? 0u : 1u);
    if (!used) {
      EXPECT_EQ(describe(stream.unusable_rows[0].problem), c.reason);
    }
  }
}

// Each row handed out keeps its own rsid and alleles in full (upper case),
// streamed in blocks far smaller than the file, a block's first row the one
// read last for the block before, and held whole alike.
TEST(ModernLayouts, HandedOutRowsKeepTheirOwnAllelesAcrossBlocks) {
  const std::string header =
      "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\trsid\n";
  std::string content = header;
  std::vector<std::string> expected;  // "pos rsid A B"
  const std::string long_allele = "AC" + std::string(40, 'g') + "t";
  for (int i = 0; i < 20; ++i) {
    const std::string pos = std::to_string(100 * (i + 1));
    std::string b = i % 3 == 0 ? "g" : i % 3 == 1 ? "T" : long_allele.substr(0, static_cast<std::size_t>(2 + i));
    std::string a = i % 2 == 0 ? "a" + std::string(static_cast<std::size_t>(i), 'c') : "C";
    const std::string rsid = "rs" + std::to_string(1000 + i);
    content += "1\t" + pos + "\t" + b + "\t" + a + "\t0.5\t0.1\t0.01\t" + rsid + "\n";
    for (std::string* allele : {&a, &b}) {
      for (char& c : *allele) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    expected.push_back(pos + " " + rsid + " " + a + " " + b);
  }
  ScratchDir dir;
  const std::string file = dir.write("cohort.tsv", content);
  const testsupport::Planned planned =
      testsupport::make_plan({"--cohort", file, "--method", "1", "--output", "unused.txt", "--format", "ssf"});
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "streamed");
    CohortStream stream(planned.plan->cohorts[0], 0, held);
    stream.block_rows = 3;
    ReadScratch scratch;
    RowBlock block;
    std::vector<std::string> got;
    std::size_t blocks = 0;
    while (stream.produce(block, scratch, [] { return true; })) {
      ++blocks;
      for (std::size_t i = 0; i < block.entries.size(); ++i) {
        const KeyRow row = block.row(i);
        const AllelePair pair = alleles_of(row);
        got.push_back(std::to_string(row.entry->pos) + " " + row.rsid + " " + std::string(pair.a) + " " +
                      std::string(pair.b));
      }
    }
    ASSERT_FALSE(stream.error);
    EXPECT_EQ(blocks, 7u);
    EXPECT_EQ(got, expected);
  }
}

// A command line's error, or "" when it is accepted.
std::string refusal(std::vector<std::string> args, const char* method = "1") {
  args.insert(args.end(), {"--method", method, "--output", "unused.txt"});
  try {
    testsupport::make_plan(args);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(CohortOptions, RefusedBeforeAnythingIsRead) {
  ScratchDir dir;
  const std::string ok = dir.write("ok.tsv", "path\n");
  int lists = 0;
  auto manifest = [&](const std::string& content) {
    return dir.write("list" + std::to_string(++lists) + ".tsv", content);
  };
  auto list = [&](int k) { return dir.file("list" + std::to_string(k) + ".tsv"); };
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--cohort", "a.txt", "--format", "vcf"},
       "ERROR! Parameter [ --format ] names no known layout: \"vcf\" (known: standard, ssf, regenie, plink2, saige, "
       "bolt, ldsc)."},
      {{"--cohort", "a.txt", "--format", "ssf", "--snptest"},
       "ERROR! Parameter [ --format ] cannot be given together with [ --snptest ]."},
      {{"--cohort", "a.txt", "--columns", "beta=B,se"},
       "ERROR! Parameter [ --columns ] takes FIELD=COLUMN pairs separated by commas, not \"se\"."},
      {{"--cohort", "a.txt", "--columns", "effect=B"},
       "ERROR! Parameter [ --columns ] names the field \"effect\", which is not one of: rsid pos allele_A allele_B "
       "beta se P_value info chromosome n eaf log10p or z direction."},
      {{"--manifest", ok, "--cohort", "a.txt"},
       "ERROR! Parameter [ --manifest ] cannot be given together with [ --cohort ]."},
      {{"--manifest", ok, "--lambda", "1.1"},
       "ERROR! Parameter [ --manifest ] cannot be given together with [ --lambda ]."},
      {{"--manifest", manifest("path\tweight\na.txt\t1\n")},
       "ERROR! Cohort list " + list(1) +
           ", line 1: the column \"weight\" is not one of path, sample_size, lambda, format, columns, n_cases, "
           "n_controls, match, name."},
      {{"--manifest", manifest("sample_size\n100\n")},
       "ERROR! Cohort list " + list(2) + ", line 1: the header has no column \"path\"."},
      {{"--manifest", manifest("path\tsample_size\na.txt\t100\nb.txt\n")},
       "ERROR! Cohort list " + list(3) + ", line 3: it has 1 fields where the header has 2."},
      {{"--manifest", manifest("path\tsample_size\na.txt\t1e3\n")},
       "ERROR! Cohort list " + list(4) + ", line 2: sample_size takes a whole number of at least 1, not \"1e3\"."},
      {{"--manifest", manifest("path\tformat\na.txt\tssf\nb.txt\tmetal\n")},
       "ERROR! Cohort list " + list(5) +
           ", line 3: format names no known layout: \"metal\" (known: standard, ssf, "
           "regenie, plink2, saige, bolt, ldsc)."},
      {{"--manifest", manifest("path\tformat\na.txt\tssf\nb.txt\t\n")},
       "ERROR! Cohort b.txt is read without chromosomes (Standard layout), where other cohorts have them: map its "
       "chromosome column with --columns chromosome=COLUMN, or give every cohort the same layout."},
      {{"--manifest", dir.file("absent.tsv")}, "ERROR! Fail to open file: " + dir.file("absent.tsv")},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.args), c.error);
  // A field given twice, or in both its forms, leaves unclear which column is read.
  const std::pair<const char*, const char*> twice[] = {
      {"pos=BP,pos=CHR", "\"pos\" twice: pos=BP and pos=CHR."},
      {"chromosome=C,pos=BP,allele_A=A,chromosome=C", "\"chromosome\" twice: chromosome=C and chromosome=C."},
      {"beta=B,se=SE,or=OR", "\"beta\" twice: beta=B and or=OR (beta = ln(or))."},
      {"or=OR,beta=B", "\"beta\" twice: or=OR and beta=B (beta = ln(or))."},
      {"or=OR,or=OR2", "\"or\" twice: or=OR and or=OR2."},
      {"P_value=P,log10p=LP", "\"P_value\" twice: P_value=P and log10p=LP (P_value = 10^-log10p)."},
      {"log10p=LP,n=N,P_value=P", "\"P_value\" twice: log10p=LP and P_value=P (P_value = 10^-log10p)."},
  };
  for (const auto& [map, message] : twice) {
    EXPECT_EQ(refusal({"--cohort", "a.txt", "--columns", map}),
              std::string("ERROR! Parameter [ --columns ] names the field ") + message);
  }
}

TEST(CohortOptions, ListFileTakesDashedPathsAndSettingsPerCohort) {
  ScratchDir dir;
  const std::string list = dir.write("list.tsv",
                                     "path\tsample_size\tlambda\tformat\n"
                                     "cohort-one.tsv\t1000\t1.05\tssf\n"
                                     "\n"
                                     "/data/cohort-two.regenie\t\t\tregenie\n");
  const testsupport::Planned planned =
      testsupport::make_plan({"--manifest", list, "--method", "3", "--per-row-n", "--output", "o.txt"});
  const Parameter& options = planned.options;
  ASSERT_EQ(options.cohorts.size(), 2u);
  EXPECT_EQ(options.cohorts[0].path, "cohort-one.tsv");
  EXPECT_EQ(options.cohorts[1].path, "/data/cohort-two.regenie");
  EXPECT_EQ(options.cohorts[0].sample_size, 1000);
  EXPECT_FALSE(options.cohorts[1].sample_size);
  EXPECT_EQ(options.cohorts[0].lambda, 1.05);
  EXPECT_FALSE(options.cohorts[1].lambda);
  EXPECT_TRUE(options.lambda_flag);
  EXPECT_EQ(planned.plan->cohorts[0].sample_size, 1000.0);
  EXPECT_TRUE(std::isnan(planned.plan->cohorts[1].sample_size));
  EXPECT_EQ(planned.plan->combining.lambdas, (std::vector<double>{1.05, 1.0}));
  EXPECT_EQ(planned.plan->cohorts[1].layout.name, "regenie");
  EXPECT_TRUE(planned.plan->variant_aware);
  const std::string echo = parameter_echo(options);
  EXPECT_NE(echo.find("==> GWAS-SSF, REGENIE output used\n"), std::string::npos) << echo;
  // Method 3 without --per-row-n needs every cohort's sample size.
  EXPECT_EQ(refusal({"--manifest", list}, "3"),
            "ERROR! Cohort list " + list +
                " gives no sample_size for /data/cohort-two.regenie, which method 3 needs (or weight by each row's N "
                "with --per-row-n).");
}

// A cohort's own column map (the cohort list's columns) replaces --columns for
// that cohort; a cohort without one takes --columns. Any map reads every
// cohort in full.
TEST(CohortOptions, ACohortsOwnColumnMapReplacesColumns) {
  ScratchDir dir;
  const std::string list = dir.write("list.tsv",
                                     "path\tcolumns\n"
                                     "c1.tsv\tchromosome=CHR,pos=BP\n"
                                     "c2.tsv\tchromosome=chrom,pos=position,beta=b\n"
                                     "c3.tsv\t\n");
  // The column each cohort reads a field from: "" where the layout's own names stand.
  auto mapped_column = [](const ReadSettings& cohort, Field field) {
    for (const ColumnRule& rule : cohort.layout.rules) {
      if (rule.field == field && rule.mapped) return rule.name;
    }
    return std::string();
  };
  {
    const testsupport::Planned planned = testsupport::make_plan(
        {"--manifest", list, "--columns", "chromosome=CH,pos=POS", "--method", "1", "--output", "o.txt"});
    const std::vector<ReadSettings>& cohorts = planned.plan->cohorts;
    ASSERT_EQ(cohorts.size(), 3u);
    const struct {
      Field field;
      const char* columns[3];
    } fields[] = {{Field::chromosome, {"CHR", "chrom", "CH"}},
                  {Field::pos, {"BP", "position", "POS"}},
                  {Field::beta, {"", "b", ""}}};
    for (const auto& f : fields) {
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(mapped_column(cohorts[k], f.field), f.columns[k]) << k;
    }
    EXPECT_TRUE(planned.plan->modern_layouts);
    EXPECT_TRUE(planned.plan->chromosome_column);
  }
  // Without --columns the unmapped cohort keeps its layout's names; the maps
  // alone read every cohort in full, and the third, without a chromosome,
  // cannot be lined up with the others.
  EXPECT_EQ(refusal({"--manifest", list}),
            "ERROR! Cohort c3.tsv is read without chromosomes (Standard layout), where other cohorts have them: map "
            "its chromosome column with --columns chromosome=COLUMN, or give every cohort the same layout.");
  const std::string without_chromosomes = dir.write("list2.tsv",
                                                    "path\tcolumns\n"
                                                    "c1.tsv\tpos=BP\n"
                                                    "c3.tsv\t\n");
  const testsupport::Planned planned =
      testsupport::make_plan({"--manifest", without_chromosomes, "--method", "1", "--output", "o.txt"});
  EXPECT_TRUE(planned.plan->modern_layouts);
  EXPECT_FALSE(planned.plan->chromosome_column);
  EXPECT_EQ(mapped_column(planned.plan->cohorts[0], Field::pos), "BP");
  EXPECT_EQ(mapped_column(planned.plan->cohorts[1], Field::pos), "");
}

// A map's column that a cohort's header lacks is named with the list's line
// the map stands on; --columns, where every cohort has a map of its own, does
// nothing and is refused.
TEST(CohortOptions, AListedMapIsCheckedAgainstItsCohortsHeader) {
  ScratchDir dir;
  const std::string header = "CHR\tBP\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\n";
  const std::string c1 = dir.write("c1.tsv", header + "1\t100\tG\tA\t0.5\t0.1\t0.01\n");
  const std::string c2 = dir.write("c2.tsv", header + "1\t100\tG\tA\t0.5\t0.1\t0.01\n");
  const std::string list = dir.write("list.tsv", "path\tcolumns\tformat\n" + c1 +
                                                     "\tchromosome=CHR,pos=BP\tssf\n"
                                                     "\n" +
                                                     c2 + "\tchromosome=chrom,pos=BP\tssf\n");
  const testsupport::Planned planned =
      testsupport::make_plan({"--manifest", list, "--method", "1", "--output", "o.txt"});
  std::vector<testsupport::CohortRead> reads;
  Console console;
  EXPECT_EQ(testsupport::read_and_report(planned, reads, console),
            "ERROR! Column [ chrom ] of chromosome=chrom in cohort list " + list + ", line 4 is not in the header of " +
                c2 + ".");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].rows.size(), 1u);
  EXPECT_EQ(refusal({"--manifest", list, "--columns", "pos=BP"}), "ERROR! Argument [ --columns ] is not used.");
  std::string cause;
  try {
    testsupport::make_plan({"--manifest", list, "--columns", "pos=BP", "--method", "1", "--output", "o.txt"});
  } catch (const BadFile& e) {
    cause = e.cause;
  }
  EXPECT_EQ(cause, "--columns needs a cohort without its own columns in the cohort list");
  // One cohort without a map takes --columns, which is then used.
  const std::string half =
      dir.write("half.tsv", "path\tcolumns\tformat\n" + c1 + "\tchromosome=CHR,pos=BP\tssf\n" + c2 + "\t\tssf\n");
  EXPECT_EQ(refusal({"--manifest", half, "--columns", "chromosome=CHR,pos=BP"}), "");
  // --case-control-n counts where a listed cohort is read in a layout that writes the counts.
  const std::string saige = dir.write("saige.tsv", "path\tformat\n" + c1 + "\tssf\n" + c2 + "\tsaige\n");
  EXPECT_EQ(refusal({"--manifest", saige, "--case-control-n"}), "");
  EXPECT_EQ(refusal({"--manifest", half, "--case-control-n"}), "ERROR! Argument [ --case-control-n ] is not used.");
}

// Sizes, each the first given: a cohort's is the effective size of its
// listed cases and controls, else its sample_size (or --sample-size); a
// row's is the effective size of its own counts (with --case-control-n),
// else its cohort's where that is the effective size of listed counts, else
// its N, else its cohort's. A count without its partner is not used.
TEST(SampleSizes, EachCohortAndRowTakesTheFirstSizeGiven) {
  ScratchDir dir;
  const std::string cohort =
      dir.write("cohort.txt",
                "CHR POS MarkerID Allele1 Allele2 N BETA SE p.value N_case N_ctrl\n"
                "1 100 rs1 A G 800 0.5 0.1 0.01 100 300\n"   // both counts: 4/(1/100 + 1/300) = 300
                "1 200 rs2 A G 800 0.5 0.1 0.01 NA NA\n"     // its N
                "1 300 rs3 A G NA 0.5 0.1 0.01 NA NA\n"      // its cohort's
                "1 400 rs4 A G 800 0.5 0.1 0.01 100 NA\n"    // cases alone: its N
                "1 500 rs5 A G NA 0.5 0.1 0.01 NA 50\n"      // controls alone: its cohort's
                "1 600 rs6 A G 800 0.5 0.1 0.01 1 1000\n");  // 4/(1 + 1/1000)
  // -1: the cohort's; -2: its N, unless the cohort's size is that of listed counts.
  const double kRowCounts[] = {300, -2, -1, -2, -1, 4 / (1 + 1 / 1000.0)};
  const double kRowsAlone[] = {-2, -2, -1, -2, -1, -2};  // counts not read
  const struct {
    const char* label;
    std::string list;  // the cohort list's columns and values after path; empty: --cohort
    std::vector<std::string> options;
    double cohort_size;
    bool from_counts;  // the cohort's size is the effective size of listed counts
  } cases[] = {
      {"listed cases and controls before the listed size",
       "n_cases\tn_controls\tsample_size\n1000\t3000\t5000",
       {},
       3000,
       true},
      {"the listed size", "n_cases\tn_controls\tsample_size\n\t\t5000", {}, 5000, false},
      {"the listed size where cases have no controls",
       "n_cases\tn_controls\tsample_size\n1000\t\t5000",
       {},
       5000,
       false},
      {"--sample-size", "", {"--sample-size", "7000"}, 7000, false},
      {"none", "", {}, kNaN, false},
      {"listed cases and controls alone", "n_cases\tn_controls\n10\t30", {}, 30, true},
  };
  for (const bool counts : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (counts ? ", --case-control-n" : ""));
      std::vector<std::string> args = {"--method", "1",          "--layout", "ssf",
                                       "--output", "unused.txt", "--format", "saige"};
      if (c.list.empty()) {
        args.insert(args.end(), {"--cohort", cohort});
      } else {
        const std::size_t eol = c.list.find('\n');
        args.insert(args.end(), {"--manifest", dir.write("list.tsv", "path\t" + c.list.substr(0, eol) + "\n" + cohort +
                                                                         "\t" + c.list.substr(eol + 1) + "\n")});
      }
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (counts) args.push_back("--case-control-n");
      const testsupport::Planned planned = testsupport::make_plan(args);
      expect_same(c.cohort_size, planned.plan->cohorts[0].sample_size, "the cohort's size, read");
      expect_same(c.cohort_size, planned.plan->combining.sample_sizes[0], "the cohort's size, combined");
      std::vector<testsupport::CohortRead> reads;
      Console console;
      ASSERT_EQ(testsupport::read_and_report(planned, reads, console), "");
      ASSERT_EQ(reads[0].rows.size(), 6u);
      for (std::size_t i = 0; i < 6; ++i) {
        const double row = counts ? kRowCounts[i] : kRowsAlone[i];
        const double want = row == -1 ? c.cohort_size : row == -2 ? (c.from_counts ? c.cohort_size : 800) : row;
        expect_same(want, reads[0].rows[i].entry.n, "row " + std::to_string(i + 1));
      }
      EXPECT_EQ(reads[0].warnings,
                counts ? std::vector<std::string>{"WARNING! " + cohort +
                                                  ": 2 rows give only one of the case and control counts (the first: "
                                                  "row 4); it is not used for their sample size."}
                       : std::vector<std::string>{});
    }
  }
}

// Method 3 without --per-row-n weights by each cohort's size: the list's
// cases and controls give one, a count without its partner does not.
TEST(SampleSizes, ListedCasesAndControlsGiveMethod3ItsWeights) {
  ScratchDir dir;
  const std::string both = dir.write("both.tsv", "path\tn_cases\tn_controls\na.txt\t10\t30\nb.txt\t5\t5\n");
  const testsupport::Planned planned = testsupport::make_plan({"--manifest", both, "--method", "3", "--output", "o"});
  EXPECT_EQ(planned.plan->combining.sample_sizes, (std::vector<double>{30, 10}));
  const std::string alone = dir.write("alone.tsv", "path\tn_cases\tn_controls\na.txt\t10\t30\nb.txt\t5\t\n");
  EXPECT_EQ(refusal({"--manifest", alone}, "3"),
            "ERROR! Cohort list " + alone +
                " gives no sample_size for b.txt, which method 3 needs (or weight by each row's N with --per-row-n).");
}

// A count that is not one above 0 is missing: the row takes its N, and the
// cohort is warned of once.
TEST(SampleSizes, FaultyCountsAreMissingAndALoneCountStopsAStrictRun) {
  const std::string header = "CHROM GENPOS ID ALLELE0 ALLELE1 N TEST BETA SE LOG10P N_CASES N_CONTROLS\n";
  const struct {
    std::string row;
    std::string column;
    std::string text;
  } cases[] = {
      {"1 100 rs1 A G 800 ADD 0.5 0.1 2 10x 30\n", "N_CASES (n_cases)", "10x"},
      {"1 100 rs1 A G 800 ADD 0.5 0.1 2 10 -30\n", "N_CONTROLS (n_controls)", "-30"},
      {"1 100 rs1 A G 800 ADD 0.5 0.1 2 Inf 30\n", "N_CASES (n_cases)", "Inf"},
      {"1 100 rs1 A G 800 ADD 0.5 0.1 2 0 30\n", "N_CASES (n_cases)", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ScratchDir dir;
    const std::string file = dir.write("cohort.txt", header + c.row);
    const testsupport::Planned planned = testsupport::make_plan(
        {"--cohort", file, "--method", "1", "--output", "unused.txt", "--format", "regenie", "--case-control-n"});
    CohortStream stream(planned.plan->cohorts[0], 0, true);
    ReadScratch scratch;
    stream.read_whole(scratch, [] { return true; });
    ASSERT_FALSE(stream.error);
    ASSERT_EQ(stream.used, 1);
    EXPECT_EQ(stream.unusable, 0);
    EXPECT_EQ(stream.table()[0].n, 800);
    EXPECT_EQ(stream.read_as_missing, 1);
    EXPECT_EQ(stream.warnings,
              std::vector<std::string>{"WARNING! Cohort 1 (" + file + "): 1 value of its column " + c.column +
                                       " is not a count above 0 (the first: row 1, " + c.text +
                                       "); each is read as missing, and its row takes its N, or the cohort's size, "
                                       "for the effective N of its counts. Write counts as plain numbers above 0, "
                                       "and NA where none is known."});
  }
  ScratchDir dir;
  const std::string file = dir.write("cohort.txt", header +
                                                       "1 100 rs1 A G 800 ADD 0.5 0.1 2 10 30\n"
                                                       "1 200 rs2 A G 800 ADD 0.5 0.1 2 NA 30\n");
  const testsupport::Planned planned =
      testsupport::make_plan({"--cohort", file, "--method", "1", "--output", "unused.txt", "--format", "regenie",
                              "--case-control-n", "--strict"});
  const testsupport::CohortRead read = testsupport::read_cohort(planned.plan->cohorts[0]);
  EXPECT_EQ(read.error, "ERROR! " + file + ": row 2 gives only one of the case and control counts.");
}

// The sizes in the base: the effective size of cases and controls, and
// which size a cohort and a row take.
TEST(SampleSizes, EffectiveSizeAndPrecedence) {
  const struct {
    double cases, controls, effective;
  } effective[] = {{500, 500, 1000}, {1000, 3000, 3000}, {1, 1, 2}, {0, 100, 0}, {kNaN, 100, kNaN}, {100, kNaN, kNaN}};
  for (const auto& e : effective) {
    expect_same(e.effective, effective_sample_size(e.cases, e.controls),
                std::to_string(e.cases) + " cases, " + std::to_string(e.controls) + " controls");
  }
  const struct {
    double cases, controls, given, cohort;
  } cohorts[] = {
      {1000, 3000, 5000, 3000}, {kNaN, 3000, 5000, 5000}, {kNaN, kNaN, 5000, 5000}, {kNaN, kNaN, kNaN, kNaN}};
  for (const auto& c : cohorts) expect_same(c.cohort, cohort_sample_size(c.cases, c.controls, c.given), "cohort");
  const struct {
    double cases, controls, n, cohort, row;
  } rows[] = {{100, 300, 800, 5000, 300},
              {kNaN, 300, 800, 5000, 800},
              {kNaN, kNaN, 800, 5000, 800},
              {100, kNaN, kNaN, 5000, 5000},
              {kNaN, kNaN, kNaN, kNaN, kNaN}};
  for (const auto& r : rows) expect_same(r.row, row_sample_size(r.cases, r.controls, r.n, r.cohort), "row");
}

}  // namespace
