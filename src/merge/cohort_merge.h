// The streams of every cohort merged by key: every cohort file is read at
// once, as a stream of kept rows in key order, on the workers of the ordered
// pipeline; at each key the rows are aligned (or grouped into variants by
// their alleles) and handed on, one SNP at a time. Memory is a few blocks per
// cohort, whatever the number of SNPs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/snp_records.h"
#include "merge/allele_alignment.h"
#include "read/cohort_stream.h"
#include "read/row_block.h"

struct MergeSettings {
  RowKeys keys;  // by_alleles: variants at one key told apart by their alleles
  // Variants at one key come in the order of the alleles written, which are
  // the last holding cohort's (method 3's standard results), else the first's.
  bool last_identity = false;
  // Threads reading and parsing the cohorts besides the consumer, which
  // makes blocks itself while one it needs is not made.
  std::size_t readers = 0;
  AlignmentNotes notes;
  // --palindromic-by-frequency: A/T and C/G SNPs aligned by the frequencies
  // of allele_B, and removed where one lies within [band, 1 - band]; 0: off.
  double palindromic_band = 0.0;
};

struct MergeOutcome {
  // Cohorts found out of key order: nothing is final, and the merge must be
  // made again with them held.
  std::vector<std::size_t> unsorted;
  // The first cohort that failed, SIZE_MAX for none. The cohorts before it
  // are read to their end, the ones after it are not wanted.
  std::size_t failed = SIZE_MAX;
  std::uint64_t union_size = 0;  // variants met, removed ones included
  AlignmentCounts counts;
};

// Called for each SNP that survives alignment, in key order, with its aligned
// row in every cohort (entry null where a cohort lacks it).
using VisitSnp = std::function<void(std::int32_t chromosome, std::int64_t pos, const KeyRow* rows)>;

// One pass of the merge over fresh streams (held or not, as made).
MergeOutcome merge_cohorts(std::vector<std::unique_ptr<CohortStream>>& cohorts, const MergeSettings& settings,
                           const VisitSnp& visit);

// Which cohorts are read whole before the merge: those that cannot be read
// twice (a pipe may have to be sorted), and those beyond what may be open at
// once (the limit on open files is raised as far as it goes), with one
// spare for each of the `readers` and the consumer.
std::vector<char> cohorts_to_hold(const std::vector<std::string>& files, std::size_t readers);

// A pass before the merge reads each cohort once more, which a pipe or a
// process substitution cannot give: such a cohort stops the run, naming the
// option that asked for the pass.
void refuse_unless_regular_files(const std::vector<ReadSettings>& cohorts, const std::string& option);
