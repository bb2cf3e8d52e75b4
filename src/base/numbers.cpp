// Number reading with the exact meaning of libstdc++'s formatted extraction
// (std::num_get in the classic locale, flags skipws|dec), and %g formatting.
//
// The readers reproduce, without a stream or a locale, what
// `std::istringstream(std::string(text)) >> value` leaves in a zero-initialised
// `value` with GCC's libstdc++:
//
//  * integers (num_get::_M_extract_int): optional sign, then decimal digits
//    accumulated with overflow detection; no digit reads 0, overflow reads the
//    type's nearest bound. istream::operator>>(int&) extracts a long and
//    clamps it to int's bounds, which read_int32 does too.
//  * reals (num_get::_M_extract_float then __convert_to_v): the longest prefix
//    of the grammar  [sign] digits* ['.' digits*] [e|E [sign] digits*]  (an
//    exponent only after some mantissa digit) is accumulated, and strtod_l in
//    the C locale converts it. If strtod does not consume the whole
//    accumulated text the value is 0; a result of +-inf becomes +-DBL_MAX;
//    underflow keeps strtod's result.
//
// The real reader checks the grammar itself, working directly on the input
// (libstdc++'s rewriting of the accumulated text, collapsing leading zeros and
// 'E' -> 'e', never changes the value). Short texts (at most 19 significant
// digits, value = m * 10^e with m <= 2^53 and |e| <= 22) are converted exactly
// by one IEEE multiplication or division; the rest by std::from_chars
// (correctly rounded, like glibc's strtod). Only when from_chars reports a
// result out of range does it copy the text and call strtod_l.
//
// The command-line readers (parse_whole, parse_real) take the whole text or
// nothing; they are not on the hot path and lean on from_chars and strtod_l.

#include "base/numbers.h"

#include <locale.h>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

namespace numbers {
namespace {

// The white space of the classic locale's ctype<char>, which the sentry skips.
inline bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');  // \t \n \v \f \r
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline const char* skip_space(const char* p, const char* end) {
  while (p != end && is_space(*p)) ++p;
  return p;
}

inline const char* skip_digits(const char* p, const char* end) {
  while (p != end && is_digit(*p)) ++p;
  return p;
}

inline const char* skip_sign(const char* p, const char* end) {
  return p != end && (*p == '+' || *p == '-') ? p + 1 : p;
}

// _M_extract_int for a signed type in base 10, C locale.
template <typename T>
T extract_int(std::string_view text) {
  static_assert(std::is_signed_v<T>, "signed types only");
  using U = std::make_unsigned_t<T>;

  const char* p = skip_space(text.data(), text.data() + text.size());
  const char* const end = text.data() + text.size();
  if (p == end) return 0;

  const bool negative = *p == '-';
  p = skip_sign(p, end);

  const U max = negative ? static_cast<U>(-static_cast<U>(std::numeric_limits<T>::min()))
                         : static_cast<U>(std::numeric_limits<T>::max());
  const U smax = max / 10;
  U result = 0;
  bool overflow = false;
  const char* const digits = p;
  for (; p != end && is_digit(*p); ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (result > smax) {
      overflow = true;
    } else {
      result *= 10;
      overflow |= result > max - digit;
      result += digit;
    }
  }

  if (p == digits) return 0;  // no digit (leading zeros are digits here)
  if (overflow) return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return negative ? static_cast<T>(-result) : static_cast<T>(result);
}

// The classic "C" locale for strtod_l, made once.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// __convert_to_v for double on a text known to be wholly convertible; only
// used when from_chars reports a result out of range (overflow or underflow).
// False where strtod does not take the whole text; `value` keeps strtod's
// result, +-HUGE_VAL beyond range.
bool convert_with_strtod(const char* first, const char* last, double& value) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  char small[256];
  std::string large;
  char* s = small;
  if (n >= sizeof small) {
    large.assign(first, n);
    s = large.data();
  } else {
    std::memcpy(small, first, n);
    small[n] = '\0';
  }
  char* stop = nullptr;
  const int saved_errno = errno;
  value = strtod_l(s, &stop, c_locale());
  errno = saved_errno;
  return stop != s && *stop == '\0';
}

inline char* put(char* out, const char* s, std::size_t n) {
  std::memcpy(out, s, n);
  return out + n;
}

}  // namespace

std::int64_t read_int64(std::string_view text) { return extract_int<std::int64_t>(text); }

std::int32_t read_int32(std::string_view text) {
  // istream::operator>>(int&) extracts a long, then clamps (LWG 696).
  const long l = extract_int<long>(text);
  if (l < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (l > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(l);
}

namespace {

// Scans the real at p (its sign included) by the grammar of _M_extract_float,
//   [sign] digits* ['.' digits*] [('e'|'E') ['+'|'-'] digits*]
// with the exponent only after some mantissa digit, and sets `stop` where
// the accumulated text ends. False where that text does not convert ("",
// "-", ".", "1e", "1e+"): stream extraction then reads 0. Otherwise `value`
// is the text's correctly rounded value, +-inf beyond the range of double.
// Inlined into each reader: it is the whole cost of reading a field.
[[gnu::always_inline]] inline bool scan_real(const char* p, const char* const end, const char*& stop, double& value) {
  const bool negative = p != end && *p == '-';
  // from_chars takes a leading '-' but not a leading '+'.
  const char* const first = p != end && *p == '+' ? p + 1 : p;
  p = skip_sign(p, end);

  // Meanwhile the first 19 significant digits are gathered for the exact fast path.
  std::uint64_t mantissa = 0;
  int significant = 0;       // digits in `mantissa`, leading zeros not counted
  bool truncated = false;    // more than 19 significant digits
  std::ptrdiff_t scale = 0;  // mantissa * 10^scale is the digits' value (if !truncated)
  const char* const int_begin = p;
  for (; p != end && is_digit(*p); ++p) {
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
      significant += mantissa != 0;
    } else {
      truncated = true;  // `scale` no longer matters: from_chars decides
    }
  }
  bool found_mantissa = p != int_begin;
  if (p != end && *p == '.') {
    ++p;
    const char* const frac_begin = p;
    for (; p != end && is_digit(*p); ++p) {
      if (significant < 19) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        significant += mantissa != 0;
        --scale;
      } else {
        truncated = true;
      }
    }
    found_mantissa |= p != frac_begin;
  }
  stop = p;
  if (!found_mantissa) return false;
  long exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool exponent_negative = p != end && *p == '-';
    p = skip_sign(p, end);
    const char* const exp_begin = p;
    for (; p != end && is_digit(*p); ++p) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    }
    stop = p;
    // "1e", "1e+": strtod stops before the 'e', and the accumulated text does not convert.
    if (p == exp_begin) return false;
    if (exponent_negative) exponent = -exponent;
  }

  if (!truncated) {
    if (mantissa == 0) {
      value = negative ? -0.0 : 0.0;
      return true;
    }
#if FLT_EVAL_METHOD == 0
    // Clinger's fast path: an exact mantissa times or divided by an exact
    // power of ten is one correctly rounded operation, as strtod rounds.
    static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const long e10 = exponent + static_cast<long>(scale);
    if (mantissa <= (std::uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
      double v = static_cast<double>(mantissa);
      v = e10 < 0 ? v / kPow10[-e10] : v * kPow10[e10];
      value = negative ? -v : v;
      return true;
    }
#endif
  }

  double v = 0.0;
  const std::from_chars_result r = std::from_chars(first, p, v, std::chars_format::general);
  if (r.ec == std::errc() && r.ptr == p) {
    value = v;
    return true;
  }
  if (r.ec == std::errc::result_out_of_range && r.ptr == p) return convert_with_strtod(first, p, value);
  // Not reached for texts of the grammar above; keep libstdc++'s answer to
  // a partial conversion anyway.
  return false;
}

// "inf" or "infinity", either case, after an optional sign, as R ("Inf") and
// C ("inf", "INF") write an infinite value; +-inf, or 0 for any other text.
double infinity_of(std::string_view text) {
  if (text.empty()) return 0.0;
  const bool negative = text.front() == '-';
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  if (text.size() != 3 && text.size() != 8) return 0.0;
  static constexpr char kName[] = "infinity";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] | 0x20) != kName[i]) return 0.0;
  }
  return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

}  // namespace

double read_double(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* const p = skip_space(text.data(), end);
  const char* stop = nullptr;
  double v = 0.0;
  if (p == end || !scan_real(p, end, stop, v)) return 0.0;
  // Beyond range, stream extraction reads the nearest finite bound.
  if (v == std::numeric_limits<double>::infinity()) return std::numeric_limits<double>::max();
  if (v == -std::numeric_limits<double>::infinity()) return -std::numeric_limits<double>::max();
  return v;
}

std::optional<double> read_real_field(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* const p = skip_space(text.data(), end);
  const char* stop = nullptr;
  double v = 0.0;
  if (p != end && scan_real(p, end, stop, v)) {
    if (skip_space(stop, end) == end) return v;
    return std::nullopt;
  }
  // Not a number of the grammar: an infinity as R and C write it, or nothing.
  const char* last = end;
  while (last != p && is_space(last[-1])) --last;
  const double infinite = infinity_of(std::string_view(p, static_cast<std::size_t>(last - p)));
  if (infinite != 0.0) return infinite;
  return std::nullopt;
}

PositionRead read_position_field(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* p = skip_space(text.data(), end);
  const char* last = end;
  while (last != p && is_space(last[-1])) --last;
  const char* const digits = skip_sign(p, last);
  if (digits != last && skip_digits(digits, last) == last) {
    // Plain digits: exact within 64 bits.
    std::uint64_t value = 0;
    for (const char* d = digits; d != last; ++d) {
      const unsigned digit = static_cast<unsigned>(*d - '0');
      if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10) {
        return {PositionRead::out_of_range, 0};
      }
      value = value * 10 + digit;
    }
    if (*p == '-' && value != 0) return {PositionRead::negative, 0};
    return {PositionRead::ok, static_cast<std::int64_t>(value)};
  }
  // Exponent form, as R writes 100000 (1e+05): exact where the value is a
  // whole number that a double holds exactly.
  const std::optional<double> real = read_real_field(std::string_view(p, static_cast<std::size_t>(last - p)));
  if (!real) return {PositionRead::not_a_number, 0};
  const double v = *real;
  if (v < 0) return {PositionRead::negative, 0};
  if (!(v <= 9007199254740992.0)) return {PositionRead::out_of_range, 0};  // 2^53, and inf
  if (v != std::floor(v)) return {PositionRead::not_whole, 0};
  return {PositionRead::ok, static_cast<std::int64_t>(v)};
}

std::optional<std::int64_t> parse_whole(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* const digits = skip_sign(text.data(), end);
  if (digits == end || skip_digits(digits, end) != end) return std::nullopt;
  // from_chars takes a leading '-' but not a leading '+'.
  const char* const first = *text.data() == '+' ? digits : text.data();
  std::int64_t value = 0;
  const std::from_chars_result r = std::from_chars(first, end, value);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;  // beyond 64 bits
  return value;
}

std::optional<double> parse_real(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* const mantissa = skip_sign(text.data(), end);
  const char* p = skip_digits(mantissa, end);
  bool digits = p != mantissa;
  if (p != end && *p == '.') {
    const char* const fraction = p + 1;
    p = skip_digits(fraction, end);
    digits |= p != fraction;
  }
  if (!digits) return std::nullopt;
  if (p != end && (*p == 'e' || *p == 'E')) {
    const char* const exponent = skip_sign(p + 1, end);
    p = skip_digits(exponent, end);
    if (p == exponent) return std::nullopt;
  }
  if (p != end) return std::nullopt;
  // The grammar is checked; strtod gives the correctly rounded value, and
  // +-HUGE_VAL for a text beyond the range of double.
  const std::string copy(text);
  const double value = strtod_l(copy.c_str(), nullptr, c_locale());
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

// printf's %g: six significant digits, the precision of the results file.
constexpr int kDigits = 6;
constexpr double kLowestScaled = 1e5;  // 10^(kDigits - 1)
constexpr double kAboveScaled = 1e6;   // 10^kDigits

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The results file holds tens of millions of reals; the general formatter
// costs ~100 ns a value. Scaling by an exact power of ten rounds once, so the
// scaled value is within half an ulp of the exact one, and its rounding to six
// digits is certain unless it lies next to a tie: those (and the extreme
// exponents) go to the exact formatter. Returns nullptr then.
char* format_general_fast(char* out, double value) {
  if (value == 0.0) return std::signbit(value) ? put(out, "-0", 2) : put(out, "0", 1);
  const double a = std::fabs(value);
  if (!(a >= 1e-300 && a < 1e300)) return nullptr;
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  // a lies in [2^(b-1), 2^b); 1233/4096 just under log10(2) gives its decimal
  // exponent or one less (corrected below).
  const int b = static_cast<int>(bits >> 52) - 1022;
  int e = (b - 1) >= 0 ? ((b - 1) * 1233) >> 12 : -(((1 - b) * 1233 + 4095) >> 12);
  int k = kDigits - 1 - e;
  if (k > 22 || k < -21) return nullptr;
  double scaled = k >= 0 ? a * kPowersOfTen[k] : a / kPowersOfTen[-k];
  if (scaled >= kAboveScaled) {
    ++e;
    --k;
    scaled = k >= 0 ? a * kPowersOfTen[k] : a / kPowersOfTen[-k];
  }
  if (!(scaled >= kLowestScaled && scaled < kAboveScaled)) return nullptr;
  const std::uint32_t whole = static_cast<std::uint32_t>(scaled);
  const double fraction = scaled - static_cast<double>(whole);
  if (std::fabs(fraction - 0.5) <= scaled * 4.5e-16) return nullptr;
  std::uint32_t digits = whole + (fraction > 0.5 ? 1 : 0);
  if (digits == static_cast<std::uint32_t>(kAboveScaled)) {
    digits = static_cast<std::uint32_t>(kLowestScaled);
    ++e;
  }
  // Two digits a step: a digit at a time was most of the cost.
  static constexpr char kPairs[] =
      "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
      "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
  static_assert(kDigits % 2 == 0, "whole pairs of digits");
  char d[kDigits];
  for (int i = kDigits; i >= 2; i -= 2) {
    const std::uint32_t pair = digits % 100;
    digits /= 100;
    d[i - 2] = kPairs[2 * pair];
    d[i - 1] = kPairs[2 * pair + 1];
  }
  int used = kDigits;  // significant digits left once trailing zeros go
  while (used > 1 && d[used - 1] == '0') --used;

  if (value < 0) *out++ = '-';
  if (e < -4 || e >= kDigits) {
    *out++ = d[0];
    if (used > 1) {
      *out++ = '.';
      for (int i = 1; i < used; ++i) *out++ = d[i];
    }
    *out++ = 'e';
    *out++ = e < 0 ? '-' : '+';
    int x = e < 0 ? -e : e;
    if (x >= 100) {
      *out++ = static_cast<char>('0' + x / 100);
      x %= 100;
    }
    *out++ = static_cast<char>('0' + x / 10);
    *out++ = static_cast<char>('0' + x % 10);
    return out;
  }
  if (e >= 0) {
    for (int i = 0; i <= e; ++i) *out++ = d[i];
    if (used > e + 1) {
      *out++ = '.';
      for (int i = e + 1; i < used; ++i) *out++ = d[i];
    }
    return out;
  }
  *out++ = '0';
  *out++ = '.';
  for (int i = 0; i < -e - 1; ++i) *out++ = '0';
  for (int i = 0; i < used; ++i) *out++ = d[i];
  return out;
}

}  // namespace

char* format_general(char* out, double value) {
  if (char* end = format_general_fast(out, value)) return end;
  return format_significant(out, value, kDigits);
}

char* format_significant(char* out, double value, int digits) {
  if (std::isnan(value)) return std::signbit(value) ? put(out, "-nan", 4) : put(out, "nan", 3);
  if (std::isinf(value)) return std::signbit(value) ? put(out, "-inf", 4) : put(out, "inf", 3);
  // At most 24 characters: sign, 17 digits, point, "e-324".
  return std::to_chars(out, out + kMaxFormatted, value, std::chars_format::general, digits).ptr;
}

std::optional<double> read_general_probability(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (text.size() == 1) {
    if (*p == '0') return 0.0;
    if (*p == '1') return 1.0;
    return std::nullopt;
  }
  // Gathers from p up to `most` significant digits, the last not 0, ending at `to`.
  std::uint32_t mantissa = 0;
  auto significant = [&](const char* to, std::ptrdiff_t most) {
    if (to - p < 1 || to - p > most || to[-1] == '0') return false;
    for (; p < to; ++p) {
      if (!is_digit(*p)) return false;
      mantissa = mantissa * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    return true;
  };
  // A mantissa of at most six digits over a power of ten up to 10^22 is one
  // correctly rounded division, as strtod rounds (Clinger's fast path);
  // smaller values take the general reader.
  auto value = [&](int decimals) -> std::optional<double> {
    if (decimals <= 22) return static_cast<double>(mantissa) / kPowersOfTen[decimals];
    return read_real_field(text);
  };
  if (text.size() >= 3 && p[0] == '0' && p[1] == '.') {
    // From 1e-4 up: %g's fixed form, its decimals ending with the sixth digit.
    p += 2;
    while (p < end && *p == '0' && p - text.data() < 5) ++p;
    if (p == end || *p == '0' || !significant(end, kDigits)) return std::nullopt;
    return value(static_cast<int>(text.size()) - 2);
  }
  // Below 1e-4: the exponential form, its exponent two digits at least.
  if (*p < '1' || *p > '9') return std::nullopt;
  const char* e = p + 1;
  while (e < end && *e != 'e') ++e;
  int decimals = 0;
  mantissa = static_cast<std::uint32_t>(*p - '0');
  ++p;
  if (e != p) {
    if (*p != '.') return std::nullopt;
    ++p;
    const std::uint32_t lead = mantissa;
    mantissa = 0;
    decimals = static_cast<int>(e - p);
    if (!significant(e, kDigits - 1)) return std::nullopt;
    mantissa += lead * static_cast<std::uint32_t>(kPowersOfTen[decimals]);
  }
  if (end - e < 4 || e[1] != '-') return std::nullopt;
  const char* x = e + 2;
  if (end - x > 3 || (end - x == 3 && *x == '0')) return std::nullopt;
  int exponent = 0;
  for (; x < end; ++x) {
    if (!is_digit(*x)) return std::nullopt;
    exponent = exponent * 10 + (*x - '0');
  }
  if (exponent < 5 || exponent > 307) return std::nullopt;
  return value(exponent + decimals);
}

char* format_int64(char* out, std::int64_t value) {
  return std::to_chars(out, out + 20, value).ptr;  // at most "-9223372036854775808"
}

}  // namespace numbers
