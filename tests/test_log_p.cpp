// Tests for neg_log10_p_two_sided and format_p_from_neg_log10 (src/log_p.h).
#include "base/numbers.h"
#include "combine/log_p.h"
#include "combine/probability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLn10 = 2.302585092994045684;

double rel_error(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

double ulp(double v) { return std::nextafter(v, kInf) - v; }

// Values to 20 digits from 50-digit mpmath, for the z shown (the double):
//   -log10(erfc(abs(mpf(z))/sqrt(2)))
// except the last two, where mpmath's erfc overflows its own exponent and
//   x = mpf(z)/sqrt(2); x**2/log(10) + log10(x*sqrt(pi))
// is exact to far below double precision (the next term is 1/(2x^2)).
// They span every method, both sides of each switch (x = 0.5 at z = 0.7071,
// x = 20 at z = 28.284) and of the underflow of P itself (z = 37.5).
TEST(NegLog10P, HighPrecisionValues) {
  struct Case {
    double z;
    double want;
  };
  const Case cases[] = {
      {1e-08, 3.4651686333488632072e-9},   {0.5, 0.20966199360125957926},        {0.7, 0.31521987316777230115},
      {0.71, 0.32084099838095027408},      {1, 0.49851554582798930482},          {1.96, 1.3010665622238701215},
      {5, 6.2416156767266733011},          {8, 14.905112555353173363},           {10, 22.817023409822094699},
      {20, 88.259065347411610725},         {28.28, 175.21541067651528451},       {28.29, 175.33840403159457772},
      {37, 298.94115118294594048},         {37.5, 307.03570707898065654},        {38, 315.2387597082985267},
      {40, 349.13597646368186089},         {44, 422.13879513406988161},          {100, 2173.5705128733703953},
      {1000, 217150.3390119987223},        {9999, 21710385.465507311055},        {1e4, 21714728.193222534241},
      {1e100, 2.1714724095162592073e+199}, {2.8e154, 1.702434369060747073e+308},  // z^2 / 2 alone would overflow
  };
  for (const Case& c : cases) {
    EXPECT_LE(rel_error(neg_log10_p_two_sided(c.z), c.want), 1e-12) << "z = " << c.z;
    EXPECT_EQ(neg_log10_p_two_sided(-c.z), neg_log10_p_two_sided(c.z)) << "z = " << -c.z;
  }
}

// Below z = 1e-16 the result is sqrt(2/pi) z / ln(10) to far better than
// double precision (the next term is smaller by z / sqrt(2 pi)).
TEST(NegLog10P, NearZero) {
  constexpr double kSlope = 0.34651686195248404084;  // sqrt(2/pi) / ln(10)
  for (double z : {1e-16, 3e-50, 1e-300, DBL_MIN}) {
    EXPECT_LE(rel_error(neg_log10_p_two_sided(z), kSlope * z), 1e-15) << z;
    EXPECT_LE(rel_error(neg_log10_p_two_sided(-z), kSlope * z), 1e-15) << -z;
  }
  for (double z : {0.0, -0.0, std::numeric_limits<double>::denorm_min(), 1e-310}) {
    const double l = neg_log10_p_two_sided(z);
    EXPECT_GE(l, 0.0) << z;
    EXPECT_FALSE(std::signbit(l)) << z;
    EXPECT_LE(l, 1e-15) << z;
  }
  EXPECT_EQ(neg_log10_p_two_sided(0.0), 0.0);
}

TEST(NegLog10P, NaNAndInfinities) {
  EXPECT_TRUE(std::isnan(neg_log10_p_two_sided(kNaN)));
  EXPECT_TRUE(std::isnan(neg_log10_p_two_sided(-kNaN)));
  EXPECT_EQ(neg_log10_p_two_sided(kInf), kInf);
  EXPECT_EQ(neg_log10_p_two_sided(-kInf), kInf);
  EXPECT_EQ(neg_log10_p_two_sided(DBL_MAX), kInf);  // beyond the largest double
  EXPECT_EQ(neg_log10_p_two_sided(2.9e154), kInf);
}

// Where P is a normal double, against the normal tail computed independently.
TEST(NegLog10P, AgreesWithNormalTail) {
  for (double z = 0.01; z < 37.5; z += 0.01) {
    const double want = -std::log10(2 * ndtr(-z));
    EXPECT_LE(std::fabs(neg_log10_p_two_sided(z) - want), 2e-15 + 2e-15 * want) << z;
  }
}

// d/dz of -ln P lies between z and z + 1/z (the Mills ratio bounds), so
// between z1 < z2 the result rises by at least z1 (z2 - z1) / ln 10 and at
// most (z2 + 1/z1) (z2 - z1) / ln 10, allowing a few ulps of rounding.
void expect_rises_as_tail(double z1, double l1, double z2, double l2, double slack) {
  const double dz = z2 - z1;
  EXPECT_GE(l2 - l1, z1 * dz / kLn10 - slack) << "z from " << z1 << " to " << z2;
  EXPECT_LE(l2 - l1, (z2 + 1 / z1) * dz / kLn10 + slack) << "z from " << z1 << " to " << z2;
}

// Across each change of method, consecutive doubles one by one (a step at the
// switch shows as a rise of more than a few ulps), then random points either
// side of it.
TEST(NegLog10P, ContinuousAndRisingAcrossTheSwitches) {
  std::mt19937_64 random(20240611);
  for (double switch_x : {kLogPErfcFrom, kLogPSeriesFrom}) {
    const double switch_z = switch_x * 1.4142135623730951;
    double z = switch_z;
    for (int i = 0; i < 2000; ++i) z = std::nextafter(z, 0.0);
    double l = neg_log10_p_two_sided(z);
    for (int i = 0; i < 4000; ++i) {
      const double next_z = std::nextafter(z, kInf);
      const double next_l = neg_log10_p_two_sided(next_z);
      expect_rises_as_tail(z, l, next_z, next_l, 8 * ulp(next_l));
      z = next_z;
      l = next_l;
    }
    ASSERT_GT(z, switch_z);

    std::uniform_real_distribution<double> around(switch_z - 0.25, switch_z + 0.25);
    std::vector<double> zs(5000);
    for (double& v : zs) v = around(random);
    std::sort(zs.begin(), zs.end());
    for (std::size_t i = 1; i < zs.size(); ++i) {
      const double l1 = neg_log10_p_two_sided(zs[i - 1]);
      const double l2 = neg_log10_p_two_sided(zs[i]);
      expect_rises_as_tail(zs[i - 1], l1, zs[i], l2, 8 * ulp(l2));
    }
  }
}

// Over the whole range that a meta-analysis can reach, never falling.
TEST(NegLog10P, RisingOverTheWholeRange) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(-12, 4);
  std::vector<double> zs(20000);
  for (double& z : zs) z = std::pow(10.0, exponent(random));
  std::sort(zs.begin(), zs.end());
  for (std::size_t i = 1; i < zs.size(); ++i) {
    const double l2 = neg_log10_p_two_sided(zs[i]);
    EXPECT_GE(l2, neg_log10_p_two_sided(zs[i - 1]) - 4 * ulp(l2)) << zs[i];
  }
}

std::string format_p(double neg_log10_p, double p) {
  char buf[kMaxFormattedP];
  return std::string(buf, format_p_from_neg_log10(buf, neg_log10_p, p));
}

std::string format_general(double v) {
  char buf[numbers::kMaxFormatted];
  return std::string(buf, numbers::format_general(buf, v));
}

// A P-value that a double holds is written as everywhere else in the results.
TEST(FormatP, NormalDoublesAsPercentG) {
  for (double p : {1.0, 0.5, 0.000123, 3.2e-10, 1.234567e-100, DBL_MIN, 0.999999951}) {
    const std::string want = format_general(p);
    EXPECT_EQ(format_p(-std::log10(p), p), want) << p;
    EXPECT_EQ(format_p(kNaN, p), want) << p;  // the log is not consulted
  }
  EXPECT_EQ(format_p(3.9, 0.000123), "0.000123");
  EXPECT_EQ(format_p(0, 1), "1");
  EXPECT_EQ(format_p(307.6526555685888, DBL_MIN), "2.22507e-308");
}

TEST(FormatP, UnderflowedFromTheLog) {
  struct Case {
    double neg_log10_p;
    double p;
    const char* want;
  };
  const Case cases[] = {
      {500 - std::log10(3.2), 0, "3.2e-500"},
      {500 - std::log10(3.2), -0.0, "3.2e-500"},
      {320 - std::log10(4.0), 4e-320, "4e-320"},  // subnormal
      {400, 0, "1e-400"},                         // exactly a power of ten
      {400 - 1e-9, 0, "1e-400"},                  // just above a power of ten
      {399 + 1e-9, 0, "1e-399"},                  // 9.9999999...e-400 rounds up
      {399 + 2e-7, 0, "1e-399"},                  // 9.9999954e-400 rounds up too
      {399 + 2.2e-7, 0, "9.99999e-400"},          // 9.9999949e-400 does not
      {399 + 2.5e-6, 0, "9.99994e-400"},          // rounds, but not up
      {1234 - std::log10(1.23456789), 0, "1.23457e-1234"},
      {2.5, 0, "3.16228e-03"},  // not from an underflow: two exponent digits as %g
      {0, 0, "1e+00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_p(c.neg_log10_p, c.p), c.want) << c.neg_log10_p;
  }
}

// The whole way from z: the mantissa against 50-digit mpmath's erfc(z/sqrt(2)).
TEST(FormatP, FromZBeyondUnderflow) {
  struct Case {
    double z;
    const char* want;
  };
  const Case cases[] = {
      {40, "7.31179e-350"},        // 7.3117871e-350
      {-44, "7.26449e-423"},       // 7.2644856e-423
      {100, "2.68836e-2174"},      // 2.6883582e-2174
      {1000, "4.58129e-217151"},   // 4.5812923e-217151
      {1e4, "6.40881e-21714729"},  // 6.408811e-21714729
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_p(neg_log10_p_two_sided(c.z), 2 * ndtr(-std::fabs(c.z))), c.want) << c.z;
  }
  // Where P is still a double, the double's own text.
  EXPECT_EQ(format_p(neg_log10_p_two_sided(5), 2 * ndtr(-5)), format_general(2 * ndtr(-5)));
}

// The largest finite log: an exponent of 309 digits still fits.
TEST(FormatP, LargestExponentFits) {
  const double l = 1.702434369060747e308;
  const std::string text = format_p(l, 0);
  ASSERT_LE(text.size(), kMaxFormattedP);
  EXPECT_EQ(text.substr(0, 12), "1e-170243436");
  EXPECT_EQ(text.size(), 3 + 309u);
  char buf[kMaxFormattedP + 1];
  buf[kMaxFormattedP] = 'x';
  format_p_from_neg_log10(buf, DBL_MAX, 0);
  EXPECT_EQ(buf[kMaxFormattedP], 'x');
}

TEST(FormatP, NaNAndInfinity) {
  const double negative_nan = std::copysign(kNaN, -1.0);
  EXPECT_EQ(format_p(kNaN, kNaN), format_general(kNaN));
  EXPECT_EQ(format_p(500, kNaN), format_general(kNaN));
  EXPECT_EQ(format_p(500, negative_nan), "-nan");
  EXPECT_EQ(format_p(kNaN, 0), format_general(kNaN));  // an unknown log of an underflowed P
  EXPECT_EQ(format_p(kInf, 0), "0");                   // P is truly 0
  EXPECT_EQ(format_p(kNaN, kInf), "inf");
}

}  // namespace
