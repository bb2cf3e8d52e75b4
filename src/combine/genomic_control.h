// Genomic control: the inflation factor (lambda) of each cohort's statistics,
// given (--lambda, the cohort list) or estimated from its own rows
// (--genomic-control), and the meta-analysis result's own (--meta-gc). One
// policy for all of them: a factor given is applied as it is; an estimate is
// applied only above 1, as deflating would claim more than the data show.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include "base/snp_records.h"
#include "combine/method.h"

// Whether an estimated factor corrects the statistics it was estimated from.
inline bool estimate_applies(double estimate) { return estimate > 1.0; }

// A cohort's factor and how it came about.
struct CohortLambda {
  std::optional<double> given;
  bool estimated = false;          // --genomic-control estimates it
  double estimate = std::nan("");  // as reported (format_lambda); NaN: not yet, or no row
  // The factor its variance is inflated by: the one given, else the estimate
  // where it applies, else 1.
  double applied() const { return given ? *given : estimate_applies(estimate) ? estimate : 1.0; }
  // The factor as the run log's fields give it: the one given, else the
  // estimate, else "none".
  std::string text() const;
  // How it came about, as the console and the run log tell it: "1.2
  // (given)", "1.046 (estimated, applied)", "none", ...
  std::string note() const;
};

// The text of an estimated factor, at the four significant digits it is
// reported with (median_chisq's format_lambda), or "none" for NaN.
std::string estimate_text(double estimate);

// Corrects a combined SNP by lambda: method 3's z, or the inverse-variance
// methods' standard error, and the P-value from it.
void apply_meta_lambda(Method method, MetaSNP& snp, double lambda);
