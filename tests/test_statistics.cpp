// The combining methods: fixed and random effects with heterogeneity, and the
// sample-size weighted z method, checked against hand-worked examples.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.h"
#include "base/snp_records.h"
#include "combine/combining.h"
#include "combine/describe.h"
#include "combine/leave_one_out.h"
#include "combine/variant_filter.h"
#include "merge/allele_alignment.h"
#include "read/field_split.h"

namespace {

// The probability functions promise a relative error of at most 1e-12.
void expect_probability(double actual, double expected) { EXPECT_NEAR(actual, expected, 1e-12 * expected); }

// One SNP's rows in each cohort, in the SNPTEST layout's order ("rsid pos
// allele_A allele_B all_AA all_AB all_BB P info beta se"), "" where a cohort
// lacks it: aligned as a run aligns them, then combined.
struct Combined {
  MetaSNP snp;
  std::vector<CohortEstimate> cohorts;   // what each cohort gives the result
  std::vector<double> p;                 // each cohort's P-value, -1 where absent
  std::string trace;                     // what --debug prints, at the four digits of the run's console
  std::vector<CohortEstimate> left_out;  // --leave-one-out: the result without each cohort
};

Combined combine(const std::vector<std::string>& cohorts, CombineSettings settings) {
  const std::size_t n = cohorts.size();
  std::vector<CohortEntry> entries(n);
  std::vector<Genotypes> genotypes(n);
  std::vector<std::string> rsids(n);
  std::vector<KeyRow> rows(n);
  std::int64_t pos = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (cohorts[j].empty()) continue;
    // Numbers as a cohort file's are read: 1e400 is the largest double.
    std::vector<std::string_view> f;
    EXPECT_EQ(split_fields(cohorts[j], f), 11u);
    CohortSNP row;
    rsids[j] = std::string(f[0]);
    row.pos = numbers::read_int64(f[1]);
    row.allele_A = f[2][0];
    row.allele_B = f[3][0];
    genotypes[j] = Genotypes{numbers::read_double(f[4]), numbers::read_double(f[5]), numbers::read_double(f[6])};
    row.P_value = numbers::read_double(f[7]);
    row.beta = numbers::read_double(f[9]);
    row.se = numbers::read_double(f[10]);
    entries[j] = entry_of(row);
    pos = row.pos;
    rows[j] = KeyRow{&entries[j], &genotypes[j], rsids[j].c_str(), nullptr, {}};
  }
  AlignmentCounts counts;
  EXPECT_TRUE(check_alleles_across_cohorts(rows.data(), n, counts, AlignmentNotes{}));
  std::ostringstream trace;
  trace.precision(4);
  settings.cohorts = n;
  if (settings.sample_sizes.empty()) settings.sample_sizes.assign(n, std::nan(""));
  settings.trace = &trace;
  Combined c;
  c.cohorts.assign(n, CohortEstimate{});
  CombineScratch scratch;
  combine_SNP(settings, pos, rows.data(), c.cohorts.data(), c.snp, scratch);
  for (const CohortEstimate& e : c.cohorts) c.p.push_back(e.P_value);
  c.trace = trace.str();
  c.left_out.assign(n, CohortEstimate{});
  LeaveOneOut(settings).combine(pos, rows.data(), c.left_out.data());
  return c;
}

CombineSettings method(std::int32_t m, std::vector<double> lambdas = {}, std::vector<double> sizes = {}) {
  CombineSettings s;
  s.method = static_cast<Method>(m);
  s.lambdas = std::move(lambdas);
  s.sample_sizes = std::move(sizes);
  s.snptest = true;
  return s;
}

// The worked example: cohort 2 reports the SNP with its alleles swapped.
const std::string kCohort1 = "rs1 100 A C 10 20 70 0.2 0.9 1 0.5\n";
const std::string kCohort2 = "rs1b 100 C A 60 30 10 0.3 0.9 1 1\n";

TEST(InverseVariance, WorkedExampleFixedEffects) {
  Combined c = combine({kCohort1, kCohort2}, method(1));
  const MetaSNP& s = c.snp;
  EXPECT_EQ(s.rsid, "rs1");
  EXPECT_EQ(s.allele_A, 'A');
  EXPECT_EQ(s.allele_B, 'C');
  EXPECT_EQ(s.pos, 100);
  EXPECT_DOUBLE_EQ(s.beta, 0.6);
  EXPECT_DOUBLE_EQ(s.se, std::sqrt(0.2));
  expect_probability(s.P_value, 0.17971249487899593);
  EXPECT_DOUBLE_EQ(s.coded_af, 0.775);
  EXPECT_DOUBLE_EQ(s.Q, 3.2);
  EXPECT_DOUBLE_EQ(s.nu, 1.375);
  expect_probability(s.P_heterogeneity, 0.073638270120302579);
  EXPECT_DOUBLE_EQ(s.I2, 68.75);
  EXPECT_EQ(c.p, (std::vector<double>{0.2, 0.3}));
}

TEST(InverseVariance, WorkedExampleRandomEffects) {
  Combined c = combine({kCohort1, kCohort2}, method(2));
  const MetaSNP& s = c.snp;
  EXPECT_DOUBLE_EQ(s.beta, 3.0 / 16.0);
  EXPECT_DOUBLE_EQ(s.se, std::sqrt(247.0 / 256.0));
  expect_probability(s.P_value, 0.84861535632557428);
  EXPECT_DOUBLE_EQ(s.Q, 3.2);
  EXPECT_DOUBLE_EQ(s.nu, 1.375);
  EXPECT_DOUBLE_EQ(s.I2, 68.75);
  EXPECT_DOUBLE_EQ(s.coded_af, 0.775);
  // Per-cohort lines show the sign-adjusted effect and the se as read, with four digits.
  EXPECT_EQ(c.trace,
            "cohort 1: beta = 1 se = 0.5\n"
            "cohort 2: beta = -1 se = 1\n"
            "Q = 3.2 nu = 1.375\n"
            "combined beta = 0.1875 combined se = 0.9823\n"
            "rs1 100 A C 0.8486 0.775 0.1875 0.9823 3.2 0.07364 68.75\n");
}

TEST(InverseVariance, InflationFactorsScaleTheVariance) {
  // Factor 4 on cohort 1 doubles its se: both cohorts then weigh 1.
  Combined c = combine({kCohort1, kCohort2}, method(1, {4, 1}));
  const MetaSNP& s = c.snp;
  EXPECT_DOUBLE_EQ(s.beta, 0.0);
  EXPECT_DOUBLE_EQ(s.se, std::sqrt(0.5));
  EXPECT_EQ(c.p[0], 0.2);
  // The trace shows the se as read; Q = 2 on one degree of freedom.
  EXPECT_EQ(c.trace,
            "cohort 1: beta = 1 se = 0.5\n"
            "cohort 2: beta = -1 se = 1\n"
            "combined beta = 0 combined se = 0.7071\n"
            "rs1 100 A C 1 0.775 0 0.7071 2 0.1573 50\n");
}

TEST(InverseVariance, DegenerateHeterogeneity) {
  struct Case {
    std::vector<std::string> cohorts;
    double Q;
    double nu;
    double P_het;
    double I2;
  };
  const std::vector<Case> cases = {
      // One holding cohort: no heterogeneity to speak of.
      {{"rs1 100 A C 1 1 1 0.2 0.9 0.3 0.5\n", ""}, 0.0, 0.0, -1.0, -1.0},
      // Identical effects: Q = 0 gives P 1 and I2 0 (not -infinity).
      {{"rs1 100 A C 1 1 1 0.2 0.9 0 0.5\n", "rs1 100 A C 1 1 1 0.2 0.9 0 0.25\n"}, 0.0, 0.0, 1.0, 0.0},
      // Q below k - 1: nu and I2 are truncated at 0.
      {{"rs1 100 A C 1 1 1 0.2 0.9 0.1 1\n", "rs1 100 A C 1 1 1 0.2 0.9 0.2 1\n"}, 0.005, 0.0, -2.0, 0.0},
  };
  for (const Case& k : cases) {
    for (const std::int32_t m : {1, 2}) {
      Combined c = combine(k.cohorts, method(m));
      const MetaSNP& s = c.snp;
      EXPECT_NEAR(s.Q, k.Q, 1e-15) << m;
      EXPECT_EQ(s.nu, k.nu) << m;
      if (k.P_het != -2.0) {
        EXPECT_EQ(s.P_heterogeneity, k.P_het) << m;
      }
      EXPECT_EQ(s.I2, k.I2) << m;
    }
  }
  // With nu = 0 the random-effects result is the fixed-effects one.
  Combined fixed = combine(cases[2].cohorts, method(1));
  Combined random = combine(cases[2].cohorts, method(2));
  EXPECT_EQ(fixed.snp.beta, random.snp.beta);
  EXPECT_EQ(fixed.snp.se, random.snp.se);
}

TEST(InverseVariance, AbsentCohortsAndTheFirstHoldingCohortsIdentity) {
  Combined c = combine({"", "x200 200 G T 1 1 1 0.4 0.9 0.3 0.5\n", "y200 200 T G 1 1 1 0.6 0.9 0.3 0.5\n"}, method(1));
  EXPECT_EQ(c.p, (std::vector<double>{-1, 0.4, 0.6}));
  EXPECT_EQ(c.snp.rsid, "x200");
  EXPECT_EQ(c.snp.allele_A, 'G');
  EXPECT_EQ(c.snp.allele_B, 'T');
  EXPECT_EQ(c.snp.pos, 200);
  // A single cohort: beta (b/v)/(1/v) and se sqrt(v).
  Combined alone = combine({"rs1 100 A C 1 1 1 0.2 0.9 0.3 0.5\n", "", ""}, method(1));
  EXPECT_EQ(alone.p, (std::vector<double>{0.2, -1, -1}));
  EXPECT_DOUBLE_EQ(alone.snp.beta, 0.3);
  EXPECT_DOUBLE_EQ(alone.snp.se, 0.5);
}

TEST(InverseVariance, PValueUnderflowsToZero) {
  Combined c = combine({"rs1 100 A C 1 1 1 0.2 0.9 50 0.5\n", "rs1 100 A C 1 1 1 0.2 0.9 -50 0.5\n"}, method(1));
  const MetaSNP& s = c.snp;
  EXPECT_EQ(s.beta, 0.0);
  EXPECT_EQ(s.P_value, 1.0);
  EXPECT_EQ(s.P_heterogeneity, 0.0);  // Q = 20000
  Combined strong = combine({"rs1 100 A C 1 1 1 0.2 0.9 50 0.5\n"}, method(1));
  EXPECT_EQ(strong.snp.P_value, 0.0);
}

TEST(ZScore, WorkedExample) {
  const std::string c1 = "rs1 100 A C 0 0 0 0.2 0.9 3 1\n";
  const std::string c2 = "rs1b 100 C A 0 0 0 0.3 0.9 1 0.5\n";
  Combined c = combine({c1, c2}, method(3, {}, {100, 300}));
  const MetaSNP& s = c.snp;
  expect_probability(s.P_value, 2 * 0.4082492759422699);
  // The identity is the last holding cohort's.
  EXPECT_EQ(s.rsid, "rs1b");
  EXPECT_EQ(s.allele_A, 'C');
  EXPECT_EQ(c.trace,
            "Cohort 1: beta = 3 se = 1 wei = 100\n"
            "Cohort 2: beta = -1 se = 0.5 wei = 300\n"
            "Statistics = -0.2321 P-value = 0.8165\n");

  Combined inflated = combine({c1, c2}, method(3, {1, 4}, {100, 300}));
  expect_probability(inflated.snp.P_value, std::erfc((1.5 - std::sqrt(0.75)) / std::sqrt(2.0)));

  Combined alone = combine({c1, ""}, method(3, {}, {100, 30000}));
  expect_probability(alone.snp.P_value, 2 * 0.0013498980316300933);
  EXPECT_EQ(alone.p[1], -1.0);
}

TEST(ZScore, ZeroStatisticAndAnUndefinedOne) {
  const std::string c1 = "rs1 100 A C 0 0 0 0.2 0.9 0 1\n";
  Combined zero = combine({c1, c1}, method(3, {}, {10, 20}));
  EXPECT_EQ(zero.snp.P_value, 1.0);
  // Effects beyond the range of double read as its largest value; over a
  // standard error below 1 they give z of +inf and -inf, whose sum has none.
  Combined opposed = combine({"rs1 100 A C 0 0 0 0.2 0.9 1e400 0.5\n", "rs1 100 A C 0 0 0 0.2 0.9 -1e400 0.5\n"},
                             method(3, {}, {10, 20}));
  EXPECT_TRUE(std::isnan(opposed.snp.P_value));
}

// What each cohort gives the result, as every method combined it: its own
// P-value, its effect aligned to the first holding cohort's coded allele
// (negated where swapped, whether or not also strand-flipped; as it is where
// only flipped) and its standard error times the square root of its lambda;
// nothing where it lacks the SNP.
TEST(CohortEstimates, AlignedAndCorrectedAsCombined) {
  const std::vector<std::string> cohorts = {
      "rs1 100 A C 0 0 0 0.2 0.9 1 0.5\n",    // the reference
      "rs1 100 C A 0 0 0 0.3 0.9 1 1\n",      // swapped
      "rs1 100 T G 0 0 0 0.4 0.9 -2 0.4\n",   // strand-flipped
      "rs1 100 G T 0 0 0 0.5 0.9 0.5 0.8\n",  // flipped and swapped
      "",
  };
  const double nan = std::nan("");
  const std::vector<CohortEstimate> want = {
      {0.2, 1, 0.5 * 2}, {0.3, -1, 1}, {0.4, -2, 0.4 * 1.5}, {0.5, -0.5, 0.8}, {-1, nan, nan}};
  for (std::int32_t m : {1, 2, 3}) {
    SCOPED_TRACE("method " + std::to_string(m));
    const Combined c = combine(cohorts, method(m, {4, 1, 2.25, 1, 9}, {10, 20, 30, 40, 50}));
    ASSERT_EQ(c.cohorts.size(), want.size());
    for (std::size_t j = 0; j < want.size(); ++j) {
      SCOPED_TRACE("cohort " + std::to_string(j + 1));
      EXPECT_EQ(c.cohorts[j].P_value, want[j].P_value);
      if (std::isnan(want[j].beta)) {
        EXPECT_TRUE(std::isnan(c.cohorts[j].beta));
        EXPECT_TRUE(std::isnan(c.cohorts[j].se));
      } else {
        EXPECT_EQ(c.cohorts[j].beta, want[j].beta);
        EXPECT_DOUBLE_EQ(c.cohorts[j].se, want[j].se);
      }
    }
  }
  // Method 1's result is the inverse-variance mean of these estimates.
  const Combined fixed = combine(cohorts, method(1, {4, 1, 2.25, 1, 9}));
  double sum_bw = 0.0, sum_w = 0.0;
  for (const CohortEstimate& e : fixed.cohorts) {
    if (e.P_value < 0) continue;
    sum_bw += e.beta / (e.se * e.se);
    sum_w += 1.0 / (e.se * e.se);
  }
  EXPECT_NEAR(fixed.snp.beta, sum_bw / sum_w, 1e-12);
  EXPECT_NEAR(fixed.snp.se, std::sqrt(1.0 / sum_w), 1e-12);
  // Without lambdas the standard error is the cohort's own, to the bit.
  const Combined plain = combine(cohorts, method(1));
  EXPECT_EQ(plain.cohorts[2].se, 0.4);
  EXPECT_EQ(plain.cohorts[3].se, 0.8);
}

// The result without a cohort, where the two cohorts left are the worked
// example: its values by hand, the between-cohort variance estimated again
// from those two (1.375), not kept from all three.
TEST(LeaveOneOut, WorkedExampleWithoutAThirdCohort) {
  const std::string third = "rs1 100 A C 0 0 0 0.01 0.9 2.5 0.5\n";
  const Combined fixed = combine({kCohort1, kCohort2, third}, method(1));
  EXPECT_DOUBLE_EQ(fixed.left_out[2].beta, 0.6);
  EXPECT_DOUBLE_EQ(fixed.left_out[2].se, std::sqrt(0.2));
  expect_probability(fixed.left_out[2].P_value, 0.17971249487899593);
  const Combined random = combine({kCohort1, kCohort2, third}, method(2));
  EXPECT_NE(random.snp.nu, 1.375);
  EXPECT_DOUBLE_EQ(random.left_out[2].beta, 3.0 / 16.0);
  EXPECT_DOUBLE_EQ(random.left_out[2].se, std::sqrt(247.0 / 256.0));
  expect_probability(random.left_out[2].P_value, 0.84861535632557428);
  // Method 3: without cohort 1, cohort 2's z of -1 (as aligned) and cohort
  // 3's of 5, weighted by the square roots of 300 and 100 over 400.
  const Combined z = combine({kCohort1, kCohort2, third}, method(3, {}, {100, 300, 100}));
  EXPECT_DOUBLE_EQ(z.left_out[0].z, -1.0 * std::sqrt(0.75) + 5.0 * std::sqrt(0.25));
  EXPECT_TRUE(std::isnan(z.left_out[0].beta));
  EXPECT_TRUE(std::isnan(z.left_out[0].se));
}

// For every method, the result without cohort K is to the bit what
// combining the other cohorts alone gives (their lambdas and sample sizes
// taken by their own places, aligned afresh to the first of them), negated
// where that first cohort is swapped against the full result's reference;
// NaN where K lacks the variant or holds it alone.
TEST(LeaveOneOut, EqualsCombiningTheOtherCohortsAlone) {
  const std::vector<double> lambdas = {1.44, 1, 2.25, 1.21, 1};
  const std::vector<double> sizes = {1000, 2000, 3000, 4000, 500};
  const std::vector<std::vector<std::string>> variants = {
      // The reference, a swapped, a flipped and a flipped and swapped cohort, one absent.
      {"rs1 100 A C 0 0 0 0.2 0.9 0.3 0.1\n", "rs1 100 C A 0 0 0 0.3 0.9 0.2 0.12\n",
       "rs1 100 T G 0 0 0 0.4 0.9 -0.5 0.1\n", "rs1 100 G T 0 0 0 0.5 0.9 -0.4 0.15\n", ""},
      // Without cohort 1 the reference is cohort 3, swapped against it.
      {"rs2 200 A G 0 0 0 0.2 0.9 0.25 0.1\n", "", "rs2 200 G A 0 0 0 0.3 0.9 -0.35 0.15\n",
       "rs2 200 T C 0 0 0 0.4 0.9 0.3 0.1\n", "rs2 200 C T 0 0 0 0.4 0.9 -0.9 0.2\n"},
      // Two cohorts: without either, the other alone.
      {"", "rs3 300 T C 0 0 0 0.2 0.9 0.1 0.09\n", "", "", "rs3 300 C T 0 0 0 0.3 0.9 -0.12 0.07\n"},
      // One cohort: nothing without it.
      {"", "", "rs4 400 G T 0 0 0 0.2 0.9 0.12 0.06\n", "", ""},
  };
  for (std::int32_t m : {1, 2, 3}) {
    for (const std::vector<std::string>& cohorts : variants) {
      SCOPED_TRACE("method " + std::to_string(m) + ", " + cohorts[1] + cohorts[2]);
      const Combined full = combine(cohorts, method(m, lambdas, sizes));
      std::size_t holding = 0;
      for (const std::string& c : cohorts) holding += c.empty() ? 0 : 1;
      for (std::size_t k = 0; k < cohorts.size(); ++k) {
        SCOPED_TRACE("without cohort " + std::to_string(k + 1));
        const CohortEstimate& got = full.left_out[k];
        if (cohorts[k].empty() || holding == 1) {
          EXPECT_TRUE(std::isnan(got.P_value) && std::isnan(got.beta) && std::isnan(got.se));
          continue;
        }
        std::vector<std::string> others = cohorts;
        std::vector<double> others_lambdas = lambdas, others_sizes = sizes;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(k));
        others_lambdas.erase(others_lambdas.begin() + static_cast<std::ptrdiff_t>(k));
        others_sizes.erase(others_sizes.begin() + static_cast<std::ptrdiff_t>(k));
        const Combined alone = combine(others, method(m, others_lambdas, others_sizes));
        // The first of the others, as the full result and as they alone align it.
        std::size_t first = 0;
        while (others[first].empty()) ++first;
        const double sign = full.cohorts[first < k ? first : first + 1].beta == alone.cohorts[first].beta ? 1 : -1;
        EXPECT_EQ(got.P_value, alone.snp.P_value);
        if (m == 3) {
          EXPECT_TRUE(std::isnan(got.beta));
          EXPECT_TRUE(std::isnan(got.se));
        } else {
          EXPECT_EQ(got.beta, sign * alone.snp.beta);
          EXPECT_EQ(got.se, alone.snp.se);
        }
        EXPECT_EQ(got.z, sign * alone.snp.z);
      }
    }
  }
}

// --min-cohorts and --min-n on one variant's rows: a value equal to the
// bound passes; the summed size takes each holding cohort's row size, else
// its cohort's, leaves out cohorts with neither, and is the GWAS-SSF n; a
// variant without any size passes --min-n; too few cohorts is told first.
TEST(VariantFilter, CohortsAndSummedSizeAtTheirBoundaries) {
  const double nan = std::nan("");
  const double absent = -1;  // a row size marking a cohort that lacks the variant
  struct Case {
    std::vector<double> row_n;  // NaN: a row without its own size
    std::vector<double> cohort_sizes;
    std::int32_t min_cohorts;
    double min_n;  // NaN: not given
    VariantVerdict want;
    double sum;
  };
  const std::vector<double> none = {nan, nan, nan};
  const std::vector<Case> cases = {
      {{100, 200, absent}, none, 2, nan, VariantVerdict::written, 300},
      {{100, 200, absent}, none, 3, nan, VariantVerdict::few_cohorts, 300},
      {{100, absent, absent}, none, 1, nan, VariantVerdict::written, 100},
      {{100, 200, absent}, none, 0, 300, VariantVerdict::written, 300},
      {{100, 200, absent}, none, 0, 300.5, VariantVerdict::small_n, 300},
      {{nan, 200, absent}, {1000, nan, nan}, 0, 1200, VariantVerdict::written, 1200},
      {{nan, 200, nan}, {1000, 5000, nan}, 0, 1201, VariantVerdict::small_n, 1200},
      {{nan, nan, absent}, none, 0, 1e9, VariantVerdict::written, nan},
      {{100, absent, absent}, none, 2, 1e9, VariantVerdict::few_cohorts, 100},
      {{100, 200, 300}, none, 3, 600, VariantVerdict::written, 600},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c + 1));
    const Case& k = cases[c];
    std::vector<CohortEntry> entries(3);
    std::vector<KeyRow> rows(3);
    for (std::size_t j = 0; j < 3; ++j) {
      if (k.row_n[j] == absent) continue;
      CohortSNP row;
      row.beta = 0.1;
      row.se = 0.1;
      row.n = k.row_n[j];
      entries[j] = entry_of(row);
      rows[j] = KeyRow{&entries[j], nullptr, "", nullptr, {}};
    }
    CombineSettings settings;
    settings.cohorts = 3;
    settings.sample_sizes = k.cohort_sizes;
    VariantFilter filter;
    filter.min_cohorts = k.min_cohorts;
    filter.min_n_given = !std::isnan(k.min_n);
    filter.min_n = k.min_n;
    EXPECT_EQ(filter.judge(settings, rows.data()), k.want);
    const double sum = summed_sample_size(settings, rows.data());
    MetaSNP described;
    describe_cohorts(settings, rows.data(), described);
    if (std::isnan(k.sum)) {
      EXPECT_TRUE(std::isnan(sum));
      EXPECT_TRUE(std::isnan(described.n));
    } else {
      EXPECT_EQ(sum, k.sum);
      EXPECT_EQ(described.n, k.sum);
    }
  }
}

}  // namespace
