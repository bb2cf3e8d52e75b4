#include "read/field_split.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The classic locale's white space: blank, and tab, line feed, vertical tab,
// form feed, carriage return (9 to 13). Every other byte, NUL and bytes of
// 0x80 and above included, belongs to a field.
inline bool is_space(unsigned char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }

// Appends the fields of [p, end) one byte at a time.
void split_bytewise(const unsigned char* p, const unsigned char* const end, std::vector<std::string_view>& fields) {
  while (true) {
    while (p != end && is_space(*p)) ++p;
    if (p == end) break;
    const unsigned char* start = p;
    while (p != end && !is_space(*p)) ++p;
    fields.emplace_back(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  }
}

#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;  // bytes told apart at once

// Bit i set where byte i of the block at p belongs to a field.
inline unsigned field_bytes(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  // Tab to carriage return are the bytes whose distance above tab is at most 4, unsigned.
  const __m128i above_tab = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
  const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(above_tab, _mm_set1_epi8('\r' - '\t')), _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, control))) & 0xFFFFu;
}

constexpr std::size_t kSpan = 64;  // bytes whose kinds make one word

// Bit i set where byte at + i of the line is of the kind that `kind_bits`
// marks in a block, for the bytes of the line among the kSpan from `at`
// (bits past the line are clear). The line has at least a block. A block
// that would pass the line's end is read as the line's last block instead,
// shifted so that only its bytes from the wanted start count: nothing outside
// the line is read.
template <typename KindBits>
inline std::uint64_t kind_word(const char* const data, const std::size_t size, const std::size_t at,
                               KindBits kind_bits) {
  const std::size_t last = size - kBlock;
  std::uint64_t word = 0;
  for (std::size_t k = 0; k < kSpan; k += kBlock) {
    const std::size_t wanted = at + k;
    const std::size_t read = std::min(wanted, last);
    const std::size_t seen = std::min(wanted - read, kBlock);  // bytes of the block read before the wanted ones
    word |= std::uint64_t{kind_bits(data + read) >> seen} << k;
  }
  return word;
}

inline std::uint64_t field_word(const char* const data, const std::size_t size, const std::size_t at) {
  return kind_word(data, size, at, [](const char* p) { return field_bytes(p); });
}

// Appends the fields of a line of at least one block, a word at a time. A
// field starts at a field byte after white space (or at the line's start)
// and ends at white space after a field byte, or at the line's end.
void split_wordwise(const char* const data, const std::size_t size, std::vector<std::string_view>& fields) {
  std::size_t start = 0;     // of the field still open at the end of the last word
  std::uint64_t inside = 0;  // 1 while that field is open
  for (std::size_t at = 0;; at += kSpan) {
    const std::uint64_t word = field_word(data, size, at);
    const std::uint64_t after_field = (word << 1) | inside;  // bit i: byte i - 1 is a field byte
    std::uint64_t starts = word & ~after_field;
    // Past the line the bits of `word` are clear, so the line's end ends a field too.
    std::uint64_t ends = ~word & after_field;
    if (inside != 0 && ends != 0) {
      fields.emplace_back(data + start, at + static_cast<std::size_t>(__builtin_ctzll(ends)) - start);
      ends &= ends - 1;
    }
    // Starts and ends alternate: each end left closes the earliest start left.
    while (ends != 0) {
      const std::size_t first = at + static_cast<std::size_t>(__builtin_ctzll(starts));
      fields.emplace_back(data + first, at + static_cast<std::size_t>(__builtin_ctzll(ends)) - first);
      starts &= starts - 1;
      ends &= ends - 1;
    }
    if (starts != 0) start = at + static_cast<std::size_t>(__builtin_ctzll(starts));  // open beyond this word
    inside = word >> (kSpan - 1);
    if (size - at < kSpan) break;  // this word held the line's end
  }
}

// Appends the fields of a line of at least one block between its separators,
// a word at a time: every separator ends a field, empty ones included, and
// the line's end ends the last.
void split_separated_wordwise(const char* const data, const std::size_t size, const char separator,
                              std::vector<std::string_view>& fields) {
  const __m128i wanted = _mm_set1_epi8(separator);
  auto separators = [wanted](const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
  };
  std::size_t start = 0;
  for (std::size_t at = 0;; at += kSpan) {
    for (std::uint64_t word = kind_word(data, size, at, separators); word != 0; word &= word - 1) {
      const std::size_t end = at + static_cast<std::size_t>(__builtin_ctzll(word));
      fields.emplace_back(data + start, end - start);
      start = end + 1;
    }
    if (size - at <= kSpan) break;  // this word held the line's end
  }
  fields.emplace_back(data + start, size - start);
}
#endif

}  // namespace

std::size_t split_fields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
#if defined(__SSE2__)
  if (line.size() >= kBlock) {
    split_wordwise(line.data(), line.size(), fields);
    return fields.size();
  }
#endif
  const unsigned char* const p = reinterpret_cast<const unsigned char*>(line.data());
  split_bytewise(p, p + line.size(), fields);
  return fields.size();
}

std::size_t split_separated(std::string_view line, char separator, std::vector<std::string_view>& fields) {
  fields.clear();
#if defined(__SSE2__)
  if (line.size() >= kBlock) {
    split_separated_wordwise(line.data(), line.size(), separator, fields);
    return fields.size();
  }
#endif
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != separator) continue;
    fields.push_back(line.substr(start, i - start));
    start = i + 1;
  }
  fields.push_back(line.substr(start));
  return fields.size();
}
