// The meta-regression of one variant's effects on the cohorts' axes of
// genetic variation: weighted least squares of the aligned effects on an
// intercept and the T axes, weights 1/se^2, with the association test (all
// T + 1 coefficients zero), the ancestry-heterogeneity test (the T axis
// coefficients zero), the residual-heterogeneity test and the approximate
// log Bayes factor of the association.
#pragma once

#include <cstddef>
#include <vector>

#include "combine/ancestry_axes.h"

struct RegressionResult {
  std::vector<double> beta;  // intercept, then one per axis
  std::vector<double> se;
  double chisq_association = 0.0, chisq_ancestry_het = 0.0, chisq_residual_het = 0.0;
  int ndf_association = 0, ndf_ancestry_het = 0, ndf_residual_het = 0;
  double p_association = 0.0, p_ancestry_het = 0.0, p_residual_het = 0.0;
  // -log10 of each P, finite where the P itself underflows.
  double log10_p_association = 0.0, log10_p_ancestry_het = 0.0, log10_p_residual_het = 0.0;
  double ln_bayes_factor = 0.0;
  int n_studies = 0;
};

// What one worker reuses from variant to variant.
struct RegressionScratch {
  std::vector<double> x, y, w, normal, rhs, solved;
};

// Regresses the effects `beta` with standard errors `se` (NaN where a cohort
// lacks the variant) of the cohorts placed by `axes`. False, leaving
// `result` unset, where fewer than `min_cohorts` cohorts hold it or the
// cohorts holding it do not span the axes (the system is singular).
bool regress_on_axes(const double* beta, const double* se, const AncestryAxes& axes, std::size_t min_cohorts,
                     RegressionScratch& scratch, RegressionResult& result);

// -log10 of the upper tail of a chi-square with `df` degrees of freedom at
// x, worked out in log space so that it stays finite where the tail itself
// underflows a double; 0 at x <= 0.
double neg_log10_chisq_upper(double df, double x);
