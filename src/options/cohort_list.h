// The cohort list file (--manifest): tab-separated, a header naming its
// columns (path, and any of sample_size, lambda, format, columns, n_cases,
// n_controls, in any order), then one row per cohort. An empty field gives nothing; blank lines
// are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ListedCohort {
  std::string path;
  std::int64_t sample_size = 0;  // 0: none given
  double lambda = 1.0;
  bool lambda_given = false;
  std::string format;           // empty: --format's
  std::string columns;          // a column map in the --columns syntax, replacing --columns; empty: --columns's
  std::int64_t n_cases = 0;     // 0: none given; given only with n_controls
  std::int64_t n_controls = 0;  // 0: none given
  std::size_t line = 0;         // the row's line in the file, from 1 (the header)
};

struct CohortList {
  std::vector<ListedCohort> cohorts;
  bool has_lambda_column = false;
  bool has_columns_column = false;
  bool has_case_control_columns = false;  // n_cases or n_controls
};

// The tab-separated fields of a line of a list file, a carriage return at
// its end left out.
std::vector<std::string> split_tabs(const std::string& line);

// Reads the list file. Throws BadFile at the first fault, naming the file and
// the line; with `snptest` (--snptest given) a format is one. A count of
// cases without one of controls (or the reverse) is left out with a warning
// added to `warnings`, or, with `strict`, is a fault.
CohortList read_cohort_list(const std::string& file, bool snptest, bool strict, std::vector<std::string>& warnings);
