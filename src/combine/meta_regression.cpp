#include "combine/meta_regression.h"

#include <algorithm>
#include <cmath>

#include "combine/probability.h"
#include "combine/row_values.h"

namespace {

// Cholesky factor in place (lower triangle) of the n x n positive-definite
// matrix `a`; false where it is not (the cohorts do not span the axes).
bool cholesky(std::vector<double>& a, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (std::size_t k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    // Relative to the diagonal as given, so that scale does not matter.
    if (!(d > 1e-12 * a[j * n + j])) return false;
    const double root = std::sqrt(d);
    a[j * n + j] = root;
    for (std::size_t i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      for (std::size_t k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = s / root;
    }
  }
  return true;
}

// Solves L L' x = b in place in `b`.
void cholesky_solve(const std::vector<double>& l, std::size_t n, double* b) {
  for (std::size_t i = 0; i < n; ++i) {
    double s = b[i];
    for (std::size_t k = 0; k < i; ++k) s -= l[i * n + k] * b[k];
    b[i] = s / l[i * n + i];
  }
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= l[k * n + i] * b[k];
    b[i] = s / l[i * n + i];
  }
}

// log of the regularized upper incomplete gamma Q(a, x), x > 0.
double log_upper_gamma(double a, double x) {
  const double lead = a * std::log(x) - x - std::lgamma(a);
  if (x < a + 1.0) {
    // The series of the lower tail P; Q = 1 - P is not small here.
    double term = 1.0 / a, sum = term;
    for (int n = 1; n < 10000; ++n) {
      term *= x / (a + n);
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-17) break;
    }
    return std::log1p(-std::exp(lead) * sum);
  }
  // The continued fraction of Q (modified Lentz), kept apart from its
  // leading factor so that only the logarithm of that is formed.
  constexpr double tiny = 1e-300;
  double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
  for (int i = 1; i < 10000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < 1e-16) break;
  }
  return lead + std::log(h);
}

}  // namespace

double neg_log10_chisq_upper(double df, double x) {
  if (std::isnan(x) || std::isnan(df)) return std::nan("");
  if (x <= 0.0) return 0.0;
  if (std::isinf(x)) return x;
  return -log_upper_gamma(0.5 * df, 0.5 * x) / std::log(10.0);
}

bool regress_on_axes(const double* beta, const double* se, const AncestryAxes& axes, std::size_t min_cohorts,
                     RegressionScratch& s, RegressionResult& result) {
  const std::size_t t_axes = axes.axes, p = t_axes + 1;
  s.x.clear();
  s.y.clear();
  s.w.clear();
  for (std::size_t k = 0; k < axes.cohorts; ++k) {
    if (std::isnan(beta[k]) || std::isnan(se[k]) || !(se[k] > 0.0)) continue;
    s.y.push_back(beta[k]);
    s.w.push_back(1.0 / (se[k] * se[k]));
    s.x.push_back(1.0);
    for (std::size_t t = 0; t < t_axes; ++t) s.x.push_back(axes.at(k, t));
  }
  const std::size_t held = s.y.size();
  if (held < min_cohorts || held < p + 1) return false;
  // The normal equations X'WX b = X'Wy.
  s.normal.assign(p * p, 0.0);
  s.rhs.assign(p, 0.0);
  double sum_wyy = 0.0, sum_w = 0.0, sum_wy = 0.0;
  for (std::size_t i = 0; i < held; ++i) {
    const double* xi = &s.x[i * p];
    const double w = s.w[i], y = s.y[i];
    for (std::size_t a = 0; a < p; ++a) {
      s.rhs[a] += w * xi[a] * y;
      for (std::size_t b = 0; b <= a; ++b) s.normal[a * p + b] += w * xi[a] * xi[b];
    }
    sum_wyy += w * y * y;
    sum_w += w;
    sum_wy += w * y;
  }
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = a + 1; b < p; ++b) s.normal[a * p + b] = s.normal[b * p + a];
  }
  if (!cholesky(s.normal, p)) return false;
  s.solved = s.rhs;
  cholesky_solve(s.normal, p, s.solved.data());
  result.beta = s.solved;
  // The standard errors: the diagonal of (X'WX)^-1, a column at a time.
  result.se.assign(p, 0.0);
  s.rhs.assign(p, 0.0);
  for (std::size_t a = 0; a < p; ++a) {
    std::fill(s.rhs.begin(), s.rhs.end(), 0.0);
    s.rhs[a] = 1.0;
    cholesky_solve(s.normal, p, s.rhs.data());
    result.se[a] = std::sqrt(s.rhs[a]);
  }
  // The weighted residual sum of squares of the full model, of the model of
  // the intercept alone (Cochran's Q) and of no effect at all.
  double rss = 0.0;
  for (std::size_t i = 0; i < held; ++i) {
    double fitted = 0.0;
    for (std::size_t a = 0; a < p; ++a) fitted += s.x[i * p + a] * result.beta[a];
    const double r = s.y[i] - fitted;
    rss += s.w[i] * r * r;
  }
  const double q_intercept = sum_wyy - sum_wy * sum_wy / sum_w;
  result.chisq_association = std::max(0.0, sum_wyy - rss);
  result.chisq_ancestry_het = std::max(0.0, q_intercept - rss);
  result.chisq_residual_het = std::max(0.0, rss);
  result.ndf_association = static_cast<int>(p);
  result.ndf_ancestry_het = static_cast<int>(t_axes);
  result.ndf_residual_het = static_cast<int>(held - p);
  result.n_studies = static_cast<int>(held);
  const auto test = [](double df, double x, double& pv, double& log10p) {
    pv = chdtrc(df, x);
    log10p = neg_log10_chisq_upper(df, x);
  };
  test(result.ndf_association, result.chisq_association, result.p_association, result.log10_p_association);
  test(result.ndf_ancestry_het, result.chisq_ancestry_het, result.p_ancestry_het, result.log10_p_ancestry_het);
  test(result.ndf_residual_het, result.chisq_residual_het, result.p_residual_het, result.log10_p_residual_het);
  result.ln_bayes_factor =
      0.5 * (result.chisq_association - static_cast<double>(p) * std::log(static_cast<double>(held)));
  return true;
}

bool regress_SNP(const CombineSettings& settings, const AncestryAxes& axes, const KeyRow* rows, MetaSNP& snp,
                 CohortEstimate* slots, RegressionScratch& scratch, RegressionResult& result) {
  const std::size_t n = settings.cohorts;
  scratch.effects.assign(n, std::nan(""));
  scratch.errors.assign(n, std::nan(""));
  for (std::size_t k = 0; k < n; ++k) {
    const CohortEntry* e = rows[k].entry;
    if (e == nullptr) continue;
    scratch.effects[k] = aligned_beta(*e);
    scratch.errors[k] = settings.corrected_se(k, e->se);
  }
  if (!regress_on_axes(scratch.effects.data(), scratch.errors.data(), axes, axes.axes + 2, scratch, result)) {
    return false;
  }
  snp.beta = result.beta[0];
  snp.se = result.se[0];
  snp.P_value = result.p_association;
  snp.n_studies = result.n_studies;
  carry_regression(result, slots);
  return true;
}
