// Methods 1 and 2: inverse-variance weighting.
#pragma once

#include <cstdint>

#include "base/snp_records.h"
#include "combine/combine_settings.h"

// Sets the result's rsid, alleles and position (the first holding cohort's),
// its estimate, heterogeneity and P-value, and cohort_row[j] to what cohort j
// gives it where it holds the SNP (other entries are left as they are).
void inverse_variance_SNP(const CombineSettings& settings, std::int64_t pos, const KeyRow* rows,
                          CohortEstimate* cohort_row, MetaSNP& snp, CombineScratch& scratch);
