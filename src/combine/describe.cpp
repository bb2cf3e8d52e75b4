#include "combine/describe.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "combine/row_values.h"

void name_variant(const KeyRow* rows, std::size_t cohorts, bool last_identity, bool named_by_rsid,
                  std::int32_t chromosome, MetaSNP& snp) {
  // The identity comes from the first holding cohort (methods 1 and 2) or
  // the last (method 3), as the rsid does. GWAS-SSF results name the effect
  // allele, so there it is always the first's, to which every cohort's
  // effect is aligned.
  std::size_t identity = SIZE_MAX;
  for (std::size_t k = 0; k < cohorts; ++k) {
    if (rows[k].entry == nullptr) continue;
    identity = k;
    if (!last_identity) break;
  }
  const AllelePair pair = alleles_of(rows[identity]);
  if (named_by_rsid) snp.rsid.assign(rows[identity].rsid);
  snp.chromosome = chromosome;
  snp.allele_A_text.assign(pair.a.data(), pair.a.size());
  snp.allele_B_text.assign(pair.b.data(), pair.b.size());
}

void describe_cohorts(const CombineSettings& settings, const KeyRow* rows, MetaSNP& snp) {
  const std::size_t cohorts = settings.cohorts;
  snp.direction.assign(cohorts, '?');
  snp.n_studies = 0;
  double n = 0.0, weighted_eaf = 0.0, eaf = 0.0;
  bool any_n = false, every_n = true, every_eaf = true;
  for (std::size_t j = 0; j < cohorts; ++j) {
    const CohortEntry* e = rows[j].entry;
    if (e == nullptr) continue;
    ++snp.n_studies;
    const double beta = aligned_beta(*e);
    snp.direction[j] = beta > 0 ? '+' : beta < 0 ? '-' : '0';
    const double size = row_size(settings, j, *e);
    if (std::isnan(size)) {
      every_n = false;
    } else {
      any_n = true;
      n += size;
    }
    const double f = aligned_frequency(*e);
    if (std::isnan(f)) every_eaf = false;
    eaf += f;
    weighted_eaf += f * size;
  }
  snp.n = any_n ? n : std::numeric_limits<double>::quiet_NaN();
  // Pooled by sample size where every cohort gives one, else a plain mean.
  if (settings.snptest && traits_of(settings.method).inverse_variance) {
    snp.eaf = snp.coded_af;
  } else if (!every_eaf || snp.n_studies == 0) {
    snp.eaf = std::numeric_limits<double>::quiet_NaN();
  } else {
    snp.eaf = every_n ? weighted_eaf / n : eaf / snp.n_studies;
  }
  if (settings.frequency_summary) describe_frequencies(settings, rows, snp);
}

void describe_frequencies(const CombineSettings& settings, const KeyRow* rows, MetaSNP& snp) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  snp.eaf_se = snp.eaf_min = snp.eaf_max = none;
  std::size_t given = 0;
  bool every_size = true;
  double sum_f = 0.0, sum_wf = 0.0, sum_w = 0.0;
  for (std::size_t j = 0; j < settings.cohorts; ++j) {
    const CohortEntry* e = rows[j].entry;
    if (e == nullptr) continue;
    const double f = aligned_frequency(*e);
    if (std::isnan(f)) continue;
    snp.eaf_min = given == 0 ? f : std::min(snp.eaf_min, f);
    snp.eaf_max = given == 0 ? f : std::max(snp.eaf_max, f);
    ++given;
    sum_f += f;
    const double size = row_size(settings, j, *e);
    if (std::isnan(size)) {
      every_size = false;
    } else {
      sum_wf += size * f;
      sum_w += size;
    }
  }
  if (given < 2) return;
  // Weighted by sample size where every cohort giving a frequency has one,
  // else each cohort alike.
  const double mean = every_size ? sum_wf / sum_w : sum_f / static_cast<double>(given);
  double squares = 0.0, weights = 0.0;
  for (std::size_t j = 0; j < settings.cohorts; ++j) {
    const CohortEntry* e = rows[j].entry;
    if (e == nullptr) continue;
    const double f = aligned_frequency(*e);
    if (std::isnan(f)) continue;
    const double w = every_size ? row_size(settings, j, *e) : 1.0;
    squares += w * (f - mean) * (f - mean);
    weights += w;
  }
  snp.eaf_se = std::sqrt(squares / weights);
}
