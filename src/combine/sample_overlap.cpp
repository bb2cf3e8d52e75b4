#include "combine/sample_overlap.h"

#include <array>
#include <cmath>

namespace {

double normal_density(double x) { return 0.3989422804014327 * std::exp(-0.5 * x * x); }

// P(Z <= x) for a standard normal Z.
double normal_cdf(double x) { return 0.5 * std::erfc(-x * 0.7071067811865476); }

// The nodes and weights of 20-point Gauss-Legendre quadrature on [-1, 1].
struct Legendre {
  static constexpr int kPoints = 20;
  std::array<double, kPoints> node{}, weight{};
  Legendre() {
    for (int i = 0; i < kPoints; ++i) {
      double x = std::cos(M_PI * (i + 0.75) / (kPoints + 0.5));
      double derivative = 0.0;
      for (int step = 0; step < 100; ++step) {
        double p0 = 1.0, p1 = 0.0;
        for (int k = 1; k <= kPoints; ++k) {
          const double p2 = p1;
          p1 = p0;
          p0 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p2) / k;
        }
        derivative = kPoints * (x * p0 - p1) / (x * x - 1.0);
        const double next = x - p0 / derivative;
        const bool settled = std::fabs(next - x) < 1e-16;
        x = next;
        if (settled) break;
      }
      node[i] = x;
      weight[i] = 2.0 / ((1.0 - x * x) * derivative * derivative);
    }
  }
};

}  // namespace

double truncated_correlation(double rho, double a, double b) {
  if (rho >= 1.0) return 1.0;
  if (rho <= -1.0) return -1.0;
  static const Legendre rule;
  // Given x, y is normal with mean rho x and variance 1 - rho^2: integrate
  // over x within (-a, a) the moments of y within (-b, b).
  const double s = std::sqrt(1.0 - rho * rho);
  constexpr int kPanels = 16;  // the steps of y's window near |x| = a grow sharp as |rho| nears 1
  const double half = a / kPanels;
  double xy = 0.0, xx = 0.0, yy = 0.0;
  for (int panel = 0; panel < kPanels; ++panel) {
    const double middle = -a + (2 * panel + 1) * half;
    for (int i = 0; i < Legendre::kPoints; ++i) {
      const double x = middle + half * rule.node[i];
      const double low = (-b - rho * x) / s, high = (b - rho * x) / s;
      const double inside = normal_cdf(high) - normal_cdf(low);
      const double edges = normal_density(low) - normal_density(high);
      const double w = rule.weight[i] * normal_density(x);
      const double mean = rho * x;
      xx += w * x * x * inside;
      xy += w * x * (mean * inside + s * edges);
      yy += w * (mean * mean * inside + 2.0 * mean * s * edges +
                 s * s * (inside + low * normal_density(low) - high * normal_density(high)));
    }
  }
  return xy / std::sqrt(xx * yy);
}

double untruncated_correlation(double r, double a, double b) {
  if (r >= 1.0) return 1.0;
  if (r <= -1.0) return -1.0;
  double low = -1.0, high = 1.0;
  while (high - low > 1e-13) {
    const double middle = 0.5 * (low + high);
    if (truncated_correlation(middle, a, b) < r) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return 0.5 * (low + high);
}

bool positive_semidefinite(const std::vector<double>& matrix, std::size_t n) {
  // L D L^T, column by column; a pivot within rounding of 0 leaves its
  // column out, which needs the rest of that column to vanish too.
  constexpr double kRounding = 1e-10;
  std::vector<double> L(n * n, 0.0), d(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    double pivot = matrix[k * n + k];
    for (std::size_t j = 0; j < k; ++j) pivot -= L[k * n + j] * L[k * n + j] * d[j];
    if (pivot < -kRounding) return false;
    const bool vanishes = pivot <= kRounding;
    d[k] = vanishes ? 0.0 : pivot;
    for (std::size_t i = k + 1; i < n; ++i) {
      double a = matrix[i * n + k];
      for (std::size_t j = 0; j < k; ++j) a -= L[i * n + j] * L[k * n + j] * d[j];
      if (vanishes) {
        if (std::fabs(a) > 1e-7) return false;
      } else {
        L[i * n + k] = a / pivot;
      }
    }
  }
  return true;
}

double PairMoments::correlation() const {
  const double xx = sxx.value(), yy = syy.value();
  if (!(xx > 0.0) || !(yy > 0.0)) return std::nan("");
  return sxy.value() / std::sqrt(xx * yy);
}

OverlapEstimate::OverlapEstimate(std::size_t cohorts, double cutoff)
    : cohorts_(cohorts), cutoff_(cutoff), pairs_(cohorts * cohorts), within_(cohorts, 0) {
  kept_.reserve(cohorts);
}

void OverlapEstimate::add(const double* z) {
  kept_.clear();
  // NaN, a cohort without the variant, fails the comparison.
  for (std::size_t j = 0; j < cohorts_; ++j) {
    if (std::fabs(z[j]) < cutoff_) kept_.push_back(j);
  }
  for (std::size_t a = 0; a < kept_.size(); ++a) {
    const std::size_t i = kept_[a];
    ++within_[i];
    for (std::size_t b = a + 1; b < kept_.size(); ++b) pairs_[i * cohorts_ + kept_[b]].add(z[i], z[kept_[b]]);
  }
}

OverlapMatrix OverlapEstimate::matrix(const std::vector<double>& lambdas) const {
  const std::size_t n = cohorts_;
  // Each cohort's cutoff on its corrected z.
  std::vector<double> bound(n, cutoff_);
  for (std::size_t k = 0; k < lambdas.size() && k < n; ++k) bound[k] = cutoff_ / std::sqrt(lambdas[k]);
  OverlapMatrix m;
  m.cohorts = n;
  m.cutoff = cutoff_;
  m.rho.assign(n * n, 0.0);
  m.r.assign(n * n, std::nan(""));
  m.variants.assign(n * n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    m.rho[i * n + i] = 1.0;
    m.variants[i * n + i] = within_[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      const PairMoments& pair = pairs_[i * n + j];
      const double r = pair.correlation();
      const double rho =
          pair.n >= kMinOverlapVariants && !std::isnan(r) ? untruncated_correlation(r, bound[i], bound[j]) : 0.0;
      for (const std::size_t at : {i * n + j, j * n + i}) {
        m.variants[at] = pair.n;
        m.r[at] = r;
        m.rho[at] = rho;
      }
    }
  }
  return m;
}
