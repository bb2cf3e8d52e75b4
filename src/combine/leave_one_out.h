// How much each cohort drives a result: the run's method on a variant's rows
// without each holding cohort in turn, so that a reviewer sees whether one
// cohort alone carries a locus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/snp_records.h"
#include "combine/combine_settings.h"
#include "combine/variant_filter.h"

class LeaveOneOut {
 public:
  // The run's settings, without its trace: the results without a cohort are
  // not part of the combining the trace shows. With a filter of variants
  // (--min-cohorts, --min-n), a variant it would not write without a cohort
  // has no result without it, as a run without that cohort writes none.
  explicit LeaveOneOut(const CombineSettings& settings, const VariantFilter& filter = VariantFilter{});

  // left_out[K], for every cohort K, is the result combined from the rows
  // (entry null where a cohort lacks the variant) without K's: its P-value,
  // its estimate and standard error aligned as the rows are (method 3: its
  // z in place of the estimate, and no standard error); every field NaN
  // where K lacks the variant, no other cohort holds it or the filter leaves
  // the other cohorts' rows out. Random effects estimate their between-cohort
  // variance again from the cohorts left; cohorts that share samples are
  // combined with the correlation of those left.
  void combine(std::int64_t pos, const KeyRow* rows, CohortEstimate* left_out);

 private:
  CombineSettings settings_;
  VariantFilter filter_;
  // Reused for every variant: the rows with one cohort's taken out, and what
  // combining them writes beside its result.
  std::vector<KeyRow> rows_;
  std::vector<CohortEstimate> cohort_row_;
  MetaSNP snp_;
  CombineScratch scratch_;
};
