// What a run decides before it reads a row, settled once from the options:
// how each cohort is read (its layout and columns, the stretch of --region
// through its index, its sample size), which rows are kept, how rows are
// keyed (by position, or by variant), how cohorts are combined and how the
// results are written. The stages take their part of it as input.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/chromosome.h"
#include "combine/combine_settings.h"
#include "combine/variant_filter.h"
#include "io/results_file.h"
#include "io/tabix_region.h"
#include "merge/cohort_merge.h"
#include "options/parameter.h"
#include "read/cohort_stream.h"
#include "read/row_filter.h"
#include "write/results_layout.h"

class RunPlan {
 public:
  // Throws BadFile where the cohorts cannot be lined up (some read with
  // chromosomes, some without), or --region or --layout ssf cannot be served.
  explicit RunPlan(const Parameter& options);
  // The stages hold pointers into the plan.
  RunPlan(const RunPlan&) = delete;
  RunPlan& operator=(const RunPlan&) = delete;

  // Chromosome names as read, one code each; shared by readers and writers.
  Chromosomes chromosomes;
  RowFilter filter;
  // Another tool's layout or a column map for some cohort.
  bool modern_layouts = false;
  bool chromosome_column = false;  // cohorts are lined up by chromosome and position
  bool variant_aware = false;      // variants at one position are told apart by their alleles
  RowKeys keys;
  std::vector<ReadSettings> cohorts;
  // Combining as the options give it: the lambdas given, if any.
  CombineSettings combining;
  // The variants written (--min-cohorts, --min-n).
  VariantFilter variant_filter;
  // The result's identity is the last holding cohort's (method 3's standard results).
  bool last_identity = false;
  ResultsLayout results;
  ResultsFile::Packing packing = ResultsFile::Packing::plain;
  // The frequency checks: A/T and C/G SNPs aligned by frequency (0: off),
  // rows left out for their frequency (NaN: none), and whether the run log
  // carries the quality-control table.
  double palindromic_band = 0.0;
  double max_freq_diff = std::numeric_limits<double>::quiet_NaN();
  bool qc_table = false;
  // The run's threads: the main one, which merges, combines and writes, and
  // as many more as --threads says (else the processors the run may use),
  // none for 1. Cohorts are read and parsed on `readers` of them beside the
  // main thread (which reads too while a block it needs is not made) until
  // the first result is written; the merge of a .gz results file leaves
  // `compressors` of them to its BGZF blocks and reads on `merge_readers`.
  std::size_t workers = 1;  // --threads, or the processors the run may use
  std::size_t readers = 0;
  std::size_t merge_readers = 0;
  std::size_t compressors = 0;
  // Lines for standard error found while settling (files read in full under
  // --region), in order.
  std::vector<std::string> notes;

 private:
  void settle_layouts(const Parameter& options);
  void settle_region_reads(const Parameter& options);
  std::vector<std::optional<TabixRegion>> tabix_regions_;
};
