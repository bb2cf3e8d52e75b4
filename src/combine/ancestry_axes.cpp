#include "combine/ancestry_axes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/chromosome.h"

AxesDistance::AxesDistance(std::size_t cohorts) : cohorts_(cohorts), sum_(cohorts * cohorts, 0.0) {}

void AxesDistance::add(std::int32_t chromosome, std::int64_t pos, const double* frequency) {
  if (chromosome < Chromosomes::kNone || chromosome >= Chromosomes::kX) return;
  const std::int64_t window = pos / kAxesWindow;
  if (chromosome == last_chromosome_ && window == last_window_) return;
  for (std::size_t k = 0; k < cohorts_; ++k) {
    const double f = frequency[k];
    // NaN fails both comparisons.
    if (!(f > kAxesMinMaf && f < 1.0 - kAxesMinMaf)) return;
  }
  last_chromosome_ = chromosome;
  last_window_ = window;
  ++variants_;
  for (std::size_t i = 0; i < cohorts_; ++i) {
    for (std::size_t j = i + 1; j < cohorts_; ++j) {
      const double d = frequency[i] - frequency[j];
      sum_[i * cohorts_ + j] += d * d;
    }
  }
}

std::vector<double> AxesDistance::matrix() const {
  std::vector<double> m(cohorts_ * cohorts_, 0.0);
  if (variants_ == 0) return m;
  const double n = static_cast<double>(variants_);
  for (std::size_t i = 0; i < cohorts_; ++i) {
    for (std::size_t j = i + 1; j < cohorts_; ++j) {
      m[i * cohorts_ + j] = m[j * cohorts_ + i] = sum_[i * cohorts_ + j] / n;
    }
  }
  return m;
}

namespace {

// The eigenvalues and eigenvectors (columns of `vectors`) of the symmetric
// n x n matrix `a`, by cyclic Jacobi rotations: exact to rounding for the few
// cohorts of a consortium, and simple.
void symmetric_eigen(std::vector<double> a, std::size_t n, std::vector<double>& values, std::vector<double>& vectors) {
  vectors.assign(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) vectors[i * n + i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0, all = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        all += a[i * n + j] * a[i * n + j];
        if (i != j) off += a[i * n + j] * a[i * n + j];
      }
    }
    if (off <= 1e-30 * all || off == 0.0) break;
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) {
        const double apq = a[p * n + q];
        if (apq == 0.0) continue;
        const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (std::size_t k = 0; k < n; ++k) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double vkp = vectors[k * n + p], vkq = vectors[k * n + q];
          vectors[k * n + p] = c * vkp - s * vkq;
          vectors[k * n + q] = s * vkp + c * vkq;
        }
      }
    }
  }
  values.resize(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = a[i * n + i];
}

}  // namespace

AncestryAxes place_cohorts(const std::vector<double>& distance, std::size_t cohorts, std::size_t axes,
                           std::uint64_t variants) {
  const std::size_t n = cohorts;
  // B = -J D J / 2, J the centring matrix.
  std::vector<double> row_mean(n, 0.0);
  double grand = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) row_mean[i] += distance[i * n + j];
    grand += row_mean[i];
    row_mean[i] /= static_cast<double>(n);
  }
  grand /= static_cast<double>(n * n);
  std::vector<double> b(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      b[i * n + j] = -0.5 * (distance[i * n + j] - row_mean[i] - row_mean[j] + grand);
    }
  }
  std::vector<double> values, vectors;
  symmetric_eigen(std::move(b), n, values, vectors);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return values[x] > values[y]; });
  double positive = 0.0;
  for (const double v : values) positive += v > 0.0 ? v : 0.0;

  AncestryAxes placed;
  placed.cohorts = n;
  placed.axes = axes;
  placed.variants = variants;
  placed.coordinates.assign(n * axes, 0.0);
  placed.share.assign(axes, 0.0);
  for (std::size_t t = 0; t < axes && t < n; ++t) {
    const std::size_t e = order[t];
    if (!(values[e] > 0.0)) continue;
    const double scale = std::sqrt(values[e]);
    std::size_t largest = 0;
    for (std::size_t k = 1; k < n; ++k) {
      if (std::fabs(vectors[k * n + e]) > std::fabs(vectors[largest * n + e])) largest = k;
    }
    const double sign = vectors[largest * n + e] < 0.0 ? -1.0 : 1.0;
    for (std::size_t k = 0; k < n; ++k) placed.coordinates[k * axes + t] = sign * scale * vectors[k * n + e];
    placed.share[t] = values[e] / positive;
  }
  return placed;
}
