// How the rows of the results file are laid out, settled once for a run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/chromosome.h"
#include "combine/method.h"

struct ResultsLayout {
  bool ssf = false;  // the GWAS-SSF layout (--layout ssf); else the standard one
  Method method = Method::fixed_effects;
  bool snptest = false;               // standard, methods 1 and 2: a coded_af column
  bool chromosome_column = false;     // standard: cohorts read with chromosomes, written first
  bool alleles_in_full = false;       // modern layouts: alleles written as read, not one character
  bool per_cohort_p = false;          // GWAS-SSF: each cohort's P-value too
  bool per_cohort_effects = false;    // GWAS-SSF: each cohort's aligned effect and standard error too
  bool frequency_summary = false;     // GWAS-SSF: the spread, least and most of the cohorts' frequencies
  bool leave_one_out = false;         // GWAS-SSF: for each cohort, the result combined without it
  bool fixed_effects = false;         // GWAS-SSF, method 2: the fixed-effects result too
  bool odds_ratios = false;           // GWAS-SSF: the odds ratio, and the interval on its scale
  bool whole_n = false;               // GWAS-SSF: n as the nearest whole number (for the GWAS Catalog)
  bool standardised_effects = false;  // GWAS-SSF, method 3: beta and se on the standardised scale
  std::size_t regression_axes = 0;    // GWAS-SSF: the meta-regression on this many axes (0: none)
  std::size_t cohorts = 0;
  const Chromosomes* chromosomes = nullptr;

  // The estimates carried beside each result: what each cohort gives it,
  // then, with leave_one_out, the result without each cohort; then, with
  // the meta-regression, its coefficients and tests (see meta_regression.h).
  std::size_t row_width() const { return regression_at() + regression_slots(); }
  // The meta-regression's estimates: one per coefficient, one per test, and
  // the Bayes factor's.
  std::size_t regression_slots() const { return regression_axes > 0 ? regression_axes + 5 : 0; }
  // Where the meta-regression's estimates begin in the row.
  std::size_t regression_at() const { return leave_one_out ? 2 * cohorts : cohorts; }
};
