// Method 3: Stouffer's combination of the cohorts' z statistics, weighted by
// the square roots of their sample sizes over the cohorts holding the SNP.
#include "combine/z_score.h"

#include <cmath>

#include "combine/overlap_sum.h"
#include "combine/probability.h"
#include "combine/row_values.h"

void z_score_SNP(const CombineSettings& settings, std::int64_t pos, const KeyRow* rows, CohortEstimate* cohort_row,
                 MetaSNP& snp, CombineScratch& scratch) {
  const std::size_t n = settings.cohorts;
  std::vector<double>& weight = scratch.first;
  std::vector<double>& z = scratch.second;
  weight.assign(n, 0.0);
  z.assign(n, 0.0);
  double sum_n = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const CohortEntry* e = rows[j].entry;
    if (e == nullptr) continue;
    // Every holding cohort overwrites the identity: the last one stands.
    if (!settings.estimate_only) {
      snp.rsid.assign(rows[j].rsid);
      snp.allele_A = e->allele_A;
      snp.allele_B = e->allele_B;
      snp.pos = pos;
    }
    const double b = aligned_beta(*e);
    const double se = settings.corrected_se(j, e->se);
    z[j] = b / se;
    // Weighted by the row's own sample size where asked (rows without one
    // took their cohort's when read).
    const double size = settings.per_row_n ? e->n : settings.sample_sizes[j];
    weight[j] = size;
    if (settings.trace) {
      *settings.trace << "Cohort " << j + 1 << ": beta = " << b << " se = " << e->se << " wei = " << size << "\n";
    }
    sum_n = sum_n + size;
    cohort_row[j] = CohortEstimate{e->P_value, b, se};
  }
  double Z = 0.0;
  if (correlated_rows(settings, rows)) {
    // Cohorts sharing samples: sum w_i z_i over the square root of
    // sum_i sum_j w_i w_j rho_ij, with w_i the square root of N_i.
    double sum_wz = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      weight[j] = std::sqrt(weight[j]);
      sum_wz = sum_wz + weight[j] * z[j];
    }
    Z = sum_wz / std::sqrt(correlated_sum(settings, rows, weight.data()));
  } else {
    for (std::size_t j = 0; j < n; ++j) Z = z[j] * std::sqrt(weight[j] / sum_n) + Z;
  }
  double P = ndtr(-std::fabs(Z));
  P = P + P;
  snp.P_value = P;
  snp.z = Z;
  if (settings.trace) *settings.trace << "Statistics = " << Z << " P-value = " << P << "\n";
}
