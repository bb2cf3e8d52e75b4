// The progress line: one drawing thread, started only for a terminal.
#include "io/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <system_error>

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

// False once the terminal refuses output (closed, hung up): drawing stops.
bool write_all(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Decimal units, as file managers show sizes: "850 B", "12.4 MB", "1.3 GB".
std::string format_size(std::uint64_t bytes) {
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
    return text;
  }
  double value = static_cast<double>(bytes) / 1000;
  int unit = 0;
  while (value >= 999.95 && unit < 5) {
    value /= 1000;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace

std::string ProgressLine::format(std::uint64_t total_bytes, Sample sample, std::uint64_t seconds) {
  char text[160];
  if (total_bytes == 0) {
    std::snprintf(text, sizeof text, "Reading: %" PRIu64 " rows, %" PRIu64 " s", sample.rows_read, seconds);
    return text;
  }
  // Tenths of a percent, rounded down: 100.0% only once everything is read.
  std::uint64_t read = std::min(sample.bytes_read, total_bytes);
  auto permille = static_cast<unsigned>(static_cast<long double>(read) * 1000 / total_bytes);
  std::snprintf(text, sizeof text, "Reading: %u.%u%% of %s, %" PRIu64 " rows, %" PRIu64 " s", permille / 10,
                permille % 10, format_size(total_bytes).c_str(), sample.rows_read, seconds);
  return text;
}

ProgressLine::ProgressLine(std::uint64_t total_bytes, std::function<Sample()> sample, int fd)
    : total_bytes_(total_bytes), sample_(std::move(sample)), fd_(fd), start_(std::chrono::steady_clock::now()) {
  if (!isatty(fd_)) return;
  try {
    thread_ = std::thread(&ProgressLine::draw_until_stopped, this);
  } catch (const std::system_error&) {
    // No thread to spare: the run goes on without a progress line.
  }
}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  if (drawn_) write_all(fd_, "\r\033[K");
  drawn_ = false;
}

void ProgressLine::draw_until_stopped() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kRedrawEvery, [this] { return stop_; })) {
    lock.unlock();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    // "\033[K" clears what a longer earlier line left to the right.
    std::string line = "\r" + format(total_bytes_, sample_(), static_cast<std::uint64_t>(seconds.count())) + "\033[K";
    drawn_ = true;
    bool ok = write_all(fd_, line);
    lock.lock();
    if (!ok) return;
  }
}
