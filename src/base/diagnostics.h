// The one channel for what a run tells beside its results, in the manner of
// htslib's hts_log: warnings, which --strict turns into the error that stops
// the run, and notes. Every check tells through it, so a new check is one
// call and strict mode is never applied by hand.
//
// What is told goes to standard error at once, or is held in order for a
// stage whose lines must wait their turn: the command line's warnings come
// before the echo, and a cohort read on a worker is told in cohort order.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "base/bad_file.h"

class Diagnostics {
 public:
  // `held`: where the lines wait to be told (see tell()); null: standard error.
  explicit Diagnostics(bool strict, std::vector<std::string>* held = nullptr) : strict_(strict), held_(held) {}

  bool strict() const { return strict_; }

  // A condition a run can pass: with --strict it stops the run, throwing
  // BadFile("ERROR! " + text + "."); otherwise the line "WARNING! " + text +
  // consequence + "." (what the run does about it: ", and is not used").
  void warn(const std::string& text, const std::string& consequence = "") const {
    warn_or_stop(text + consequence, text);
  }
  // The same where --strict words the stop otherwise than the warning.
  void warn_or_stop(const std::string& warning, const std::string& stop) const {
    if (strict_) throw BadFile("ERROR! " + stop + ".");
    put("WARNING! " + warning + ".");
  }
  // A condition that --strict alone stops the run at, and that otherwise
  // passes without a word (or is told later, once for many).
  void stop_if_strict(const std::string& text) const {
    if (strict_) throw BadFile("ERROR! " + text + ".");
  }
  // What a run does that the user should know of, and that no mode stops:
  // "NOTE: " + text (as written: a note's end is its own).
  void note(const std::string& text) const { put("NOTE: " + text); }

 private:
  void put(const std::string& line) const {
    if (held_ != nullptr) {
      held_->push_back(line);
    } else {
      std::cerr << line << std::endl;
    }
  }

  bool strict_;
  std::vector<std::string>* held_;
};

// Tells lines held, in order, on standard error.
inline void tell(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::cerr << line << std::endl;
}
