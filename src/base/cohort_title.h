// How a message names a cohort: by its number in the run, counted from 1,
// with the name the cohort list gives it (if any), and its file as given,
// so that a user can find it on the command line or in the cohort list.
// Without a name every text is the number's and the file's alone.

#pragma once

#include <cstddef>
#include <string>

struct CohortTitle {
  std::size_t index = 0;  // the cohort's place in the run, from 0
  std::string file;
  std::string name;  // the cohort list's name; empty: none

  // "2", or "2 EUR": the number with the name beside it.
  std::string number() const { return std::to_string(index + 1) + (name.empty() ? "" : " " + name); }
  // "cohort 2 (b37.tsv)", or "cohort 2 EUR (b37.tsv)", for the middle of a sentence.
  std::string text() const { return "cohort " + number() + " (" + file + ")"; }
  // "Cohort 2 (b37.tsv)", to open one.
  std::string sentence() const { return "C" + text().substr(1); }
  // Where a message names the cohort by its file: "b37.tsv", or
  // "b37.tsv (cohort 2 EUR)".
  std::string named_file() const { return name.empty() ? file : file + " (cohort " + number() + ")"; }
};
