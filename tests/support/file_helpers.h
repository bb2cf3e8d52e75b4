// Shared by the tests of the files a run writes: a file's text, the BadFile
// a step throws, and a file-size limit that makes writes fail.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/bad_file.h"

namespace testsupport {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `body` and returns the BadFile it throws (an empty one, and a failure, if none).
inline BadFile thrown_by(const std::function<void()>& body) {
  try {
    body();
  } catch (const BadFile& e) {
    return e;
  }
  ADD_FAILURE() << "no BadFile thrown";
  return BadFile("");
}

// A file-size limit with SIGXFSZ ignored: writes beyond it fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    signal_before_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, signal_before_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  sighandler_t signal_before_;
};

}  // namespace testsupport
