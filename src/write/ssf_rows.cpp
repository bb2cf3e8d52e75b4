// The GWAS-SSF results layout (--layout ssf): tab-separated, #NA where a value
// is missing, chromosomes as 1-25 (X 23, Y 24, MT 25), the standard's columns
// first (with --odds-ratios, the odds ratio after beta, and the interval on
// its scale), then the meta-analysis's own (with --with-fixed-effects, the
// fixed-effects result after random effects' own; with --freq-summary, the
// spread of the cohorts' frequencies last among them), then each cohort's,
// then the result without each cohort. P is written from -log10 P where it underflows a
// double, never as 0. A text is one field whatever a cohort held, and a
// summed sample size that is whole is written in full.
#include "write/ssf_rows.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "base/numbers.h"
#include "combine/log_p.h"
#include "write/catalog_metadata.h"
#include "write/field_text.h"
#include "write/results_columns.h"
#include "write/ssf_fields.h"
#include "write/standardised_effect.h"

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

// What the fields of one row read, worked out once for the row.
struct SsfRow {
  const MetaSNP& snp;
  const CohortEstimate* cohorts;    // what each cohort gives the result
  const CohortEstimate* left_out;   // the results without each cohort
  const std::string_view* p_texts;  // each cohort's P as it prints, or empty; null where none are given
  const Chromosomes* chromosomes;
  bool inverse_variance;  // the method gives an effect and its standard error
  bool heterogeneity;     // and the cohorts' heterogeneity: it needs two of them
  bool odds_ratios;       // the interval is the odds ratio's
  bool whole_n;           // n rounded to the nearest whole number
  bool standardised;      // method 3's beta and se on the standardised scale
  double neg_log10_p;
};

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

void chromosome(const SsfRow& row, std::size_t, std::string& out) {
  ssf_fields::append_chromosome(out, *row.chromosomes, row.snp.chromosome);
}

template <auto kWhole>
void whole(const SsfRow& row, std::size_t, std::string& out) {
  char text[numbers::kMaxFormatted];
  out.append(text, numbers::format_int64(text, row.snp.*kWhole));
}

template <auto kText>
void text(const SsfRow& row, std::size_t, std::string& out) {
  field_text::put_field(out, row.snp.*kText, kMissing);
}

template <auto kReal>
void real(const SsfRow& row, std::size_t, std::string& out) {
  append_real(out, row.snp.*kReal);
}

// Method 3 gives no effect, unless it is asked for on the standardised scale.
template <auto kReal>
void estimate(const SsfRow& row, std::size_t, std::string& out) {
  if (row.inverse_variance) {
    append_real(out, row.snp.*kReal);
  } else if (row.standardised) {
    const StandardisedEffect effect = standardised_effect(row.snp.z, row.snp.n, row.snp.eaf);
    append_real(out, kReal == &MetaSNP::beta ? effect.beta : effect.se);
  } else {
    append_real(out, kNone);
  }
}

// Heterogeneity needs two cohorts; with one, the inverse-variance methods mark it -1.
template <auto kReal>
void heterogeneity(const SsfRow& row, std::size_t, std::string& out) {
  append_real(out, row.heterogeneity ? row.snp.*kReal : kNone);
}

void p_value(const SsfRow& row, std::size_t, std::string& out) { append_p(out, row.neg_log10_p, row.snp.P_value); }

void neg_log_10_p_value(const SsfRow& row, std::size_t, std::string& out) { append_real(out, row.neg_log10_p); }

// The 95% interval: beta's, or with --odds-ratios the odds ratio's (exp of beta's).
inline double interval_end(const SsfRow& row, double end) {
  if (!row.inverse_variance) return kNone;
  return row.odds_ratios ? std::exp(end) : end;
}

void ci_upper(const SsfRow& row, std::size_t, std::string& out) {
  append_real(out, interval_end(row, row.snp.beta + kZ95 * row.snp.se));
}

void ci_lower(const SsfRow& row, std::size_t, std::string& out) {
  append_real(out, interval_end(row, row.snp.beta - kZ95 * row.snp.se));
}

void odds_ratio(const SsfRow& row, std::size_t, std::string& out) { append_real(out, std::exp(row.snp.beta)); }

// The fixed-effects P, written as method 1 writes its own.
void p_value_fixed(const SsfRow& row, std::size_t, std::string& out) {
  append_p(out, neg_log10_p_two_sided(row.snp.beta_fixed / row.snp.se_fixed), row.snp.P_fixed);
}

void rsid(const SsfRow& row, std::size_t, std::string& out) {
  out.append(is_rsid(row.snp.rsid) ? std::string_view(row.snp.rsid) : std::string_view(kMissing));
}

void sample_size(const SsfRow& row, std::size_t, std::string& out) {
  append_size(out, row.whole_n ? whole_sample_size(row.snp.n) : row.snp.n);
}

void direction(const SsfRow& row, std::size_t, std::string& out) { out.append(row.snp.direction); }

// -1, and so #NA, where a cohort lacks the variant; copied where the cohort
// wrote it as it prints.
void cohort_p(const SsfRow& row, std::size_t cohort, std::string& out) {
  if (row.p_texts != nullptr && !row.p_texts[cohort].empty()) {
    out.append(row.p_texts[cohort]);
    return;
  }
  const double p = row.cohorts[cohort].P_value;
  append_real(out, p < 0 ? kNone : p);
}

// NaN, and so #NA, where a cohort lacks the variant.
template <auto kReal>
void cohort_real(const SsfRow& row, std::size_t cohort, std::string& out) {
  append_real(out, row.cohorts[cohort].*kReal);
}

// Written as a run without the cohort writes its result, #NA where none.
template <auto kReal>
void left_out_real(const SsfRow& row, std::size_t cohort, std::string& out) {
  append_real(out, row.left_out[cohort].*kReal);
}

void left_out_p(const SsfRow& row, std::size_t cohort, std::string& out) {
  const CohortEstimate& e = row.left_out[cohort];
  append_p(out, neg_log10_p_two_sided(e.z), e.P_value);
}

using Ssf = columns::Column<SsfRow>;
using columns::kInverseVariance, columns::kStatisticOnly, columns::kPerCohortP, columns::kPerCohortEffects,
    columns::kFrequencySummary, columns::kLeaveOneOut, columns::kFixedEffects, columns::kOddsRatios;

constexpr Ssf kSsfColumns[] = {
    // The standard's columns.
    Ssf::one("chromosome", chromosome),
    Ssf::one("base_pair_location", whole<&MetaSNP::pos>),
    Ssf::one("effect_allele", text<&MetaSNP::allele_B_text>),
    Ssf::one("other_allele", text<&MetaSNP::allele_A_text>),
    Ssf::one("beta", estimate<&MetaSNP::beta>),
    Ssf::one("odds_ratio", odds_ratio, kOddsRatios),
    Ssf::one("standard_error", estimate<&MetaSNP::se>),
    Ssf::one("effect_allele_frequency", real<&MetaSNP::eaf>),
    Ssf::one("p_value", p_value),
    Ssf::one("neg_log_10_p_value", neg_log_10_p_value),
    Ssf::one("ci_upper", ci_upper),
    Ssf::one("ci_lower", ci_lower),
    Ssf::one("rsid", rsid),
    // The meta-analysis's own.
    Ssf::one("n", sample_size),
    Ssf::one("z", real<&MetaSNP::z>),
    Ssf::one("q", heterogeneity<&MetaSNP::Q>),
    Ssf::one("p_heterogeneity", heterogeneity<&MetaSNP::P_heterogeneity>),
    Ssf::one("i2", heterogeneity<&MetaSNP::I2>),
    Ssf::one("tau2", heterogeneity<&MetaSNP::nu>),
    Ssf::one("n_studies", whole<&MetaSNP::n_studies>),
    Ssf::one("direction", direction),
    Ssf::one("beta_fixed", real<&MetaSNP::beta_fixed>, kFixedEffects),
    Ssf::one("standard_error_fixed", real<&MetaSNP::se_fixed>, kFixedEffects),
    Ssf::one("p_value_fixed", p_value_fixed, kFixedEffects),
    Ssf::one("effect_allele_frequency_se", real<&MetaSNP::eaf_se>, kFrequencySummary),
    Ssf::one("effect_allele_frequency_min", real<&MetaSNP::eaf_min>, kFrequencySummary),
    Ssf::one("effect_allele_frequency_max", real<&MetaSNP::eaf_max>, kFrequencySummary),
    // Each cohort's.
    Ssf::each_cohort(kPerCohortP, columns::kCohortP, {"p_value_cohort_", cohort_p}),
    Ssf::each_cohort(kPerCohortEffects, columns::kCohortEffects, {"beta_cohort_", cohort_real<&CohortEstimate::beta>}),
    Ssf::each_cohort(kPerCohortEffects, columns::kCohortEffects,
                     {"standard_error_cohort_", cohort_real<&CohortEstimate::se>}),
    // The result without each cohort: beta, its standard error and P; method
    // 3, which gives a statistic and no estimate, z and P.
    Ssf::each_cohort(kLeaveOneOut | kInverseVariance, columns::kLeftOut,
                     {"beta_without_", left_out_real<&CohortEstimate::beta>},
                     {"standard_error_without_", left_out_real<&CohortEstimate::se>}, {"p_value_without_", left_out_p}),
    Ssf::each_cohort(kLeaveOneOut | kStatisticOnly, columns::kLeftOut,
                     {"z_without_", left_out_real<&CohortEstimate::z>}, {"p_value_without_", left_out_p}),
};

// The meta-regression's results: the standard's columns (beta, se and the
// interval the intercept's, p_value the association test's), then the
// regression's own, named as the field names them.
constexpr Ssf kRegressionColumns[] = {
    Ssf::one("chromosome", chromosome),
    Ssf::one("base_pair_location", whole<&MetaSNP::pos>),
    Ssf::one("effect_allele", text<&MetaSNP::allele_B_text>),
    Ssf::one("other_allele", text<&MetaSNP::allele_A_text>),
    Ssf::one("beta", estimate<&MetaSNP::beta>),
    Ssf::one("odds_ratio", odds_ratio, kOddsRatios),
    Ssf::one("standard_error", estimate<&MetaSNP::se>),
    Ssf::one("effect_allele_frequency", real<&MetaSNP::eaf>),
    Ssf::one("p_value", p_value),
    Ssf::one("neg_log_10_p_value", neg_log_10_p_value),
    Ssf::one("ci_upper", ci_upper),
    Ssf::one("ci_lower", ci_lower),
    Ssf::one("rsid", rsid),
    Ssf::one("n", sample_size),
};

constexpr columns::Separators kTabs{'\t', false};
// Fields written on after the table's.
constexpr columns::Separators kTabsGoingOn{'\t', true};

const char* const kRegressionTests[] = {"association", "ancestry_het", "residual_het"};

// The regression's fields after the table's, from the estimates carried
// beside the result (as carry_regression lays them out).
void append_regression(const ResultsLayout& layout, const MetaSNP& snp, const CohortEstimate* slots, std::string& out) {
  const std::size_t p = layout.regression_axes + 1;
  for (std::size_t a = 0; a < p; ++a) {
    append_real(out, slots[a].beta);
    out.push_back('\t');
  }
  for (std::size_t a = 0; a < p; ++a) {
    append_real(out, slots[a].se);
    out.push_back('\t');
  }
  char text[numbers::kMaxFormatted];
  for (std::size_t test = 0; test < 3; ++test) {
    const CohortEstimate& e = slots[p + test];
    append_real(out, e.beta);
    out.push_back('\t');
    out.append(text, numbers::format_int64(text, static_cast<std::int64_t>(e.se)));
    out.push_back('\t');
    append_p(out, e.z, e.P_value);
    out.push_back('\t');
  }
  append_real(out, slots[p + 3].beta);
  out.push_back('\t');
  out.append(text, numbers::format_int64(text, snp.n_studies));
  out.push_back('\t');
  out.append(snp.direction);
  out.push_back('\n');
}

}  // namespace

std::string ssf_header(const ResultsLayout& layout) {
  if (layout.regression_axes > 0) {
    std::string out = columns::header(kRegressionColumns, columns::settings_of(layout), 0, kTabsGoingOn);
    out.pop_back();
    const std::size_t p = layout.regression_axes + 1;
    for (const char* kind : {"beta_", "se_"}) {
      for (std::size_t a = 0; a < p; ++a) out += kind + std::to_string(a) + "\t";
    }
    for (const char* test : kRegressionTests) {
      for (const char* kind : {"chisq_", "ndf_", "p_value_"}) out += std::string(kind) + test + "\t";
    }
    out += "ln_bayes_factor\tn_studies\tdirection\n";
    return out;
  }
  return columns::header(kSsfColumns, columns::settings_of(layout), layout.cohorts, kTabs);
}

columns::Reads ssf_reads(const ResultsLayout& layout) {
  if (layout.regression_axes > 0) {
    return columns::reads(kRegressionColumns, columns::settings_of(layout)) | columns::kRegression;
  }
  return columns::reads(kSsfColumns, columns::settings_of(layout));
}

void write_ssf_row(const ResultsLayout& layout, std::string& out, const MetaSNP& snp, const CohortEstimate* cohort_row,
                   const std::string_view* p_texts) {
  if (layout.regression_axes > 0) {
    const CohortEstimate* slots = cohort_row + layout.regression_at();
    const double association_log10_p = slots[layout.regression_axes + 1].z;
    const SsfRow row{snp,   cohort_row,         nullptr,        nullptr, layout.chromosomes, true,
                     false, layout.odds_ratios, layout.whole_n, false,   association_log10_p};
    columns::write_row<kRegressionColumns>(row, columns::settings_of(layout), 0, kTabsGoingOn, out);
    out.pop_back();
    append_regression(layout, snp, slots, out);
    return;
  }
  const bool inverse_variance = traits_of(layout.method).inverse_variance;
  const SsfRow row{snp,
                   cohort_row,
                   cohort_row + layout.cohorts,
                   p_texts,
                   layout.chromosomes,
                   inverse_variance,
                   inverse_variance && snp.n_studies > 1,
                   layout.odds_ratios,
                   layout.whole_n,
                   layout.standardised_effects,
                   neg_log10_p_two_sided(snp.z)};
  columns::write_row<kSsfColumns>(row, columns::settings_of(layout), layout.cohorts, kTabs, out);
}
