#include "combine/genomic_control.h"

#include <cmath>

#include "combine/probability.h"

void apply_meta_lambda(std::int32_t method, MetaSNP& snp, double lambda) {
  const double root = std::sqrt(lambda);
  if (method == 3) {
    snp.z = snp.z / root;
    const double P = ndtr(-std::fabs(snp.z));
    snp.P_value = P + P;
  } else {
    snp.se = snp.se * root;
    snp.z = snp.beta / snp.se;
    snp.P_value = chdtrc(1.0, snp.z * snp.z);
  }
}
