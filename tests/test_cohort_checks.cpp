// The checks of whole cohorts against each other: the sample of rsids that
// finds a cohort on another genome build, whose bound falls as it fills, and
// the pairs of cohorts whose rows are one cohort's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "merge/cohort_checks.h"

namespace {

std::string rsid_of(int k) { return "rs" + std::to_string(k); }

std::vector<std::tuple<std::uint64_t, std::int32_t, std::uint32_t>> entries_of(const RsidSample& sample) {
  std::vector<std::tuple<std::uint64_t, std::int32_t, std::uint32_t>> out;
  for (const RsidSample::Entry& e : sample.entries()) out.emplace_back(e.hash, e.chromosome, e.pos);
  return out;
}

TEST(RsidSample, HoldsEveryRsidBelowABoundThatFallsAsItFills) {
  RsidSample forward(true, 64), backward(true, 64), whole(true, 20000);
  for (int k = 0; k < 10000; ++k) forward.add(rsid_of(k).c_str(), 1, 1000 + k);
  for (int k = 10000; k-- > 0;) backward.add(rsid_of(k).c_str(), 1, 1000 + k);
  for (int k = 0; k < 10000; ++k) whole.add(rsid_of(k).c_str(), 1, 1000 + k);
  EXPECT_TRUE(whole.whole());
  EXPECT_EQ(whole.entries().size(), 10000u);
  ASSERT_FALSE(forward.whole());
  EXPECT_LT(forward.entries().size(), 64u);
  EXPECT_GT(forward.entries().size(), 8u);
  // Exactly the rsids below the bound, in whatever order they came.
  std::vector<std::uint64_t> below;
  for (int k = 0; k < 10000; ++k) {
    if (rsid_hash(rsid_of(k).c_str()) < forward.bound()) below.push_back(rsid_hash(rsid_of(k).c_str()));
  }
  std::sort(below.begin(), below.end());
  forward.sort();
  backward.sort();
  std::vector<std::uint64_t> kept;
  for (const RsidSample::Entry& e : forward.entries()) kept.push_back(e.hash);
  EXPECT_EQ(kept, below);
  EXPECT_EQ(forward.bound(), backward.bound());
  EXPECT_EQ(entries_of(forward), entries_of(backward));
}

TEST(RsidSample, NoRsidAndCohortsPlacedOtherwiseAreNotSampled) {
  RsidSample sample(true, 64), placed(false, 64);
  sample.add("", 1, 100);
  sample.add(".", 1, 200);
  placed.add("rs1", 1, 100);
  EXPECT_TRUE(sample.entries().empty());
  EXPECT_TRUE(placed.entries().empty());
  EXPECT_FALSE(placed.taken());
}

// Two cohorts sharing rs5000..rs9999, those from rs7500 on at other
// positions in the second (or on another chromosome), sampled well below
// their size: what they share is counted over the rsids below both bounds.
TEST(RsidSample, SharedRsidsAreCountedBelowBothBounds) {
  for (const bool other_chromosome : {false, true}) {
    RsidSample a(true, 256), b(true, 512);
    for (int k = 0; k < 10000; ++k) a.add(rsid_of(k).c_str(), 1, 1000 + k);
    for (int k = 5000; k < 15000; ++k) {
      const bool moved = k >= 7500;
      b.add(rsid_of(k).c_str(), moved && other_chromosome ? 2 : 1, moved && !other_chromosome ? 900000 + k : 1000 + k);
    }
    a.sort();
    b.sort();
    const std::uint64_t bound = std::min(a.bound(), b.bound());
    SharedRsids expected;
    for (int k = 5000; k < 10000; ++k) {
      if (rsid_hash(rsid_of(k).c_str()) >= bound) continue;
      ++expected.shared;
      if (k >= 7500) ++expected.moved;
    }
    const SharedRsids found = compare_samples(a, b);
    EXPECT_GT(expected.shared, 20);
    EXPECT_EQ(found.shared, expected.shared) << other_chromosome;
    EXPECT_EQ(found.moved, expected.moved) << other_chromosome;
    const SharedRsids reverse = compare_samples(b, a);
    EXPECT_EQ(reverse.shared, found.shared);
    EXPECT_EQ(reverse.moved, found.moved);
  }
}

// Two cohorts' rows at each SNP: a copy (its alleles swapped and effects
// negated, or as it is) is found at the first 1,000 SNPs they share; one
// differing row among them makes two cohorts.
TEST(CohortPairs, ACopyCarriesTheSameBetaAndSeThroughout) {
  const struct {
    const char* what;
    bool reversed;   // the second cohort's rows aligned swapped, their effects negated
    int differs_at;  // the shared SNP at which the second's se differs; -1: none
    int shared;      // SNPs the two share
    bool copy;
  } cases[] = {
      {"a copy", false, -1, 1000, true},
      {"a copy, swapped", true, -1, 1000, true},
      {"one SE apart among the first 1,000", false, 999, 2000, false},
      {"apart only after the first 1,000", false, 1000, 2000, true},
      {"too few shared", false, -1, 999, false},
  };
  for (const auto& c : cases) {
    CohortPairs pairs(3);
    CohortEntry x{}, y{}, z{};
    for (int i = 0; i < c.shared; ++i) {
      x.beta = 0.001 * i;
      x.se = 0.05;
      y = x;
      y.reversed = c.reversed;
      if (c.reversed) y.beta = -x.beta;
      if (i == c.differs_at) y.se = 0.050001;
      z.beta = 0.3;  // a third cohort of its own
      z.se = 0.05;
      KeyRow rows[3] = {KeyRow{&x}, KeyRow{&z}, KeyRow{&y}};
      pairs.visit(rows);
    }
    std::size_t a = 9, b = 9;
    EXPECT_EQ(pairs.copy_found(a, b), c.copy) << c.what;
    if (c.copy) {
      EXPECT_EQ(a, 0u) << c.what;
      EXPECT_EQ(b, 2u) << c.what;
    }
    EXPECT_EQ(pairs.held()[0], c.shared) << c.what;
    EXPECT_EQ(pairs.alone()[1], 0) << c.what;
  }
}

// Each cohort's SNPs, and those no other cohort holds: what tells a cohort
// that shares its rsids and hardly any of its SNPs.
TEST(CohortPairs, CountsTheSnpsACohortHoldsAlone) {
  CohortPairs pairs(3);
  CohortEntry x{}, y{};
  y.beta = 0.5;
  const KeyRow both[3] = {KeyRow{&x}, KeyRow{}, KeyRow{&y}};
  const KeyRow first[3] = {KeyRow{&x}, KeyRow{}, KeyRow{}};
  const KeyRow last[3] = {KeyRow{}, KeyRow{}, KeyRow{&y}};
  for (const KeyRow* rows : {both, first, first, last, both}) pairs.visit(rows);
  EXPECT_EQ(pairs.held(), (std::vector<std::int64_t>{4, 0, 3}));
  EXPECT_EQ(pairs.alone(), (std::vector<std::int64_t>{2, 0, 1}));
}

// Among several cohorts, the pair that is one cohort is the one named.
TEST(CohortPairs, NamesThePairThatIsOneCohort) {
  for (const auto& [first, second] : {std::pair<std::size_t, std::size_t>{2, 4}, {0, 1}, {3, 4}}) {
    CohortPairs pairs(5);
    std::vector<CohortEntry> entries(5);
    for (int i = 0; i < 1000; ++i) {
      std::vector<KeyRow> rows(5);
      for (std::size_t k = 0; k < 5; ++k) {
        entries[k].beta = 0.01 * static_cast<double>(k) + 0.0001 * i;
        entries[k].se = 0.1;
        rows[k].entry = &entries[k];
      }
      entries[second].beta = entries[first].beta;
      pairs.visit(rows.data());
    }
    std::size_t a = 9, b = 9;
    ASSERT_TRUE(pairs.copy_found(a, b));
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
  }
}

}  // namespace
