// The number readers against formatted stream extraction: for any text,
// read_int64, read_int32 and read_double give what
// `std::istringstream(text) >> value` leaves in a zero-initialised value,
// the double to the bit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/numbers.h"
#include "stream_reference.h"

namespace {

[[noreturn]] void mismatch(const char* reader, const std::string& text, const std::string& ours,
                           const std::string& theirs) {
  std::fprintf(stderr, "%s disagrees with the stream on a %zu-byte text: %s vs %s\n", reader, text.size(), ours.c_str(),
               theirs.c_str());
  std::abort();
}

std::string real_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::int64_t i64 = numbers::read_int64(text);
  const std::int64_t s64 = stream_read<std::int64_t>(text);
  if (i64 != s64) mismatch("read_int64", text, std::to_string(i64), std::to_string(s64));

  const std::int32_t i32 = numbers::read_int32(text);
  const int s32 = stream_read<int>(text);
  if (i32 != s32) mismatch("read_int32", text, std::to_string(i32), std::to_string(s32));

  const double d = numbers::read_double(text);
  const double sd = stream_read<double>(text);
  if (std::memcmp(&d, &sd, sizeof d) != 0) mismatch("read_double", text, real_text(d), real_text(sd));
  return 0;
}
