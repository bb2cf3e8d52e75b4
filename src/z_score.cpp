// Method 3: Stouffer's combination of the cohorts' z statistics, weighted by
// the square roots of their sample sizes over the cohorts holding the SNP.
#include <cmath>
#include <iostream>

#include "meta_analysis.h"
#include "probability.h"

void VANTRO::combine_z_score() {
  cohort_P_values.reserve(union_list.size());
  result_table.reserve(union_list.size());
  const std::size_t n = cohort_tables.size();
  CohortCursors cursors(cohort_tables);
  held_.resize(n);
  std::vector<double> weight, z;
  for (const std::int64_t pos : union_list) {
    weight.assign(n, 0.0);
    z.assign(n, 0.0);
    double* p_row = cohort_P_values.append_row();
    double sum_n = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      held_[j] = cursors.find(j, pos);
      if (held_[j] < 0) continue;
      const CohortTable& table = cohort_tables[j];
      const CohortTable::Entry& e = table[static_cast<std::size_t>(held_[j])];
      // Every holding cohort overwrites the identity: the last one stands.
      const std::string_view rsid = table.rsid(e);
      working_snp.rsid.assign(rsid.data(), rsid.size());
      working_snp.allele_A = e.allele_A;
      working_snp.allele_B = e.allele_B;
      working_snp.pos = pos;
      const double b = e.reversed ? -e.beta : e.beta;
      z[j] = lambda_flag ? b / (e.se * std::sqrt(lambdas[j])) : b / e.se;
      const double size = static_cast<double>(sample_sizes[j]);
      weight[j] = size;
      if (debug_flag) std::cout << "Cohort " << j + 1 << ": beta = " << b << " se = " << e.se << " wei = " << size << std::endl;
      sum_n = sum_n + size;
      p_row[j] = e.P_value;
    }
    double Z = 0.0;
    for (std::size_t j = 0; j < n; ++j) Z = z[j] * std::sqrt(weight[j] / sum_n) + Z;
    double P = ndtr(-std::fabs(Z));
    P = P + P;
    working_snp.P_value = P;
    if (debug_flag) std::cout << "Statistics = " << Z << " P-value = " << P << std::endl;
    result_table.push_back(working_snp);
  }
}
