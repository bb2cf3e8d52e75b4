// The number readers against std::istringstream, the formatters against
// snprintf("%g") and snprintf("%lld").

#include "base/numbers.h"
#include "stream_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

std::string show(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') {
      s += '\\';
      s += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
      s += buf;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

// Checks all three readers on one text against the stream; returns true on agreement.
::testing::AssertionResult agrees_with_stream(const std::string& text) {
  const std::int64_t i64 = numbers::read_int64(text);
  const std::int64_t s64 = stream_read<std::int64_t>(text);
  if (i64 != s64)
    return ::testing::AssertionFailure() << "read_int64(" << show(text) << ") = " << i64 << ", stream gives " << s64;
  const std::int32_t i32 = numbers::read_int32(text);
  const int s32 = stream_read<int>(text);
  if (i32 != s32)
    return ::testing::AssertionFailure() << "read_int32(" << show(text) << ") = " << i32 << ", stream gives " << s32;
  const double d = numbers::read_double(text);
  const double sd = stream_read<double>(text);
  if (bits(d) != bits(sd)) {
    char a[64], b[64];
    std::snprintf(a, sizeof a, "%.17g", d);
    std::snprintf(b, sizeof b, "%.17g", sd);
    return ::testing::AssertionFailure() << "read_double(" << show(text) << ") = " << a << ", stream gives " << b;
  }
  return ::testing::AssertionSuccess();
}

const std::vector<std::string>& tricky_inputs() {
  // clang-format off
  static const std::vector<std::string> inputs = {
      // empty, white space, junk
      "", " ", "\t\n\v\f\r ", "NA", "na", "NaN", "nan", "-nan", "inf", "-inf", "+inf",
      "Infinity", "x", "abc", "e5", "E5", ".e5", "-.e5", "\x80", "\xff" "1", std::string("\0" "1", 2),
      std::string("1\0" "2", 3),
      // signs
      "-", "+", "+-5", "-+5", "--5", "++5", "+5", "-5", "+0", "-0", "- 5", "+ 5", "-.", "+.",
      "-0.0", "+0.0", "-0e5", "-0e", "-0.e", "-00", "-000.000",
      // plain numbers and trailing garbage
      "0", "1", "12", "12abc", "12 34", "12\t34", "12,5", "12.5.6", "1..2", "12-3", "12+3",
      "1_000", "3.14", "-3.14", "0.5", ".5", "-.5", "+.5", "5.", "-5.", "1.", ".", "..",
      "0x1A", "0X1a", "0x", "0b101", "1e5", "1E5", "1e+5", "1e-5", "1E-5", "1e", "1e+", "1e-",
      "1E", "1e+e", "1ee5", "1e5e5", "1e5.5", "1.5e3x", "1.e3", ".5e3", "-.5E-3", "5e-", "0e",
      "0e0", "0e+0", "0.e", "1e+-5", "1e-+5", "1e 5", "1 e5", "1d5", "1f", "1L", "1.5f",
      "12e3", "12E+03", "1.2.3e4",
      // leading zeros
      "00012", "-00012", "000", "0000.0001", "00.5", "-00.5e1", "0001e2", "0.000", "007",
      "08", "09", "010",
      // white space before
      " 42", "\t42", "\n42", "\v42", "\f42", "\r42", " \t\n\v\f\r-42.5e1", "  +7", "  -",
      // integer limits
      "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "99999999999999999999", "-99999999999999999999", "123456789012345678901234567890",
      "-123456789012345678901234567890", "00000000000000000000000009223372036854775807",
      "92233720368547758070", "9223372036854775807e2", "9223372036854775810",
      // reals: limits, overflow, underflow, subnormals
      "1e308", "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
      "1e309", "1e400", "-1e400", "1e99999", "1e999999999999999999999", "-1e999999999999999999999",
      "1e-307", "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324",
      "5e-324", "3e-324", "2.4703282292062328e-324", "2.4703282292062327e-324", "2e-324",
      "1e-320", "1e-323", "1e-324", "1e-400", "-1e-400", "1e-99999", "-1e-999999999999999999999",
      "0e999999999999999999", "0.0e-99999", "1e0000000000000000000000005",
      "0.000000000000000000000000000000000000000000000000000000000001e60",
      // rounding: halfway cases and long digit strings
      "0.1", "0.2", "0.3", "9007199254740993", "9007199254740992.5", "9007199254740993.0000000001",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203124",
      "1.00000000000000011102230246251565404236316680908203126",
      "123456789012345678901234567890.123456789012345678901234567890e-10",
      "3.141592653589793238462643383279502884197169399375105820974944592307816406286",
      "2.225073858507201136057409796709131975934819546351645648023426109724822222021076945516529523908135087914149158913039621106870086438694594645527657207407820621743379988141063267329253552286881372149012981122451451889849057222307285255133155755015914397476397983411801999323962548289017107081850690630666655994938275772572015763062690663332647565300009245888316433037779791869612049497390377829704905051080609940730262937128958950003583799967207254304360284078895771796150945516748243471030702609144621572289880258182545180325707018860872113128079512233426288368622321503775666622503982534335974568884423900265498198385487948292206894721689831099698365846814022854243330660339850886445804001034933970427567186443383770486037861622771738545623065874679014086723327636718751234567890123456789012345678901234567890e-308",
      std::string(400, '9'), "0." + std::string(400, '0') + "1", std::string(400, '0') + "1",
      "1" + std::string(400, '0'), "1" + std::string(308, '0'), "1" + std::string(309, '0'),
      "-" + std::string(320, '9') + "e-10",
      // around the bounds of the exact path (2^53 mantissa, 10^+-22, 19 digits)
      "9007199254740992e22", "9007199254740993e22", "9007199254740992e-22",
      "9007199254740993e-22", "9007199254740995e-3", "18014398509481985e-22", "1e22", "1e23",
      "1e-22", "1e-23", "123456789e22", "123456789e-23", "4.5e-22", "4.5e-23",
      "1234567890123456789e-5", "12345678901234567890e-5", "9999999999999999999e10",
      "99999999999999999999e-30", "0.0000000000000000000001234", "1234567.000000000000000001",
      "1.0000000000000000000", "100000000000000000000000e-24", "0.1e-21", "0.1e-22",
      "1.7976931348623157e308", "0.000001e-320", "17976931348623157e292",
      // typical GWAS fields
      "0.0123456", "-0.00234", "3.45e-08", "0.987", "1.2E-300", "5e-324", "1", "0", "rs123",
      "0.05\t", "0.05\n", "0.05\r",
  };
  // clang-format on
  return inputs;
}

TEST(ReadNumbers, TrickyInputsMatchStream) {
  for (const std::string& text : tricky_inputs()) EXPECT_TRUE(agrees_with_stream(text));
}

TEST(ReadNumbers, DocumentedQuirks) {
  EXPECT_EQ(numbers::read_int64("12abc"), 12);
  EXPECT_EQ(numbers::read_int64("1e5"), 1);
  EXPECT_EQ(numbers::read_int64("NA"), 0);
  EXPECT_EQ(numbers::read_int64(""), 0);
  EXPECT_EQ(numbers::read_int64("-"), 0);
  EXPECT_EQ(numbers::read_int64("+5"), 5);
  EXPECT_EQ(numbers::read_int64("0x1A"), 0);
  EXPECT_EQ(numbers::read_int64("12 34"), 12);
  EXPECT_EQ(numbers::read_int64("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(numbers::read_int64("-99999999999999999999"), INT64_MIN);
  EXPECT_EQ(numbers::read_int64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(numbers::read_int32("2147483648"), INT32_MAX);
  EXPECT_EQ(numbers::read_int32("-2147483649"), INT32_MIN);
  EXPECT_EQ(numbers::read_int32("-99999999999999999999"), INT32_MIN);
  EXPECT_EQ(numbers::read_int32(" \t-17x"), -17);

  EXPECT_EQ(numbers::read_double("1e"), 0.0);
  EXPECT_EQ(numbers::read_double("1e+"), 0.0);
  EXPECT_EQ(numbers::read_double("."), 0.0);
  EXPECT_EQ(numbers::read_double("1."), 1.0);
  EXPECT_EQ(numbers::read_double(".5"), 0.5);
  EXPECT_EQ(numbers::read_double("0x1A"), 0.0);
  EXPECT_EQ(numbers::read_double("inf"), 0.0);
  EXPECT_EQ(numbers::read_double("nan"), 0.0);
  EXPECT_EQ(numbers::read_double("1e400"), DBL_MAX);
  EXPECT_EQ(numbers::read_double("-1e400"), -DBL_MAX);
  EXPECT_EQ(numbers::read_double("1e-400"), 0.0);
  EXPECT_EQ(numbers::read_double("3e-324"), kDenormMin);
  EXPECT_EQ(numbers::read_double("0012.50x"), 12.5);
  EXPECT_EQ(numbers::read_double("12 34"), 12.0);
  EXPECT_TRUE(std::signbit(numbers::read_double("-0")));
  EXPECT_FALSE(std::signbit(numbers::read_double("-0e")));  // partial conversion reads +0
  EXPECT_TRUE(std::signbit(numbers::read_double("-1e-400")));
}

// Random texts from an alphabet rich in the characters the grammars care about.
std::string random_field(std::mt19937_64& rng) {
  static const char alphabet[] = "0123456789000111999+-+-..eeEE   \t\nxXabfinNA,_;";
  const std::size_t alphabet_size = sizeof alphabet - 1;
  std::uniform_int_distribution<int> length_dist(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet_size - 1);
  std::uniform_int_distribution<int> kind_dist(0, 9);
  std::string s;
  const int kind = kind_dist(rng);
  if (kind < 5) {
    // free mix
    const int n = length_dist(rng);
    for (int i = 0; i < n; ++i) s += alphabet[pick(rng)];
  } else {
    // number-shaped: [ws][sign]digits[.digits][e[sign]digits][junk], with
    // random lengths so long mantissas and huge exponents appear
    std::uniform_int_distribution<int> coin(0, 3);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> ndig(0, kind == 9 ? 40 : 10);
    std::uniform_int_distribution<int> nexp(0, 4);
    if (coin(rng) == 0) s += " \t"[coin(rng) & 1];
    if (coin(rng) == 0) s += "+-"[coin(rng) & 1];
    for (int i = ndig(rng); i > 0; --i) s += static_cast<char>('0' + digit(rng));
    if (coin(rng) != 0) {
      s += '.';
      for (int i = ndig(rng); i > 0; --i) s += static_cast<char>('0' + digit(rng));
    }
    if (coin(rng) != 0) {
      s += "eE"[coin(rng) & 1];
      const int sign = coin(rng);
      if (sign == 0) s += '+';
      if (sign >= 2) s += '-';
      for (int i = nexp(rng); i > 0; --i) s += static_cast<char>('0' + digit(rng));
    }
    if (coin(rng) == 0) s += alphabet[pick(rng)];
  }
  return s;
}

TEST(ReadNumbers, RandomFieldsMatchStream) {
  std::mt19937_64 rng(20240611);
  int failures = 0;
  for (int i = 0; i < 300000 && failures < 20; ++i) {
    const std::string text = random_field(rng);
    const ::testing::AssertionResult ok = agrees_with_stream(text);
    if (!ok) {
      ++failures;
      ADD_FAILURE() << ok.message();
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(ReadNumbers, RandomDoublesRoundTripMatchStream) {
  // Texts printed from random bit patterns at various precisions, so every
  // exponent range (subnormals included) is covered.
  std::mt19937_64 rng(7);
  int failures = 0;
  char buf[64];
  for (int i = 0; i < 100000 && failures < 20; ++i) {
    const std::uint64_t b = rng();
    double v;
    std::memcpy(&v, &b, sizeof v);
    if (!std::isfinite(v)) continue;
    const int precision = 1 + static_cast<int>(rng() % 20);
    std::snprintf(buf, sizeof buf, (i & 1) ? "%.*e" : "%.*g", precision, v);
    const ::testing::AssertionResult ok = agrees_with_stream(buf);
    if (!ok) {
      ++failures;
      ADD_FAILURE() << ok.message();
    }
  }
  EXPECT_EQ(failures, 0);
}

// The command-line readers take the whole text or nothing.
TEST(ParseWhole, TakesOnlyASignAndDigits) {
  // clang-format off
  const std::vector<std::pair<std::string, std::int64_t>> taken = {
      {"0", 0}, {"7", 7}, {"+7", 7}, {"-7", -7}, {"007", 7}, {"-0", 0},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  const std::vector<std::string> refused = {
      "", "+", "-", "+-1", "--1", " 1", "1 ", "1.0", "1e5", "12abc", "0x1A", "NA", "1,000",
      "9223372036854775808", "-9223372036854775809", "99999999999999999999"};
  // clang-format on
  for (const auto& [text, value] : taken) EXPECT_EQ(numbers::parse_whole(text), value) << show(text);
  for (const std::string& text : refused) EXPECT_EQ(numbers::parse_whole(text), std::nullopt) << show(text);
}

TEST(ParseReal, TakesOnlyADecimalNumberWithFiniteValue) {
  // clang-format off
  const std::vector<std::pair<std::string, double>> taken = {
      {"0", 0.0}, {"-0.25", -0.25}, {"+.5", 0.5}, {"5.", 5.0}, {"1e3", 1000.0}, {"1E+3", 1000.0},
      {"2.5e-3", 2.5e-3}, {"0012.50", 12.5}, {"1e-400", 0.0}, {"4.9406564584124654e-324", kDenormMin},
      {"1.7976931348623157e308", DBL_MAX}};
  const std::vector<std::string> refused = {
      "", ".", "+", "-.", "e5", ".e5", "1e", "1e+", "1e5e5", "1.2.3", "1..2", " 1", "1 ", "1x", "0,5",
      "0x1p3", "inf", "-inf", "nan", "NaN", "Infinity", "NA", "1e400", "-1e400", "1.7976931348623159e308"};
  // clang-format on
  for (const auto& [text, value] : taken) EXPECT_EQ(numbers::parse_real(text), value) << show(text);
  for (const std::string& text : refused) EXPECT_EQ(numbers::parse_real(text), std::nullopt) << show(text);
}

// The cohort-file readers take the whole field (white space around it aside)
// or nothing, and where they take it they read what stream extraction reads.
TEST(ReadRealField, TakesOnlyAWholeNumberOrAnInfinity) {
  // clang-format off
  const std::vector<std::pair<std::string, double>> taken = {
      {"0", 0.0}, {"-0.25", -0.25}, {"+.5", 0.5}, {"5.", 5.0}, {"1e3", 1000.0}, {"1E+3", 1000.0},
      {"2.5e-3", 2.5e-3}, {"0012.50", 12.5}, {"1e-400", 0.0}, {"4.9406564584124654e-324", kDenormMin},
      {" 0.5", 0.5}, {"0.5 \t", 0.5}, {"\t-1e-300\r", -1e-300},
      {"Inf", kInf}, {"-Inf", -kInf}, {"inf", kInf}, {"-inf", -kInf}, {"+INF", kInf}, {"Infinity", kInf},
      {"-infinity", -kInf}, {" inf ", kInf}, {"1e400", kInf}, {"-1e400", -kInf}};
  const std::vector<std::string> refused = {
      "", " ", ".", "+", "-.", "e5", ".e5", "1e", "1e+", "1e5e5", "1.2.3", "1..2", "1x", "0.1x", "0,5",
      "0x1p3", "nan", "NaN", "-nan", "NA", "#NA", "infin", "infinit", "infinityx", "inf5", "1 2", "- 1", "++1"};
  // clang-format on
  for (const auto& [text, value] : taken) {
    const std::optional<double> read = numbers::read_real_field(text);
    ASSERT_TRUE(read.has_value()) << show(text);
    EXPECT_EQ(bits(*read), bits(value)) << show(text);
  }
  for (const std::string& text : refused) EXPECT_EQ(numbers::read_real_field(text), std::nullopt) << show(text);
}

// Whether a text is wholly a number as the field reader takes it: white
// space, a sign, then digits with at most one point and an exponent, or an
// infinity's name, then white space. Written apart from the reader, as the
// grammar reads aloud. Sets `infinite` to the sign of an infinity's name.
bool wholly_a_number(std::string text, int& infinite) {
  const std::string white = " \t\n\v\f\r";
  text.erase(0, std::min(text.size(), text.find_first_not_of(white)));
  text.erase(text.find_last_not_of(white) + 1);
  int sign = 1;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0] == '-' ? -1 : 1;
    text.erase(0, 1);
  }
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  infinite = lower == "inf" || lower == "infinity" ? sign : 0;
  if (infinite != 0) return true;
  const std::string digits = "0123456789";
  const std::size_t e = lower.find('e');
  const std::string mantissa = lower.substr(0, e);
  const std::size_t point = mantissa.find('.');
  if (mantissa.find_first_not_of(digits + ".") != std::string::npos) return false;
  if (point != std::string::npos && mantissa.find('.', point + 1) != std::string::npos) return false;
  if (mantissa.find_first_of(digits) == std::string::npos) return false;
  if (e == std::string::npos) return true;
  std::string exponent = lower.substr(e + 1);
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
  return !exponent.empty() && exponent.find_first_not_of(digits) == std::string::npos;
}

TEST(ReadRealField, RandomFieldsAreTakenWhenWhollyANumberWithTheStreamsValue) {
  std::mt19937_64 rng(20250101);
  int failures = 0;
  for (int i = 0; i < 300000 && failures < 20; ++i) {
    const std::string text = random_field(rng);
    const std::optional<double> read = numbers::read_real_field(text);
    int infinite = 0;
    const bool is_whole = wholly_a_number(text, infinite);
    if (read.has_value() != is_whole) {
      ++failures;
      ADD_FAILURE() << show(text) << (is_whole ? " is wholly a number and was refused" : " was taken");
      continue;
    }
    if (!read) continue;
    // Beyond range the stream reads the nearest finite bound, the field
    // reader an infinity; the stream reads no infinity as written.
    const double streamed = numbers::read_double(text);
    double expected = std::fabs(streamed) == DBL_MAX && std::isinf(*read) ? *read : streamed;
    if (infinite != 0) expected = infinite > 0 ? kInf : -kInf;
    if (bits(*read) != bits(expected)) {
      ++failures;
      ADD_FAILURE() << show(text) << ": " << *read << ", the stream reads " << streamed;
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(ReadPositionField, WholeNumbersExactlyAndNothingElse) {
  using P = numbers::PositionRead;
  const struct {
    std::string text;
    P::Status status;
    std::int64_t value;
  } cases[] = {
      {"100000", P::ok, 100000},
      {"1e+05", P::ok, 100000},  // as R writes it
      {"1E5", P::ok, 100000},
      {"2.5e1", P::ok, 25},
      {"100.0", P::ok, 100},
      {"+7", P::ok, 7},
      {"0", P::ok, 0},
      {"-0", P::ok, 0},
      {" 12 ", P::ok, 12},
      {"9223372036854775807", P::ok, INT64_MAX},  // digits are exact beyond 2^53
      {"9007199254740992", P::ok, 9007199254740992},
      {"9.007199254740992e15", P::ok, 9007199254740992},
      {"100.7", P::not_whole, 0},
      {"1.5e0", P::not_whole, 0},
      {"-5", P::negative, 0},
      {"-1e+05", P::negative, 0},
      {"-100.7", P::negative, 0},
      {"9223372036854775808", P::out_of_range, 0},
      {"1e16", P::out_of_range, 0},
      {"inf", P::out_of_range, 0},
      {"-inf", P::negative, 0},
      {"NA", P::not_a_number, 0},
      {".", P::not_a_number, 0},
      {"", P::not_a_number, 0},
      {"12abc", P::not_a_number, 0},
      {"1e", P::not_a_number, 0},
      {"0x1A", P::not_a_number, 0},
      {"nan", P::not_a_number, 0},
  };
  for (const auto& c : cases) {
    const P read = numbers::read_position_field(c.text);
    EXPECT_EQ(read.status, c.status) << show(c.text);
    if (c.status == P::ok) {
      EXPECT_EQ(read.value, c.value) << show(c.text);
    }
  }
}

std::string printf_general(double v, const char* format = "%g") {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, format, v);
  return std::string(buf, static_cast<std::size_t>(n));
}

// Every digit of a double, for the failure messages.
std::string exactly(double v) { return printf_general(v, "%.17g"); }

std::string ours_general(double v) {
  char buf[numbers::kMaxFormatted + 8];
  std::memset(buf, '#', sizeof buf);
  char* end = numbers::format_general(buf, v);
  EXPECT_LE(static_cast<std::size_t>(end - buf), numbers::kMaxFormatted);
  EXPECT_EQ(buf[numbers::kMaxFormatted], '#');  // nothing written past the room
  return std::string(buf, end);
}

double negative_nan() { return std::copysign(kNaN, -1.0); }

TEST(FormatGeneral, TableMatchesPrintf) {
  volatile double zero = 0.0;
  // clang-format off
  const double values[] = {
      0.0, -0.0, 1.0, -1.0, 0.5, 3.2e-10, 123456.0, 1234567.0, 1e-5, 0.0001, DBL_MAX, -DBL_MAX,
      DBL_MIN, kDenormMin, -kDenormMin, kInf, -kInf, kNaN, negative_nan(), zero / zero, 68.75, 0.6,
      999999.5, 9.9999995e-5, 99999.95, 0.00099995, 9.5, 0.95, 1e100, 1e-100, 123.456, 1e15,
      1e16, 1e17, 0.1, 2.5, 0.000123456789, 1.0 / 3.0, 2.0 / 3.0, 6.02214076e23, 1e21, 1e22,
      4.35, 0.125, 0.0625, 1e-4, 9.99995e-5, 99999.5, 999995.0, 1234.5678, -1.2345678901234567e-300,
      0.00012345678901234567,
  };
  // clang-format on
  for (double v : values) EXPECT_EQ(ours_general(v), printf_general(v)) << "value " << exactly(v);
  // The texts themselves, whatever the C library prints.
  char buf[numbers::kMaxFormatted];
  EXPECT_EQ(std::string(buf, numbers::format_general(buf, 68.75)), "68.75");
  EXPECT_EQ(std::string(buf, numbers::format_general(buf, 3.2e-10)), "3.2e-10");
  EXPECT_EQ(std::string(buf, numbers::format_general(buf, 1234567.0)), "1.23457e+06");
  EXPECT_EQ(std::string(buf, numbers::format_general(buf, -0.0)), "-0");
  EXPECT_EQ(std::string(buf, numbers::format_general(buf, zero / zero)), printf_general(zero / zero));
  EXPECT_EQ(std::string(buf, numbers::format_general(buf, negative_nan())), "-nan");
  EXPECT_EQ(std::string(buf, numbers::format_general(buf, -kInf)), "-inf");
}

TEST(FormatGeneral, RandomBitPatternsMatchPrintf) {
  std::mt19937_64 rng(12345);
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 20; ++i) {
    const std::uint64_t b = rng();
    double v;
    std::memcpy(&v, &b, sizeof v);
    const std::string ours = ours_general(v);
    const std::string theirs = printf_general(v);
    if (ours != theirs) {
      ++failures;
      ADD_FAILURE() << "bits " << b << ": " << ours << " vs " << theirs;
    }
  }
  EXPECT_EQ(failures, 0);
}

// Values of the magnitudes a results file holds (effects, P-values, Q), and
// decimal ties and near-ties one digit past the six kept, where a formatter
// that rounds through binary scaling would go wrong.
TEST(FormatGeneral, ResultMagnitudesAndNearTiesMatchPrintf) {
  std::mt19937_64 rng(777);
  std::uniform_real_distribution<double> exponent(-30.0, 30.0);
  std::uniform_int_distribution<int> digit(0, 9);
  int failures = 0;
  auto check = [&](double v) {
    const std::string ours = ours_general(v);
    const std::string theirs = printf_general(v);
    if (ours != theirs && ++failures <= 20) ADD_FAILURE() << exactly(v) << ": " << ours << " vs " << theirs;
  };
  for (int i = 0; i < 300000; ++i) {
    check((i % 2 ? -1 : 1) * std::pow(10.0, exponent(rng)));
    // A decimal with one more digit than kept, ending in 5: a tie in
    // decimal that binary can only approximate, from either side.
    std::string text = "0.";
    for (int d = 0; d < 6; ++d) text += static_cast<char>('0' + digit(rng));
    text += "5e" + std::to_string(static_cast<int>(exponent(rng)));
    const double tie = std::strtod(text.c_str(), nullptr);
    check(tie);
    check(std::nextafter(tie, 0.0));
    check(std::nextafter(tie, 1e300));
  }
  for (double v : {0.5, 1.5, 2.5, 999999.5, 9999995.0, 0.0001, 0.00001, 99999.95, 123456.5, 1e15, 1e16, 1e22, 1e23,
                   1e-5, 9.9999995e-5, 1e-300, 5e-324, 0.30000000000000004}) {
    check(v);
    check(-v);
  }
  EXPECT_EQ(failures, 0);
}

// Any number of significant digits as printf("%.*g") writes them; the
// non-finite as format_general writes them.
TEST(FormatSignificant, MatchesPrintf) {
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> exponent(-8.0, 8.0);
  int failures = 0;
  auto check = [&](double v, int digits) {
    char buf[numbers::kMaxFormatted + 8];
    std::memset(buf, '#', sizeof buf);
    char* end = numbers::format_significant(buf, v, digits);
    EXPECT_LE(static_cast<std::size_t>(end - buf), numbers::kMaxFormatted);
    char expect[64];
    std::snprintf(expect, sizeof expect, "%.*g", digits, v);
    if (std::string(buf, end) != expect && ++failures <= 20)
      ADD_FAILURE() << exactly(v) << " to " << digits << " digits: " << std::string(buf, end) << " vs " << expect;
  };
  for (int digits = 1; digits <= 17; ++digits) {
    for (double v : {0.0, -0.0, 1.0, 1.05, 0.99995, 1.00005, 1234.5, 12345.0, 9.9995, DBL_MAX, -DBL_MAX, DBL_MIN,
                     kDenormMin, -kDenormMin, kInf, -kInf, kNaN, negative_nan()})
      check(v, digits);
    for (int i = 0; i < 5000; ++i) {
      const std::uint64_t b = rng();
      double v;
      std::memcpy(&v, &b, sizeof v);
      check(v, digits);
      check(std::pow(10.0, exponent(rng)), digits);
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(FormatInt64, MatchesPrintf) {
  const std::int64_t values[] = {0,         1,         -1,        9,         10,        -10,
                                 123456789, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (std::int64_t v : values) {
    char buf[32];
    char* end = numbers::format_int64(buf, v);
    char expect[32];
    std::snprintf(expect, sizeof expect, "%lld", static_cast<long long>(v));
    EXPECT_EQ(std::string(buf, end), expect);
  }
  std::mt19937_64 rng(99);
  for (int i = 0; i < 10000; ++i) {
    const std::int64_t v = static_cast<std::int64_t>(rng()) >> (rng() % 64);
    char buf[32];
    char* end = numbers::format_int64(buf, v);
    char expect[32];
    std::snprintf(expect, sizeof expect, "%lld", static_cast<long long>(v));
    ASSERT_EQ(std::string(buf, end), expect);
  }
}

}  // namespace

// A P-value's text is copied into the results only where it is what the
// results would print for the value it reads as; read so, it has the value
// the general reader gives it.
TEST(GeneralProbability, TextsAsTheResultsPrintThemAndNoOthers) {
  const char* printed[] = {"0",      "1",        "0.5",  "0.0001",       "0.000123457",
                           "1e-05",  "3e-06",    "0.1",  "1.23457e-100", "9.99999e-05",
                           "1e-307", "0.999999", "0.01", "5.5e-10",      "0.00012345"};
  for (const char* text : printed) {
    const std::optional<double> p = numbers::read_general_probability(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(bits(*p), bits(*numbers::read_real_field(text))) << text;
    EXPECT_EQ(ours_general(*p), text);
  }
  // Other forms of the same values, values outside [0, 1], values below a
  // normal double (which print fewer or other digits), and what is no number.
  const char* others[] = {
      "1e-5",   "1E-05", "0.00001", "1.0",          ".5",        "5e-324",      "1e-400", "2.5e-308", "1e-308", "+0.5",
      "-0.5",   "-0",    "0.100",   "1.5",          "0.1234567", "1.00000e-05", "1e+00",  "0.0000",   "0.",     "0.0",
      "1e-05x", "",      "e-05",    "1.e-05",       "1e-005",    "01",          "00",     "1e-5 ",    " 0.5",   "1e-04",
      "1e-",    "1e-0",  "9",       "1.234567e-05", "0.0000123", "nan",         "inf",    "1e05",     "1e+05",  "2"};
  for (const char* text : others) EXPECT_FALSE(numbers::read_general_probability(text)) << '"' << text << '"';
}

TEST(GeneralProbability, EveryNormalProbabilityPrintsAsSuchAText) {
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> exponent(-307.0, 0.0);
  for (int i = 0; i < 200000; ++i) {
    const double p = std::pow(10.0, exponent(rng));
    const std::string text = ours_general(p);
    const std::optional<double> read = numbers::read_general_probability(text);
    ASSERT_TRUE(read) << text << " from " << exactly(p);
    ASSERT_EQ(bits(*read), bits(*numbers::read_real_field(text))) << text;
  }
}

// Texts made of the characters of numbers, short enough to hit every form:
// whichever is taken must print as itself.
TEST(GeneralProbability, RandomTextsTakenPrintAsThemselves) {
  std::mt19937_64 rng(99);
  const std::string alphabet = "0000011111123456789..ee--+E";
  std::uniform_int_distribution<std::size_t> length(1, 12);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  int taken = 0;
  for (int i = 0; i < 2000000; ++i) {
    std::string text;
    for (std::size_t k = length(rng); k > 0; --k) text.push_back(alphabet[pick(rng)]);
    const std::optional<double> p = numbers::read_general_probability(text);
    if (!p) continue;
    ++taken;
    const std::optional<double> value = numbers::read_real_field(text);
    ASSERT_TRUE(value) << text;
    ASSERT_EQ(bits(*p), bits(*value)) << text;
    ASSERT_TRUE(*value >= 0.0 && *value <= 1.0) << text;
    ASSERT_EQ(ours_general(*value), text);
  }
  EXPECT_GT(taken, 100);  // the grammar was reached, not only refused
}
