// The line source under both gzip back ends against zlib's gzgets, on any
// file content (plain text, gzip members, damaged or cut ones, trailing
// bytes). For each input, written to a scratch file:
//  - both back ends accept it or both reject it with the same message, and
//    likewise when reading stops at the first line that holds no field, as
//    the cohort readers do;
//  - when accepted, both give gzgets' lines, gzgets ends without an error,
//    and both agree on trailing bytes;
//  - when rejected, gzgets ends in an error too, and every line handed out
//    before it agrees with gzgets' lines.
// One difference is known and allowed: ISA-L decodes with Huffman code sets
// that are incomplete or over-subscribed, which zlib refuses. Such a member
// still passes ISA-L only when its CRC-32 and length check out, that is when
// its bytes are those that were compressed.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/bad_file.h"
#include "io/line_source.h"

namespace {

using Lines = std::vector<std::string>;

std::string scratch_path;

struct Outcome {
  Lines lines;
  bool failed = false;
  std::string message;
  std::string cause;
  bool trailing = false;
};

Outcome read_all(GzipBackend backend) {
  Outcome outcome;
  try {
    LineSource source(scratch_path, backend);
    std::string_view line;
    while (source.next(line)) outcome.lines.emplace_back(line);
    outcome.trailing = source.trailing_garbage();
  } catch (const BadFile& error) {
    outcome.failed = true;
    outcome.message = error.what();
    outcome.cause = error.cause;
  }
  return outcome;
}

// Reads up to the first line that holds no field; whether that succeeded.
bool accepted_until_blank_line(GzipBackend backend) {
  try {
    LineSource source(scratch_path, backend);
    std::string_view line;
    while (source.next(line) && line.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos) {
    }
    return true;
  } catch (const BadFile&) {
    return false;
  }
}

struct Reference {
  Lines lines;
  int error = Z_OK;
};

Reference read_with_gzgets() {
  static std::vector<char> buffer(LineSource::kLineBufferSize);
  Reference reference;
  gzFile file = gzopen(scratch_path.c_str(), "rb");
  if (file == nullptr) std::abort();
  while (gzgets(file, buffer.data(), static_cast<int>(buffer.size())) != nullptr)
    reference.lines.emplace_back(buffer.data());
  gzerror(file, &reference.error);
  gzclose(file);
  return reference;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "line source: %s\n", what);
  std::abort();
}

// zlib's causes for a code set it refuses and ISA-L takes.
bool refused_code_set(const std::string& cause) {
  return cause == "invalid code lengths set" || cause == "invalid literal/lengths set" ||
         cause == "invalid distances set";
}

// Whether the shorter of the two line lists starts the longer.
bool agree_so_far(const Lines& a, const Lines& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fuzz_line_source_XXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) std::abort();
  close(fd);
  scratch_path = pattern;
  std::atexit([] { unlink(scratch_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    const int fd = open(scratch_path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0) std::abort();
  }
  const Outcome zlib = read_all(GzipBackend::zlib);
  const Outcome isal = read_all(GzipBackend::isal);
  const Reference reference = read_with_gzgets();

  if (zlib.failed && !isal.failed && refused_code_set(zlib.cause)) {
    if (!agree_so_far(isal.lines, reference.lines)) fail("ISA-L's lines differ from gzgets' before zlib's error");
    return 0;
  }
  if (zlib.failed != isal.failed)
    fail(zlib.failed ? "zlib rejects what ISA-L accepts" : "ISA-L rejects what zlib accepts");
  if (zlib.failed) {
    if (zlib.message != isal.message) fail("the back ends fail with different messages");
    if (reference.error == Z_OK) fail("rejected, but gzgets reads it without an error");
    if (!agree_so_far(zlib.lines, reference.lines) || !agree_so_far(isal.lines, reference.lines))
      fail("lines before the error differ from gzgets'");
  } else {
    if (reference.error != Z_OK) fail("accepted, but gzgets ends in an error");
    if (zlib.lines != reference.lines) fail("zlib's lines differ from gzgets'");
    if (isal.lines != reference.lines) fail("ISA-L's lines differ from gzgets'");
    if (zlib.trailing != isal.trailing) fail("the back ends disagree on trailing bytes");
  }
  if (accepted_until_blank_line(GzipBackend::zlib) != accepted_until_blank_line(GzipBackend::isal))
    fail("stopping at a blank line, one back end rejects what the other accepts");
  return 0;
}
