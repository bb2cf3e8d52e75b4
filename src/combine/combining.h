// Combining one SNP from its rows in every cohort (entry null where a cohort
// lacks it): methods 1 and 2 by inverse variance, method 3 by z statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "base/snp_records.h"

// What combining needs of a run.
struct CombineSettings {
  std::int32_t method = 1;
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
  // --debug: where each SNP's trace goes; null for none.
  std::ostream* trace = nullptr;
};

// One thread's working space for combining a SNP.
using CombineScratch = std::pair<std::vector<double>, std::vector<double>>;

// Each sets the result's rsid, alleles and position, its estimate and
// statistics, and p_row[j] to cohort j's P-value where it holds the SNP
// (other entries are left as they are).
void inverse_variance_SNP(const CombineSettings& settings, std::int64_t pos, const KeyRow* rows, double* p_row,
                          MetaSNP& snp, CombineScratch& scratch);
void z_score_SNP(const CombineSettings& settings, std::int64_t pos, const KeyRow* rows, double* p_row, MetaSNP& snp,
                 CombineScratch& scratch);

inline void combine_SNP(const CombineSettings& settings, std::int64_t pos, const KeyRow* rows, double* p_row,
                        MetaSNP& snp, CombineScratch& scratch) {
  if (settings.method == 3) {
    z_score_SNP(settings, pos, rows, p_row, snp, scratch);
  } else {
    inverse_variance_SNP(settings, pos, rows, p_row, snp, scratch);
  }
}
