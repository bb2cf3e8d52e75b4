// Method 3: Stouffer's combination of the cohorts' z statistics, weighted by
// the square roots of their sample sizes over the cohorts holding the SNP.
#include <cmath>
#include <iostream>

#include "meta_analysis.h"
#include "probability.h"

namespace {

// One SNP, from its cohorts' entries (`held`, -1 where absent) to snp.P_value.
void combine_snp(const VANTRO& run, std::int64_t pos, const std::ptrdiff_t* held, std::vector<double>& weight,
                 std::vector<double>& z, MetaSNP& snp, double* p_row) {
  const std::size_t n = run.cohort_tables.size();
  weight.assign(n, 0.0);
  z.assign(n, 0.0);
  double sum_n = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    if (held[j] < 0) continue;
    const CohortTable& table = run.cohort_tables[j];
    const CohortTable::Entry& e = table[static_cast<std::size_t>(held[j])];
    // Every holding cohort overwrites the identity: the last one stands.
    const std::string_view rsid = table.rsid(e);
    snp.rsid.assign(rsid.data(), rsid.size());
    snp.allele_A = e.allele_A;
    snp.allele_B = e.allele_B;
    snp.pos = pos;
    const double b = e.reversed ? -e.beta : e.beta;
    z[j] = run.lambda_flag ? b / (e.se * std::sqrt(run.lambdas[j])) : b / e.se;
    const double size = static_cast<double>(run.sample_sizes[j]);
    weight[j] = size;
    if (run.debug_flag) std::cout << "Cohort " << j + 1 << ": beta = " << b << " se = " << e.se << " wei = " << size << std::endl;
    sum_n = sum_n + size;
    p_row[j] = e.P_value;
  }
  double Z = 0.0;
  for (std::size_t j = 0; j < n; ++j) Z = z[j] * std::sqrt(weight[j] / sum_n) + Z;
  double P = ndtr(-std::fabs(Z));
  P = P + P;
  snp.P_value = P;
  if (run.debug_flag) std::cout << "Statistics = " << Z << " P-value = " << P << std::endl;
}

}  // namespace

void VANTRO::combine_z_score() { combine_each_snp(z_score_combiner()); }

VANTRO::SnpCombiner VANTRO::z_score_combiner() {
  return [this](std::int64_t pos, const std::ptrdiff_t* held, double* p_row, MetaSNP& snp, bool) {
    thread_local std::vector<double> weight, z;
    combine_snp(*this, pos, held, weight, z, snp, p_row);
  };
}
