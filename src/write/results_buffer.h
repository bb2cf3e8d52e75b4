// The results of one pass on their way to the results file, in chunks of
// about a mebibyte. A write error is held back until the pass ends: the
// cohorts are reported first, as a run that reads them one by one would meet
// the error only after reading every cohort.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

#include "io/results_file.h"

class ResultsBuffer {
 public:
  static constexpr std::size_t kFlushAt = std::size_t{1} << 20;

  explicit ResultsBuffer(ResultsFile& file) : file_(file) { buffer_.reserve(kFlushAt + 4096); }
  std::string& pending_text() { return buffer_; }
  void write_out_when_full() {
    if (buffer_.size() >= kFlushAt) write_out();
  }
  void write_out() {
    if (!error_) {
      try {
        file_.write(buffer_);
      } catch (...) {
        error_ = std::current_exception();
      }
    }
    buffer_.clear();
  }
  void rethrow_error() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  ResultsFile& file_;
  std::string buffer_;
  std::exception_ptr error_;
};
