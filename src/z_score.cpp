// Method 3: Stouffer's combination of the cohorts' z statistics, weighted by
// the square roots of their sample sizes over the cohorts holding the SNP.
#include <cmath>
#include <iostream>

#include "meta_analysis.h"
#include "probability.h"
#include "work_split.h"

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

void VANTRO::combine_z_score() {
  const std::size_t count = union_list.size();
  const std::size_t n = cohort_tables.size();
  cohort_P_values.reserve(count);
  result_table.reserve(count);
  const std::size_t workers = worker_count();
  constexpr std::size_t kChunk = 1 << 14;

  // The trace must come out SNP by SNP: a traced run combines on one thread.
  if (debug_flag || workers <= 1 || count < 2 * kChunk) {
    CohortCursors cursors(cohort_tables);
    held_.resize(n);
    std::vector<double> weight, z;
    for (const std::int64_t pos : union_list) {
      for (std::size_t j = 0; j < n; ++j) held_[j] = cursors.find(j, pos);
      combine_snp(*this, pos, held_.data(), weight, z, working_snp, cohort_P_values.append_row());
      result_table.push_back(working_snp);
    }
    return;
  }

  run_in_chunks(count, workers, kChunk, [&](std::size_t begin, std::size_t end) {
    std::vector<std::ptrdiff_t> held(n);
    std::vector<double> weight, z;
    MetaSNP snp;
    CohortCursors cursors(cohort_tables);
    cursors.seek(union_list[begin]);
    for (std::size_t r = begin; r < end; ++r) {
      const std::int64_t pos = union_list[r];
      for (std::size_t j = 0; j < n; ++j) held[j] = cursors.find(j, pos);
      combine_snp(*this, pos, held.data(), weight, z, snp, cohort_P_values.row_to_fill(r));
      result_table.construct_at(r, snp);
    }
  });
  result_table.set_size(count);
  cohort_P_values.set_size(count);
}
