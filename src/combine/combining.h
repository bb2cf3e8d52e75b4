// Combining one SNP from its rows in every cohort (entry null where a cohort
// lacks it): methods 1 and 2 by inverse variance, method 3 by z statistics.
#pragma once

#include <cstdint>

#include "base/snp_records.h"
#include "combine/combine_settings.h"

// The result of the run's method; cohort_row[j] is set to what cohort j gives
// it where it holds the SNP (other entries are left as they are).
void combine_SNP(const CombineSettings& settings, std::int64_t pos, const KeyRow* rows, CohortEstimate* cohort_row,
                 MetaSNP& snp, CombineScratch& scratch);
