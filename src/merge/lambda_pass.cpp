#include "merge/lambda_pass.h"

#include <algorithm>
#include <cmath>

#include "combine/median_chisq.h"
#include "merge/cohort_merge.h"
#include "merge/ordered_pipeline.h"

namespace {

// Feeds the chi-square of every used row of the cohort to `median` in one
// pass: streamed, or read whole and sorted where its rows turn out of order
// (found in the first pass, which then starts again; later passes hold it
// from the start). A cohort that fails is left to the merge, which reports it
// in its turn.
void feed_cohort(const ReadSettings& settings, std::size_t k, char& held, MedianChiSquare& median, ReadScratch& scratch,
                 std::exception_ptr& error) {
  RowBlock block;
  auto feed = [&](CohortStream& stream) {
    while (stream.produce(block, scratch, [] { return true; })) {
      for (const CohortEntry& e : block.entries) {
        const double z = e.beta / e.se;
        median.add(z * z);
      }
    }
  };
  CohortStream stream(settings, k, held != 0);
  stream.read_cap = std::size_t{1} << 20;
  feed(stream);
  if (stream.unsorted) {
    held = 1;
    median = MedianChiSquare();
    CohortStream whole(settings, k, true);
    feed(whole);
    error = whole.error;
    return;
  }
  error = stream.error;
}

}  // namespace

void refine_cohort_median(const ReadSettings& cohort, std::size_t k, char& held, MedianChiSquare& median,
                          ReadScratch& scratch) {
  std::exception_ptr error;
  while (median.begin_refine()) feed_cohort(cohort, k, held, median, scratch, error);
}

std::vector<LambdaEstimate> estimate_cohort_lambdas(const std::vector<ReadSettings>& cohorts, std::vector<char>& held,
                                                    std::size_t readers) {
  const std::size_t n = cohorts.size();
  refuse_unless_regular_files(cohorts, "--genomic-control");
  // One lane per cohort, on every thread the run reads with: a cohort is
  // read once, and again only where the values kept near its middle miss the
  // median. Each pass is ended on the thread that fed it, so a cohort's
  // first-pass memory is let go as soon as it is read.
  std::vector<MedianChiSquare> medians(n);
  std::vector<std::exception_ptr> errors(n);
  std::vector<ReadScratch> scratch(std::min(readers, n) + 1);
  std::vector<char> done(n, 0);
  OrderedLanes<char, ReadScratch> lanes(n, 1, scratch, [&](std::size_t k, char&, ReadScratch& s) {
    if (done[k]) return false;
    done[k] = 1;
    do {
      feed_cohort(cohorts[k], k, held[k], medians[k], s, errors[k]);
    } while (medians[k].begin_refine());
    return true;
  });
  lanes.start(scratch.size() - 1);
  for (std::size_t k = 0; k < n; ++k) {
    char item = 0;
    lanes.next(k, item);
  }
  lanes.stop();
  // The estimate itself is applied, not its print: the results are the
  // estimator's to the last digit.
  std::vector<LambdaEstimate> estimated(n);
  for (std::size_t k = 0; k < n; ++k) {
    const bool any = medians[k].count() > 0;
    estimated[k] = LambdaEstimate{any ? medians[k].lambda() : std::nan(""), medians[k].count(), errors[k]};
  }
  return estimated;
}
