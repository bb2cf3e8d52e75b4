// The two distribution functions that the combining methods need, on top of
// Boost.Math's incomplete gamma function and erfc.
#include "combine/probability.h"

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

namespace bmp = boost::math::policies;

// Nothing throws: the arguments that Boost would report (NaN, infinities,
// x <= 0, df <= 0) are dealt with before it is called, and an underflowing
// result comes back as a subnormal or zero, which flush_tiny turns into 0.
template <bool kPromote>
using Policy = bmp::policy<bmp::domain_error<bmp::ignore_error>, bmp::pole_error<bmp::ignore_error>,
                           bmp::overflow_error<bmp::ignore_error>, bmp::underflow_error<bmp::ignore_error>,
                           bmp::evaluation_error<bmp::ignore_error>, bmp::rounding_error<bmp::ignore_error>,
                           bmp::indeterminate_result_error<bmp::ignore_error>, bmp::promote_double<kPromote>>;

// Evaluation in double (no promotion to long double) costs about a seventh of
// the promoted evaluation. Its error grows with df in the far upper tail
// (worst seen against 160-bit mpmath: 5e-14 at df = 1000, 1e-13 at 2000,
// 9e-13 at 1e4, 5e-12 at 1e5), so above kDoubleMaxDf, far more cohorts than a
// meta-analysis has, gamma_q works in long double instead.
using Fast = Policy<false>;
using Wide = Policy<true>;
constexpr double kDoubleMaxDf = 1000.0;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 1/sqrt(2) as the double nearest to it plus the remainder, so that x/sqrt(2)
// can be had to about twice double precision.
constexpr double kSqrtHalfHi = 0.70710678118654757;
constexpr double kSqrtHalfLo = -4.833646656726457e-17;

// Beyond these the probability is below DBL_MIN (chdtrc(1, 1410) and
// ndtr(-37.52) are about DBL_MIN); returning 0 early also keeps the
// correction factors below away from inf * 0.
constexpr double kChi2Df1Zero = 1500.0;
constexpr double kNormalZero = -38.5;

double flush_tiny(double p) { return p < DBL_MIN ? 0.0 : p; }

}  // namespace

// For df == 1, Q(1/2, x/2) = erfc(sqrt(x/2)). Taken at the rounded
// y = sqrt(h), h = x/2, erfc has the relative error 2*y*|y - sqrt(h)|, up to
// h * 2^-52: 1.5e-13 at x = 1400, near where the result meets DBL_MIN (9.3e-14
// measured), and Boost's gamma_q(0.5, .) errs alike, as it evaluates
// erfc(sqrt(.)) too.
// The remainder r = h - y*y is exact with std::fma (always a fused operation,
// in software where the hardware has none) and sqrt(h) = y + r/(2y) to first
// order; as d/dy log erfc(y) -> -2y for large y (and the error is negligible
// for small y), erfc(sqrt(h)) = erfc(y) * (1 - r) to a few ulps. Worst
// relative error seen against 160-bit mpmath over 0 < x < 1410: 5.4e-16.
//
// df must be positive and finite (the result is NaN otherwise); a df that is
// not a whole number is fine.
double chdtrc(double df, double x) {
  if (std::isnan(df) || std::isnan(x)) return kNaN;
  if (!(df > 0) || std::isinf(df)) return kNaN;
  if (x <= 0) return 1.0;
  if (std::isinf(x)) return 0.0;
  if (df == 1.0) {
    if (x > kChi2Df1Zero) return 0.0;
    const double h = 0.5 * x;
    const double y = std::sqrt(h);
    const double r = std::fma(-y, y, h);
    return flush_tiny(boost::math::erfc(y, Fast()) * (1.0 - r));
  }
  const double q = df <= kDoubleMaxDf ? boost::math::gamma_q(0.5 * df, 0.5 * x, Fast())
                                      : boost::math::gamma_q(0.5 * df, 0.5 * x, Wide());
  return flush_tiny(q);
}

// ndtr(x) = erfc(-x/sqrt(2)) / 2. For x < 0 the argument y = -x/sqrt(2) > 0
// is carried as the double y plus d, its error, found with fma and the split
// 1/sqrt(2); as above erfc(y + d) = erfc(y) * (1 - 2*y*d) to a few ulps.
// Worst relative error seen against 160-bit mpmath for -37.52 < x < 9:
// 7.2e-16, where the uncorrected form reaches 1.9e-13 near x = -37.3. For
// x > 0 the result is in (0.5, 1], where the argument's error does not matter.
double ndtr(double x) {
  if (std::isnan(x)) return kNaN;
  if (x == 0) return 0.5;
  if (x < 0) {
    if (x < kNormalZero) return 0.0;
    const double y = -x * kSqrtHalfHi;
    const double d = std::fma(-x, kSqrtHalfHi, -y) - x * kSqrtHalfLo;
    return flush_tiny(0.5 * boost::math::erfc(y, Fast()) * (1.0 - 2.0 * y * d));
  }
  if (std::isinf(x)) return 1.0;
  return 0.5 * boost::math::erfc(-x * kSqrtHalfHi, Fast());
}
