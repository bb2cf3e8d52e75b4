// Which combined variants are written: those held by at least --min-cohorts
// cohorts, after alignment and the row filters, and whose summed sample size
// is at least --min-n.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/snp_records.h"
#include "combine/combine_settings.h"

// Why a variant is not written (the first test it fails), or that it is.
enum class VariantVerdict : std::uint8_t { written, few_cohorts, small_n };

// A variant's summed sample size, as the GWAS-SSF results carry it: each
// holding cohort's row size (row_size), cohorts without one left out;
// NaN where no holding cohort has one.
double summed_sample_size(const CombineSettings& settings, const KeyRow* rows);

struct VariantFilter {
  std::int32_t min_cohorts = 0;  // 0: any number
  bool min_n_given = false;
  double min_n = 0.0;

  bool any() const { return min_cohorts > 0 || min_n_given; }
  // From the variant's aligned rows (entry null where a cohort lacks it). A
  // variant without any sample size passes --min-n.
  VariantVerdict judge(const CombineSettings& settings, const KeyRow* rows) const;
};

// The variants a run's filter keeps from its results, counted by reason.
struct VariantsNotWritten {
  std::uint64_t few_cohorts = 0;
  std::uint64_t small_n = 0;

  // Whether the variant is written; counts it by reason where it is not.
  bool written(const VariantFilter& filter, const CombineSettings& settings, const KeyRow* rows);
  // The counts for the run log, one for each filter given.
  std::vector<std::string> log_fields(const VariantFilter& filter) const;
};
