// The cohort list file (--manifest): tab-separated, a header naming its
// columns (path, and any of sample_size, lambda, format, in any order), then
// one row per cohort. An empty field gives nothing; blank lines are passed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ListedCohort {
  std::string path;
  std::int64_t sample_size = 0;  // 0: none given
  double lambda = 1.0;
  bool lambda_given = false;
  std::string format;  // empty: --format's
};

struct CohortList {
  std::vector<ListedCohort> cohorts;
  bool has_lambda_column = false;
};

// Reads the list file. Throws BadFile at the first fault, naming the file and
// the line; with `snptest` (--snptest given) a format is one.
CohortList read_cohort_list(const std::string& file, bool snptest);
