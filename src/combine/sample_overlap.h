// The correlation that shared samples give two cohorts' statistics, estimated
// from the variants that carry no signal (Lin and Sullivan, 2009): the
// Pearson correlation of their z over the variants with |z| below a cutoff in
// both, undone of the shrinking that the cutoff itself causes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Below this many variants a pair's estimate is too loose to use.
constexpr std::uint64_t kMinOverlapVariants = 1000;

// The Pearson correlation of a standard bivariate normal pair of correlation
// rho, given that both lie within (-c, c).
double truncated_correlation(double rho, double c);

// The rho whose truncated correlation at c is r: found by bisection on
// [-1, 1], where the truncated correlation rises with rho; an r at or beyond
// that of rho = 1 (or -1) gives 1 (or -1).
double untruncated_correlation(double r, double c);

// Whether the symmetric n x n matrix (row-major) is positive semi-definite,
// as the correlations of any set of cohorts are; one that is not can give a
// weighted sum a negative variance. Within rounding: duplicated cohorts
// (a correlation of 1) pass.
bool positive_semidefinite(const std::vector<double>& matrix, std::size_t n);

// Moments of a pair of values, updated one pair at a time (Welford's), so
// that millions of values lose no digits to cancellation.
struct PairMoments {
  std::uint64_t n = 0;
  double mean_x = 0.0, mean_y = 0.0;
  double sxx = 0.0, syy = 0.0, sxy = 0.0;  // sums of products of deviations

  void add(double x, double y) {
    ++n;
    const double inverse = 1.0 / static_cast<double>(n);
    const double dx = x - mean_x;
    const double dy = y - mean_y;
    mean_x += dx * inverse;
    mean_y += dy * inverse;
    sxx += dx * (x - mean_x);
    syy += dy * (y - mean_y);
    sxy += dx * (y - mean_y);
  }
  // NaN where either value has no spread.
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
  // kMinOverlapVariants variants, or without spread, gets 0.
  OverlapMatrix matrix() const;

 private:
  std::size_t cohorts_;
  double cutoff_;
  std::vector<PairMoments> pairs_;     // cohort i's and j's (i < j) at i * cohorts + j
  std::vector<std::uint64_t> within_;  // per cohort, its variants within the cutoff
  std::vector<std::size_t> kept_;      // the variant's cohorts within the cutoff
};
