// The GWAS-SSF results layout (--layout ssf): tab-separated, #NA where a value
// is missing, chromosomes as 1-25 (X 23, Y 24, MT 25), the standard's columns
// first, then the meta-analysis's own. P is written from -log10 P where it
// underflows a double, never as 0.
#include <cmath>

#include "combine/log_p.h"
#include "run.h"
#include "base/numbers.h"

namespace {

constexpr const char* kMissing = "#NA";
// The two-sided 95% quantile of the standard normal.
constexpr double kZ95 = 1.959963984540054;

inline void append_real(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append(kMissing);
  } else {
    char text[numbers::kMaxFormatted];
    out.append(text, numbers::format_general(text, value));
  }
}

// The standard's rsid is rs and digits; any other identifier is not one.
bool is_rsid(const std::string& id) {
  if (id.size() < 3 || id[0] != 'r' || id[1] != 's') return false;
  for (std::size_t i = 2; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
  }
  return true;
}

}  // namespace

void VANTRO::describe_cohorts(const HeldRow* rows, MetaSNP& snp) const {
  const std::size_t cohorts = cohort_files.size();
  snp.direction.assign(cohorts, '?');
  snp.n_studies = 0;
  double n = 0.0, weighted_eaf = 0.0, eaf = 0.0;
  bool any_n = false, every_n = true, every_eaf = true;
  for (std::size_t j = 0; j < cohorts; ++j) {
    const CohortTable::Entry* e = rows[j].entry;
    if (e == nullptr) continue;
    ++snp.n_studies;
    const double beta = e->reversed ? -e->beta : e->beta;
    snp.direction[j] = beta > 0 ? '+' : beta < 0 ? '-' : '0';
    const double size = std::isnan(e->n) ? cohort_sample_size(j) : e->n;
    if (std::isnan(size)) {
      every_n = false;
    } else {
      any_n = true;
      n += size;
    }
    // The frequency of the coded allele; a reversed cohort codes the other one.
    const double f = e->reversed ? 1.0 - e->eaf : e->eaf;
    if (std::isnan(f)) every_eaf = false;
    eaf += f;
    weighted_eaf += f * size;
  }
  snp.n = any_n ? n : std::numeric_limits<double>::quiet_NaN();
  // Pooled by sample size where every cohort gives one, else a plain mean.
  if (snptest_flag && method != 3) {
    snp.eaf = snp.coded_af;
  } else if (!every_eaf || snp.n_studies == 0) {
    snp.eaf = std::numeric_limits<double>::quiet_NaN();
  } else {
    snp.eaf = every_n ? weighted_eaf / n : eaf / snp.n_studies;
  }
}

std::string VANTRO::ssf_header() const {
  std::string header =
      "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
      "effect_allele_frequency\tp_value\tneg_log_10_p_value\tci_upper\tci_lower\trsid\tn\t"
      "z\tq\tp_heterogeneity\ti2\ttau2\tn_studies\tdirection";
  if (per_cohort_p_flag) {
    for (int j = 1; j <= number_cohort; ++j) header.append("\tp_value_cohort_" + std::to_string(j));
  }
  header.push_back('\n');
  return header;
}

void VANTRO::write_ssf_row(std::string& out, const MetaSNP& snp, const double* cohort_p) const {
  char text[kMaxFormattedP];
  const bool inverse_variance = method == 1 || method == 2;
  const double missing = std::numeric_limits<double>::quiet_NaN();
  // The standard numbers the sex chromosomes and the mitochondrion.
  if (snp.chromosome >= 1 && snp.chromosome <= Chromosomes::kMT) {
    out.append(text, numbers::format_int64(text, snp.chromosome));
  } else {
    chromosomes.append_name(out, snp.chromosome);
  }
  out.push_back('\t');
  out.append(text, numbers::format_int64(text, snp.pos));
  out.push_back('\t');
  out.append(snp.allele_B_text);
  out.push_back('\t');
  out.append(snp.allele_A_text);
  out.push_back('\t');
  append_real(out, inverse_variance ? snp.beta : missing);
  out.push_back('\t');
  append_real(out, inverse_variance ? snp.se : missing);
  out.push_back('\t');
  append_real(out, snp.eaf);
  out.push_back('\t');
  const double neg_log10_p = neg_log10_p_two_sided(snp.z);
  if (std::isnan(snp.P_value)) {
    out.append(kMissing);
  } else {
    out.append(text, format_p_from_neg_log10(text, neg_log10_p, snp.P_value));
  }
  out.push_back('\t');
  append_real(out, neg_log10_p);
  out.push_back('\t');
  append_real(out, inverse_variance ? snp.beta + kZ95 * snp.se : missing);
  out.push_back('\t');
  append_real(out, inverse_variance ? snp.beta - kZ95 * snp.se : missing);
  out.push_back('\t');
  out.append(is_rsid(snp.rsid) ? snp.rsid.c_str() : kMissing);
  out.push_back('\t');
  append_real(out, snp.n);
  out.push_back('\t');
  append_real(out, snp.z);
  out.push_back('\t');
  // Heterogeneity needs two cohorts; with one, the inverse-variance methods mark it -1.
  const bool heterogeneity = inverse_variance && snp.n_studies > 1;
  append_real(out, heterogeneity ? snp.Q : missing);
  out.push_back('\t');
  append_real(out, heterogeneity ? snp.P_heterogeneity : missing);
  out.push_back('\t');
  append_real(out, heterogeneity ? snp.I2 : missing);
  out.push_back('\t');
  append_real(out, heterogeneity ? snp.nu : missing);
  out.push_back('\t');
  out.append(text, numbers::format_int64(text, snp.n_studies));
  out.push_back('\t');
  out.append(snp.direction);
  if (per_cohort_p_flag) {
    for (std::int32_t j = 0; j < number_cohort; ++j) {
      out.push_back('\t');
      append_real(out, cohort_p[j] < 0 ? missing : cohort_p[j]);
    }
  }
  out.push_back('\n');
}
