// The processors a run may use: those of its CPU affinity (taskset, a batch
// job's cores), not every core of the machine, so that a job given two cores
// of a large node does not start a thread for each of the node's cores.
#pragma once

#include <sched.h>

#include <cstddef>
#include <thread>

// The machine's count where the affinity cannot be read; 0 when neither can be told.
inline std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::thread::hardware_concurrency();
}
