#include "combine/genomic_control.h"

#include <cmath>

#include "base/numbers.h"
#include "combine/median_chisq.h"
#include "combine/probability.h"

std::string estimate_text(double estimate) { return std::isnan(estimate) ? "none" : format_lambda(estimate); }

std::string CohortLambda::text() const { return given ? numbers::general_text(*given) : estimate_text(estimate); }

std::string CohortLambda::note() const {
  if (!estimated) return given ? numbers::general_text(*given) + " (given)" : "none";
  if (given) return numbers::general_text(*given) + " (given; estimated " + estimate_text(estimate) + ")";
  if (std::isnan(estimate)) return "none (no row to estimate it from)";
  return estimate_text(estimate) +
         (estimate_applies(estimate) ? " (estimated, applied)" : " (estimated, not applied: not above 1)");
}

void apply_meta_lambda(Method method, MetaSNP& snp, double lambda) {
  const double root = std::sqrt(lambda);
  if (!traits_of(method).inverse_variance) {
    snp.z = snp.z / root;
    const double P = ndtr(-std::fabs(snp.z));
    snp.P_value = P + P;
  } else {
    snp.se = snp.se * root;
    snp.z = snp.beta / snp.se;
    snp.P_value = chdtrc(1.0, snp.z * snp.z);
  }
}
