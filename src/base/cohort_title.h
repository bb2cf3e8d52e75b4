// How a message names a cohort: by its number in the run, counted from 1,
// and its file as given, so that a user can find it on the command line or
// in the cohort list.

#pragma once

#include <cstddef>
#include <string>

struct CohortTitle {
  std::size_t index = 0;  // the cohort's place in the run, from 0
  std::string file;

  // "cohort 2 (b37.tsv)", for the middle of a sentence.
  std::string text() const { return "cohort " + std::to_string(index + 1) + " (" + file + ")"; }
  // "Cohort 2 (b37.tsv)", to open one.
  std::string sentence() const { return "C" + text().substr(1); }
};
