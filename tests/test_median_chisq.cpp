// The median of chi-square values without keeping them, against the median of
// the sorted values (std::nth_element), and the inflation factor it gives. The
// median is found in one pass from the values kept near the running middle,
// or, where they miss it, by refine passes: each path is taken on purpose by
// the room given for those values (none: always the refine passes; a small
// room: trimmed all the time, and often missed).
#include "combine/median_chisq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every digit, for failure messages.
std::string digits(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The median as documented, from all the values: NaN and negative values
// left out, the middle one or the mean of the middle two.
double sorted_median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double x) { return !(x >= 0); }), values.end());
  if (values.empty()) return kNaN;
  const auto upper = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), upper, values.end());
  const double b = *upper + 0.0;  // -0 counts as 0
  if (values.size() % 2) return b;
  const double a = *std::max_element(values.begin(), upper) + 0.0;
  if (a == b) return a;
  return std::isfinite(a + b) ? (a + b) / 2 : a / 2 + b / 2;
}

// Identical doubles (NaN equal to NaN).
::testing::AssertionResult same(double actual, double expected) {
  if (actual == expected || (std::isnan(actual) && std::isnan(expected))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << digits(actual) << " where the sorted median is " << digits(expected);
}

// What a finished pass claims: where it says the median is exact, it is.
::testing::AssertionResult exact_holds(const MedianChiSquare& m, double truth) {
  if (!m.exact()) return ::testing::AssertionSuccess();
  const double median = m.median();
  if (same(median, truth)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exact, yet " << digits(median) << " where the sorted median is "
                                       << digits(truth);
}

// The passes a caller makes: one pass, then refine passes over the same
// values until exact. `feed` feeds one pass; every pass is checked.
struct Refined {
  double median = kNaN;
  int refine_passes = 0;
};
Refined run_passes(MedianChiSquare& m, const std::function<void(MedianChiSquare&)>& feed, double truth) {
  feed(m);
  EXPECT_TRUE(exact_holds(m, truth)) << "after the first pass";
  Refined r;
  while (m.begin_refine()) {
    ++r.refine_passes;
    EXPECT_LE(r.refine_passes, 7) << "more refine passes than the documented worst case";
    if (r.refine_passes > 7) return r;
    feed(m);
    EXPECT_TRUE(exact_holds(m, truth)) << "after refine pass " << r.refine_passes;
  }
  r.median = m.median();
  return r;
}

// The room near the middle of each path: none (every set beyond the values
// kept as they are is refined), the default, and a small room that is trimmed
// all the time.
constexpr std::size_t kFallBack = 0;
constexpr std::size_t kSmallRoom = 64;
const std::size_t kRooms[] = {kFallBack, MedianChiSquare::kNearMiddle, kSmallRoom};

std::string path_name(std::size_t room) {
  return room == kFallBack ? "refine passes only" : "room for " + std::to_string(room) + " values near the middle";
}

Refined median_by_passes(const std::vector<double>& values, std::size_t room) {
  MedianChiSquare m(room);
  return run_passes(
      m,
      [&](MedianChiSquare& e) {
        for (double x : values) e.add(x);
      },
      sorted_median(values));
}

// 1-df chi-square statistics z^2 of a cohort whose statistics are inflated by `inflation`.
std::vector<double> inflated_chi_squares(std::size_t n, double inflation, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<double> v(n);
  for (double& x : v) {
    const double z = normal(rng);
    x = inflation * z * z;
  }
  return v;
}

TEST(MedianChiSquare, UpToOneThousandValuesAreExactAfterOnePass) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double median;
  };
  std::vector<double> ten = {3.5, 0.1, 0.7, 2.0, 0.45, 9.0, 0.2, 0.8, 1.5, 0.3};  // middle: 0.7, 0.8
  const std::vector<Case> cases = {
      {"none", {}, kNaN},
      {"one", {0.3}, 0.3},
      {"two", {0.7, 0.3}, 0.5},
      {"three with zero", {2.0, 0.0, 1.0}, 1.0},
      {"ten", ten, 0.75},
      {"1024 random", inflated_chi_squares(1024, 1.1, 1), sorted_median(inflated_chi_squares(1024, 1.1, 1))},
      {"1023 random", inflated_chi_squares(1023, 1.1, 2), sorted_median(inflated_chi_squares(1023, 1.1, 2))},
  };
  for (std::size_t room : kRooms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path_name(room) + ": " + c.name);
      MedianChiSquare m(room);
      for (double x : c.values) m.add(x);
      EXPECT_EQ(m.count(), c.values.size());
      EXPECT_TRUE(m.exact());
      EXPECT_TRUE(same(m.median(), c.median));
      EXPECT_FALSE(m.begin_refine());
      EXPECT_TRUE(same(m.median(), c.median));
    }
  }
}

// Inflated statistics of every size from just past what is kept as it is to a
// million, odd and even counts: without the values near the middle, one refine
// pass makes the median exact.
TEST(MedianChiSquare, OneRefinePassGivesTheSortedMedian) {
  unsigned seed = 10;
  std::vector<std::pair<std::size_t, double>> cases = {{1000000, 1.05}, {1000001, 1.05}};
  for (std::size_t n : {1025u, 1026u, 9999u, 10000u})
    for (double inflation : {1.0, 1.05, 1.3}) cases.emplace_back(n, inflation);
  for (const auto& [n, inflation] : cases) {
    SCOPED_TRACE(std::to_string(n) + " values inflated by " + digits(inflation));
    const std::vector<double> values = inflated_chi_squares(n, inflation, ++seed);
    MedianChiSquare m(kFallBack);
    for (double x : values) m.add(x);
    // A bin is 0.39% wide: the first pass does not settle the median.
    EXPECT_FALSE(m.exact());
    const Refined r = median_by_passes(values, kFallBack);
    EXPECT_EQ(r.refine_passes, 1);
    EXPECT_TRUE(same(r.median, sorted_median(values)));
  }
}

std::vector<double> repeat(double value, std::size_t n) { return std::vector<double>(n, value); }

std::vector<double> join(std::vector<std::vector<double>> parts) {
  std::vector<double> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Values spread evenly in log scale from `low` to `high`.
std::vector<double> log_uniform(std::size_t n, double low, double high, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(std::log(low), std::log(high));
  std::vector<double> v(n);
  for (double& x : v) x = std::exp(u(rng));
  return v;
}

// Inflated statistics in no particular order, of every size from just past
// what is kept as it is to millions: the values near the middle hold the
// median after the first pass.
TEST(MedianChiSquare, OnePassGivesTheSortedMedian) {
  unsigned seed = 30;
  std::vector<std::pair<std::size_t, double>> cases = {{1000000, 1.05}, {1000001, 1.3}, {3000001, 1.02}};
  for (std::size_t n : {1025u, 1026u, 40000u, 40001u, 99999u})
    for (double inflation : {1.0, 1.05, 1.3}) cases.emplace_back(n, inflation);
  for (const auto& [n, inflation] : cases) {
    SCOPED_TRACE(std::to_string(n) + " values inflated by " + digits(inflation));
    const std::vector<double> values = inflated_chi_squares(n, inflation, ++seed);
    const Refined r = median_by_passes(values, MedianChiSquare::kNearMiddle);
    EXPECT_EQ(r.refine_passes, 0);
    EXPECT_TRUE(same(r.median, sorted_median(values)));
  }
}

// The values kept near the middle against orders that mislead them, with
// little room (so that they are trimmed often): where the order is fair, or
// the values few and repeated (so that the edges of what is kept fall on
// repeats), one pass is exact; sorted values, one side before the other, or
// values piled up just outside what the first trim kept make it miss, and
// the refine passes find the median all the same.
TEST(MedianChiSquare, OnePassUnlessTheOrderMisleads) {
  constexpr std::size_t kRoom = 2048;
  std::mt19937_64 rng(31);
  auto shuffled = [&](std::vector<double> v) {
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  };
  const std::vector<double> values = shuffled(inflated_chi_squares(50001, 1.1, 32));
  const double truth = sorted_median(values);
  std::vector<double> ascending = values;
  std::sort(ascending.begin(), ascending.end());
  std::vector<double> descending(ascending.rbegin(), ascending.rend());
  std::vector<double> above_first = values;
  std::stable_partition(above_first.begin(), above_first.end(), [&](double x) { return x > truth; });
  // The first room's worth spread over [0.4, 0.5), so that its trim keeps
  // about [0.425, 0.475); then three times as many above that, or within it.
  std::uniform_real_distribution<double> first(0.4, 0.5), outside(0.48, 0.5), inside(0.44, 0.46);
  std::vector<double> piled_outside(kRoom), piled_inside(kRoom);
  for (double& x : piled_outside) x = first(rng);
  piled_inside = piled_outside;
  for (std::size_t i = 0; i < 3 * kRoom; ++i) {
    piled_outside.push_back(outside(rng));
    piled_inside.push_back(inside(rng));
  }
  // Few distinct values, each repeated many times; the middle pair split
  // between two neighbouring doubles; ties at 0 and +inf.
  std::vector<double> few_keys;
  for (std::size_t i = 0; i < 30001; ++i) few_keys.push_back(0.1 * static_cast<double>(1 + rng() % 7));
  const std::vector<double> split_pair =
      shuffled(join({repeat(0.5, 10000), repeat(std::nextafter(0.5, 1.0), 10000), log_uniform(20000, 0.1, 9, 33)}));
  const std::vector<double> zeros =
      shuffled(join({repeat(0.0, 15000), repeat(-0.0, 5000), log_uniform(20000, 0.1, 9, 34)}));
  const std::vector<double> infs = shuffled(join({repeat(kInf, 20001), log_uniform(20000, 0.1, 9, 35)}));
  // Repeats that fill what is kept, so that it shrinks to them: with the
  // middle on the repeats kept at the upper edge; and with the middle moved
  // off a repeated value once what is kept is that value alone.
  const std::vector<double> upper_edge =
      join({shuffled(join({repeat(0.3, kRoom / 2), repeat(0.6, kRoom / 2)})), repeat(5.0, 900)});
  const std::vector<double> moved_off = join(
      {shuffled(join({repeat(0.5, 3000), log_uniform(1000, 0.1, 1, 36)})), shuffled(log_uniform(4000, 0.6, 0.9, 37))});
  struct Case {
    const char* name;
    const std::vector<double>& values;
    bool one_pass;
  };
  const Case cases[] = {
      {"the middle among repeats kept at the upper edge", upper_edge, true},
      {"the middle moved off a value that filled what is kept", moved_off, false},
      {"in no particular order", values, true},
      {"few distinct values", few_keys, true},
      {"middle pair on neighbouring doubles", split_pair, true},
      {"the middle among zeros and minus zeros", zeros, true},
      {"the middle at infinity", infs, true},
      {"piled up within what the first trim kept", piled_inside, true},
      {"ascending", ascending, false},
      {"descending", descending, false},
      {"every value above the median first", above_first, false},
      {"piled up just outside what the first trim kept", piled_outside, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double median = sorted_median(c.values);
    MedianChiSquare m(kRoom);
    const Refined r = run_passes(
        m,
        [&](MedianChiSquare& e) {
          for (double x : c.values) e.add(x);
        },
        median);
    EXPECT_EQ(r.refine_passes == 0, c.one_pass) << r.refine_passes << " refine passes";
    EXPECT_TRUE(same(r.median, median));
  }
}

TEST(MedianChiSquare, EdgeValuesGiveTheSortedMedian) {
  std::vector<double> rounded = inflated_chi_squares(50001, 1.0, 3);  // z^2 of two-decimal z: few distinct values
  for (double& x : rounded) x = std::pow(std::round(std::sqrt(x) * 100) / 100, 2);
  std::vector<double> with_junk = inflated_chi_squares(30001, 1.1, 4);
  for (std::size_t i = 0; i < with_junk.size(); i += 3) with_junk[i] = i % 2 ? kNaN : -with_junk[i];
  const std::vector<double> subnormals = {DBL_TRUE_MIN, 2 * DBL_TRUE_MIN, DBL_MIN / 3, DBL_MIN};
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {"two-decimal z", rounded},
      {"all equal", repeat(kChiSquareMedian, 5000)},
      {"most are 0", join({repeat(0.0, 3000), inflated_chi_squares(2000, 1.0, 5)})},
      {"half are 0", join({repeat(0.0, 3000), inflated_chi_squares(3000, 1.0, 6)})},
      {"-0 among 0", join({repeat(-0.0, 1500), repeat(0.0, 1500), inflated_chi_squares(2000, 1.0, 7)})},
      {"most are inf", join({repeat(kInf, 3000), inflated_chi_squares(2000, 1.0, 8)})},
      {"half are inf", join({repeat(kInf, 3000), inflated_chi_squares(3000, 1.0, 9)})},
      {"some inf", join({repeat(kInf, 1000), inflated_chi_squares(3000, 1.0, 10)})},
      {"NaN and negatives among them", with_junk},
      {"only NaN and negatives", join({repeat(kNaN, 2000), repeat(-1.0, 2000), repeat(-kInf, 10)})},
      {"every magnitude", log_uniform(20001, DBL_TRUE_MIN, DBL_MAX, 11)},
      {"tiny", join({log_uniform(4000, DBL_TRUE_MIN, 1e-300, 12), repeat(DBL_TRUE_MIN, 100), subnormals})},
      {"huge", join({log_uniform(4000, 1e300, DBL_MAX, 13), repeat(DBL_MAX, 1000), {std::nextafter(DBL_MAX, 0.0)}})},
      {"two largest doubles in the middle", join({repeat(DBL_MAX, 1500), repeat(std::nextafter(DBL_MAX, 0.0), 1500)})},
      {"middle pair far apart", join({repeat(0.1, 2000), repeat(100.0, 2000)})},
      {"two clusters", join({log_uniform(5000, 0.01, 0.02, 14), log_uniform(5000, 50, 60, 15)})},
      {"middle pair in neighbouring bins", join({repeat(std::nextafter(0.5, 0.0), 2000), repeat(0.5, 2000)})},
      {"middle pair in neighbouring keys", join({repeat(0.5, 2000), repeat(std::nextafter(0.5, 1.0), 2000)})},
  };
  for (std::size_t room : kRooms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path_name(room) + ": " + c.name);
      const Refined r = median_by_passes(c.values, room);
      EXPECT_TRUE(same(r.median, sorted_median(c.values)));
    }
    // The ignored values are not counted.
    MedianChiSquare m(room);
    for (double x : with_junk) m.add(x);
    EXPECT_EQ(m.count(), with_junk.size() - (with_junk.size() + 2) / 3);
  }
}

// Values spread evenly over the first-pass bin [0.4775390625, 0.478515625).
std::vector<double> crowded(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.4775390625, 0.478515625);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// Every value in the first-pass bin of [0.47754, 0.47852) (lambda 1.0497 to
// 1.0518), so the refine pass's window has to choose what to keep. Exact in
// any order; without the values near the middle, in one refine pass for
// values in no particular order; when the order misleads the window (every
// value above the median first, or sorted) the refine pass's finer bins still
// pin lambda and one more pass is exact.
TEST(MedianChiSquare, ExactWhateverTheOrderOfTheValues) {
  const std::vector<double> values = crowded(20001, 16);
  const double truth = sorted_median(values);
  std::mt19937_64 rng(16);
  auto ordered = [&](std::function<void(std::vector<double>&)> order) {
    std::vector<double> v = values;
    order(v);
    return v;
  };
  const std::vector<double> shuffled = ordered([&](std::vector<double>& v) { std::shuffle(v.begin(), v.end(), rng); });
  const std::vector<double> ascending = ordered([](std::vector<double>& v) { std::sort(v.begin(), v.end()); });
  const std::vector<double> descending = ordered([](std::vector<double>& v) { std::sort(v.rbegin(), v.rend()); });
  const std::vector<double> above_first = ordered([&](std::vector<double>& v) {
    auto split = std::partition(v.begin(), v.end(), [&](double x) { return x > truth; });
    std::shuffle(v.begin(), split, rng);
    std::shuffle(split, v.end(), rng);
  });
  struct Case {
    const char* name;
    const std::vector<double>& values;
    int refine_passes;
  };
  for (const Case& c : {Case{"shuffled", shuffled, 1}, Case{"ascending", ascending, 2},
                        Case{"descending", descending, 2}, Case{"above the median first", above_first, 2}}) {
    SCOPED_TRACE(c.name);
    MedianChiSquare first(kFallBack);
    for (double x : c.values) first.add(x);
    const Refined r = median_by_passes(c.values, kFallBack);
    EXPECT_EQ(r.refine_passes, c.refine_passes);
    EXPECT_TRUE(same(r.median, truth));
    if (c.refine_passes == 1) continue;
    // After one refine pass the median is not known yet, and not told.
    ASSERT_TRUE(first.begin_refine());
    for (double x : c.values) first.add(x);
    EXPECT_FALSE(first.exact());
    EXPECT_THROW(first.median(), std::logic_error);
  }
}

// Many small sets crowded into one first-pass bin, odd and even, with
// repeats, in orders that fool the window in different ways: wherever its
// edges end up (between the two middle values, on one of them, past both),
// the passes end exact.
TEST(MedianChiSquare, ExactForManyCrowdedSetsAndOrders) {
  std::mt19937_64 rng(21);
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1025, 4000)(rng);
    const double width = std::uniform_int_distribution<int>(0, 1)(rng) ? 0x1p-10 : 0x1p-16;
    std::uniform_real_distribution<double> u(0.4775390625, 0.4775390625 + width);
    std::vector<double> values(n);
    for (double& x : values) x = u(rng);
    for (std::size_t i = 0; i < n / 4; ++i) values[rng() % n] = values[rng() % n];  // repeats
    const double truth = sorted_median(values);
    switch (trial % 5) {
      case 0: break;
      case 1: std::sort(values.begin(), values.end()); break;
      case 2: std::sort(values.rbegin(), values.rend()); break;
      case 3:  // the half on one side of the median first
        std::partition(values.begin(), values.end(), [&](double x) { return trial % 2 ? x > truth : x < truth; });
        break;
      case 4:  // sorted runs
        for (std::size_t at = 0; at < n; at += 500)
          std::sort(values.begin() + static_cast<std::ptrdiff_t>(at),
                    values.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + 500)));
        break;
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(n) + " values");
    for (std::size_t room : kRooms) {
      SCOPED_TRACE(path_name(room));
      EXPECT_TRUE(same(median_by_passes(values, room).median, truth));
    }
    if (HasFailure()) return;
  }
}

// 800 consecutive doubles (one first-pass bin), sorted up or down, with the
// middle ranks moved across them by values below and above the bin: the
// window's edges land between the two middle values, on one, and past both,
// and the key just past an edge is a value.
TEST(MedianChiSquare, ExactWithTheMiddleAtEveryOffsetOfASortedRun) {
  std::vector<double> run(800, 0.4775390625);
  for (std::size_t i = 1; i < run.size(); ++i) run[i] = std::nextafter(run[i - 1], 1.0);
  for (bool ascending : {true, false}) {
    if (!ascending) std::reverse(run.begin(), run.end());
    for (std::size_t below = 380; below <= 1220; ++below) {
      for (std::size_t above : {1600 - below, 1601 - below}) {
        const std::vector<double> values = join({repeat(0.1, below), run, repeat(2.0, above)});
        SCOPED_TRACE(std::to_string(below) + " below, " + std::to_string(above) + " above");
        const double truth = sorted_median(values);
        for (std::size_t room : {kFallBack, kSmallRoom}) {
          SCOPED_TRACE(path_name(room));
          EXPECT_TRUE(same(median_by_passes(values, room).median, truth));
        }
        if (HasFailure()) return;
      }
    }
  }
}

// The double `offset` keys (consecutive doubles) above `base`.
double keys_above(double base, std::uint64_t offset) {
  std::uint64_t key;
  std::memcpy(&key, &base, sizeof key);
  key += offset;
  double v;
  std::memcpy(&v, &key, sizeof v);
  return v;
}

// The middle rank exactly one past an edge of the refine pass's window, after
// the window has dropped values at both ends. Every value lies in one
// first-pass bin (and none is kept near the middle, so the refine pass must
// choose what to keep), spread over three of that pass's finer bins, with
// the median y alone in the second. Past the top: 383 values at every other
// key fill the window; y comes and is dropped as its top, the middle being
// expected low; 600 values above y; then 10 values in the window's gaps, each
// making it drop its lowest, the middle being expected high by then. The
// window's values and those dropped under it are the 393 below y: the middle
// rank is the first one past the window's top. Under the bottom, the mirror
// image: the middle rank the last one under the window's bottom. Values
// outside the bin (0.1 or 2.0) put y in the middle. The refine pass leaves
// the median in y's finer bin; a second pass is exact.
TEST(MedianChiSquare, ExactWithTheMiddleRankOnePastTheRefineWindow) {
  const double bin = 0.4775390625;                             // the first key of a first-pass bin
  constexpr std::uint64_t kFinerBin = std::uint64_t{1} << 36;  // the refine pass's bins of that bin
  const double y = keys_above(bin, kFinerBin);
  std::vector<double> past_top = repeat(0.1, 207);
  for (std::uint64_t i = 0; i < 383; ++i) past_top.push_back(keys_above(bin, 2 * i));
  past_top.push_back(y);
  for (std::uint64_t i = 0; i < 600; ++i) past_top.push_back(keys_above(bin, 2 * kFinerBin + i));
  for (std::uint64_t i = 373; i < 383; ++i) past_top.push_back(keys_above(bin, 2 * i + 1));
  std::vector<double> under_bottom;
  for (std::uint64_t i = 0; i < 383; ++i) under_bottom.push_back(keys_above(bin, 2 * kFinerBin + 2 * i));
  under_bottom.push_back(y);
  for (std::uint64_t i = 0; i < 600; ++i) under_bottom.push_back(keys_above(bin, i));
  for (std::uint64_t i = 0; i < 10; ++i) under_bottom.push_back(keys_above(bin, 2 * kFinerBin + 2 * i + 1));
  const std::vector<double> above = repeat(2.0, 207);
  under_bottom.insert(under_bottom.end(), above.begin(), above.end());
  for (const auto& [name, values] :
       {std::make_pair("one past the top", past_top), std::make_pair("one under the bottom", under_bottom)}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(sorted_median(values), y);
    const Refined r = median_by_passes(values, kFallBack);
    EXPECT_EQ(r.refine_passes, 2);
    EXPECT_TRUE(same(r.median, y));
  }
}

// The values in the order of their parts, one part after the other.
Refined median_by_parts(const std::vector<std::vector<double>>& parts, double truth, std::size_t room) {
  MedianChiSquare m(room);
  return run_passes(
      m,
      [&](MedianChiSquare& e) {
        for (const auto& part : parts)
          for (double x : part) e.add(x);
      },
      truth);
}

// The same values in blocks, dealt in turn, or the lower half before the
// upper one: each order gives the sorted median.
TEST(MedianChiSquare, ExactForValuesInBlocksDealtOrHalves) {
  const std::vector<double> values = join({inflated_chi_squares(200001, 1.07, 17), repeat(kChiSquareMedian, 3000)});
  const double truth = sorted_median(values);
  auto blocks = [&](std::size_t k) {
    std::vector<std::vector<double>> parts(k);
    for (std::size_t i = 0; i < values.size(); ++i) parts[i * k / values.size()].push_back(values[i]);
    return parts;
  };
  auto dealt = [&](std::size_t k) {
    std::vector<std::vector<double>> parts(k);
    for (std::size_t i = 0; i < values.size(); ++i) parts[i % k].push_back(values[i]);
    return parts;
  };
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<std::vector<double>> halves = {
      std::vector<double>(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2)),
      std::vector<double>(sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end())};
  struct Case {
    const char* name;
    std::vector<std::vector<double>> parts;
  };
  const std::vector<Case> cases = {
      {"blocks", blocks(3)},
      {"dealt", dealt(4)},
      {"one empty part", {{}, values}},
      {"halves", halves},
  };
  for (std::size_t room : kRooms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path_name(room) + ": " + c.name);
      EXPECT_TRUE(same(median_by_parts(c.parts, truth, room).median, truth));
    }
  }
}

// Values crowded into one bin, so that a refine pass's window drops values:
// dealt in turn, or every value below the median before every one above it.
TEST(MedianChiSquare, ExactForCrowdedValuesDealtOrBySide) {
  const std::vector<double> values = crowded(20000, 22);
  const double truth = sorted_median(values);
  std::vector<std::vector<double>> dealt(3), sides(2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    dealt[i % 3].push_back(values[i]);
    sides[values[i] > truth].push_back(values[i]);
  }
  for (std::size_t room : kRooms) {
    SCOPED_TRACE(path_name(room));
    EXPECT_TRUE(same(median_by_parts(dealt, truth, room).median, truth));
    EXPECT_TRUE(same(median_by_parts(sides, truth, room).median, truth));
  }
}

// The first pass keeps up to kSlots values as they are and is exact at once;
// beyond that, without the values near the middle, it counts bins and needs a
// refine pass. With them, all the values it has room for are kept.
TEST(MedianChiSquare, ExactAtOnceUpToTheKeptValues) {
  const std::vector<double> values = inflated_chi_squares(1500, 1.2, 18);
  for (std::size_t room : {kFallBack, MedianChiSquare::kNearMiddle}) {
    for (std::size_t n : {1, 300, 1023, 1024, 1025, 1200, 1500}) {
      SCOPED_TRACE(path_name(room) + ": " + std::to_string(n) + " values");
      const std::vector<double> all(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
      MedianChiSquare one(room);
      for (double x : all) one.add(x);
      EXPECT_EQ(one.count(), all.size());
      EXPECT_EQ(one.exact(), room != kFallBack || all.size() <= MedianChiSquare::kSlots);
      EXPECT_TRUE(same(median_by_passes(all, room).median, sorted_median(all)));
    }
  }
}

TEST(MedianChiSquare, RefusesPassesThatAreNotWhole) {
  const std::vector<double> values = inflated_chi_squares(5001, 1.0, 20);
  MedianChiSquare first(kFallBack);
  for (double x : values) first.add(x);
  EXPECT_THROW(first.median(), std::logic_error);

  // A refine pass cut short, then asked for the next one.
  MedianChiSquare short_pass = first;
  ASSERT_TRUE(short_pass.begin_refine());
  for (std::size_t i = 0; i + 1 < values.size(); ++i) short_pass.add(values[i]);
  EXPECT_FALSE(short_pass.exact());
  EXPECT_THROW(short_pass.begin_refine(), std::logic_error);

  // More values than the first pass had.
  MedianChiSquare long_pass = first;
  ASSERT_TRUE(long_pass.begin_refine());
  for (double x : values) long_pass.add(x);
  EXPECT_THROW(long_pass.add(1.0), std::logic_error);

  // As many values, but others.
  MedianChiSquare other_values = first;
  ASSERT_TRUE(other_values.begin_refine());
  for (double x : values) other_values.add(x * 2);
  EXPECT_THROW(other_values.begin_refine(), std::logic_error);
}

// Statistics whose median is exactly 1.05 times the chi-square median.
TEST(GenomicControlLambda, KnownMedianGivesLambda) {
  const double median = kChiSquareMedian * 1.05;
  std::vector<double> odd = {median};
  for (int i = 0; i < 1500; ++i) {
    odd.push_back(median * (0.01 + 0.98 * i / 1500));  // below
    odd.push_back(median * (1.01 + 3.0 * i / 1500));   // above
  }
  std::vector<double> even = odd;
  even.erase(even.begin());
  // Middle pair median -+ 2^-30: their mean is median exactly.
  even.push_back(median - 0x1p-30);
  even.push_back(median + 0x1p-30);
  std::vector<double> small(odd.begin(), odd.begin() + 101);
  for (const auto* values : {&odd, &even, &small}) {
    for (std::size_t room : kRooms) {
      SCOPED_TRACE(path_name(room));
      MedianChiSquare m(room);
      const Refined r = run_passes(
          m,
          [&](MedianChiSquare& e) {
            for (double x : *values) e.add(x);
          },
          median);
      EXPECT_EQ(r.median, median);
      EXPECT_EQ(m.lambda(), median / kChiSquareMedian);
      EXPECT_EQ(format_lambda(m.lambda()), "1.05");
    }
  }
  MedianChiSquare none;
  EXPECT_TRUE(std::isnan(none.lambda()));
  EXPECT_EQ(format_lambda(none.lambda()), "nan");
}

// Four significant digits as %.4g writes them: trailing zeros dropped, a
// decimal tie to the even digit.
TEST(GenomicControlLambda, FormatsFourSignificantDigits) {
  struct Case {
    double lambda;
    const char* text;
  };
  const Case cases[] = {{1.05, "1.05"},      {1.0, "1"},         {1.0324, "1.032"}, {1.03251, "1.033"},
                        {0.98765, "0.9877"}, {12.3456, "12.35"}, {1234.5, "1234"},  {12345.0, "1.234e+04"},
                        {0.99996, "1"},      {kInf, "inf"},      {kNaN, "nan"}};
  for (const Case& c : cases) {
    EXPECT_EQ(format_lambda(c.lambda), c.text) << digits(c.lambda);
    char printed[40];
    std::snprintf(printed, sizeof printed, "%.4g", c.lambda);
    EXPECT_EQ(format_lambda(c.lambda), printed) << digits(c.lambda);
  }
}

}  // namespace
