// The variants held at one key, found by their alleles in constant time: a
// row is matched against them as it is, swapped, strand-complemented, or
// complemented and swapped (match_alleles). While they are few they are
// tried in turn; past that through a hash that the four ways of writing a
// pair share, so that thousands of variants at one position (a column of
// positions that is constant) cost linear time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/allele_match.h"
#include "base/bit_mix.h"

// The same for each of the four ways a pair can be written and still match:
// as it is, swapped, and, where both alleles are single bases, complemented
// and complemented and swapped.
inline std::uint64_t hash_of_matches(const AllelePair& pair) {
  auto two_bases = [](char a, char b) {
    return (static_cast<std::uint64_t>(static_cast<unsigned char>(a)) << 8) | static_cast<unsigned char>(b);
  };
  if (pair.a.size() == 1 && pair.b.size() == 1) {
    const char a = pair.a[0], b = pair.b[0];
    std::uint64_t least = std::min(two_bases(a, b), two_bases(b, a));
    const char ca = complement_base(a), cb = complement_base(b);
    if (ca != 0 && cb != 0) least = std::min({least, two_bases(ca, cb), two_bases(cb, ca)});
    return mix_bits(least);
  }
  const std::hash<std::string_view> hash;
  const std::uint64_t x = hash(pair.a), y = hash(pair.b);
  return mix_bits(std::min(x, y) * 0x9e3779b97f4a7c15ULL + std::max(x, y));
}

// The variants of one key, each known by a number that its holder gives (a
// row's place); the holder tells a number's alleles when asked.
class VariantIndex {
 public:
  static constexpr std::size_t kScanned = 8;
  static constexpr std::size_t kNone = SIZE_MAX;

  // A new key: no variant is held.
  void start_key() {
    held_.clear();
    indexed_ = false;
  }

  // The number of the variant held that `pair` matches, or kNone.
  // alleles_of(number) gives a held variant's pair.
  template <typename AllelesOf>
  std::size_t find(const AllelePair& pair, AllelesOf alleles_of) const {
    if (!indexed_) {
      for (std::size_t number : held_) {
        const AllelePair held = alleles_of(number);
        if (match_alleles(held.a, held.b, pair.a, pair.b) != AlleleMatch::none) return number;
      }
      return kNone;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash_of_matches(pair) & mask;; s = (s + 1) & mask) {
      if (slots_[s] == kNone) return kNone;
      const AllelePair held = alleles_of(slots_[s]);
      if (match_alleles(held.a, held.b, pair.a, pair.b) != AlleleMatch::none) return slots_[s];
    }
  }

  // Holds a variant that find() did not match.
  template <typename AllelesOf>
  void add(std::size_t number, const AllelePair& pair, AllelesOf alleles_of) {
    held_.push_back(number);
    if (!indexed_) {
      if (held_.size() <= kScanned) return;
      indexed_ = true;
      rehash(alleles_of);
      return;
    }
    if (2 * held_.size() > slots_.size()) {
      rehash(alleles_of);
    } else {
      place(number, pair);
    }
  }

 private:
  template <typename AllelesOf>
  void rehash(AllelesOf alleles_of) {
    std::size_t size = 32;
    while (size < 4 * held_.size()) size *= 2;
    slots_.assign(size, kNone);
    for (std::size_t number : held_) place(number, alleles_of(number));
  }
  void place(std::size_t number, const AllelePair& pair) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash_of_matches(pair) & mask;
    while (slots_[s] != kNone) s = (s + 1) & mask;
    slots_[s] = number;
  }

  std::vector<std::size_t> held_;
  std::vector<std::size_t> slots_;
  bool indexed_ = false;
};
