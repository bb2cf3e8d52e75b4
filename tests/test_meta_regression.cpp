// The axes of genetic variation (the distance between cohorts and its
// multidimensional scaling) and the per-variant meta-regression on them,
// checked against computations of their own and identities of the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base/chromosome.h"
#include "combine/ancestry_axes.h"
#include "combine/log_p.h"
#include "combine/meta_regression.h"
#include "combine/probability.h"

namespace {

const double kNaN = std::nan("");

// A uniform draw from [0, 1) that is the same on every library: mt19937's
// output is fixed by the standard, its distributions are not.
double uniform(std::mt19937& g) { return static_cast<double>(g()) / 4294967296.0; }

TEST(AxesDistance, TakesCommonAutosomalVariantsOnePerMegabase) {
  AxesDistance d(3);
  const double a[] = {0.2, 0.3, 0.5};
  d.add(1, 100, a);
  const double same_window[] = {0.9, 0.1, 0.5};  // left out: a variant of this megabase was taken
  d.add(1, 999999, same_window);
  const double rare[] = {0.04, 0.3, 0.5};  // left out: rare in one cohort
  d.add(1, 1000001, rare);
  const double common_other_end[] = {0.96, 0.3, 0.5};  // left out: its minor allele is rare
  d.add(1, 1000002, common_other_end);
  const double absent[] = {0.3, kNaN, 0.5};  // left out: one cohort lacks it
  d.add(1, 1000003, absent);
  const double b[] = {0.6, 0.4, 0.1};  // the window's first usable variant
  d.add(1, 1000004, b);
  const double x[] = {0.1, 0.9, 0.5};  // left out: not an autosome
  d.add(Chromosomes::kX, 5000000, x);
  const double c[] = {0.5, 0.5, 0.25};  // another chromosome, same window number
  d.add(2, 1000004, c);
  ASSERT_EQ(d.variants(), 3u);
  const std::vector<double> m = d.matrix();
  const double d01 = (0.1 * 0.1 + 0.2 * 0.2 + 0.0) / 3;
  const double d02 = (0.3 * 0.3 + 0.5 * 0.5 + 0.25 * 0.25) / 3;
  const double d12 = (0.2 * 0.2 + 0.3 * 0.3 + 0.25 * 0.25) / 3;
  EXPECT_DOUBLE_EQ(m[0 * 3 + 1], d01);
  EXPECT_DOUBLE_EQ(m[1 * 3 + 0], d01);
  EXPECT_DOUBLE_EQ(m[0 * 3 + 2], d02);
  EXPECT_DOUBLE_EQ(m[1 * 3 + 2], d12);
  EXPECT_EQ(m[0], 0.0);
  EXPECT_EQ(m[4], 0.0);
}

// Cohorts at known points of a plane: the scaling puts them back (up to a
// rotation), so the squared distances between the placed cohorts are the
// matrix given, and the plane's two axes explain all of it.
TEST(PlaceCohorts, ReproducesEuclideanConfigurationWithFixedSigns) {
  const double points[][2] = {{0, 0}, {3, 0}, {0, 1}, {-2, -1}, {1, 2}};
  const std::size_t n = 5;
  std::vector<double> distance(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double dx = points[i][0] - points[j][0], dy = points[i][1] - points[j][1];
      distance[i * n + j] = dx * dx + dy * dy;
    }
  }
  const AncestryAxes axes = place_cohorts(distance, n, 3, 7);
  ASSERT_EQ(axes.axes, 3u);
  EXPECT_EQ(axes.variants, 7u);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      double d2 = 0.0;
      for (std::size_t t = 0; t < 2; ++t) d2 += (axes.at(i, t) - axes.at(j, t)) * (axes.at(i, t) - axes.at(j, t));
      EXPECT_NEAR(d2, distance[i * n + j], 1e-10) << i << " " << j;
    }
    EXPECT_NEAR(axes.at(i, 2), 0.0, 1e-7);
  }
  EXPECT_GT(axes.share[0], axes.share[1]);
  EXPECT_NEAR(axes.share[0] + axes.share[1], 1.0, 1e-12);
  EXPECT_NEAR(axes.share[2], 0.0, 1e-12);
  // The sign: each axis's coordinate of largest magnitude is positive.
  for (std::size_t t = 0; t < 2; ++t) {
    std::size_t largest = 0;
    for (std::size_t k = 1; k < n; ++k) {
      if (std::fabs(axes.at(k, t)) > std::fabs(axes.at(largest, t))) largest = k;
    }
    EXPECT_GT(axes.at(largest, t), 0.0) << "axis " << t + 1;
  }
  // The same cohorts listed in the reverse order lie at the same places.
  std::vector<double> reversed(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) reversed[i * n + j] = distance[(n - 1 - i) * n + (n - 1 - j)];
  }
  const AncestryAxes again = place_cohorts(reversed, n, 2, 7);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t t = 0; t < 2; ++t) EXPECT_NEAR(again.at(n - 1 - k, t), axes.at(k, t), 1e-10);
  }
}

// Three populations along a cline of frequencies (the second halfway between
// the first and the third), three cohorts sampled from each: the first axis
// keeps the populations apart in the order simulated and explains most of
// the distance.
TEST(PlaceCohorts, FirstAxisOrdersThreeSimulatedPopulations) {
  std::mt19937 g(20170601);
  const std::size_t per = 3, n = 3 * per, variants = 3000;
  AxesDistance distance(n);
  std::vector<double> f(n);
  for (std::size_t v = 0; v < variants; ++v) {
    const double base = 0.2 + 0.6 * uniform(g);
    const double shift = 0.3 * (uniform(g) - 0.5);
    for (std::size_t k = 0; k < n; ++k) {
      const double population = static_cast<double>(k / per);
      double p = base + shift * (population - 1.0);
      // Each cohort's own sampling of 2 x 1000 chromosomes, roughly.
      p += 0.011 * (uniform(g) + uniform(g) + uniform(g) - 1.5) * 2.0;
      f[k] = std::min(0.94, std::max(0.06, p));
    }
    distance.add(1 + static_cast<std::int32_t>(v % 22), static_cast<std::int64_t>(v / 22) * 1000000 + 5, f.data());
  }
  ASSERT_EQ(distance.variants(), variants);
  const AncestryAxes axes = place_cohorts(distance.matrix(), n, 2, distance.variants());
  std::vector<double> low(3, 1e300), high(3, -1e300);
  for (std::size_t k = 0; k < n; ++k) {
    low[k / per] = std::min(low[k / per], axes.at(k, 0));
    high[k / per] = std::max(high[k / per], axes.at(k, 0));
  }
  const bool increasing = high[0] < low[1] && high[1] < low[2];
  const bool decreasing = low[0] > high[1] && low[1] > high[2];
  EXPECT_TRUE(increasing || decreasing) << low[0] << " " << high[0] << " " << low[1] << " " << high[1] << " " << low[2]
                                        << " " << high[2];
  EXPECT_GT(axes.share[0], 0.8);
}

// Weighted least squares of y on one covariate, worked out from the
// textbook's closed form.
struct SimpleFit {
  double a, b, se_a, se_b, rss;
};
SimpleFit simple_weighted_fit(const std::vector<double>& x, const std::vector<double>& y,
                              const std::vector<double>& w) {
  double sw = 0, sx = 0, sy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) sw += w[i], sx += w[i] * x[i], sy += w[i] * y[i];
  const double mx = sx / sw, my = sy / sw;
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    sxx += w[i] * (x[i] - mx) * (x[i] - mx), sxy += w[i] * (x[i] - mx) * (y[i] - my);
  SimpleFit fit{};
  fit.b = sxy / sxx;
  fit.a = my - fit.b * mx;
  fit.se_b = std::sqrt(1.0 / sxx);
  fit.se_a = std::sqrt(1.0 / sw + mx * mx / sxx);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double r = y[i] - fit.a - fit.b * x[i];
    fit.rss += w[i] * r * r;
  }
  return fit;
}

AncestryAxes axes_of(const std::vector<std::vector<double>>& rows) {
  AncestryAxes axes;
  axes.cohorts = rows.size();
  axes.axes = rows[0].size();
  for (const auto& row : rows) axes.coordinates.insert(axes.coordinates.end(), row.begin(), row.end());
  return axes;
}

TEST(RegressOnAxes, OneAxisMatchesClosedFormAndItsTests) {
  const AncestryAxes axes = axes_of({{-0.3}, {0.1}, {0.4}, {0.0}, {-0.1}});
  // The fourth cohort lacks the variant.
  const double beta[] = {0.12, -0.05, 0.30, kNaN, 0.02};
  const double se[] = {0.05, 0.04, 0.10, 0.02, 0.03};
  RegressionScratch scratch;
  RegressionResult r;
  ASSERT_TRUE(regress_on_axes(beta, se, axes, 3, scratch, r));
  const std::vector<double> x{-0.3, 0.1, 0.4, -0.1}, y{0.12, -0.05, 0.30, 0.02};
  std::vector<double> w;
  for (const double s : {0.05, 0.04, 0.10, 0.03}) w.push_back(1.0 / (s * s));
  const SimpleFit fit = simple_weighted_fit(x, y, w);
  EXPECT_NEAR(r.beta[0], fit.a, 1e-12);
  EXPECT_NEAR(r.beta[1], fit.b, 1e-12);
  EXPECT_NEAR(r.se[0], fit.se_a, 1e-12);
  EXPECT_NEAR(r.se[1], fit.se_b, 1e-12);
  EXPECT_NEAR(r.chisq_residual_het, fit.rss, 1e-9);
  // Association = fixed effects' z^2 + ancestry heterogeneity; Cochran's Q =
  // ancestry heterogeneity + residual heterogeneity.
  double sw = 0, swy = 0, q = 0;
  for (std::size_t i = 0; i < y.size(); ++i) sw += w[i], swy += w[i] * y[i];
  for (std::size_t i = 0; i < y.size(); ++i) q += w[i] * (y[i] - swy / sw) * (y[i] - swy / sw);
  EXPECT_NEAR(r.chisq_association, swy * swy / sw + r.chisq_ancestry_het, 1e-9);
  EXPECT_NEAR(q, r.chisq_ancestry_het + r.chisq_residual_het, 1e-9);
  EXPECT_EQ(r.ndf_association, 2);
  EXPECT_EQ(r.ndf_ancestry_het, 1);
  EXPECT_EQ(r.ndf_residual_het, 2);
  EXPECT_EQ(r.n_studies, 4);
  EXPECT_DOUBLE_EQ(r.p_association, chdtrc(2, r.chisq_association));
  EXPECT_DOUBLE_EQ(r.p_residual_het, chdtrc(2, r.chisq_residual_het));
  EXPECT_NEAR(r.log10_p_ancestry_het, -std::log10(chdtrc(1, r.chisq_ancestry_het)), 1e-12);
  EXPECT_NEAR(r.ln_bayes_factor, (r.chisq_association - 2 * std::log(4.0)) / 2, 1e-12);
}

TEST(RegressOnAxes, TwoAxesRecoverAnExactFit) {
  const AncestryAxes axes = axes_of({{0.1, 0.2}, {-0.2, 0.1}, {0.3, -0.1}, {0.0, 0.0}, {-0.1, -0.3}});
  const double b0 = 0.05, b1 = 0.4, b2 = -0.7;
  double beta[5], se[5];
  for (std::size_t k = 0; k < 5; ++k) {
    beta[k] = b0 + b1 * axes.at(k, 0) + b2 * axes.at(k, 1);
    se[k] = 0.01 * static_cast<double>(k + 1);
  }
  RegressionScratch scratch;
  RegressionResult r;
  ASSERT_TRUE(regress_on_axes(beta, se, axes, 4, scratch, r));
  EXPECT_NEAR(r.beta[0], b0, 1e-12);
  EXPECT_NEAR(r.beta[1], b1, 1e-12);
  EXPECT_NEAR(r.beta[2], b2, 1e-12);
  EXPECT_NEAR(r.chisq_residual_het, 0.0, 1e-12);
  EXPECT_EQ(r.ndf_residual_het, 2);
}

TEST(RegressOnAxes, RefusesTooFewCohortsAndAxesTheyDoNotSpan) {
  const AncestryAxes axes = axes_of({{0.2}, {0.2}, {0.2}, {-0.5}});
  const double se[] = {0.1, 0.1, 0.1, 0.1};
  RegressionScratch scratch;
  RegressionResult r;
  // Three cohorts at one place cannot tell an intercept from a slope.
  const double same_place[] = {0.1, 0.2, 0.3, kNaN};
  EXPECT_FALSE(regress_on_axes(same_place, se, axes, 3, scratch, r));
  // T + 2 = 3 cohorts at the least, and more where asked.
  const double two[] = {0.1, kNaN, kNaN, 0.3};
  EXPECT_FALSE(regress_on_axes(two, se, axes, 2, scratch, r));
  const double three[] = {0.1, kNaN, 0.2, 0.3};
  EXPECT_TRUE(regress_on_axes(three, se, axes, 3, scratch, r));
  EXPECT_FALSE(regress_on_axes(three, se, axes, 4, scratch, r));
}

TEST(NegLog10ChisqUpper, AgreesWithTheTailAndGoesOnWhereItUnderflows) {
  for (const double df : {1.0, 2.0, 3.0, 5.0, 10.0}) {
    for (const double x : {0.01, 0.5, 1.0, 3.0, 7.5, 20.0, 80.0, 300.0}) {
      const double p = chdtrc(df, x);
      EXPECT_NEAR(neg_log10_chisq_upper(df, x), -std::log10(p), 1e-10 * std::max(1.0, -std::log10(p)))
          << df << " " << x;
    }
  }
  // One degree of freedom is the two-sided normal tail at sqrt(x).
  for (const double x : {1200.0, 5000.0, 40000.0}) {
    EXPECT_EQ(chdtrc(1.0, x) == 0.0, x > 1200.0);
    EXPECT_NEAR(neg_log10_chisq_upper(1.0, x), neg_log10_p_two_sided(std::sqrt(x)), 1e-9 * x);
  }
  EXPECT_EQ(neg_log10_chisq_upper(3.0, 0.0), 0.0);
}

}  // namespace
