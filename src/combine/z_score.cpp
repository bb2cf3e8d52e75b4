// Method 3: Stouffer's combination of the cohorts' z statistics, weighted by
// the square roots of their sample sizes over the cohorts holding the SNP.
#include <cmath>
#include <iostream>

#include "run.h"
#include "combine/probability.h"

void VANTRO::z_score_SNP(std::int64_t pos, const HeldRow* rows, double* p_row, MetaSNP& snp,
                         CombineScratch& scratch) const {
  const std::size_t n = cohort_files.size();
  std::vector<double>& weight = scratch.first;
  std::vector<double>& z = scratch.second;
  weight.assign(n, 0.0);
  z.assign(n, 0.0);
  double sum_n = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const CohortTable::Entry* e = rows[j].entry;
    if (e == nullptr) continue;
    // Every holding cohort overwrites the identity: the last one stands.
    snp.rsid.assign(rows[j].rsid);
    snp.allele_A = e->allele_A;
    snp.allele_B = e->allele_B;
    snp.pos = pos;
    const double b = e->reversed ? -e->beta : e->beta;
    z[j] = lambda_flag ? b / (e->se * std::sqrt(lambdas[j])) : b / e->se;
    // Weighted by the row's own sample size where asked (rows without one
    // took their cohort's when read).
    const double size = per_row_n_flag ? e->n : static_cast<double>(sample_sizes[j]);
    weight[j] = size;
    if (debug_flag) std::cout << "Cohort " << j + 1 << ": beta = " << b << " se = " << e->se << " wei = " << size << std::endl;
    sum_n = sum_n + size;
    p_row[j] = e->P_value;
  }
  double Z = 0.0;
  for (std::size_t j = 0; j < n; ++j) Z = z[j] * std::sqrt(weight[j] / sum_n) + Z;
  double P = ndtr(-std::fabs(Z));
  P = P + P;
  snp.P_value = P;
  snp.z = Z;
  if (debug_flag) std::cout << "Statistics = " << Z << " P-value = " << P << std::endl;
}

void VANTRO::combine_z_score() { combine_each_snp(); }
