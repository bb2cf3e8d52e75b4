// A progress line on the terminal for long runs: share of the input read,
// rows read and time spent, redrawn in place a few times a second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class ProgressLine {
 public:
  struct Sample {
    std::uint64_t bytes_read;
    std::uint64_t rows_read;
  };
  // Draws nothing (and starts no thread) unless `fd` is a terminal.
  // `total_bytes` is the compressed size of all input; `sample` is called
  // from the drawing thread every ~250 ms and must be thread-safe.
  ProgressLine(std::uint64_t total_bytes, std::function<Sample()> sample, int fd = 2);
  ~ProgressLine();  // calls finish()
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Stops the thread and clears the line, leaving the terminal as it was.
  void finish();

  // The text of the line, e.g. "Reading: 42.0% of 1.3 GB, 4200000 rows, 12 s".
  static std::string format(std::uint64_t total_bytes, Sample sample, std::uint64_t seconds);

 private:
  void draw_until_stopped();

  std::uint64_t total_bytes_;
  std::function<Sample()> sample_;
  int fd_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool drawn_ = false;  // written by the drawing thread, read after it is joined
  std::thread thread_;
};
