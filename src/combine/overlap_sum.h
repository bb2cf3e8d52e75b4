// The variance of a weighted sum of the statistics of cohorts that share
// samples: the quadratic form of the weights with the correlation matrix.
#pragma once

#include <cstddef>

#include "base/snp_records.h"
#include "combine/combine_settings.h"

// Whether some two cohorts holding the SNP are correlated; where none are,
// the combiners compute as for independent cohorts, to the last bit.
bool correlated_rows(const CombineSettings& settings, const KeyRow* rows);

// Sum over the holding cohorts i and j of t_i t_j rho_ij, where t_i is the
// i-th entry of `t` (indexed by cohort).
double correlated_sum(const CombineSettings& settings, const KeyRow* rows, const double* t);
