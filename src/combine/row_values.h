// What combining and the description of a combined SNP read of a cohort's
// row as aligned to the result: its effect, its sample size and its
// frequency of the result's effect allele.
#pragma once

#include <cmath>
#include <cstddef>

#include "base/sample_size.h"
#include "base/snp_records.h"
#include "combine/combine_settings.h"

// The row's sample size: its own where read, else its cohort's; NaN where
// neither is given.
inline double row_size(const CombineSettings& settings, std::size_t cohort, const CohortEntry& e) {
  return row_sample_size(e.n, settings.sample_sizes[cohort]);
}

// The row's frequency of the allele every cohort is aligned to: a reversed
// row codes the other one. NaN where the row gives none.
inline double aligned_frequency(const CohortEntry& e) { return e.reversed ? 1.0 - e.eaf : e.eaf; }

// The row's effect of the allele every cohort is aligned to: a reversed row
// codes the other one.
inline double aligned_beta(const CohortEntry& e) { return e.reversed ? -e.beta : e.beta; }
