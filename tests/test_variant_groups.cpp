// Grouping every cohort's rows at one key into variants by allele pair: the
// rule on small cases written out by hand, and the hashed grouping against
// the first, quadratic one (tests/support/variant_groups_reference.h) on
// many variants at one key, keys one after another on one object, and rows
// that start inside a block.
#include "merge/variant_groups.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "variant_groups_reference.h"

namespace {

using testsupport::Grouped;
using testsupport::GroupedRow;

// Blocks from allele pairs written "A/B", one list per cohort.
std::vector<RowBlock> blocks_of(const std::vector<std::vector<std::string>>& cohorts) {
  std::vector<RowBlock> block(cohorts.size());
  for (std::size_t k = 0; k < cohorts.size(); ++k) {
    for (const std::string& pair : cohorts[k]) {
      const std::size_t slash = pair.find('/');
      testsupport::add_alleles(block[k], pair.substr(0, slash), pair.substr(slash + 1));
    }
  }
  return block;
}

// A grouping written as text: variants in order, separated by "; ", each
// cohort's row number (with "f" flipped, "s" reversed: swapped, or
// complemented and swapped) or "-".
std::string text_of(const Grouped& grouped) {
  std::ostringstream out;
  for (std::size_t v = 0; v < grouped.size(); ++v) {
    if (v != 0) out << "; ";
    for (std::size_t k = 0; k < grouped[v].size(); ++k) {
      const GroupedRow& r = grouped[v][k];
      if (k != 0) out << " ";
      if (r.row == SIZE_MAX) {
        out << "-";
      } else {
        out << r.row << (r.flipped ? "f" : "") << (r.reversed ? "s" : "");
      }
    }
  }
  return out.str();
}

struct Case {
  const char* what;
  std::vector<std::vector<std::string>> cohorts;
  std::string first_identity;  // the grouping in the order of the first holding cohort's pairs
  std::string last_identity;   // in the order of the last holding cohort's
};

const std::vector<Case> kCases = {
    {"as it is, swapped, complemented, complemented and swapped",
     {{"A/G"}, {"G/A"}, {"T/C"}, {"C/T"}},
     "0 0s 0f 0s",
     "0 0s 0f 0s"},
    {"an A/T pair swapped is taken as swapped, never as flipped", {{"A/T"}, {"T/A"}}, "0 0s", "0 0s"},
    {"indels match only as they are or swapped", {{"A/AT"}, {"AT/A", "T/TA"}}, "0 0s; - 1", "0 0s; - 1"},
    {"a cohort's later rows of a variant are passed over",
     {{"A/G", "G/A", "T/C", "C/CA"}, {"C/T", "CA/C"}},
     "0 0s; 3 1s",
     "0 0s; 3 1s"},
    {"a variant started by a later cohort", {{"A/G"}, {"A/C", "G/A"}}, "- 0; 0 1s", "- 0; 0 1s"},
    {"ordered by the first holding cohort's pair, or the last's", {{"G/T", "C/CA"}, {"A/C"}}, "1 -; 0 0s", "0 0s; 1 -"},
    {"single characters other than bases are never complemented", {{"A/N"}, {"T/N", "N/A"}}, "0 1s; - 0", "0 1s; - 0"},
    {"lower case is not complemented", {{"a/g"}, {"t/c", "g/a"}}, "0 1s; - 0", "0 1s; - 0"},
};

TEST(VariantGroups, TheRuleOnSmallCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<RowBlock> block = blocks_of(c.cohorts);
    std::vector<std::size_t> at(block.size(), 0), stop;
    for (const RowBlock& b : block) stop.push_back(b.entries.size());
    VariantGroups groups(block.size());
    bool counts_agree = false;
    EXPECT_EQ(text_of(testsupport::hashed_grouping(groups, block, at, stop, false, counts_agree)), c.first_identity);
    EXPECT_TRUE(counts_agree);
    EXPECT_EQ(text_of(testsupport::hashed_grouping(groups, block, at, stop, true, counts_agree)), c.last_identity);
    EXPECT_EQ(text_of(testsupport::reference_grouping(block, at, stop, false)), c.first_identity);
    EXPECT_EQ(text_of(testsupport::reference_grouping(block, at, stop, true)), c.last_identity);
  }
}

// An allele of 1 to `longest` characters, mostly bases, so that pairs often
// match one another in each of the four ways.
std::string random_allele(std::mt19937& random, int longest) {
  static const char kLetters[] = "ACGTACGTACGTN*";
  std::string allele(std::uniform_int_distribution<int>(1, longest)(random), 'A');
  for (char& c : allele) c = kLetters[std::uniform_int_distribution<int>(0, sizeof kLetters - 2)(random)];
  return allele;
}

TEST(VariantGroups, HashedAsTheReferenceOnManyVariantsAndKeys) {
  std::mt19937 random(20240611);
  const struct {
    std::size_t cohorts;
    int rows_most;  // per cohort and key
    int longest;    // allele
  } shapes[] = {
      {1, 40, 3}, {3, 12, 2}, {4, 300, 3}, {2, 1000, 5}, {6, 5, 1},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.cohorts) + " cohorts, up to " + std::to_string(shape.rows_most) + " rows");
    // One object for every key, as the merge keeps it: nothing of a key may
    // linger into the next.
    VariantGroups groups(shape.cohorts);
    for (int key = 0; key < 12; ++key) {
      std::vector<RowBlock> block(shape.cohorts);
      std::vector<std::size_t> at(shape.cohorts), stop(shape.cohorts);
      for (std::size_t k = 0; k < shape.cohorts; ++k) {
        // Rows of an earlier key before this one's, now and then.
        const int before = std::uniform_int_distribution<int>(0, 2)(random);
        for (int i = 0; i < before; ++i) testsupport::add_alleles(block[k], "A", "G");
        at[k] = block[k].entries.size();
        const int rows = std::uniform_int_distribution<int>(0, shape.rows_most)(random);
        for (int i = 0; i < rows; ++i) {
          testsupport::add_alleles(block[k], random_allele(random, shape.longest),
                                   random_allele(random, shape.longest));
        }
        stop[k] = block[k].entries.size();
      }
      for (bool last_identity : {false, true}) {
        bool counts_agree = false;
        const Grouped hashed = testsupport::hashed_grouping(groups, block, at, stop, last_identity, counts_agree);
        const Grouped reference = testsupport::reference_grouping(block, at, stop, last_identity);
        ASSERT_EQ(hashed.size(), reference.size()) << "key " << key;
        for (std::size_t v = 0; v < hashed.size(); ++v) ASSERT_EQ(hashed[v], reference[v]) << "key " << key;
        EXPECT_TRUE(counts_agree);
      }
    }
  }
}

TEST(VariantGroups, ThousandsOfVariantsAtOneKey) {
  // Each row of cohort 1 a variant of its own: 5,000 indels, then C/G and
  // A/G; cohort 2 holds the indels in the other order, swapped, and cohort 3
  // the single-base ones swapped or complemented, and one of its own.
  std::vector<std::vector<std::string>> cohorts(3);
  const char* bases = "ACGT";
  for (int i = 0; i < 5000; ++i) {
    std::string indel = "A";
    for (int j = i; j > 0; j /= 4) indel.push_back(bases[j % 4]);
    cohorts[0].push_back("A/" + indel + "C");
  }
  for (int i = 4999; i >= 0; --i) {
    const std::string& pair = cohorts[0][static_cast<std::size_t>(i)];
    cohorts[1].push_back(pair.substr(2) + "/A");
  }
  cohorts[0].push_back("C/G");
  cohorts[0].push_back("A/G");
  cohorts[2] = {"G/C", "T/C", "T/G"};
  std::vector<RowBlock> block = blocks_of(cohorts);
  std::vector<std::size_t> at(3, 0), stop;
  for (const RowBlock& b : block) stop.push_back(b.entries.size());
  VariantGroups groups(3);
  bool counts_agree = false;
  const Grouped hashed = testsupport::hashed_grouping(groups, block, at, stop, false, counts_agree);
  ASSERT_EQ(hashed.size(), 5003u);
  std::size_t in_both = 0;
  for (const auto& variant : hashed) {
    if (variant[0].row < 5000) {
      EXPECT_EQ(variant[1].row, 4999 - variant[0].row);
      EXPECT_TRUE(variant[1].reversed);
      ++in_both;
    }
  }
  EXPECT_EQ(in_both, 5000u);
  EXPECT_EQ(hashed, testsupport::reference_grouping(block, at, stop, false));
  EXPECT_EQ(text_of({hashed[5000]}), "5001 - 1f");  // A/G, and T/C complemented
  EXPECT_EQ(text_of({hashed[5001]}), "5000 - 0s");  // C/G, and G/C swapped (its own complement)
  EXPECT_EQ(text_of({hashed[5002]}), "- - 2");      // T/G: cohort 3's own
  EXPECT_TRUE(counts_agree);
}

}  // namespace
