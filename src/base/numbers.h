// Reading numbers with the meaning of C++ formatted stream extraction (classic
// locale), without building a stream; reading command-line values whole; and
// writing reals as printf's %g does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace numbers {

// Each reader behaves exactly like `std::istringstream(std::string(text)) >> value`
// followed by reading `value` whatever the stream state: leading white space is
// skipped, the longest prefix that forms a number of the type is used, a text
// with no such prefix reads as 0, and a value beyond the type's range reads as
// the nearest bound (a real beyond range reads as +-max of double).
std::int64_t read_int64(std::string_view text);
std::int32_t read_int32(std::string_view text);
double read_double(std::string_view text);

// Whole-field readers for the fields of cohort files that place or combine a
// row, where a prefix that happens to read as a number (NA as 0, 0.1x as
// 0.1, 1e+05 as the position 1) would quietly change the result. White space
// around the number aside, the text must be wholly one number.
// A real of read_double's grammar, with the value read_double gives, except
// that a value beyond the range of double is +-inf; or "inf"/"infinity" in
// any case with an optional sign (R writes Inf, C inf): +-inf.
std::optional<double> read_real_field(std::string_view text);
// A position: decimal digits, read exactly within 64 bits, or a real of the
// grammar above (R writes 100000 as 1e+05) whose value is a whole number of
// at most 2^53, which a double holds exactly.
struct PositionRead {
  enum Status { ok, not_a_number, not_whole, negative, out_of_range } status;
  std::int64_t value;
};
PositionRead read_position_field(std::string_view text);

// Whole-text readers for values given on the command line, where a prefix
// that happens to read as a number (1.5e6 as the integer 1, abc as 0) would
// quietly change the analysis: nothing may come before or after the number,
// and no value is given when the text is not one.
// An optional sign and decimal digits, within 64 bits.
std::optional<std::int64_t> parse_whole(std::string_view text);
// An optional sign, digits with at most one decimal point, then an optional
// exponent ("e" or "E", an optional sign, digits); the value must be finite,
// so "inf", "nan" and a text beyond the range of double give none.
std::optional<double> parse_real(std::string_view text);

// Room for what the formatters write: a real takes at most 13 characters
// (sign, six digits, point, "e-324"), 24 with 17 digits, a 64-bit integer at
// most 20.
constexpr std::size_t kMaxFormatted = 32;

// Writes `value` as printf("%g", value) would in the C locale (six significant
// digits; "nan"/"-nan", "inf"/"-inf" for the non-finite) and returns one past
// the last character written. `out` must have room for kMaxFormatted characters.
char* format_general(char* out, double value);

// Writes `value` as printf("%.*g", digits, value) would in the C locale, for
// 1 <= digits <= 17, non-finite values as format_general does, and returns one
// past the last character written. `out` must have room for kMaxFormatted characters.
char* format_significant(char* out, double value, int digits);

// A probability written exactly as format_general writes the double it
// reads as: "0", "1", 0.ddd with at most three zeros before six significant
// digits, or d.ddddde-XX from e-05 to e-307 (normal doubles, which read back
// to the same six digits); no sign, no trailing zero. Such a text can be
// copied where its value would be formatted. Its value, read_real_field's,
// in the one pass that tells the form; none where the text is in another form.
std::optional<double> read_general_probability(std::string_view text);

// Writes `value` in decimal and returns one past the last character.
char* format_int64(char* out, std::int64_t value);

// The texts of format_general and format_significant, for messages and
// records (not for rows, which format into a buffer of their own).
inline std::string general_text(double value) {
  char text[kMaxFormatted];
  return std::string(text, format_general(text, value));
}
inline std::string significant_text(double value, int digits) {
  char text[kMaxFormatted];
  return std::string(text, format_significant(text, value, digits));
}

}  // namespace numbers
