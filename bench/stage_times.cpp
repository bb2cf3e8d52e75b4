// Runs vantro's streamed path on the same command line as the program and
// reports, on standard error, how its wall time splits: reading the cohorts
// alone (inflating, parsing and filtering every file through the same
// streams and workers as a run), then the whole run; the difference is what
// merging, aligning, combining and writing add. Standard output is the
// program's usual output. With --threads 1 the split is exact; with more
// threads the stages overlap and the difference is what they add to the wall
// time.
//
//   stage_times --cohort f1 f2 ... --method 1 --output out.txt [options as vantro]
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "merge/ordered_pipeline.h"
#include "options/parameter.h"
#include "read/cohort_stream.h"
#include "run.h"
#include "run_plan.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every cohort read to its end through the run's own streams; the rows kept.
std::int64_t read_only(const RunPlan& plan) {
  const std::size_t n = plan.cohorts.size();
  std::vector<std::unique_ptr<CohortStream>> cohorts;
  for (std::size_t k = 0; k < n; ++k) cohorts.push_back(std::make_unique<CohortStream>(plan.cohorts[k], k, false));
  std::vector<ReadScratch> scratch(plan.workers);
  OrderedLanes<RowBlock, ReadScratch> lanes(n, 2, scratch, [&](std::size_t k, RowBlock& block, ReadScratch& s) {
    return cohorts[k]->produce(block, s, [] { return true; });
  });
  lanes.start(scratch.size() - 1);
  std::int64_t kept = 0;
  // Take the lanes in turn, as the merge does, so that no lane runs far ahead.
  std::vector<char> live(n, 1);
  for (std::size_t open = n; open > 0;) {
    for (std::size_t k = 0; k < n; ++k) {
      if (!live[k]) continue;
      RowBlock block;
      if (lanes.next(k, block)) {
        kept += static_cast<std::int64_t>(block.entries.size());
      } else {
        live[k] = 0;
        --open;
        if (cohorts[k]->error) std::rethrow_exception(cohorts[k]->error);
      }
    }
  }
  return kept;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 1) {
    std::cerr << "usage: stage_times --cohort FILEs --method N --output FILE [other vantro options]\n";
    return 2;
  }
  double reading = 0.0, whole = 0.0;
  try {
    std::vector<std::string> args(argv, argv + argc);
    std::vector<std::string> warnings;
    const Parameter options = read_parameters(args, warnings);
    for (const std::string& w : warnings) std::cerr << w << std::endl;
    VANTRO run(options);
    const RunPlan plan(options);
    auto start = std::chrono::steady_clock::now();
    const std::int64_t kept = read_only(plan);
    reading = seconds_since(start);
    std::fprintf(stderr, "rows kept %lld\n", static_cast<long long>(kept));
    start = std::chrono::steady_clock::now();
    run.meta_run();
    whole = seconds_since(start);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "Exiting: " << e.what() << std::endl;
    return 1;
  }
  std::cout.flush();
  std::fflush(stdout);
  const double rest = whole > reading ? whole - reading : 0.0;
  std::fprintf(stderr, "stage %-32s %9.3f s %6.1f %%\n", "read (streams alone)", reading,
               whole > 0.0 ? 100.0 * reading / whole : 0.0);
  std::fprintf(stderr, "stage %-32s %9.3f s %6.1f %%\n", "merge, align, combine, write", rest,
               whole > 0.0 ? 100.0 * rest / whole : 0.0);
  std::fprintf(stderr, "stage %-32s %9.3f s %6.1f %%\n", "whole run", whole, 100.0);
  return 0;
}
