// Method 3: z statistics weighted by the square roots of the sample sizes.
#pragma once

#include <cstdint>

#include "base/snp_records.h"
#include "combine/combine_settings.h"

// Sets the result's rsid, alleles and position (the last holding cohort's),
// its z and P-value, and cohort_row[j] to what cohort j gives it where it
// holds the SNP (other entries are left as they are).
void z_score_SNP(const CombineSettings& settings, std::int64_t pos, const KeyRow* rows, CohortEstimate* cohort_row,
                 MetaSNP& snp, CombineScratch& scratch);
