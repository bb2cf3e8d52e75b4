#include "combine/genomic_control.h"

#include <cmath>

#include "combine/probability.h"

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
