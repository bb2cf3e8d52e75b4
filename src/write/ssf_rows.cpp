// The GWAS-SSF results layout (--layout ssf): tab-separated, #NA where a value
// is missing, chromosomes as 1-25 (X 23, Y 24, MT 25), the standard's columns
// first, then the meta-analysis's own (with --freq-summary, the spread of the
// cohorts' frequencies last among them), then each cohort's, then the result
// without each cohort. P is written from -log10 P where it underflows a
// double, never as 0. A text is one field whatever a cohort held, and a
// summed sample size that is whole is written in full.
#include "write/ssf_rows.h"

#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "combine/log_p.h"
#include "write/field_text.h"
#include "write/ssf_fields.h"

namespace {

using ssf_fields::append_real;
using ssf_fields::append_size;
using ssf_fields::kMissing;

// The two-sided 95% quantile of the standard normal.
constexpr double kZ95 = 1.959963984540054;

// A P-value, from its -log10 where it underflows.
inline void append_p(std::string& out, double neg_log10_p, double p) {
  if (std::isnan(p)) {
    out.append(kMissing);
  } else {
    char text[kMaxFormattedP];
    out.append(text, format_p_from_neg_log10(text, neg_log10_p, p));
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

std::string ssf_header(const ResultsLayout& layout) {
  std::string header =
      "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
      "effect_allele_frequency\tp_value\tneg_log_10_p_value\tci_upper\tci_lower\trsid\tn\t"
      "z\tq\tp_heterogeneity\ti2\ttau2\tn_studies\tdirection";
  if (layout.frequency_summary) {
    header.append("\teffect_allele_frequency_se\teffect_allele_frequency_min\teffect_allele_frequency_max");
  }
  if (layout.per_cohort_p) {
    for (std::size_t j = 1; j <= layout.cohorts; ++j) header.append("\tp_value_cohort_" + std::to_string(j));
  }
  if (layout.per_cohort_effects) {
    for (std::size_t j = 1; j <= layout.cohorts; ++j) header.append("\tbeta_cohort_" + std::to_string(j));
    for (std::size_t j = 1; j <= layout.cohorts; ++j) header.append("\tstandard_error_cohort_" + std::to_string(j));
  }
  if (layout.leave_one_out) {
    // Method 3 gives a statistic and no estimate.
    const bool inverse_variance = traits_of(layout.method).inverse_variance;
    for (std::size_t j = 1; j <= layout.cohorts; ++j) {
      const std::string k = std::to_string(j);
      header.append(inverse_variance ? "\tbeta_without_" + k + "\tstandard_error_without_" + k : "\tz_without_" + k);
      header.append("\tp_value_without_" + k);
    }
  }
  header.push_back('\n');
  return header;
}

void write_ssf_row(const ResultsLayout& layout, std::string& out, const MetaSNP& snp,
                   const CohortEstimate* cohort_row) {
  char text[kMaxFormattedP];
  const bool inverse_variance = traits_of(layout.method).inverse_variance;
  const double missing = std::numeric_limits<double>::quiet_NaN();
  ssf_fields::append_chromosome(out, *layout.chromosomes, snp.chromosome);
  out.push_back('\t');
  out.append(text, numbers::format_int64(text, snp.pos));
  out.push_back('\t');
  field_text::put_field(out, snp.allele_B_text, kMissing);
  out.push_back('\t');
  field_text::put_field(out, snp.allele_A_text, kMissing);
  out.push_back('\t');
  append_real(out, inverse_variance ? snp.beta : missing);
  out.push_back('\t');
  append_real(out, inverse_variance ? snp.se : missing);
  out.push_back('\t');
  append_real(out, snp.eaf);
  out.push_back('\t');
  const double neg_log10_p = neg_log10_p_two_sided(snp.z);
  append_p(out, neg_log10_p, snp.P_value);
  out.push_back('\t');
  append_real(out, neg_log10_p);
  out.push_back('\t');
  append_real(out, inverse_variance ? snp.beta + kZ95 * snp.se : missing);
  out.push_back('\t');
  append_real(out, inverse_variance ? snp.beta - kZ95 * snp.se : missing);
  out.push_back('\t');
  out.append(is_rsid(snp.rsid) ? snp.rsid.c_str() : kMissing);
  out.push_back('\t');
  append_size(out, snp.n);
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
  if (layout.frequency_summary) {
    for (const double value : {snp.eaf_se, snp.eaf_min, snp.eaf_max}) {
      out.push_back('\t');
      append_real(out, value);
    }
  }
  if (layout.per_cohort_p) {
    for (std::size_t j = 0; j < layout.cohorts; ++j) {
      out.push_back('\t');
      append_real(out, cohort_row[j].P_value < 0 ? missing : cohort_row[j].P_value);
    }
  }
  // NaN, and so #NA, where a cohort lacks the variant.
  if (layout.per_cohort_effects) {
    for (std::size_t j = 0; j < layout.cohorts; ++j) {
      out.push_back('\t');
      append_real(out, cohort_row[j].beta);
    }
    for (std::size_t j = 0; j < layout.cohorts; ++j) {
      out.push_back('\t');
      append_real(out, cohort_row[j].se);
    }
  }
  // Written as a run without the cohort writes its result: beta, its
  // standard error and P (method 3: z and P), #NA where none.
  if (layout.leave_one_out) {
    const CohortEstimate* left_out = cohort_row + layout.cohorts;
    for (std::size_t j = 0; j < layout.cohorts; ++j) {
      const CohortEstimate& e = left_out[j];
      if (inverse_variance) {
        out.push_back('\t');
        append_real(out, e.beta);
        out.push_back('\t');
        append_real(out, e.se);
      } else {
        out.push_back('\t');
        append_real(out, e.z);
      }
      out.push_back('\t');
      append_p(out, neg_log10_p_two_sided(e.z), e.P_value);
    }
  }
  out.push_back('\n');
}
