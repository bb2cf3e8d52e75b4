#include "base/thread_cpu.h"

#include <sys/resource.h>

#include <mutex>

namespace {

double seconds_of(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double cpu_seconds(int who) noexcept {
  rusage usage{};
  return getrusage(who, &usage) == 0 ? seconds_of(usage) : 0.0;
}

std::mutex ended_mutex;
std::vector<double>& ended_times() {
  static std::vector<double> times;
  return times;
}

}  // namespace

double this_thread_cpu_seconds() noexcept { return cpu_seconds(RUSAGE_THREAD); }
double process_cpu_seconds() noexcept { return cpu_seconds(RUSAGE_SELF); }

void ended_threads::add(double seconds) noexcept {
  const std::lock_guard<std::mutex> hold(ended_mutex);
  // A time that finds no room is left out: the log's "other threads" takes it.
  try {
    ended_times().push_back(seconds);
  } catch (...) {
  }
}

std::vector<double> ended_threads::take() {
  const std::lock_guard<std::mutex> hold(ended_mutex);
  std::vector<double> times;
  times.swap(ended_times());
  return times;
}
