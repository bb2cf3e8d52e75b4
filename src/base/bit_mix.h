// A 64-bit hash's last step, where its bits must spread over the whole word.
#pragma once

#include <cstdint>

// The finaliser of MurmurHash3: every input bit moves every output bit.
inline std::uint64_t mix_bits(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}
