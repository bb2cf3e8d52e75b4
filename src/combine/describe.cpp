#include "combine/describe.h"

#include <cmath>
#include <limits>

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
    const double beta = e->reversed ? -e->beta : e->beta;
    snp.direction[j] = beta > 0 ? '+' : beta < 0 ? '-' : '0';
    const double size = row_sample_size(e->n, settings.sample_sizes[j]);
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
  if (settings.snptest && settings.method != 3) {
    snp.eaf = snp.coded_af;
  } else if (!every_eaf || snp.n_studies == 0) {
    snp.eaf = std::numeric_limits<double>::quiet_NaN();
  } else {
    snp.eaf = every_n ? weighted_eaf / n : eaf / snp.n_studies;
  }
}
