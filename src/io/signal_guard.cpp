// The handler may only touch what it can reach without allocating, so the
// file to remove (or, for a target being written in place, the descriptor to
// empty) sits in static storage, and so does the index being built for a
// temporary file.
#include "io/signal_guard.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace {

constexpr int kGuardedSignals[] = {SIGINT, SIGTERM};
char g_abandon_path[kGuardedPathSize];
char g_abandon_index_path[kGuardedPathSize];
std::atomic<int> g_abandon_fd{-1};
std::atomic<bool> g_armed{false};
std::atomic<bool> g_index_armed{false};
std::atomic<bool> g_guard_taken{false};
struct sigaction g_previous[2];
bool g_installed[2];
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

extern "C" void remove_partial_results(int sig) {
  if (g_armed.load(std::memory_order_acquire)) {
    if (g_abandon_path[0] != '\0') {
      unlink(g_abandon_path);
      if (g_index_armed.load(std::memory_order_acquire)) unlink(g_abandon_index_path);
    } else {
      int fd = g_abandon_fd.load(std::memory_order_relaxed);
      if (fd >= 0 && ftruncate(fd, 0) != 0) {
        // Nothing more can be done while the process is being stopped.
      }
    }
  }
  // The signal is blocked while its handler runs: the re-raised one is
  // delivered with the default action as soon as the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool take_signal_guard() {
  if (g_guard_taken.exchange(true)) return false;
  g_abandon_path[0] = '\0';
  g_abandon_fd.store(-1);
  g_index_armed.store(false);
  struct sigaction action {};
  action.sa_handler = remove_partial_results;
  sigemptyset(&action.sa_mask);
  for (int sig : kGuardedSignals) sigaddset(&action.sa_mask, sig);
  for (int i = 0; i < 2; ++i) {
    g_installed[i] = false;
    if (sigaction(kGuardedSignals[i], nullptr, &g_previous[i]) != 0) continue;
    bool ignored = !(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN;
    if (!ignored) g_installed[i] = sigaction(kGuardedSignals[i], &action, nullptr) == 0;
  }
  return true;
}

void release_signal_guard() {
  g_armed.store(false, std::memory_order_release);
  g_index_armed.store(false, std::memory_order_release);
  for (int i = 0; i < 2; ++i) {
    if (g_installed[i]) sigaction(kGuardedSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  g_guard_taken.store(false);
}

void guard_removes(const std::string& path) {
  std::memcpy(g_abandon_path, path.c_str(), path.size() + 1);
  g_armed.store(true, std::memory_order_release);
}

void guard_empties(int fd) {
  g_abandon_fd.store(fd, std::memory_order_relaxed);
  g_armed.store(true, std::memory_order_release);
}

bool guard_removes_index(const std::string& path) {
  if (path.size() >= sizeof g_abandon_index_path) return false;
  std::memcpy(g_abandon_index_path, path.c_str(), path.size() + 1);
  g_index_armed.store(true, std::memory_order_release);
  return true;
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kGuardedSignals) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
