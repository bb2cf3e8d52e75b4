// Clean-up of unfinished output files on SIGINT and SIGTERM: for each file it
// guards, the handler removes the temporary file (and the index being built
// for it), or a target the run made to write in place, or empties a target
// it is writing in place, then lets the signal stop the process.
// A few files hold a place in the guard at a time (the results, the QC table).
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

// The longest path the handler can hold, its terminating NUL included.
constexpr std::size_t kGuardedPathSize = 4096;
// The files the guard holds at once.
constexpr int kGuardedFiles = 2;

// Takes a place in the guard, with nothing armed yet; the first place taken
// installs the handler for the signals the process does not ignore (a
// background job of a script ignores SIGINT and must keep doing so).
// Returns the place, or -1, doing nothing, when every place is held.
int take_signal_guard();
// Disarms the place; the last place given back puts the previous handlers back.
void release_signal_guard(int place);

// A signal removes the file at `path` (shorter than kGuardedPathSize).
void guard_removes(int place, const std::string& path);
// A signal empties the file open at `fd`, a target written in place.
void guard_empties(int place, int fd);
// A signal also removes the index at `path`; false, arming nothing, when the
// path is too long for the handler.
bool guard_removes_index(int place, const std::string& path);

// Blocks the guarded signals in this thread for a scope, so that a file is
// never created without the handler knowing it.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};
