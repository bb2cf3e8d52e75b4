// Splitting a line into its white-space separated fields, as formatted
// stream extraction in the classic locale tells fields apart.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Splits a line at white space (blank, and tab to carriage return) into views
// of it; the number of fields. Every other byte, NUL and bytes of 0x80 and
// above included, belongs to a field.
std::size_t split_fields(std::string_view line, std::vector<std::string_view>& fields);
