#include "merge/variant_groups.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

std::uint64_t mix(std::uint64_t h) {
  // The finaliser of MurmurHash3: every input bit moves every output bit.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t two_bases(char a, char b) {
  return (static_cast<std::uint64_t>(static_cast<unsigned char>(a)) << 8) | static_cast<unsigned char>(b);
}

// The same for each of the four ways a pair can be written and still match
// (match_alleles): as it is, swapped, and, where both alleles are single
// bases, complemented and complemented and swapped.
std::uint64_t hash_of_matches(const AllelePair& pair) {
  if (pair.a.size() == 1 && pair.b.size() == 1) {
    const char a = pair.a[0], b = pair.b[0];
    std::uint64_t least = std::min(two_bases(a, b), two_bases(b, a));
    const char ca = complement_base(a), cb = complement_base(b);
    if (ca != 0 && cb != 0) least = std::min({least, two_bases(ca, cb), two_bases(cb, ca)});
    return mix(least);
  }
  const std::hash<std::string_view> hash;
  const std::uint64_t x = hash(pair.a), y = hash(pair.b);
  return mix(std::min(x, y) * 0x9e3779b97f4a7c15ULL + std::max(x, y));
}

}  // namespace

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
