#include "base/normal_tail.h"

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/erf.hpp>

#include <cmath>
#include <limits>

namespace {

// Evaluation in double: the arguments here raise none of Boost's errors.
using Fast = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrtHalf = 0.70710678118654757;
constexpr double kLn10 = 2.3025850929940457;
constexpr double kLogSqrtPi = 0.57236494292470008;  // ln(sqrt(pi))
constexpr double kLog10Two = 0.30102999566398120;   // -log10 of P = 1/2
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Below this -log10 P, 10^-L is a normal double with room to spare and
// erfc_inv takes it as it is; beyond, the log-scale solution.
constexpr double kFromLogBeyond = 300.0;

}  // namespace

double log_scaled_erfc_tail(double x) {
  // For x >= 20 the terms fall below double precision of the sum by the
  // ninth (they keep falling until k = x^2).
  const double step = 1.0 / (2.0 * x * x);
  double term = 1.0;
  double sum = 0.0;  // the series less its leading 1
  for (int k = 1; k <= 30; ++k) {
    term *= -(2 * k - 1) * step;
    sum += term;
    if (std::fabs(term) < 1e-18) break;
  }
  return std::log1p(sum);
}

// Above 1/2, 1 - p is exact and erf_inv keeps a small z's relative precision.
double z_of_p(double p) {
  if (!(p > 0.0 && p <= 1.0)) return kNaN;
  if (p > 0.5) return kSqrt2 * boost::math::erf_inv(1.0 - p, Fast());
  return kSqrt2 * boost::math::erfc_inv(p, Fast());
}

// Near P = 1, 1 - P = -expm1(-L ln 10) keeps its precision. Beyond
// kFromLogBeyond, x = |z|/sqrt(2) solves x^2 + ln(x sqrt(pi)) - tail(x) =
// L ln 10 by Newton's method from x = sqrt(L ln 10); x^2 and L ln 10 cancel,
// but their rounding moves x by only half an ulp.
double z_of_neg_log10_p(double neg_log10_p) {
  const double L = neg_log10_p;
  if (std::isnan(L) || L < 0.0) return kNaN;
  if (std::isinf(L)) return L;
  if (L < kLog10Two) return kSqrt2 * boost::math::erf_inv(-std::expm1(-L * kLn10), Fast());
  if (L < kFromLogBeyond) return z_of_p(std::pow(10.0, -L));
  const double target = L * kLn10;
  if (std::isinf(target)) return target;
  double x = std::sqrt(target);
  for (int k = 0; k < 100; ++k) {
    const double f = x * x + (std::log(x) + kLogSqrtPi - log_scaled_erfc_tail(x)) - target;
    const double step = f / (2.0 * x + 1.0 / x);
    x -= step;
    if (std::fabs(step) <= 1e-17 * x) break;
  }
  return kSqrt2 * x;
}

double p_of_z(double z) {
  if (std::isnan(z)) return z;
  const double p = boost::math::erfc(std::fabs(z) * kSqrtHalf, Fast());
  return p < std::numeric_limits<double>::min() ? 0.0 : p;
}
