// The cohort list file (--manifest): tab-separated, a header naming its
// columns (path, and any of sample_size, lambda, format, columns, n_cases,
// n_controls, match, in any order), then one row per cohort. An empty field gives nothing; blank lines
// are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "options/cohort_options.h"

struct CohortList {
  std::vector<CohortOptions> cohorts;  // each with its row's line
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
// (with --strict, a fault).
CohortList read_cohort_list(const std::string& file, bool snptest, const Diagnostics& diagnostics);
