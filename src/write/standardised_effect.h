// Method 3's result as an effect on the standardised scale, where genotype
// (coded 0, 1, 2) and trait both have variance 1: for a variant of allele
// frequency p tested in n samples with statistic z, se = 1/sqrt(2p(1-p)(n + z^2))
// and beta = z * se, as one regression of the standardised trait on the
// genotype would give them.
#pragma once

#include <cmath>
#include <limits>

struct StandardisedEffect {
  double beta;
  double se;
};

// NaN for both where n or p is not known, or p leaves the variant no
// variance (0 or 1).
inline StandardisedEffect standardised_effect(double z, double n, double p) {
  const double variance = 2.0 * p * (1.0 - p);
  if (!(n > 0) || !(variance > 0) || !std::isfinite(z)) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    return {none, none};
  }
  const double se = 1.0 / std::sqrt(variance * (n + z * z));
  return {z * se, se};
}
