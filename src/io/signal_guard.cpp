// The handler may only touch what it can reach without allocating, so each
// place's file to remove (or, for a target being written in place, the
// descriptor to empty) sits in static storage, and so does the index being
// built for a temporary file.
#include "io/signal_guard.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

namespace {

constexpr int kGuardedSignals[] = {SIGINT, SIGTERM};

// What a signal undoes for one file.
struct Place {
  char abandon_path[kGuardedPathSize];
  char abandon_index_path[kGuardedPathSize];
  std::atomic<int> abandon_fd{-1};
  std::atomic<bool> armed{false};
  std::atomic<bool> index_armed{false};
  bool taken = false;
};
Place g_places[kGuardedFiles];
// Files may be opened and given back on several threads: the places and the
// handlers change under this lock, which the handler never takes.
std::mutex g_places_mutex;
int g_places_taken = 0;
struct sigaction g_previous[2];
bool g_installed[2];
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

extern "C" void remove_partial_results(int sig) {
  for (Place& place : g_places) {
    if (!place.armed.load(std::memory_order_acquire)) continue;
    if (place.abandon_path[0] != '\0') {
      unlink(place.abandon_path);
      if (place.index_armed.load(std::memory_order_acquire)) unlink(place.abandon_index_path);
    } else {
      int fd = place.abandon_fd.load(std::memory_order_relaxed);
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

void install_handler() {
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
}

}  // namespace

int take_signal_guard() {
  const std::lock_guard<std::mutex> lock(g_places_mutex);
  for (int k = 0; k < kGuardedFiles; ++k) {
    Place& place = g_places[k];
    if (place.taken) continue;
    place.taken = true;
    place.abandon_path[0] = '\0';
    place.abandon_fd.store(-1);
    place.index_armed.store(false);
    if (g_places_taken++ == 0) install_handler();
    return k;
  }
  return -1;
}

void release_signal_guard(int place) {
  const std::lock_guard<std::mutex> lock(g_places_mutex);
  Place& p = g_places[place];
  p.armed.store(false, std::memory_order_release);
  p.index_armed.store(false, std::memory_order_release);
  p.taken = false;
  if (--g_places_taken > 0) return;
  for (int i = 0; i < 2; ++i) {
    if (g_installed[i]) sigaction(kGuardedSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

void guard_removes(int place, const std::string& path) {
  std::memcpy(g_places[place].abandon_path, path.c_str(), path.size() + 1);
  g_places[place].armed.store(true, std::memory_order_release);
}

void guard_empties(int place, int fd) {
  g_places[place].abandon_fd.store(fd, std::memory_order_relaxed);
  g_places[place].armed.store(true, std::memory_order_release);
}

bool guard_removes_index(int place, const std::string& path) {
  Place& p = g_places[place];
  if (path.size() >= sizeof p.abandon_index_path) return false;
  std::memcpy(p.abandon_index_path, path.c_str(), path.size() + 1);
  p.index_armed.store(true, std::memory_order_release);
  return true;
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kGuardedSignals) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
