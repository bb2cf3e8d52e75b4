// Texts from cohort files written as one field of a results row. Whatever
// reads the row back, split on white space or on tabs, must find the
// header's number of fields: white space inside a text becomes '_', and an
// empty text is written as the layout's mark of a missing value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace field_text {

// The classic locale's white space: blank, and tab to carriage return.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline char one_field(char c) { return is_space(c) ? '_' : c; }

// Makes what was appended to `out` from `from` on one field.
inline void make_one_field(std::string& out, std::size_t from, std::string_view empty) {
  if (out.size() == from) {
    out.append(empty);
    return;
  }
  for (std::size_t i = from; i < out.size(); ++i) out[i] = one_field(out[i]);
}

// Whether the text holds white space. Eight bytes are told apart at once
// from bytes above blank, which every byte of an rsid or allele is.
inline bool holds_space(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // A byte at most blank (or at 0x80 and above, never white space) sets its high bit here.
    if (((word - kOnes * 0x21) & ~word & kHighs) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      if (is_space(text[k])) return true;
    }
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) <= ' ' && is_space(text[i])) return true;
  }
  return false;
}

inline void put_field(std::string& out, std::string_view text, std::string_view empty) {
  if (!text.empty() && !holds_space(text)) {
    out.append(text);  // nearly always: the text is one field as it is
    return;
  }
  const std::size_t from = out.size();
  out.append(text);
  make_one_field(out, from, empty);
}

}  // namespace field_text
