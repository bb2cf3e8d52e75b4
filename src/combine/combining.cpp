#include "combine/combining.h"

#include "combine/inverse_variance.h"
#include "combine/z_score.h"

void combine_SNP(const CombineSettings& settings, std::int64_t pos, const KeyRow* rows, CohortEstimate* cohort_row,
                 MetaSNP& snp, CombineScratch& scratch) {
  if (settings.method == 3) {
    z_score_SNP(settings, pos, rows, cohort_row, snp, scratch);
  } else {
    inverse_variance_SNP(settings, pos, rows, cohort_row, snp, scratch);
  }
}
