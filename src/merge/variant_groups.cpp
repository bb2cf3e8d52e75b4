#include "merge/variant_groups.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "base/variant_index.h"

std::size_t VariantGroups::find_indexed(const AllelePair& pair, AlleleMatch& match) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t s = hash_of_matches(pair) & mask;; s = (s + 1) & mask) {
    if (index_[s] == kFree) return count_;
    const AllelePair& reference = first_[index_[s]];
    match = match_alleles(reference.a, reference.b, pair.a, pair.b);
    if (match != AlleleMatch::none) return index_[s];
  }
}

void VariantGroups::index_variants(const std::vector<std::size_t>& at, const std::vector<std::size_t>& stop) {
  std::size_t rows = 0;
  for (std::size_t k = 0; k < n_; ++k) rows += stop[k] - at[k];
  std::size_t size = 16;
  while (size < 2 * rows) size *= 2;
  index_.assign(size, kFree);
  indexed_ = true;
  for (std::size_t v = 0; v < count_; ++v) index(v);
}

void VariantGroups::index(std::size_t v) {
  const std::size_t mask = index_.size() - 1;
  std::size_t s = hash_of_matches(first_[v]) & mask;
  while (index_[s] != kFree) s = (s + 1) & mask;
  index_[s] = static_cast<std::uint32_t>(v);
}
