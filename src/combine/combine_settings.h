// What combining a SNP needs of a run, and the working space it reuses.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "combine/method.h"

// What combining needs of a run.
struct CombineSettings {
  Method method = Method::fixed_effects;
  std::size_t cohorts = 0;
  // Per cohort, the genomic-control factor its variance is inflated by;
  // empty where none applies (then the variance is taken as it is).
  std::vector<double> lambdas;
  // Method 3: per cohort, the sample size it is weighted by (NaN where none
  // is given), or each row's own (per_row_n).
  std::vector<double> sample_sizes;
  bool per_row_n = false;
  // SNPTEST input: methods 1 and 2 pool the coded allele's frequency from
  // the genotype counts.
  bool snptest = false;
  // --freq-summary: the spread, the smallest and the largest of the holding
  // cohorts' allele frequencies.
  bool frequency_summary = false;
  // --with-fixed-effects: random effects keep the fixed-effects estimate, its
  // standard error and P beside their own.
  bool fixed_effects_too = false;
  // --debug: where each SNP's trace goes; null for none.
  std::ostream* trace = nullptr;
  // Only the estimate, its standard error, z and P are wanted (the results
  // without each cohort): the SNP's identity and its heterogeneity are left
  // as they are, but for the between-cohort variance of random effects.
  bool estimate_only = false;
  // Shared samples (--sample-overlap, --overlap-matrix): the correlation of
  // cohort i's and cohort j's statistics at overlap[i * cohorts + j], 1 on
  // the diagonal; empty where the cohorts are independent. Looked up by
  // cohort, so that any subset of a variant's rows has its own sub-matrix.
  std::vector<double> overlap;

  double overlap_of(std::size_t i, std::size_t j) const { return overlap[i * cohorts + j]; }

  // Cohort j's standard error after genomic control: se times the square
  // root of its factor, where one applies.
  double corrected_se(std::size_t j, double se) const { return lambdas.empty() ? se : se * std::sqrt(lambdas[j]); }
};

// One thread's working space for combining a SNP.
using CombineScratch = std::pair<std::vector<double>, std::vector<double>>;
