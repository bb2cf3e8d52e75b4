// Cohorts that share samples: the correlation of their z estimated from the
// variants without signal and undone of the cutoff's truncation, combining
// with it (methods 1 and 3), and the matrix given in a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/bad_file.h"
#include "base/snp_records.h"
#include "combine/combining.h"
#include "combine/sample_overlap.h"
#include "options/overlap_matrix.h"
#include "run_helpers.h"

namespace {

// The truncated correlation by a method of the test's own: composite
// Simpson's rule over the rectangle (-a, a) x (-b, b) of the bivariate
// normal density.
double truncated_by_simpson(double rho, double a, double b) {
  constexpr int kSteps = 800;  // even
  const double hx = 2.0 * a / kSteps, hy = 2.0 * b / kSteps;
  const double q = 1.0 - rho * rho;
  double xy = 0.0, xx = 0.0, yy = 0.0;
  for (int i = 0; i <= kSteps; ++i) {
    const double x = -a + i * hx;
    const double wi = (i == 0 || i == kSteps) ? 1.0 : (i % 2 ? 4.0 : 2.0);
    for (int j = 0; j <= kSteps; ++j) {
      const double y = -b + j * hy;
      const double wj = (j == 0 || j == kSteps) ? 1.0 : (j % 2 ? 4.0 : 2.0);
      const double density = std::exp(-(x * x - 2.0 * rho * x * y + y * y) / (2.0 * q));
      xy += wi * wj * density * x * y;
      xx += wi * wj * density * x * x;
      yy += wi * wj * density * y * y;
    }
  }
  return xy / std::sqrt(xx * yy);  // the means are 0, by symmetry
}
double truncated_by_simpson(double rho, double c) { return truncated_by_simpson(rho, c, c); }

TEST(SampleOverlap, TruncatedCorrelationAgainstNumericalIntegration) {
  for (const double c : {1.0, 1.96, 3.0}) {
    for (const double rho : {-0.9, -0.4, 0.0, 0.1, 0.3, 0.6, 0.95}) {
      const double expected = truncated_by_simpson(rho, c);
      EXPECT_NEAR(truncated_correlation(rho, c), expected, 1e-7) << "rho " << rho << ", c " << c;
      // The correction finds rho again from the truncated correlation.
      EXPECT_NEAR(untruncated_correlation(expected, c), rho, 1e-6) << "rho " << rho << ", c " << c;
      // Truncation shrinks a correlation towards 0.
      if (rho != 0.0) {
        EXPECT_LT(std::fabs(expected), std::fabs(rho));
      }
    }
  }
}

// Cohorts whose z are inflated by other factors are truncated at other
// bounds once corrected: x within (-a, a), y within (-b, b).
TEST(SampleOverlap, TruncatedCorrelationOverARectangle) {
  for (const auto& [a, b] : {std::pair<double, double>{1.96, 1.6}, {1.2, 2.5}, {1.96 / std::sqrt(1.3), 1.96}}) {
    for (const double rho : {-0.7, 0.2, 0.5, 0.9}) {
      const double expected = truncated_by_simpson(rho, a, b);
      EXPECT_NEAR(truncated_correlation(rho, a, b), expected, 1e-7) << "rho " << rho << ", " << a << " x " << b;
      EXPECT_NEAR(truncated_correlation(rho, b, a), expected, 1e-7) << "rho " << rho << ", " << b << " x " << a;
      EXPECT_NEAR(untruncated_correlation(expected, a, b), rho, 1e-6) << "rho " << rho << ", " << a << " x " << b;
    }
  }
}

TEST(SampleOverlap, CorrelationAtTheEndsOfTheRange) {
  // At rho = +-1 the pair is one value: its truncated correlation is +-1,
  // and an observed correlation there or beyond gives +-1.
  EXPECT_EQ(truncated_correlation(1.0, 1.96), 1.0);
  EXPECT_EQ(truncated_correlation(-1.0, 1.96), -1.0);
  EXPECT_EQ(untruncated_correlation(1.0, 1.96), 1.0);
  EXPECT_EQ(untruncated_correlation(-1.0, 1.96), -1.0);
  EXPECT_GT(untruncated_correlation(0.999, 1.96), 0.999);
  EXPECT_NEAR(untruncated_correlation(0.0, 1.96), 0.0, 1e-12);
}

// The correlation is taken about 0, not about the values' means: values
// with means away from 0 give sum xy / sqrt(sum x^2 sum y^2), to the digit.
TEST(SampleOverlap, MomentsAreTakenAboutZero) {
  PairMoments moments;
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal;
  long double sxy = 0, sxx = 0, syy = 0;
  for (int i = 0; i < 100000; ++i) {
    const double u = normal(random), v = normal(random);
    const double x = 0.5 + u, y = -0.3 + 0.5 * u + v;
    moments.add(x, y);
    sxy += static_cast<long double>(x) * y;
    sxx += static_cast<long double>(x) * x;
    syy += static_cast<long double>(y) * y;
  }
  EXPECT_NEAR(moments.correlation(), static_cast<double>(sxy / std::sqrt(sxx * syy)), 1e-13);
  EXPECT_EQ(moments.n, 100000u);
}

// Which cohort is the reference flips the sign of both z of a variant: the
// estimate is the same to the last bit.
TEST(SampleOverlap, EstimateDoesNotDependOnTheReferenceAllele) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  OverlapEstimate as_read(2, 1.96), flipped(2, 1.96);
  for (int i = 0; i < 5000; ++i) {
    const double u = normal(random) + 0.3, v = 0.4 * u + normal(random);
    const bool flip = i % 3 == 0;
    const double z[2] = {u, v};
    const double other[2] = {flip ? -u : u, flip ? -v : v};
    as_read.add(z);
    flipped.add(other);
  }
  const OverlapMatrix a = as_read.matrix(), b = flipped.matrix();
  EXPECT_EQ(a.rho[1], b.rho[1]);
  EXPECT_EQ(a.r[1], b.r[1]);
  EXPECT_EQ(a.variants[1], b.variants[1]);
}

// One variant's rows: cohort j holds it with beta[j] and se[j] where se[j] > 0.
struct Rows {
  std::vector<CohortEntry> entries;
  std::vector<KeyRow> rows;
  Rows(const std::vector<double>& beta, const std::vector<double>& se) : entries(beta.size()), rows(beta.size()) {
    for (std::size_t j = 0; j < beta.size(); ++j) {
      if (!(se[j] > 0)) continue;
      CohortSNP snp;
      snp.pos = 100;
      snp.allele_A = 'A';
      snp.allele_B = 'G';
      snp.beta = beta[j];
      snp.se = se[j];
      snp.P_value = 0.5;
      entries[j] = entry_of(snp);
      rows[j] = KeyRow{&entries[j], nullptr, "rs1", nullptr, {}};
    }
  }
};

MetaSNP combined(const CombineSettings& settings, const Rows& r) {
  MetaSNP snp;
  CombineScratch scratch;
  std::vector<CohortEstimate> cohort_row(settings.cohorts);
  combine_SNP(settings, 100, r.rows.data(), cohort_row.data(), snp, scratch);
  return snp;
}

CombineSettings settings_of(int method, const std::vector<double>& sizes, const std::vector<double>& overlap) {
  CombineSettings s;
  s.method = static_cast<Method>(method);
  s.cohorts = sizes.size();
  s.sample_sizes = sizes;
  s.overlap = overlap;
  return s;
}

// Two cohorts' null z drawn with correlation 0.3, and a few true effects in
// both: the estimate finds 0.3, and the corrected meta-analysis z of the
// null variants has variance 1 where the uncorrected one has 1.3.
TEST(SampleOverlap, SimulatedCohortsSharingSamples) {
  constexpr double kRho = 0.3;
  constexpr int kVariants = 200000, kEffects = 200;
  std::mt19937_64 random(20090);
  std::normal_distribution<double> normal;
  std::vector<double> z1(kVariants), z2(kVariants);
  for (int i = 0; i < kVariants; ++i) {
    const double u = normal(random), v = normal(random);
    z1[i] = u;
    z2[i] = kRho * u + std::sqrt(1.0 - kRho * kRho) * v;
    if (i < kEffects) {
      z1[i] += 8.0;
      z2[i] += 8.0;
    }
  }
  OverlapEstimate estimate(2, 1.96);
  for (int i = 0; i < kVariants; ++i) {
    const double z[2] = {z1[i], z2[i]};
    estimate.add(z);
  }
  const OverlapMatrix m = estimate.matrix();
  EXPECT_NEAR(m.rho[1], kRho, 0.02);
  EXPECT_EQ(m.rho[1], m.rho[2]);
  EXPECT_EQ(m.rho[0], 1.0);
  EXPECT_GT(m.variants[1], 150000u);

  const CombineSettings corrected = settings_of(3, {5000, 5000}, m.rho);
  const CombineSettings independent = settings_of(3, {5000, 5000}, {});
  double corrected_sq = 0.0, independent_sq = 0.0;
  for (int i = kEffects; i < kVariants; ++i) {
    const Rows r({z1[i] * 0.02, z2[i] * 0.02}, {0.02, 0.02});
    const double zc = combined(corrected, r).z, zi = combined(independent, r).z;
    corrected_sq += zc * zc;
    independent_sq += zi * zi;
  }
  const double nulls = kVariants - kEffects;
  EXPECT_NEAR(corrected_sq / nulls, 1.0, 0.05);
  EXPECT_NEAR(independent_sq / nulls, 1.0 + kRho, 0.05);
}

TEST(SampleOverlap, TooFewVariantsGiveNoCorrelation) {
  OverlapEstimate estimate(3, 1.96);
  for (std::uint64_t i = 0; i + 1 < kMinOverlapVariants; ++i) {
    const double x = std::sin(static_cast<double>(i));
    // Cohorts 1 and 2 alike; cohort 3 without the variant, or beyond the cutoff.
    const double z[3] = {x, x, i % 2 ? std::nan("") : 5.0};
    estimate.add(z);
  }
  OverlapMatrix m = estimate.matrix();
  EXPECT_EQ(m.variants[1], kMinOverlapVariants - 1);
  EXPECT_EQ(m.rho[1], 0.0);
  EXPECT_NEAR(m.r[1], 1.0, 1e-12);
  EXPECT_EQ(m.variants[2], 0u);
  EXPECT_EQ(m.variants[8], 0u);  // cohort 3 never within the cutoff
  const double z[3] = {0.5, 0.5, 0.0};
  estimate.add(z);
  m = estimate.matrix();
  EXPECT_EQ(m.variants[1], kMinOverlapVariants);
  EXPECT_EQ(m.rho[1], 1.0);
  EXPECT_EQ(m.rho[3], 1.0);
}

// The formulas written out for three cohorts, against the combiners.
TEST(SampleOverlap, ThreeCohortsCombineWithTheMatrix) {
  const std::vector<double> R = {1.0, 0.4, 0.1, 0.4, 1.0, -0.2, 0.1, -0.2, 1.0};
  const std::vector<double> beta = {0.3, 0.1, -0.05}, se = {0.1, 0.2, 0.15}, N = {1000, 4000, 2500};
  const Rows rows(beta, se);
  // Method 3: Z = sum sqrt(N_i) z_i / sqrt(sum_ij sqrt(N_i N_j) R_ij).
  {
    double num = 0.0, den = 0.0;
    for (int i = 0; i < 3; ++i) {
      num += std::sqrt(N[i]) * beta[i] / se[i];
      for (int j = 0; j < 3; ++j) den += std::sqrt(N[i] * N[j]) * R[3 * i + j];
    }
    const MetaSNP snp = combined(settings_of(3, N, R), rows);
    EXPECT_NEAR(snp.z, num / std::sqrt(den), 1e-12);
    EXPECT_NEAR(snp.P_value, std::erfc(std::fabs(num / std::sqrt(den)) / std::sqrt(2.0)), 1e-12);
  }
  // Method 1: the inverse-variance mean, with variance
  // sum_ij w_i w_j R_ij se_i se_j / (sum w)^2, w = 1 / se^2.
  {
    double sw = 0.0, swb = 0.0, var = 0.0;
    for (int i = 0; i < 3; ++i) {
      sw += 1.0 / (se[i] * se[i]);
      swb += beta[i] / (se[i] * se[i]);
      for (int j = 0; j < 3; ++j) var += R[3 * i + j] / (se[i] * se[j]);
    }
    const MetaSNP plain = combined(settings_of(1, N, {}), rows);
    const MetaSNP snp = combined(settings_of(1, N, R), rows);
    EXPECT_NEAR(snp.beta, swb / sw, 1e-15);
    EXPECT_NEAR(snp.se, std::sqrt(var) / sw, 1e-15);
    EXPECT_NEAR(snp.z, (swb / sw) / (std::sqrt(var) / sw), 1e-12);
    EXPECT_NEAR(snp.P_value, std::erfc(std::fabs(snp.z) / std::sqrt(2.0)), 1e-12);
    // Heterogeneity is computed as for independent cohorts.
    EXPECT_EQ(snp.Q, plain.Q);
    EXPECT_EQ(snp.I2, plain.I2);
    EXPECT_EQ(snp.P_heterogeneity, plain.P_heterogeneity);
  }
  // Cohort 2 without the variant: the correlation of cohorts 1 and 3 alone,
  // looked up by cohort whatever rows are left.
  {
    const Rows two({beta[0], 0.0, beta[2]}, {se[0], 0.0, se[2]});
    const double num = std::sqrt(N[0]) * beta[0] / se[0] + std::sqrt(N[2]) * beta[2] / se[2];
    const double den = N[0] + N[2] + 2.0 * std::sqrt(N[0] * N[2]) * R[2];
    EXPECT_NEAR(combined(settings_of(3, N, R), two).z, num / std::sqrt(den), 1e-12);
    const double var = 1 / (se[0] * se[0]) + 1 / (se[2] * se[2]) + 2.0 * R[2] / (se[0] * se[2]);
    const double sw = 1 / (se[0] * se[0]) + 1 / (se[2] * se[2]);
    EXPECT_NEAR(combined(settings_of(1, N, R), two).se, std::sqrt(var) / sw, 1e-15);
  }
}

// Genomic control and a correlation together (method 1): the corrected
// standard errors s_i = se_i sqrt(lambda_i) give both the weights
// w_i = 1 / s_i^2 and the variance sum_ij w_i w_j rho_ij s_i s_j / (sum w)^2.
TEST(SampleOverlap, LambdasCorrectTheStandardErrorsTheCorrelationWeighs) {
  const std::vector<double> R = {1.0, 0.4, 0.4, 1.0};
  const std::vector<double> beta = {0.3, 0.1}, se = {0.1, 0.2}, lambda = {1.2, 1.5};
  double sw = 0.0, swb = 0.0, var = 0.0;
  std::vector<double> s(2), w(2);
  for (int i = 0; i < 2; ++i) {
    s[i] = se[i] * std::sqrt(lambda[i]);
    w[i] = 1.0 / (s[i] * s[i]);
    sw += w[i];
    swb += w[i] * beta[i];
  }
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) var += w[i] * w[j] * R[2 * i + j] * s[i] * s[j];
  }
  CombineSettings settings = settings_of(1, {1000, 4000}, R);
  settings.lambdas = lambda;
  const MetaSNP snp = combined(settings, Rows(beta, se));
  EXPECT_NEAR(snp.beta, swb / sw, 1e-15);
  EXPECT_NEAR(snp.se, std::sqrt(var) / sw, 1e-15);
  EXPECT_NEAR(snp.P_value, std::erfc(std::fabs(swb / std::sqrt(var)) / std::sqrt(2.0)), 1e-12);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Where no two holding cohorts are correlated, a result is the one without
// the matrix to the last bit: with the identity, and with the only
// correlation between a holding cohort and one that lacks the variant.
TEST(SampleOverlap, UncorrelatedHoldingCohortsCombineAsIndependentOnes) {
  const std::vector<double> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<double> third_apart = {1, 0, 0.5, 0, 1, 0, 0.5, 0, 1};
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> uniform(0.01, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const std::vector<double> beta = {uniform(random) - 0.5, uniform(random) - 0.5, uniform(random) - 0.5};
    const std::vector<double> N = {uniform(random) * 1e4, uniform(random) * 1e4, uniform(random) * 1e4};
    for (const auto& [matrix, se] :
         {std::make_pair(identity, std::vector<double>{uniform(random), uniform(random), uniform(random)}),
          std::make_pair(third_apart, std::vector<double>{uniform(random), uniform(random), 0.0})}) {
      const Rows rows(beta, se);
      for (const int method : {1, 3}) {
        const MetaSNP with = combined(settings_of(method, N, matrix), rows);
        const MetaSNP without = combined(settings_of(method, N, {}), rows);
        EXPECT_TRUE(same_bits(with.z, without.z)) << "method " << method << ", trial " << trial;
        EXPECT_TRUE(same_bits(with.se, without.se)) << "method " << method << ", trial " << trial;
        EXPECT_TRUE(same_bits(with.P_value, without.P_value)) << "method " << method << ", trial " << trial;
      }
    }
  }
}

TEST(SampleOverlap, CorrelationMatricesArePositiveSemiDefinite) {
  struct Case {
    std::vector<double> matrix;
    bool valid;
  };
  const std::vector<Case> cases = {
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, true},
      {{1, 0.4, 0.1, 0.4, 1, -0.2, 0.1, -0.2, 1}, true},
      {{1, 1, 0.2, 1, 1, 0.2, 0.2, 0.2, 1}, true},      // a cohort given twice
      {{1, -1, 0.3, -1, 1, -0.3, 0.3, -0.3, 1}, true},  // and with its effects negated
      {{1, 0.9, 0.9, 0.9, 1, -0.9, 0.9, -0.9, 1}, false},
      {{1, 1, 0, 1, 1, 0.5, 0, 0.5, 1}, false},  // two copies of one cohort unlike each other
      {{1, 0.8, 0.8, 0.8, 1, 0.1, 0.8, 0.1, 1}, false},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const double v : c.matrix) text += std::to_string(v) + " ";
    EXPECT_EQ(positive_semidefinite(c.matrix, 3), c.valid) << text;
  }
}

// A matrix file: every fault named by its file, line and column.
TEST(OverlapMatrixFile, ReadInTheRunsCohortOrder) {
  testsupport::ScratchDir dir;
  const std::string file = dir.write("m.tsv",
                                     "cohort\tc.txt\ta.txt\tb.txt\n"
                                     "b.txt\t0.2\t0.3\t1\n"
                                     "\n"
                                     "a.txt\t-0.1\t1\t0.3\r\n"
                                     "c.txt\t1\t-0.1\t0.2\n");
  const std::vector<double> m = read_overlap_matrix(file, {"a.txt", "b.txt", "c.txt"});
  EXPECT_EQ(m, (std::vector<double>{1, 0.3, -0.1, 0.3, 1, 0.2, -0.1, 0.2, 1}));
}

// A cohort the cohort list names may be given by its name or its file; a
// text that is one cohort's file and another's name is refused.
TEST(OverlapMatrixFile, CohortsGivenByTheirNames) {
  testsupport::ScratchDir dir;
  const std::string file = dir.write("m.tsv",
                                     "cohort\tc.txt\tUKB\tEAS\n"
                                     "EAS\t0.2\t0.3\t1\n"
                                     "a.txt\t-0.1\t1\t0.3\n"
                                     "c.txt\t1\t-0.1\t0.2\n");
  EXPECT_EQ(read_overlap_matrix(file, {"a.txt", "b.txt", "c.txt"}, {"UKB", "EAS", ""}),
            (std::vector<double>{1, 0.3, -0.1, 0.3, 1, 0.2, -0.1, 0.2, 1}));
  // The message a matrix stops the run with ("" where it is read).
  const auto refusal = [](const std::string& matrix, const std::vector<std::string>& names) {
    try {
      read_overlap_matrix(matrix, {"a.txt", "b.txt"}, names);
    } catch (const BadFile& e) {
      return e.message;
    }
    return std::string();
  };
  const std::string twice = dir.write("twice.tsv", "x\ta.txt\tb.txt\na.txt\t1\t0\nb.txt\t0\t1\n");
  EXPECT_EQ(refusal(twice, {"", "a.txt"}),
            "ERROR! Overlap matrix " + twice +
                ", line 1, column 2: \"a.txt\" is cohort 1 and cohort 2 (one's file, the other's name).");
  // An empty cell is no unnamed cohort's name.
  const std::string empty = dir.write("empty.tsv", "x\ta.txt\t\n");
  EXPECT_EQ(refusal(empty, {"UKB", ""}), "ERROR! Overlap matrix " + empty +
                                             ", line 1, column 3: \"\" is not a cohort of this run (name each as in "
                                             "--cohort or the cohort list).");
}

TEST(OverlapMatrixFile, CorrelationsNoCohortsCanHaveAreRefused) {
  testsupport::ScratchDir dir;
  const std::string file = dir.write("m.tsv", "x\ta\tb\tc\na\t1\t0.9\t0.9\nb\t0.9\t1\t-0.9\nc\t0.9\t-0.9\t1\n");
  try {
    read_overlap_matrix(file, {"a", "b", "c"});
    ADD_FAILURE() << "accepted";
  } catch (const BadFile& e) {
    EXPECT_EQ(e.message, "ERROR! Overlap matrix " + file +
                             ": no cohorts can have these correlations together (the matrix is not positive "
                             "semi-definite), so a variance combined with them could be negative.");
  }
}

TEST(OverlapMatrixFile, FaultsNamedByLineAndColumn) {
  const std::string good_header = "x\ta.txt\tb.txt\n";
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {"", "M is empty: it needs a header."},
      {"x\ta.txt\tz.txt\n",
       "M, line 1, column 3: \"z.txt\" is not a cohort of this run (name each as in --cohort "
       "or the cohort list)."},
      {"x\ta.txt\ta.txt\tb.txt\n", "M, line 1, column 3: \"a.txt\" is named again (first in column 2)."},
      {"x\ta.txt\n", "M, line 1: the header does not name the cohort \"b.txt\"."},
      {good_header + "a.txt\t1\n", "M, line 2: the line has 2 fields where the header has 3."},
      {good_header + "a.txt\t1\tNA\n", "M, line 2, column 3: \"NA\" is not a number."},
      {good_header + "a.txt\t1\t1.5\n", "M, line 2, column 3: 1.5 is not within [-1, 1]."},
      {good_header + "a.txt\t0.9\t0.5\n", "M, line 2, column 2: a cohort's correlation with itself is 1, not 0.9."},
      {good_header + "a.txt\t1\t0.5\nb.txt\t0.4\t1\n",
       "M, line 3, column 2: 0.4 is not the value for the same two cohorts at line 2, column 3: the matrix must be "
       "symmetric."},
      {good_header + "a.txt\t1\t0.5\na.txt\t1\t0.5\n",
       "M, line 3, column 1: \"a.txt\" is named again (first in line 2)."},
      {good_header + "q.txt\t1\t0.5\n",
       "M, line 2, column 1: \"q.txt\" is not a cohort of this run (name each as in "
       "--cohort or the cohort list)."},
      {good_header + "a.txt\t1\t0.5\n", "M: no line gives the cohort \"b.txt\"."},
  };
  testsupport::ScratchDir dir;
  for (const Case& c : cases) {
    const std::string file = dir.write("m.tsv", c.text);
    try {
      read_overlap_matrix(file, {"a.txt", "b.txt"});
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const BadFile& e) {
      std::string expected = "ERROR! Overlap matrix " + c.message;
      expected.replace(expected.find("M"), 1, file);
      EXPECT_EQ(e.message, expected);
    }
  }
}

}  // namespace
