// The pass before the merge that makes the genome-wide estimates together,
// reading each cohort once: each cohort's genomic-control factor (the median
// of its rows' chi-square, fed as its rows are read, on the readers'
// threads) and the correlation of every pair of cohorts' z (over the merge's
// aligned rows). Keeps no row.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "combine/ancestry_axes.h"
#include "combine/combine_settings.h"
#include "combine/genomic_control.h"
#include "combine/sample_overlap.h"
#include "merge/cohort_merge.h"
#include "merge/lambda_pass.h"
#include "read/block_spool.h"
#include "read/cohort_stream.h"

struct GenomeEstimates {
  std::vector<LambdaEstimate> lambdas;  // each cohort's, where asked for
  std::optional<OverlapMatrix> overlap;
  std::optional<AncestryAxes> axes;  // with `axes` above 0
  std::exception_ptr error;          // the first cohort that failed (then no overlap)
  // With `keep_rows`: the cohorts as the pass read them, each to be
  // replayed by the merge from `spool` rather than read again.
  std::unique_ptr<BlockSpool> spool;
  std::vector<std::unique_ptr<CohortStream>> cohorts;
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
// regular file, which cannot be read twice. With `keep_rows` the cohorts'
// kept rows are put on a spool as they are read and handed on with their
// streams (not where a cohort failed). With `axes` above 0 the cohorts are
// placed on that many axes of genetic variation from the aligned
// frequencies of every row (before --max-freq-diff leaves any out); throws
// BadFile where no variant can place them.
GenomeEstimates estimate_genome_wide(const std::vector<ReadSettings>& cohorts, std::vector<char>& held,
                                     const MergeSettings& merging, const CombineSettings& combining,
                                     std::vector<CohortLambda> lambdas, bool estimate_lambdas, double max_freq_diff,
                                     double cutoff, bool keep_rows, std::size_t axes = 0);
