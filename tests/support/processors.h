// Shared by the tests of how many threads a run starts: the processors this
// thread may run on, and a scope that keeps it on the first of them alone.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>

namespace testsupport {

inline cpu_set_t own_processors() {
  cpu_set_t all;
  CPU_ZERO(&all);
  EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  return all;
}

inline std::size_t count_of(const cpu_set_t& set) { return static_cast<std::size_t>(CPU_COUNT(&set)); }

// The thread runs on one processor until the scope ends (threads it starts
// meanwhile inherit that), then on all it had.
class OnOneProcessor {
 public:
  OnOneProcessor() : all_(own_processors()) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~OnOneProcessor() { EXPECT_EQ(sched_setaffinity(0, sizeof all_, &all_), 0); }
  OnOneProcessor(const OnOneProcessor&) = delete;
  OnOneProcessor& operator=(const OnOneProcessor&) = delete;

 private:
  cpu_set_t all_;
};

}  // namespace testsupport
