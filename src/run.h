// The run: one pass of every cohort through the merge, from the settled plan
// to the results file, with the cohorts held and the merge started again
// where a cohort turns out of order.
#pragma once

#include <cstddef>
#include <vector>

#include "combine/combine_settings.h"
#include "io/results_file.h"
#include "io/run_log.h"
#include "options/parameter.h"
#include "run_plan.h"

class VANTRO {
 public:
  // Prints the parameter echo, then settles the plan (which may refuse the
  // cohorts, or note files read in full on standard error).
  explicit VANTRO(const Parameter& options);

  // Reads, combines and writes; the run log (--log) is written even when the
  // run fails, with the reason. Throws BadFile (or the library's exception)
  // where the run fails.
  void meta_run();

 private:
  void run_stages(RunLog* log);
  // One pass of the merge over every cohort, held as `held` says; the
  // cohorts found out of key order (then nothing is final), or none.
  std::vector<std::size_t> merge_pass(const std::vector<char>& held, const CombineSettings& combining,
                                      ResultsFile& results, RunLog* log);
  // Each cohort's inflation factor as the run log tells it.
  std::string lambda_note_of(std::size_t cohort) const;

  const Parameter options_;
  RunPlan plan_;
  std::vector<double> estimated_lambdas_;  // per cohort, NaN where none (--genomic-control)
};
