// A cohort's rsids with their chromosome and position, sampled by a hash of
// the rsid alone, so that the samples of two cohorts hold the same rsids:
// what sets a cohort's positions against the others' (another genome build
// shows there) in a few MB, however many rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/bit_mix.h"

// The 64-bit hash of an rsid that decides whether it is sampled. Every
// row's rsid is hashed, so it costs a few loads and one mix: the usual rsid
// (up to 16 bytes) is read as two words that may overlap, which with its
// length tell it from every other (as wyhash and XXH3 read short keys).
inline std::uint64_t rsid_hash(std::string_view rsid) {
  constexpr std::uint64_t kFirst = 0x9e3779b97f4a7c15ULL, kSecond = 0xd6e8feb86659fd93ULL;
  auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  auto half_word = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return static_cast<std::uint64_t>(w);
  };
  const std::size_t length = rsid.size();
  const char* text = rsid.data();
  std::uint64_t h = length * kFirst;
  std::uint64_t a = 0, b = 0;
  if (length > 16) {
    std::size_t at = 0;
    for (; at + 16 < length; at += 16) h = mix_bits(h ^ (word(text + at) * kFirst + word(text + at + 8) * kSecond));
    a = word(text + length - 16);
    b = word(text + length - 8);
  } else if (length >= 8) {
    a = word(text);
    b = word(text + length - 8);
  } else if (length >= 4) {
    a = half_word(text);
    b = half_word(text + length - 4);
  } else if (length > 0) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])); };
    a = byte(0) | byte(length / 2) << 8 | byte(length - 1) << 16;
  }
  return mix_bits(h ^ (a * kFirst + b * kSecond));
}

// A cohort's rsids with their chromosome and position, for those rsids whose
// hash falls below a bound: the bound halves whenever the sample fills, so
// a cohort of some tens of thousands of variants is held whole and one of
// ten million in a few MB. Two cohorts' samples hold exactly the same rsids
// below the lower of their bounds, whatever order the rows come in: that is
// the sample of their shared rsids.
class RsidSample {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 16;
  // Of a cohort too large to be held whole, the rsids compared.
  static constexpr std::size_t kCompared = std::size_t{1} << 14;

  explicit RsidSample(bool taken = true, std::size_t capacity = kCapacity);
  // The capacity of each of `cohorts` samples: 2^20 rsids (16 MB) shared
  // among them, each between 4,096 and kCapacity rsids.
  static std::size_t capacity_for(std::size_t cohorts) {
    constexpr std::size_t kAll = std::size_t{1} << 20, kLeast = 4096;
    const std::size_t share = kAll / (cohorts > 0 ? cohorts : 1);
    return share < kLeast ? kLeast : share > kCapacity ? kCapacity : share;
  }

  // A kept row (rsids empty or "." are no rsids).
  void add(std::string_view rsid, std::int32_t chromosome, std::int64_t pos) {
    if (!taken_ || rsid.empty() || rsid == ".") return;
    const std::uint64_t hash = rsid_hash(rsid);
    if (hash < bound_) keep(hash, chromosome, pos);
  }

  struct Entry {
    std::uint64_t hash;
    std::int32_t chromosome;  // 0 where the cohort is read without chromosomes
    std::uint32_t pos;        // low 32 bits: positions to compare, not to write
  };
  // The entries below the bound, in order of hash then place, once sorted
  // (again only after more are added).
  void sort();
  const std::vector<Entry>& entries() const { return entries_; }
  std::uint64_t bound() const { return bound_; }  // every entry's hash is below it, or the whole range
  bool whole() const { return bound_ == UINT64_MAX; }
  bool taken() const { return taken_; }

 private:
  void keep(std::uint64_t hash, std::int32_t chromosome, std::int64_t pos);
  // Halves the bound, and lets go of the entries at or above it.
  void halve();

  bool taken_;  // false: the cohort is placed otherwise, and not compared
  bool sorted_ = true;
  std::size_t capacity_;
  std::uint64_t bound_ = UINT64_MAX;
  std::vector<Entry> entries_;
};

// What two cohorts' samples share below both their bounds: rsids in both,
// and of them those at another chromosome or position.
struct SharedRsids {
  std::int64_t shared = 0;
  std::int64_t moved = 0;
};
SharedRsids compare_samples(const RsidSample& a, const RsidSample& b);
