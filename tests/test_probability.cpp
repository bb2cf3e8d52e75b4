// Tests for chdtrc and ndtr (src/probability.h).
#include "combine/probability.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double rel_error(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

struct Chi2Case {
  double df;
  double x;
  double want;
};

struct NormalCase {
  double x;
  double want;
};

// Correctly rounded values (200-bit mpmath): ordinary arguments of both tails,
// and those where the rounding of the argument of erfc is amplified most, both
// sides of the switch to long double at df = 1000 and a df that is not a whole
// number. A bound this tight keeps the corrections honest.
TEST(Chdtrc, HighPrecisionValues) {
  const Chi2Case cases[] = {
      {1, 1.8, 0.17971249487899984},        {1, 3.2, 0.073638270120302646},     {1, 9.0 / 247.0, 0.84861535632557431},
      {1, 1e-10, 0.9999920211543921},       {2, 0.5, 0.77880078307140487},      {3, 10, 0.018566135463043233},
      {9, 7.5, 0.58520876938251213},        {10, 50, 2.6690834249044956e-07},   {50, 80, 0.0044826565655732046},
      {1, 100, 1.5239706048321052e-23},     {1, 50, 1.5374597944280349e-12},    {1, 200, 2.0884875837625448e-45},
      {1, 700, 2.9902269751246203e-154},    {1, 1000, 1.7958327848007262e-219}, {1, 1400, 2.1010145162642175e-306},
      {1, 1409.0, 2.3265606594908986e-308}, {3, 1409, 3.2827737997713836e-305}, {2.5, 3, 0.30584962944581791},
      {1000, 1100, 0.014614408126295194},   {1001, 1100, 0.01544920253973677},  {2000, 2300, 2.8737760603923576e-6},
      {5000, 6000, 2.5217184417547446e-21},
  };
  for (const Chi2Case& c : cases) {
    EXPECT_LE(rel_error(chdtrc(c.df, c.x), c.want), 1e-14) << "chdtrc(" << c.df << ", " << c.x << ")";
  }
}

TEST(Ndtr, HighPrecisionValues) {
  const NormalCase cases[] = {
      {-1, 0.15865525393145705},         {-3, 0.0013498980316300945},
      {-8, 6.2209605742717841e-16},      {1.5 - 1.7320508075688772, 0.40824927594226991},  // 1.5 - sqrt(3)
      {-12.5, 3.7325642988777134e-36},   {-20, 2.7536241186062337e-89},
      {-30, 4.9067139271481871e-198},    {-37.5, 4.6053530095819548e-308},
      {-37.51, 3.1642088986155018e-308}, {2.0, 0.97724986805182079},
      {8.0, 0.99999999999999938},
  };
  for (const NormalCase& c : cases) {
    EXPECT_LE(rel_error(ndtr(c.x), c.want), 1e-14) << "ndtr(" << c.x << ")";
  }
}

TEST(Chdtrc, ExactlyOneAtAndBelowZero) {
  for (double df : {1.0, 2.0, 3.0, 9.0, 50.0, 2.5, 5000.0}) {
    EXPECT_EQ(chdtrc(df, 0.0), 1.0) << df;
    EXPECT_EQ(chdtrc(df, -0.0), 1.0) << df;
    EXPECT_EQ(chdtrc(df, -1.0), 1.0) << df;
    EXPECT_EQ(chdtrc(df, -kInf), 1.0) << df;
  }
  // The smallest positive x: 1 - 1e-162 rounds to 1.
  EXPECT_EQ(chdtrc(1, std::numeric_limits<double>::denorm_min()), 1.0);
  EXPECT_EQ(chdtrc(1, DBL_MIN), 1.0);
}

TEST(Ndtr, ExactlyHalfAtZero) {
  EXPECT_EQ(ndtr(0.0), 0.5);
  EXPECT_EQ(ndtr(-0.0), 0.5);
}

TEST(Chdtrc, ZeroBelowSmallestNormal) {
  const Chi2Case cases[] = {
      {1, 1409.2, 0}, {1, 1500, 0}, {1, 1e6, 0}, {1, DBL_MAX, 0}, {3, 1500, 0}, {10, 1e6, 0}, {2000, 1e7, 0},
  };
  for (const Chi2Case& c : cases) {
    EXPECT_EQ(chdtrc(c.df, c.x), 0.0) << "chdtrc(" << c.df << ", " << c.x << ")";
  }
}

TEST(Ndtr, ZeroBelowSmallestNormal) {
  for (double x : {-37.53, -38.5, -40.0, -1e3, -DBL_MAX}) {
    EXPECT_EQ(ndtr(x), 0.0) << x;
  }
}

// Across the underflow threshold the result is a normal double or exactly 0.
TEST(Probability, NeverSubnormal) {
  for (double x = 1400; x <= 1500; x += 0.01) {
    for (double df : {1.0, 2.0, 3.0, 7.0}) {
      const double p = chdtrc(df, x);
      EXPECT_TRUE(p == 0 || p >= DBL_MIN) << "chdtrc(" << df << ", " << x << ") = " << p;
    }
  }
  for (double x = -40; x <= -37; x += 0.001) {
    const double p = ndtr(x);
    EXPECT_TRUE(p == 0 || p >= DBL_MIN) << "ndtr(" << x << ") = " << p;
  }
}

TEST(Chdtrc, NaNAndInvalidDegreesOfFreedom) {
  EXPECT_TRUE(std::isnan(chdtrc(kNaN, 1.0)));
  EXPECT_TRUE(std::isnan(chdtrc(1.0, kNaN)));
  EXPECT_TRUE(std::isnan(chdtrc(kNaN, kNaN)));
  EXPECT_TRUE(std::isnan(chdtrc(kNaN, 0.0)));
  EXPECT_TRUE(std::isnan(chdtrc(0.0, 1.0)));
  EXPECT_TRUE(std::isnan(chdtrc(-1.0, 1.0)));
  EXPECT_TRUE(std::isnan(chdtrc(kInf, 1.0)));
}

TEST(Ndtr, NaN) { EXPECT_TRUE(std::isnan(ndtr(kNaN))); }

TEST(Probability, Infinities) {
  for (double df : {1.0, 2.0, 5.0, 2.5, 2000.0}) {
    EXPECT_EQ(chdtrc(df, kInf), 0.0) << df;
  }
  EXPECT_EQ(ndtr(-kInf), 0.0);
  EXPECT_EQ(ndtr(kInf), 1.0);
  EXPECT_EQ(ndtr(DBL_MAX), 1.0);
}

// Monotone up to rounding: near 1 a result may come out an ulp low (chdtrc(30,
// 0.1) is 1 - 2^-53 though 1 - 2e-32 rounds to 1) and the next one exact.
TEST(Chdtrc, DecreasingInX) {
  const std::vector<double> xs = {1e-300, 1e-12, 1e-3, 0.1, 0.5, 1, 2, 3.84, 10, 30, 100, 500, 1000, 1400};
  for (double df : {1.0, 2.0, 5.0, 30.0, 1500.0}) {
    for (std::size_t i = 1; i < xs.size(); ++i) {
      EXPECT_LE(chdtrc(df, xs[i]), chdtrc(df, xs[i - 1]) * (1 + 1e-15)) << "df " << df << " x " << xs[i];
    }
  }
  for (std::size_t i = 2; i < xs.size(); ++i) {  // strictly where the values differ
    EXPECT_LT(chdtrc(1, xs[i]), chdtrc(1, xs[i - 1])) << xs[i];
  }
}

TEST(Chdtrc, IncreasingInDf) {
  for (double x : {0.5, 3.0, 20.0, 150.0}) {
    double previous = 0;
    for (double df : {1.0, 2.0, 3.0, 4.0, 10.0, 50.0, 999.0, 1000.0, 1001.0}) {
      const double p = chdtrc(df, x);
      EXPECT_GE(p, previous) << "df " << df << " x " << x;
      previous = p;
    }
  }
}

TEST(Ndtr, IncreasingInX) {
  double previous = 0;
  for (double x = -37.5; x <= 8.0; x += 0.125) {
    const double p = ndtr(x);
    EXPECT_GT(p, previous) << x;
    previous = p;
  }
}

// Independent closed forms.
TEST(Chdtrc, TwoDegreesOfFreedomIsExponential) {
  for (double x : {1e-6, 1e-3, 0.7, 4.0, 33.0, 300.0, 1400.0}) {
    EXPECT_LE(rel_error(chdtrc(2, x), std::exp(-x / 2)), 1e-13) << x;
  }
}

TEST(Chdtrc, FourDegreesOfFreedomClosedForm) {
  for (double x : {0.3, 5.0, 60.0, 900.0}) {
    EXPECT_LE(rel_error(chdtrc(4, x), std::exp(-x / 2) * (1 + x / 2)), 1e-13) << x;
  }
}

// P(chi2_1 > z^2) = 2 P(Z < -|z|): the df = 1 path against the normal one.
TEST(Probability, OneDegreeOfFreedomIsTwoNormalTails) {
  for (double z : {1e-4, 0.3, 1.0, 1.96, 5.0, 12.0, 25.0, 37.0}) {
    // z*z rounds by up to 2^-53 relative, which moves the tail by up to
    // z^2 * 2^-53 relative: 1.5e-13 at z = 37.
    EXPECT_LE(rel_error(chdtrc(1, z * z), 2 * ndtr(-z)), 1e-12) << z;
  }
}

TEST(Ndtr, Symmetry) {
  for (double x : {0.01, 0.5, 1.0, 2.5, 6.0}) {
    EXPECT_NEAR(ndtr(x) + ndtr(-x), 1.0, 2e-16) << x;
  }
}

}  // namespace
