// Texts from cohort files written as one field of a results row. Whatever
// reads the row back, split on white space or on tabs, must find the
// header's number of fields: white space inside a text becomes '_', and an
// empty text is written as the layout's mark of a missing value.
#pragma once

#include <cstddef>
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

inline void append(std::string& out, std::string_view text, std::string_view empty) {
  const std::size_t from = out.size();
  out.append(text);
  make_one_field(out, from, empty);
}

}  // namespace field_text
