// Shared by the unit tests: cohort files in a scratch folder and a run object
// built from a command line, with its console output captured.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "run.h"

namespace testsupport {

// A scratch folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = ::testing::TempDir() + "vantro_test_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data());
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
    return file(name);
  }
  std::string write_gz(const std::string& name, const std::string& content) const {
    gzFile f = gzopen(file(name).c_str(), "wb");
    gzwrite(f, content.data(), static_cast<unsigned>(content.size()));
    gzclose(f);
    return file(name);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Console {
  std::string out;
  std::string err;
};

// Builds the run object from the arguments (program name added), capturing
// the parameter echo.
inline std::unique_ptr<VANTRO> make_run(std::vector<std::string> args, Console* console = nullptr) {
  args.insert(args.begin(), "vantro");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::unique_ptr<VANTRO> run;
  try {
    std::vector<std::string> warnings;
    Parameter options;
    try {
      options = read_parameters(args, warnings);
    } catch (...) {
      for (const std::string& w : warnings) std::cerr << w << std::endl;
      throw;
    }
    for (const std::string& w : warnings) std::cerr << w << std::endl;
    run = std::make_unique<VANTRO>(options);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    throw;
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  if (console != nullptr) *console = Console{out, err};
  return run;
}

// Runs `step` with the console captured; returns the BadFile message, if any.
template <typename Step>
std::string capture(Step step, Console& console) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string error;
  try {
    step();
  } catch (const std::exception& e) {
    error = e.what();
  }
  console.out = testing::internal::GetCapturedStdout();
  console.err = testing::internal::GetCapturedStderr();
  return error;
}

}  // namespace testsupport
