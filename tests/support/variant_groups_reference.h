// Variant grouping as it was first written, each row matched against every
// variant in turn: what the hashed grouping (merge/variant_groups.h) must
// equal in its groups, its matches and its order. Shared by the unit tests
// and the fuzz harness.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include "base/allele_match.h"
#include "merge/variant_groups.h"
#include "read/row_block.h"

namespace testsupport {

// A cohort's row of a variant as the merge hands it on.
struct GroupedRow {
  std::size_t row = SIZE_MAX;  // in the cohort's block; SIZE_MAX where the cohort lacks the variant
  bool flipped = false;
  bool reversed = false;
  bool operator==(const GroupedRow& o) const { return row == o.row && flipped == o.flipped && reversed == o.reversed; }
};
// The variants in the order of the results, each with every cohort's row.
using Grouped = std::vector<std::vector<GroupedRow>>;

// Appends a row with alleles a and b (and no rsid) to a block.
inline void add_alleles(RowBlock& block, std::string_view a, std::string_view b) {
  block.full_alleles = true;
  CohortEntry e{};
  e.rsid_ref = static_cast<std::uint32_t>(block.texts.size());
  block.texts.push_back('\0');
  e.alleles_ref = static_cast<std::uint32_t>(block.texts.size());
  block.texts.append(a).push_back('\0');
  block.texts.append(b).push_back('\0');
  block.entries.push_back(e);
}

inline Grouped reference_grouping(const std::vector<RowBlock>& block, const std::vector<std::size_t>& at,
                                  const std::vector<std::size_t>& stop, bool last_identity) {
  const std::size_t n = block.size();
  struct Variant {
    AllelePair first, last;
    std::vector<GroupedRow> rows;
  };
  std::vector<Variant> variants;
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t i = at[k]; i < stop[k]; ++i) {
      const AllelePair pair = allele_pair_at(block[k].alleles(i));
      std::size_t v = 0;
      AlleleMatch match = AlleleMatch::none;
      for (; v < variants.size(); ++v) {
        match = match_alleles(variants[v].first.a, variants[v].first.b, pair.a, pair.b);
        if (match != AlleleMatch::none) break;
      }
      if (v == variants.size()) {
        variants.push_back(Variant{pair, pair, std::vector<GroupedRow>(n)});
        match = AlleleMatch::same;
      }
      if (variants[v].rows[k].row != SIZE_MAX) continue;
      variants[v].rows[k] = GroupedRow{i, match == AlleleMatch::flipped,
                                       match == AlleleMatch::swapped || match == AlleleMatch::flipped_swapped};
      variants[v].last = pair;
    }
  }
  std::vector<std::size_t> order(variants.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const AllelePair& p = last_identity ? variants[x].last : variants[x].first;
    const AllelePair& q = last_identity ? variants[y].last : variants[y].first;
    return p.a != q.a ? p.a < q.a : p.b < q.b;
  });
  Grouped out;
  for (std::size_t v : order) out.push_back(variants[v].rows);
  return out;
}

// What `groups` makes of the same rows, through the merge's own calls; the
// marks it counts must be the marks it sets.
inline Grouped hashed_grouping(VariantGroups& groups, std::vector<RowBlock>& block, const std::vector<std::size_t>& at,
                               const std::vector<std::size_t>& stop, bool last_identity, bool& counts_agree) {
  const std::size_t n = block.size();
  groups.form(block, at, stop);
  std::vector<KeyRow> rows(n);
  AlignmentCounts counts;
  std::int64_t flipped = 0, reversed = 0;
  Grouped out;
  for (std::size_t v : groups.in_order(last_identity)) {
    groups.rows_of(v, block, rows.data(), counts);
    std::vector<GroupedRow> variant(n);
    for (std::size_t k = 0; k < n; ++k) {
      if (rows[k].entry == nullptr) continue;
      variant[k] = GroupedRow{static_cast<std::size_t>(rows[k].entry - block[k].entries.data()), rows[k].entry->flipped,
                              rows[k].entry->reversed};
      flipped += variant[k].flipped ? 1 : 0;
      reversed += variant[k].reversed ? 1 : 0;
    }
    out.push_back(variant);
  }
  counts_agree = counts.flipped == flipped && counts.reversed == reversed && counts.removed == 0;
  return out;
}

}  // namespace testsupport
