// The variants at one chromosome and position: every cohort's rows there,
// grouped by allele pair. A row joins the first variant (in order of
// appearance, the first cohort's rows first) whose reference pair it
// matches, as it is, swapped, complemented, or complemented and swapped;
// otherwise it starts a variant of its own. So different allele pairs at
// one position are combined apart, and none is dropped for the other.
//
// Matching is an equivalence (each of the four ways undoes itself, and they
// compose), so no two reference pairs match each other, and a row matches at
// most one variant: the one whose reference is among its own four ways of
// writing. Past a few variants a row finds it through a hash of what those
// four ways share, so that thousands of variants at one position (a column
// map pointing `pos` at a constant column) take linear time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/allele_match.h"
#include "base/snp_records.h"
#include "merge/allele_alignment.h"
#include "read/row_block.h"

class VariantGroups {
 public:
  explicit VariantGroups(std::size_t cohorts) : n_(cohorts) {}

  // Up to this many variants a row is matched against each in turn; beyond,
  // through the hash.
  static constexpr std::size_t kScanned = 8;

  // Groups the rows [at[k], stop[k]) of each cohort k's block.
  void form(std::vector<RowBlock>& block, const std::vector<std::size_t>& at, const std::vector<std::size_t>& stop) {
    count_ = 0;
    indexed_ = false;
    for (std::size_t k = 0; k < n_; ++k) {
      for (std::size_t i = at[k]; i < stop[k]; ++i) {
        const AllelePair pair = allele_pair_at(block[k].alleles(i));
        std::size_t v = 0;
        AlleleMatch match = AlleleMatch::none;
        if (indexed_) {
          v = find_indexed(pair, match);
        } else {
          for (; v < count_; ++v) {
            match = match_alleles(first_[v].a, first_[v].b, pair.a, pair.b);
            if (match != AlleleMatch::none) break;
          }
          if (v == count_ && count_ == kScanned) index_variants(at, stop);
        }
        if (v == count_) {
          start_variant(pair);
          match = AlleleMatch::same;
        }
        // A cohort holds a variant once: its later rows of the same variant
        // were dropped as it was read.
        if (slot_[v * n_ + k] != kAbsent) continue;
        slot_[v * n_ + k] = i;
        match_[v * n_ + k] = match;
        last_[v] = pair;
      }
    }
  }

  // The variants in the order of the results: by the allele pair written,
  // which is the first holding cohort's, or the last's (`last_identity`).
  const std::vector<std::size_t>& in_order(bool last_identity) {
    order_.resize(count_);
    for (std::size_t v = 0; v < count_; ++v) order_[v] = v;
    const std::vector<AllelePair>& identity = last_identity ? last_ : first_;
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t x, std::size_t y) {
      if (identity[x].a != identity[y].a) return identity[x].a < identity[y].a;
      return identity[x].b < identity[y].b;
    });
    return order_;
  }

  // Variant v's row in each cohort (empty where the cohort lacks it), each
  // marked flipped or reversed against the first; counts the marks.
  void rows_of(std::size_t v, std::vector<RowBlock>& block, KeyRow* rows, AlignmentCounts& counts) const {
    for (std::size_t k = 0; k < n_; ++k) {
      const std::size_t i = slot_[v * n_ + k];
      if (i == kAbsent) {
        rows[k] = KeyRow{};
        continue;
      }
      rows[k] = block[k].row(i);
      const AlleleMatch match = match_[v * n_ + k];
      rows[k].entry->flipped = match == AlleleMatch::flipped;
      rows[k].entry->reversed = match == AlleleMatch::swapped || match == AlleleMatch::flipped_swapped;
      if (rows[k].entry->flipped) ++counts.flipped;
      if (rows[k].entry->reversed) ++counts.reversed;
    }
  }

 private:
  static constexpr std::size_t kAbsent = SIZE_MAX;
  static constexpr std::uint32_t kFree = UINT32_MAX;

  // Through the hash: the variant whose reference pair `pair` matches, and
  // how; count_ where none does.
  std::size_t find_indexed(const AllelePair& pair, AlleleMatch& match) const;
  // Indexes the variants so far, with room for one per row at the key.
  void index_variants(const std::vector<std::size_t>& at, const std::vector<std::size_t>& stop);
  void index(std::size_t v);

  void start_variant(const AllelePair& pair) {
    if (first_.size() == count_) {
      first_.emplace_back();
      last_.emplace_back();
      slot_.resize(slot_.size() + n_);
      match_.resize(match_.size() + n_);
    }
    first_[count_] = pair;
    std::fill(slot_.begin() + static_cast<std::ptrdiff_t>(count_ * n_),
              slot_.begin() + static_cast<std::ptrdiff_t>((count_ + 1) * n_), kAbsent);
    if (indexed_) index(count_);
    ++count_;
  }

  std::size_t n_;
  std::size_t count_ = 0;
  std::vector<AllelePair> first_;  // per variant: the pair it was started with
  std::vector<AllelePair> last_;   // per variant: the last holding cohort's pair
  std::vector<std::size_t> slot_;  // [v * n + k]: the row of cohort k, or kAbsent
  std::vector<AlleleMatch> match_;
  std::vector<std::size_t> order_;
  // Open addressing, by the hash of the reference pairs: variant numbers,
  // kFree where free; at most half full. In use once there are more than
  // kScanned variants at the key.
  bool indexed_ = false;
  std::vector<std::uint32_t> index_;
};
