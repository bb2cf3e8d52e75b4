// The pass before the merge that makes the genome-wide estimates together,
// reading each cohort once: each cohort's genomic-control factor (the median
// of its rows' chi-square, fed as its rows are read, on the readers'
// threads) and the correlation of every pair of cohorts' z (over the merge's
// aligned rows). Keeps no row.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <vector>

#include "combine/combine_settings.h"
#include "combine/genomic_control.h"
#include "combine/sample_overlap.h"
#include "merge/cohort_merge.h"
#include "merge/lambda_pass.h"
#include "read/cohort_stream.h"

struct GenomeEstimates {
  std::vector<LambdaEstimate> lambdas;  // each cohort's, where asked for
  std::optional<OverlapMatrix> overlap;
  std::exception_ptr error;  // the first cohort that failed (then no overlap)
};

// One merge of every cohort, as `merging` lines them up (its notes are not
// written), estimates the overlap over the rows that are combined: without
// those whose allele frequency differs from the other cohorts' by more than
// `max_freq_diff` (NaN: none is left out). The cutoff applies to each z as
// read, beta / se: each cohort's factor is known only at the end, and the
// truncation undone is that of the corrected z, at cutoff / sqrt(factor),
// with the factor `lambdas` gives (its estimate, with `estimate_lambdas`,
// made in the same pass). Cohorts found out of key order are marked in
// `held` and the pass is made again. Throws BadFile where a cohort is not a
// regular file, which cannot be read twice.
GenomeEstimates estimate_genome_wide(const std::vector<ReadSettings>& cohorts, std::vector<char>& held,
                                     const MergeSettings& merging, const CombineSettings& combining,
                                     std::vector<CohortLambda> lambdas, bool estimate_lambdas, double max_freq_diff,
                                     double cutoff);
