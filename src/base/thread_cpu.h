// The CPU time each of the program's threads spends, for the run log: where
// the main thread's share is large, more cores cannot make the run faster.
#pragma once

#include <vector>

// CPU seconds (user and system) of the calling thread so far.
double this_thread_cpu_seconds() noexcept;
// CPU seconds of the whole process so far: every thread, ended or running.
double process_cpu_seconds() noexcept;

// The CPU time of worker threads that have ended, each told by the thread
// itself as it ends (a thread's own time cannot be read once it is gone).
namespace ended_threads {
void add(double seconds) noexcept;
// The times told since the last take(), in the order the threads ended, and forgets them.
std::vector<double> take();
}  // namespace ended_threads
