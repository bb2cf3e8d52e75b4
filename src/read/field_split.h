// Splitting a line into its white-space separated fields, as formatted
// stream extraction in the classic locale tells fields apart, or into the
// fields between one separator byte (a tab, a comma).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Splits a line at white space (blank, and tab to carriage return) into views
// of it; the number of fields. Every other byte, NUL and bytes of 0x80 and
// above included, belongs to a field.
std::size_t split_fields(std::string_view line, std::vector<std::string_view>& fields);

// Splits a line at every `separator` byte into views of it; the number of
// fields, one more than the separators (an empty line is one empty field).
// Fields may be empty; every other byte belongs to a field.
std::size_t split_separated(std::string_view line, char separator, std::vector<std::string_view>& fields);
