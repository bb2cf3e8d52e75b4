// Genomic control's pass before the merge: each cohort's inflation factor,
// the median of (beta/se)^2 over its used rows over the median of the 1-df
// chi-square, from passes over the cohort that keep no row.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "combine/median_chisq.h"
#include "read/cohort_stream.h"

// A cohort's factor as estimated, to full precision (NaN where no row is
// used), and the rows it was estimated from.
struct LambdaEstimate {
  double lambda = std::nan("");
  std::uint64_t variants = 0;
  std::exception_ptr error;  // where the cohort failed (the merge reports it in its turn)
};

// Each cohort's factor. The cohorts are read on the caller's thread and `readers`
// more, each once, and again only in the rare cohort whose values near the
// middle miss the median. Cohorts found out of key order are read whole and
// sorted, and marked in `held` for the merge. Throws BadFile where a cohort
// is not a regular file, which cannot be read twice.
std::vector<LambdaEstimate> estimate_cohort_lambdas(const std::vector<ReadSettings>& cohorts, std::vector<char>& held,
                                                    std::size_t readers);

// Makes the median of a cohort whose first pass was fed elsewhere exact,
// reading the cohort again as often as that takes (rarely at all).
void refine_cohort_median(const ReadSettings& cohort, std::size_t k, char& held, MedianChiSquare& median,
                          ReadScratch& scratch);
