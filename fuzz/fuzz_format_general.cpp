// The %g formatter against snprintf("%g"), at the 6 significant digits the
// results file uses. An input of 8 bytes is a double's bit pattern; any other
// input is read as decimal text (so ties one digit past the precision, which
// binary can only approximate, are easy to reach).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double value;
  if (size == sizeof value) {
    std::memcpy(&value, data, sizeof value);
  } else {
    const std::string text(reinterpret_cast<const char*>(data), size);
    value = std::strtod(text.c_str(), nullptr);
  }
  char ours[numbers::kMaxFormatted + 1];
  const std::size_t length = static_cast<std::size_t>(numbers::format_general(ours, value) - ours);
  char theirs[64];
  const int expected = std::snprintf(theirs, sizeof theirs, "%g", value);
  if (length > numbers::kMaxFormatted || static_cast<int>(length) != expected ||
      std::memcmp(ours, theirs, length) != 0) {
    std::fprintf(stderr, "format_general(%.17g) = \"%.*s\", printf gives \"%s\"\n", value,
                 static_cast<int>(length > numbers::kMaxFormatted ? numbers::kMaxFormatted : length), ours, theirs);
    std::abort();
  }
  return 0;
}
