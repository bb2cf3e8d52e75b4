// Cohorts without a standard error: the z of a two-sided P-value both ways,
// rows read as their z (given, or from P and the effect's sign), and the LDSC
// layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/normal_tail.h"
#include "combine/log_p.h"
#include "io/line_source.h"
#include "read/cohort_rows.h"
#include "read/layouts.h"
#include "run_helpers.h"

namespace {

using testsupport::Console;
using testsupport::ScratchDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_close(double expected, double actual, double relative, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
  } else if (expected == 0.0) {
    EXPECT_EQ(actual, 0.0) << what;
  } else {
    EXPECT_NEAR(actual, expected, std::fabs(expected) * relative) << what;
  }
}

// |z| against 50-digit mpmath (erfc(z / sqrt 2) = P solved for z, P taken
// as the double given), across each of the ways it is worked out: near
// P = 1, the middle, P near the least double, and -log10 P beyond it.
TEST(NormalTail, ZOfAPValueAndOfItsMinusLog10AgainstHighPrecision) {
  const struct {
    double p;
    double z;
  } from_p[] = {
      {1.0, 0.0},
      {0.999999999999, 1.2532864118509302334e-12},
      {0.7, 0.38532046640756768376},
      {0.05, 1.9599639845400542118},
      {1e-10, 6.4669510872405161663},
      {1e-300, 37.065787880772130393},
      {2e-308, 37.540674921545942401},
  };
  for (const auto& c : from_p) expect_close(c.z, z_of_p(c.p), 4e-15, "P " + std::to_string(c.p));
  const struct {
    double neg_log10_p;
    double z;
  } from_log[] = {
      {0.0, 0.0},
      {1e-12, 2.8858624494180407579e-12},
      {0.1, 0.26069433543048099717},
      {299.9, 37.059579716002057772},
      {300, 37.065787880772130393},
      {400, 42.826406491171177632},
      {1000, 67.795908170787789201},
      {1e5, 678.60410176771494631},
      {1e7, 6786.1390910460478981},
  };
  for (const auto& c : from_log) {
    expect_close(c.z, z_of_neg_log10_p(c.neg_log10_p), 4e-15, "-log10 P " + std::to_string(c.neg_log10_p));
  }
  // What is not a P-value gives no z; a P-value of 0 an infinite one.
  for (double p : {0.0, -0.1, 1.5, kNaN}) EXPECT_TRUE(std::isnan(z_of_p(p))) << p;
  EXPECT_TRUE(std::isnan(z_of_neg_log10_p(-1.0)));
  EXPECT_TRUE(std::isnan(z_of_neg_log10_p(kNaN)));
  EXPECT_EQ(z_of_neg_log10_p(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
  // The P-value of a z, both signs alike: 2.5 against mpmath.
  expect_close(0.012419330651552270334, p_of_z(2.5), 4e-15, "P of z 2.5");
  EXPECT_EQ(p_of_z(-2.5), p_of_z(2.5));
  EXPECT_EQ(p_of_z(0.0), 1.0);
  EXPECT_EQ(p_of_z(40.0), 0.0);  // below a double: the file's P column says 0
}

// The z of -log10 P undoes -log10 P of a z, from a thousandth to 10^4, on
// either side of where the way of working it out changes.
TEST(NormalTail, ZOfMinusLog10PUndoesMinusLog10PAcrossItsRange) {
  for (double z = 1e-3; z < 1e4; z *= 1.07) {
    const double back = z_of_neg_log10_p(neg_log10_p_two_sided(z));
    EXPECT_NEAR(back, z, z * 2e-14) << z;
  }
  for (double z : {37.0, 37.06, 37.07, 37.1, 37.5}) {
    EXPECT_NEAR(z_of_neg_log10_p(neg_log10_p_two_sided(z)), z, z * 2e-15) << z;
  }
}

// What one row read holds for combining.
struct ZRow {
  double beta, se, P;
};

// Rows of cohorts without a standard error: beta is their z, se 1, P as read
// (or of the z, where there is none).
TEST(ZCohorts, EachRowCarriesItsZWithSeOne) {
  const std::string ssf = "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tp_value\n";
  const double z05 = 1.9599639845400542118;
  const struct {
    const char* label;
    std::vector<std::string> options;
    std::string content;
    std::vector<ZRow> rows;
  } cases[] = {
      {"P and beta's sign; an effect of 0 has z 0, P = 1 too",
       {"--format", "ssf"},
       ssf + "1\t100\tG\tA\t0.5\t0.05\n1\t200\tG\tA\t-0.01\t0.05\n1\t300\tG\tA\t0\t0.05\n1\t400\tG\tA\t-2\t1\n",
       {{z05, 1, 0.05}, {-z05, 1, 0.05}, {0, 1, 0.05}, {0, 1, 1}}},
      {"-log10 P and an odds ratio's sign",
       {"--format", "ssf"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\todds_ratio\tneg_log_10_p_value\n"
       "1\t100\tG\tA\t0.8\t400\n1\t200\tG\tA\t1.2\t1000\n",
       {{-42.826406491171177632, 1, 0}, {67.795908170787789201, 1, 0}}},
      {"a P written below a double: its z from the exponent as written",
       {"--format", "ssf"},
       ssf + "1\t100\tG\tA\t0.5\t1e-400\n1\t200\tG\tA\t-0.5\t1.0E-1000\n1\t300\tG\tA\t-0.5\t0.01e-398\n" +
           "1\t400\tG\tA\t-0.5\t0." + std::string(399, '0') + "1\n",
       {{42.826406491171177632, 1, 0},
        {-67.795908170787789201, 1, 0},
        {-42.826406491171177632, 1, 0},
        {-42.826406491171177632, 1, 0}}},
      {"a direction column: + or -, or a signed number; the effect is not read",
       {"--format", "ssf", "--columns", "direction=DIR"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tp_value\tDIR\n"
       "1\t100\tG\tA\t-1\t0.05\t+\n1\t200\tG\tA\t1\t0.05\t-\n1\t300\tG\tA\t1\t0.05\t-0.3\n"
       "1\t400\tG\tA\t-1\t0.05\t2e-5\n1\t500\tG\tA\tNA\t0.05\t0\n",
       {{z05, 1, 0.05}, {-z05, 1, 0.05}, {-z05, 1, 0.05}, {z05, 1, 0.05}, {0, 1, 0.05}}},
      {"a z column, with its P-value where given, else that of the z",
       {"--format", "ssf", "--columns", "z=Z"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tZ\n1\t100\tG\tA\t2.5\n1\t200\tG\tA\t-2.5\n",
       {{2.5, 1, 0.012419330651552270334}, {-2.5, 1, 0.012419330651552270334}}},
      {"a z column beside P",
       {"--format", "ssf", "--columns", "z=Z"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tZ\tp_value\n1\t100\tG\tA\t-2.5\t0.0124\n",
       {{-2.5, 1, 0.0124}}},
      {"the standard layout with a column map",
       {"--columns", "P_value=P,direction=D"},
       "rsid pos allele_A allele_B P D info\nrs1 100 A G 0.05 - 1\n",
       {{-z05, 1, 0.05}}},
      {"a standard error, where there is one, is combined as always: z and direction are not read",
       {"--format", "ssf", "--columns", "z=Z,direction=D"},
       "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\tZ\tD\n"
       "1\t100\tG\tA\t0.5\t0.1\t0.01\t9\t-\n",
       {{0.5, 0.1, 0.01}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string file = dir.write("cohort.txt", c.content);
    std::vector<std::string> args = {"--cohort", file, "--method", "3", "--sample-size", "100", "--output", "o.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testsupport::Planned planned = testsupport::make_plan(args);
    const testsupport::CohortRead read = testsupport::read_cohort(planned.plan->cohorts[0]);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const CohortEntry& e = read.rows[i].entry;
      expect_close(c.rows[i].beta, e.beta, 4e-15, "z of row " + std::to_string(i + 1));
      EXPECT_EQ(e.se, c.rows[i].se) << "row " << i + 1;
      expect_close(c.rows[i].P, e.P_value, 4e-15, "P of row " + std::to_string(i + 1));
    }
  }
}

// A row whose z cannot be had is not used, and says why.
TEST(ZCohorts, RowsWithoutAZGiveTheirReason) {
  const std::string ssf = "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tp_value\n";
  const std::string log10p = "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tneg_log_10_p_value\n";
  const std::string dir_map = "direction=D";
  const struct {
    std::string columns;
    std::string content;
    std::string reason;
  } cases[] = {
      {"", ssf + "1\t100\tG\tA\t0.5\t0\n", "P_value is 0, which gives no z"},
      {"", ssf + "1\t100\tG\tA\t0.5\t0e-5\n", "P_value is 0, which gives no z"},
      {"", ssf + "1\t100\tG\tA\t0.5\t0.000\n", "P_value is 0, which gives no z"},
      {"", ssf + "1\t100\tG\tA\t0.5\t-1e-400\n", "P_value is outside [0, 1]"},
      {"", ssf + "1\t100\tG\tA\t0.5\t1.5\n", "P_value is outside [0, 1]"},
      {"", ssf + "1\t100\tG\tA\t0.5\tNA\n", "P_value is missing"},
      {"", ssf + "1\t100\tG\tA\tinf\t0.01\n", "beta is not finite"},
      {"", log10p + "1\t100\tG\tA\t0.5\t-1\n", "P_value is outside [0, 1]"},
      {"", log10p + "1\t100\tG\tA\t0.5\tinf\n", "log10p is not finite"},
      {"", log10p + "1\t100\tG\tA\t0.5\t1e300\n", "log10p gives a z so large that z^2 cannot be combined"},
      {dir_map, ssf.substr(0, ssf.size() - 1) + "\tD\n1\t100\tG\tA\t0.5\t0.01\tup\n", "direction is not a number"},
      {dir_map, ssf.substr(0, ssf.size() - 1) + "\tD\n1\t100\tG\tA\t0.5\t0.01\tNA\n", "direction is missing"},
      {"z=Z", "chromosome\tbase_pair_location\teffect_allele\tother_allele\tZ\n1\t100\tG\tA\t-inf\n",
       "z is not finite"},
      {"z=Z", "chromosome\tbase_pair_location\teffect_allele\tother_allele\tZ\n1\t100\tG\tA\t1e80\n",
       "z gives a z so large that z^2 cannot be combined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ScratchDir dir;
    const std::string file = dir.write("cohort.txt", c.content);
    std::vector<std::string> args = {"--cohort", file,       "--method", "3",        "--sample-size",
                                     "100",      "--output", "o.txt",    "--format", "ssf"};
    if (!c.columns.empty()) args.insert(args.end(), {"--columns", c.columns});
    const testsupport::Planned planned = testsupport::make_plan(args);
    const testsupport::UnusableRows read = testsupport::read_unusable(planned.plan->cohorts[0]);
    ASSERT_FALSE(read.failed);
    EXPECT_EQ(read.used, 0);
    EXPECT_EQ(read.unusable, 1);
    EXPECT_EQ(read.reasons, std::vector<std::string>{c.reason});
  }
}

// LD-score regression's munged files: SNP A1 A2 Z N, the z referring to A1
// (read as allele_B, the coded allele), each row its own sample size.
TEST(ZCohorts, TheLdscLayoutReadsMungedFiles) {
  ScratchDir dir;
  const std::string file =
      dir.write("munged.sumstats", "SNP\tA1\tA2\tZ\tN\nrs1\tA\tG\t-3.1\t5000\nrs2\tt\tc\tNA\t5000\n");
  const Layout* layout = find_layout("ldsc");
  ASSERT_NE(layout, nullptr);
  Chromosomes chromosomes;
  const ReadRules rules{true, false, false, &chromosomes, false};
  LineSource source(file);
  std::vector<std::string> warnings;
  ReadScratch scratch;
  CohortRows rows(*layout, rules, source, file, warnings, scratch);
  EXPECT_TRUE(rows.gives_z_only());
  EXPECT_TRUE(rows.reads_z());
  const CohortSNP* snp = rows.next(source, scratch);
  ASSERT_NE(snp, nullptr);
  EXPECT_FALSE(snp->incomplete);
  EXPECT_EQ(snp->rsid, "rs1");
  EXPECT_EQ(snp->allele_B_text, "A");
  EXPECT_EQ(snp->allele_A_text, "G");
  EXPECT_EQ(snp->beta, -3.1);
  EXPECT_EQ(snp->se, 1.0);
  EXPECT_EQ(snp->n, 5000.0);
  EXPECT_EQ(snp->P_value, p_of_z(3.1));
  snp = rows.next(source, scratch);
  ASSERT_NE(snp, nullptr);
  EXPECT_EQ(snp->allele_B_text, "T");
  EXPECT_TRUE(snp->incomplete);
  EXPECT_EQ(describe(rows.problem()), "z is missing");
  EXPECT_EQ(rows.next(source, scratch), nullptr);
  EXPECT_TRUE(warnings.empty());
}

// Cohorts are placed by position: an LDSC cohort is refused by the plan,
// naming it, unless its positions are mapped.
TEST(ZCohorts, AnLdscCohortWithoutPositionsIsRefused) {
  ScratchDir dir;
  const std::string file = dir.write("munged.sumstats", "SNP\tA1\tA2\tZ\tN\n");
  try {
    testsupport::make_plan({"--cohort", file, "--method", "3", "--per-row-n", "--output", "o.txt", "--format", "ldsc"});
    ADD_FAILURE() << "an LDSC cohort without positions was planned";
  } catch (const BadFile& e) {
    EXPECT_EQ(e.message, "ERROR! Cohort 1 (" + file +
                             ") is read in the LDSC layout, which has no positions: place it by rsid "
                             "(--match-by-rsid, or match rsid in the cohort list), or map its position (and "
                             "chromosome) columns with --columns pos=COLUMN.");
  }
  const std::string placed = dir.write("placed.sumstats", "SNP\tA1\tA2\tZ\tN\tBP\nrs1\tA\tG\t2\t900\t100\n");
  const testsupport::Planned planned =
      testsupport::make_plan({"--cohort", placed, "--method", "3", "--per-row-n", "--output", "o.txt", "--format",
                              "ldsc", "--columns", "pos=BP"});
  const testsupport::CohortRead read = testsupport::read_cohort(planned.plan->cohorts[0]);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0].entry.pos, 100);
  EXPECT_EQ(read.rows[0].entry.beta, 2.0);
  EXPECT_EQ(read.rows[0].entry.n, 900.0);
}

}  // namespace
