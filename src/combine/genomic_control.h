// Genomic control of a meta-analysis result by its own inflation factor
// (--meta-gc): the statistic divided by the square root of lambda.
#pragma once

#include <cstdint>

#include "base/snp_records.h"
#include "combine/method.h"

// Corrects a combined SNP by lambda: method 3's z, or the inverse-variance
// methods' standard error, and the P-value from it.
void apply_meta_lambda(Method method, MetaSNP& snp, double lambda);
