// The correlation that shared samples give two cohorts' statistics, estimated
// from the variants that carry no signal (Lin and Sullivan, 2009): the
// correlation of their z about 0 (under the null the mean is 0, and about 0
// the estimate does not depend on which allele, so which cohort, is the
// reference) over the variants with |z| below a cutoff in both, undone of
// the shrinking that the cutoff itself causes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Below this many variants a pair's estimate is too loose to use.
constexpr std::uint64_t kMinOverlapVariants = 1000;

// The correlation of a standard bivariate normal pair (x, y) of correlation
// rho, given that x lies within (-a, a) and y within (-b, b); the means
// there are 0, by symmetry.
double truncated_correlation(double rho, double a, double b);
inline double truncated_correlation(double rho, double c) { return truncated_correlation(rho, c, c); }

// The rho whose truncated correlation within (-a, a) x (-b, b) is r: found
// by bisection on [-1, 1], where the truncated correlation rises with rho;
// an r at or beyond that of rho = 1 (or -1) gives 1 (or -1).
double untruncated_correlation(double r, double a, double b);
inline double untruncated_correlation(double r, double c) { return untruncated_correlation(r, c, c); }

// Whether the symmetric n x n matrix (row-major) is positive semi-definite,
// as the correlations of any set of cohorts are; one that is not can give a
// weighted sum a negative variance. Within rounding: duplicated cohorts
// (a correlation of 1) pass.
bool positive_semidefinite(const std::vector<double>& matrix, std::size_t n);

// A sum of many terms kept with its rounding error (Neumaier's), so that
// millions of terms lose no digits.
struct CompensatedSum {
  double sum = 0.0;
  double error = 0.0;
  void add(double x) {
    const double t = sum + x;
    error += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
    sum = t;
  }
  double value() const { return sum + error; }
};

// The moments about 0 of a pair of values.
struct PairMoments {
  std::uint64_t n = 0;
  CompensatedSum sxx, syy, sxy;

  void add(double x, double y) {
    ++n;
    sxx.add(x * x);
    syy.add(y * y);
    sxy.add(x * y);
  }
  // sum xy / sqrt(sum x^2 sum y^2); NaN where either value is always 0.
  double correlation() const;
};

// The estimate of every pair of cohorts, cohort i's and j's at i * cohorts + j.
struct OverlapMatrix {
  std::size_t cohorts = 0;
  double cutoff = 0.0;
  std::vector<double> rho;  // 1 on the diagonal; 0 where a pair has too few variants
  std::vector<double> r;    // the correlation within the cutoff, as observed; NaN where not estimated
  // The variants each estimate used; on the diagonal, the cohort's variants within the cutoff.
  std::vector<std::uint64_t> variants;
};

// The variants' z of every cohort, collected pair by pair; memory stays that
// of the pairs, whatever the number of variants.
class OverlapEstimate {
 public:
  OverlapEstimate(std::size_t cohorts, double cutoff);
  // One variant: z[j] is cohort j's statistic, NaN where it lacks the variant.
  void add(const double* z);
  // The correlations, each pair's from its moments; a pair with fewer than
  // kMinOverlapVariants variants, or without spread, gets 0. `lambdas`: the
  // factor each cohort's z is inflated by (empty: none), so that the cutoff
  // on the z as read truncates the corrected z at cutoff / sqrt(lambda).
  OverlapMatrix matrix(const std::vector<double>& lambdas = {}) const;

 private:
  std::size_t cohorts_;
  double cutoff_;
  std::vector<PairMoments> pairs_;     // cohort i's and j's (i < j) at i * cohorts + j
  std::vector<std::uint64_t> within_;  // per cohort, its variants within the cutoff
  std::vector<std::size_t> kept_;      // the variant's cohorts within the cutoff
};
