#include "combine/combining.h"

#include "combine/inverse_variance.h"
#include "combine/z_score.h"

void combine_SNP(const CombineSettings& settings, std::int64_t pos, const KeyRow* rows, CohortEstimate* cohort_row,
                 MetaSNP& snp, CombineScratch& scratch) {
  switch (settings.method) {
    case Method::fixed_effects:
    case Method::random_effects: inverse_variance_SNP(settings, pos, rows, cohort_row, snp, scratch); return;
    case Method::z_score: z_score_SNP(settings, pos, rows, cohort_row, snp, scratch); return;
  }
}
