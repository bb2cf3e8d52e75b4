// Clean-up of an unfinished results file on SIGINT and SIGTERM: the handler
// removes the temporary file (and the index being built for it), or a target
// the run made to write in place, or empties a target it is writing in
// place, then lets the signal stop the process.
// One results file holds the guard at a time.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

// The longest path the handler can hold, its terminating NUL included.
constexpr std::size_t kGuardedPathSize = 4096;

// Installs the handler for the signals the process does not ignore (a
// background job of a script ignores SIGINT and must keep doing so), with
// nothing armed yet. False, doing nothing, when the guard is held already.
bool take_signal_guard();
// Disarms the handler and puts the previous handlers back.
void release_signal_guard();

// A signal removes the file at `path` (shorter than kGuardedPathSize).
void guard_removes(const std::string& path);
// A signal empties the file open at `fd`, a target written in place.
void guard_empties(int fd);
// A signal also removes the index at `path`; false, arming nothing, when the
// path is too long for the handler.
bool guard_removes_index(const std::string& path);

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
