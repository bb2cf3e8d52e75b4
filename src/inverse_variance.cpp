// Methods 1 and 2: inverse-variance weighting under a fixed-effects model and
// under a random-effects model with the DerSimonian-Laird between-cohort
// variance. The arithmetic keeps the order and grouping of the textbook
// formulas so that results are reproducible to the last bit.
#include <cmath>
#include <iostream>

#include "meta_analysis.h"
#include "probability.h"

namespace {

// A cohort's variance, inflated by its genomic-control factor when one is given.
inline double cohort_variance(double se, bool lambda_flag, double lambda) {
  return lambda_flag ? (se * se) * lambda : se * se;
}

}  // namespace

void VANTRO::inverse_variance_method() {
  cohort_P_values.reserve(union_list.size());
  result_table.reserve(union_list.size());
  CohortCursors cursors(cohort_tables);
  held_.resize(cohort_tables.size());
  for (const std::int64_t pos : union_list) {
    for (std::size_t j = 0; j < cohort_tables.size(); ++j) held_[j] = cursors.find(j, pos);
    double beta = 0.0, se = 0.0;
    combine_beta_se(pos, beta, se);
    heterogeneity(working_snp, beta);
    if (method == 2) combine_beta_se_with_nu(pos, beta, se);
    working_snp.beta = beta;
    working_snp.se = se;
    if (debug_flag) std::cout << "combined beta = " << beta << " combined se = " << se << std::endl;
    const double z = beta / se;
    working_snp.P_value = chdtrc(1.0, z * z);
    result_table.push_back(working_snp);
    if (debug_flag) {
      const MetaSNP& s = working_snp;
      std::cout << s.rsid << " " << s.pos << " " << s.allele_A << " " << s.allele_B << " " << s.P_value << " "
                << s.coded_af << " " << s.beta << " " << s.se << " " << s.Q << " " << s.P_heterogeneity << " " << s.I2
                << std::endl;
    }
  }
}

// Uses the entries of the SNP at `pos` that the caller found in each cohort.
void VANTRO::combine_beta_se(long long pos, double& beta, double& se) {
  const std::size_t n = cohort_tables.size();
  cohort_betas.assign(n, 0.0);
  cohort_weights.assign(n, 0.0);
  double* p_row = cohort_P_values.append_row();
  double sum_bw = 0.0, sum_w = 0.0, coded = 0.0, total = 0.0;
  bool first = true;
  for (std::size_t j = 0; j < n; ++j) {
    if (held_[j] < 0) continue;
    const CohortTable& table = cohort_tables[j];
    const std::size_t idx = static_cast<std::size_t>(held_[j]);
    const CohortTable::Entry& e = table[idx];
    if (first) {
      first = false;
      const std::string_view rsid = table.rsid(e);
      working_snp.rsid.assign(rsid.data(), rsid.size());
      working_snp.allele_A = e.allele_A;
      working_snp.allele_B = e.allele_B;
      working_snp.pos = pos;
    }
    const double b = e.reversed ? -e.beta : e.beta;
    const double v = cohort_variance(e.se, lambda_flag, lambda_flag ? lambdas[j] : 1.0);
    cohort_betas[j] = b;
    // Expected count of the coded allele: a reversed cohort's BB is the reference's AA.
    const CohortTable::Genotypes g = table.genotypes(idx);
    coded = coded + (0.5 * g.all_AB + (e.reversed ? g.all_AA : g.all_BB));
    total = total + ((g.all_AB + g.all_AA) + g.all_BB);
    sum_bw = sum_bw + b / v;
    cohort_weights[j] = 1.0 / v;
    sum_w = sum_w + 1.0 / v;
    working_snp.coded_af = coded / total;
    p_row[j] = e.P_value;
    if (debug_flag) std::cout << "cohort " << j + 1 << ": beta = " << b << " se = " << e.se << std::endl;
  }
  beta = sum_bw / sum_w;
  se = std::sqrt(1.0 / sum_w);
}

void VANTRO::heterogeneity(MetaSNP& snp, double beta) {
  double Q = 0.0, W1 = 0.0, W2 = 0.0;
  int k = 0;
  for (std::size_t j = 0; j < cohort_weights.size(); ++j) {
    const double w = cohort_weights[j];
    const double d = cohort_betas[j] - beta;
    Q = Q + (w * d) * d;
    W1 = W1 + w;
    W2 = W2 + w * w;
    if (w != 0.0) ++k;
  }
  snp.Q = Q;
  if (k <= 1) {
    snp.nu = 0.0;
    snp.P_heterogeneity = -1.0;
    snp.I2 = -1.0;
    return;
  }
  const double df = static_cast<double>(k - 1);
  // The between-cohort variance is truncated at zero.
  snp.nu = Q > df ? ((Q - k) + 1.0) / (W1 - W2 / W1) : 0.0;
  snp.P_heterogeneity = chdtrc(df, Q);
  const double I = (((Q - k) + 1.0) * 100.0) / Q;
  snp.I2 = I < 0.0 ? 0.0 : I;
}

void VANTRO::combine_beta_se_with_nu(long long /*pos*/, double& beta, double& se) {
  if (debug_flag) std::cout << "Q = " << working_snp.Q << " nu = " << working_snp.nu << std::endl;
  double sum_bw = 0.0, sum_w = 0.0;
  for (std::size_t j = 0; j < cohort_tables.size(); ++j) {
    if (held_[j] < 0) continue;
    const CohortTable::Entry& e = cohort_tables[j][static_cast<std::size_t>(held_[j])];
    const double b = e.reversed ? -e.beta : e.beta;
    const double u = cohort_variance(e.se, lambda_flag, lambda_flag ? lambdas[j] : 1.0) + working_snp.nu;
    cohort_betas[j] = b;
    sum_bw = sum_bw + b / u;
    sum_w = sum_w + 1.0 / u;
  }
  beta = sum_bw / sum_w;
  se = std::sqrt(1.0 / sum_w);
}
