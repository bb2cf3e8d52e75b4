// -log10 of the two-sided normal P-value without underflow, and the P-value
// written from it where the double has underflowed.
#include "combine/log_p.h"

#include "base/normal_tail.h"
#include "base/numbers.h"

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/erf.hpp>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Evaluation in double: the arguments here raise none of Boost's errors, and
// double is accurate enough once the log is taken.
using Fast = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

constexpr double kSqrtHalf = 0.70710678118654757;    // 1/sqrt(2)
constexpr double kLog10e = 0.43429448190325182;      // 1/ln(10)
constexpr double kHalfLog10e = 0.21714724095162591;  // 1/(2 ln(10))
constexpr double kLogSqrtPi = 0.57236494292470008;   // ln(sqrt(pi))

}  // namespace

// P = erfc(x) with x = |z|/sqrt(2). Near 0, erfc(x) = 1 - erf(x) and log1p
// keeps the small result's relative precision. Beyond, the rounding of x moves
// erfc(x) by the relative 2x^2 * 2^-53, which is ln P's own size times a few
// ulps, so log(erfc(x)) is as good as erfc. Where erfc would underflow (and
// already from x = 20), -ln P = z^2/2 + ln(x sqrt(pi)) - ln(series), the z^2
// term from |z| exactly and grouped so that it overflows only when the result
// does.
double neg_log10_p_two_sided(double z) {
  if (std::isnan(z)) return z;
  const double a = std::fabs(z);
  if (std::isinf(a)) return a;
  if (a == 0) return 0.0;
  const double x = a * kSqrtHalf;
  if (x < kLogPErfcFrom) return -std::log1p(-boost::math::erf(x, Fast())) * kLog10e;
  if (x < kLogPSeriesFrom) return -std::log(boost::math::erfc(x, Fast())) * kLog10e;
  return a * (a * kHalfLog10e) + (std::log(x) + kLogSqrtPi - log_scaled_erfc_tail(x)) * kLog10e;
}

std::size_t format_p_from_neg_log10(char* out, double neg_log10_p, double p) {
  const bool underflowed = p >= 0 && p < DBL_MIN;
  if (!underflowed || std::isinf(neg_log10_p)) return numbers::format_general(out, p) - out;
  if (std::isnan(neg_log10_p)) return numbers::format_general(out, neg_log10_p) - out;

  // P = m * 10^-c with c = ceil(L); L - c is exact, so m carries all of L's
  // fractional digits.
  double c = std::ceil(neg_log10_p);
  char mantissa[numbers::kMaxFormatted];
  std::size_t length = numbers::format_general(mantissa, std::pow(10.0, c - neg_log10_p)) - mantissa;
  if (length == 2 && std::memcmp(mantissa, "10", 2) == 0) {  // 9.999995 and up
    mantissa[0] = '1';
    length = 1;
    c -= 1;
  }
  char* o = out;
  std::memcpy(o, mantissa, length);
  o += length;
  *o++ = 'e';
  *o++ = c > 0 ? '-' : '+';
  const double digits = std::fabs(c);
  if (digits < 10) *o++ = '0';  // %g writes at least two exponent digits
  o = std::to_chars(o, out + kMaxFormattedP, digits, std::chars_format::fixed, 0).ptr;
  return static_cast<std::size_t>(o - out);
}
