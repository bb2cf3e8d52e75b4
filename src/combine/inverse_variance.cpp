// Methods 1 and 2: inverse-variance weighting under a fixed-effects model and
// under a random-effects model with the DerSimonian-Laird between-cohort
// variance. The arithmetic keeps the order and grouping of the textbook
// formulas so that results are reproducible to the last bit.
#include "combine/inverse_variance.h"

#include <cmath>

#include "combine/overlap_sum.h"
#include "combine/probability.h"
#include "combine/row_values.h"

namespace {

// What combining one SNP reads and writes.
struct IvState {
  const CombineSettings& run;
  const KeyRow* rows;  // the SNP's row in each cohort (entry null where absent)
  std::vector<double>& betas;
  std::vector<double>& weights;
  MetaSNP& snp;
  CohortEstimate* cohort_row;
};

// A cohort's variance, inflated by its genomic-control factor when one is given.
inline double cohort_variance(const CombineSettings& run, std::size_t j, double se) {
  return run.lambdas.empty() ? se * se : (se * se) * run.lambdas[j];
}

// The fixed-effects estimate and its standard error.
void combine_beta_se(IvState& st, long long pos, double& beta, double& se) {
  const std::size_t n = st.run.cohorts;
  st.betas.assign(n, 0.0);
  st.weights.assign(n, 0.0);
  double sum_bw = 0.0, sum_w = 0.0, coded = 0.0, total = 0.0;
  bool first = true;
  for (std::size_t j = 0; j < n; ++j) {
    const CohortEntry* e = st.rows[j].entry;
    if (e == nullptr) continue;
    if (first && !st.run.estimate_only) {
      first = false;
      st.snp.rsid.assign(st.rows[j].rsid);
      st.snp.allele_A = e->allele_A;
      st.snp.allele_B = e->allele_B;
      st.snp.pos = pos;
    }
    const double b = aligned_beta(*e);
    const double v = cohort_variance(st.run, j, e->se);
    st.betas[j] = b;
    // Expected count of the coded allele: a reversed cohort's BB is the reference's AA.
    const Genotypes g = st.rows[j].genotypes != nullptr ? *st.rows[j].genotypes : Genotypes{};
    coded = coded + (0.5 * g.all_AB + (e->reversed ? g.all_AA : g.all_BB));
    total = total + ((g.all_AB + g.all_AA) + g.all_BB);
    sum_bw = sum_bw + b / v;
    st.weights[j] = 1.0 / v;
    sum_w = sum_w + 1.0 / v;
    st.snp.coded_af = coded / total;
    st.cohort_row[j] = CohortEstimate{e->P_value, b, st.run.corrected_se(j, e->se)};
    if (st.run.trace) *st.run.trace << "cohort " << j + 1 << ": beta = " << b << " se = " << e->se << "\n";
  }
  beta = sum_bw / sum_w;
  se = std::sqrt(1.0 / sum_w);
}

// Cochran's Q around the fixed-effects estimate, its P-value, I2 and the
// DerSimonian-Laird between-cohort variance nu.
void heterogeneity(const std::vector<double>& betas, const std::vector<double>& weights, MetaSNP& snp, double beta,
                   bool estimate_only) {
  double Q = 0.0, W1 = 0.0, W2 = 0.0;
  int k = 0;
  for (std::size_t j = 0; j < weights.size(); ++j) {
    const double w = weights[j];
    const double d = betas[j] - beta;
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
  if (estimate_only) return;
  snp.P_heterogeneity = chdtrc(df, Q);
  const double I = (((Q - k) + 1.0) * 100.0) / Q;
  snp.I2 = I < 0.0 ? 0.0 : I;
}

// The random-effects estimate and its standard error, with the snp's nu.
void combine_beta_se_with_nu(IvState& st, double& beta, double& se) {
  if (st.run.trace) *st.run.trace << "Q = " << st.snp.Q << " nu = " << st.snp.nu << "\n";
  double sum_bw = 0.0, sum_w = 0.0;
  for (std::size_t j = 0; j < st.run.cohorts; ++j) {
    const CohortEntry* e = st.rows[j].entry;
    if (e == nullptr) continue;
    const double b = aligned_beta(*e);
    const double u = cohort_variance(st.run, j, e->se) + st.snp.nu;
    st.betas[j] = b;
    sum_bw = sum_bw + b / u;
    sum_w = sum_w + 1.0 / u;
  }
  beta = sum_bw / sum_w;
  se = std::sqrt(1.0 / sum_w);
}

// The fixed-effects standard error of cohorts that share samples: the
// variance of the weighted mean is sum_i sum_j w_i w_j rho_ij se_i se_j over
// (sum w)^2. Reuses the effects' space once heterogeneity has read them.
double correlated_se(IvState& st) {
  double sum_w = 0.0;
  for (std::size_t j = 0; j < st.run.cohorts; ++j) {
    const CohortEntry* e = st.rows[j].entry;
    st.betas[j] = e == nullptr ? 0.0 : st.weights[j] * st.run.corrected_se(j, e->se);
    sum_w = sum_w + st.weights[j];
  }
  return std::sqrt(correlated_sum(st.run, st.rows, st.betas.data())) / sum_w;
}

// The trace's summary line of one SNP, once its result is complete.
void print_summary(std::ostream& trace, const MetaSNP& s) {
  trace << s.rsid << " " << s.pos << " " << s.allele_A << " " << s.allele_B << " " << s.P_value << " " << s.coded_af
        << " " << s.beta << " " << s.se << " " << s.Q << " " << s.P_heterogeneity << " " << s.I2 << "\n";
}

}  // namespace

void inverse_variance_SNP(const CombineSettings& settings, std::int64_t pos, const KeyRow* rows,
                          CohortEstimate* cohort_row, MetaSNP& snp, CombineScratch& scratch) {
  IvState st{settings, rows, scratch.first, scratch.second, snp, cohort_row};
  double beta = 0.0, se = 0.0;
  combine_beta_se(st, pos, beta, se);
  // An estimate alone of fixed effects needs no heterogeneity.
  const bool random_effects = traits_of(settings.method).random_effects;
  if (random_effects || !settings.estimate_only) {
    heterogeneity(st.betas, st.weights, st.snp, beta, settings.estimate_only);
  }
  if (random_effects && settings.fixed_effects_too && !settings.estimate_only) {
    // As method 1 gives them, to the last bit.
    st.snp.beta_fixed = beta;
    st.snp.se_fixed = se;
    const double z_fixed = beta / se;
    st.snp.P_fixed = chdtrc(1.0, z_fixed * z_fixed);
  }
  if (random_effects) combine_beta_se_with_nu(st, beta, se);
  if (!random_effects && correlated_rows(settings, rows)) se = correlated_se(st);
  st.snp.beta = beta;
  st.snp.se = se;
  if (settings.trace) *settings.trace << "combined beta = " << beta << " combined se = " << se << "\n";
  const double z = beta / se;
  st.snp.z = z;
  st.snp.P_value = chdtrc(1.0, z * z);
  if (settings.trace) print_summary(*settings.trace, st.snp);
}
