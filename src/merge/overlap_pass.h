// The sample-overlap pass before the merge: every pair of cohorts' z, aligned
// as the merge aligns them and divided by the square root of each cohort's
// genomic-control factor, collected over the variants both hold with |z|
// below the cutoff. Keeps no row.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "combine/combine_settings.h"
#include "combine/sample_overlap.h"
#include "merge/cohort_merge.h"
#include "read/cohort_stream.h"

// The estimate from one merge of every cohort, as `merging` lines them up
// (its notes are not written), over the rows that are combined: without
// those whose allele frequency differs from the other cohorts' by more than
// `max_freq_diff` (NaN: none is left out). Cohorts found out of key order are marked in
// `held` and the pass is made again. None where a cohort fails: the run's
// merge reports it.
// Throws BadFile where a cohort is not a regular file, which cannot be read twice.
std::optional<OverlapMatrix> estimate_sample_overlap(const std::vector<ReadSettings>& cohorts, std::vector<char>& held,
                                                     const MergeSettings& merging, const CombineSettings& combining,
                                                     double max_freq_diff, double cutoff);
