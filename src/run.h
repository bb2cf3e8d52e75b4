// The run: one pass of every cohort through the merge, from the settled plan
// to the results file, with the cohorts held and the merge started again
// where a cohort turns out of order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "combine/ancestry_axes.h"
#include "combine/combine_settings.h"
#include "combine/frequency_check.h"
#include "combine/genomic_control.h"
#include "combine/sample_overlap.h"
#include "io/results_file.h"
#include "io/run_log.h"
#include "io/spool_file.h"
#include "merge/cohort_merge.h"
#include "options/parameter.h"
#include "read/block_spool.h"
#include "read/cohort_stream.h"
#include "read/marker_positions.h"
#include "run_plan.h"
#include "write/results_sink.h"

class VANTRO {
 public:
  // Prints the parameter echo, then settles the plan (which may refuse the
  // cohorts, or note files read in full on standard error). Nothing after
  // the echo reads the options: the plan is the run's only input.
  explicit VANTRO(const Parameter& options);

  // Reads, combines and writes; the run log (--log) is written even when the
  // run fails, with the reason. Throws BadFile (or the library's exception)
  // where the run fails.
  void meta_run();

 private:
  void run_stages(RunLog* log);
  // Tells that reading starts and loads the rsid reference; the cohorts to read whole.
  std::vector<char> start_reading(const std::vector<std::string>& files, RunLog* log);
  // Combining with the genome-wide estimates: estimated before the merge, or
  // taken from the estimates file.
  CombineSettings settle_estimates(std::vector<char>& held, const std::vector<std::string>& files, RunLog* log);
  // --save-estimates: the estimates written, and no results.
  void save_estimates_only(RunLog* log);
  // One pass of the merge over every cohort, held as `held` says; the
  // cohorts found out of key order (then nothing is final), or none.
  std::vector<std::size_t> merge_pass(const std::vector<char>& held, const CombineSettings& combining,
                                      ResultsFile& results, RunLog* log);
  // The cohorts' reports after a pass (the first failed cohort's error is
  // thrown), then the union, the alignment and the checks that end reading.
  void report_pass(std::vector<std::unique_ptr<CohortStream>>& cohorts, const MergeOutcome& outcome,
                   const std::string& alignment_trace, RunLog* log) const;
  // --gather: the pieces' results, in the order given, written as one run's.
  void gather_pieces(ResultsFile& results, RunLog* log);
  // The result's own inflation factor, then the results written and committed.
  void write_results(ResultsSink& sink, ResultsFile& results, RunLog* log);
  // --catalog-metadata: the metadata of the results written, in its file
  // (to be committed after them), and its record in the run log.
  void describe_results(const ResultsFile& results, RunLog* log);

  RunPlan plan_;
  std::vector<CohortLambda> lambdas_;           // the plan's, with --genomic-control's estimates
  std::vector<std::uint64_t> lambda_variants_;  // the rows behind each estimate
  std::unique_ptr<OverlapMatrix> overlap_;      // --sample-overlap's estimate
  std::unique_ptr<AncestryAxes> axes_;          // --meta-regression's axes
  // The cohorts as the pass before the merge read them, and their rows put
  // aside, which the merge takes rather than read the files again.
  std::unique_ptr<BlockSpool> spool_;
  std::vector<std::unique_ptr<CohortStream>> read_cohorts_;
  std::unique_ptr<ResultsFile> qc_file_;             // --qc-table's file, replaced as the results are
  std::unique_ptr<ResultsFile> catalog_file_;        // --catalog-metadata's file, replaced after them
  WrittenRows written_rows_;                         // what the rows of the results hold
  std::unique_ptr<MarkerPositions> rsid_reference_;  // places the cohorts placed by rsid
};
