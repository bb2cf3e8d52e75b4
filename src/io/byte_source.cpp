#include "io/byte_source.h"

#include <cstring>
#include <utility>

#include "base/bad_file.h"

std::string system_reason(int error) {
  char text[256];
  // The GNU strerror_r returns the text, in `text` or elsewhere.
  return strerror_r(error, text, sizeof text);
}

void fail_open(const std::string& path, std::string cause) {
  throw BadFile("ERROR! Fail to open file: " + path, std::move(cause));
}

void fail_read(const std::string& path, std::string cause) {
  throw BadFile("ERROR! Fail to read file: " + path, std::move(cause));
}
