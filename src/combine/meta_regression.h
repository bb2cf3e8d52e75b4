// The meta-regression of one variant's effects on the cohorts' axes of
// genetic variation: weighted least squares of the aligned effects on an
// intercept and the T axes, weights 1/se^2, with the association test (all
// T + 1 coefficients zero), the ancestry-heterogeneity test (the T axis
// coefficients zero), the residual-heterogeneity test and the approximate
// log Bayes factor of the association.
#pragma once

#include <cstddef>
#include <vector>

#include "base/snp_records.h"
#include "combine/ancestry_axes.h"
#include "combine/combine_settings.h"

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
  std::vector<double> effects, errors;  // each cohort's, for regress_SNP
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

// The regression's estimates ride beside a result as T + 5 estimates of the
// carried row, so that results held on disk keep them: one per coefficient
// (its beta and se), one per test (P_value its P, beta its chi-square, se
// its degrees of freedom, z -log10 of its P: association, ancestry, then
// residual heterogeneity), and the log Bayes factor (as beta).
inline void carry_regression(const RegressionResult& r, CohortEstimate* slots) {
  const std::size_t p = r.beta.size();
  for (std::size_t a = 0; a < p; ++a) slots[a] = CohortEstimate{-1.0, r.beta[a], r.se[a], 0.0};
  slots[p] = CohortEstimate{r.p_association, r.chisq_association, static_cast<double>(r.ndf_association),
                            r.log10_p_association};
  slots[p + 1] = CohortEstimate{r.p_ancestry_het, r.chisq_ancestry_het, static_cast<double>(r.ndf_ancestry_het),
                                r.log10_p_ancestry_het};
  slots[p + 2] = CohortEstimate{r.p_residual_het, r.chisq_residual_het, static_cast<double>(r.ndf_residual_het),
                                r.log10_p_residual_het};
  slots[p + 3] = CohortEstimate{-1.0, r.ln_bayes_factor, 0.0, 0.0};
}

// Regresses one variant's aligned effects (after genomic control) on the
// axes, for variants held by at least T + 2 cohorts: the result's beta and
// se are the intercept's, its P the association test's, n_studies the
// cohorts regressed, and `slots` take the estimates as carry_regression lays them out. False
// where the variant cannot be regressed (too few cohorts, or cohorts that
// do not span the axes): it is not written.
bool regress_SNP(const CombineSettings& settings, const AncestryAxes& axes, const KeyRow* rows, MetaSNP& snp,
                 CohortEstimate* slots, RegressionScratch& scratch, RegressionResult& result);
