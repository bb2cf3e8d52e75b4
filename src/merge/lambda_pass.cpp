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
// in its turn. With `keep`, the pass puts its blocks on `spool` and keeps
// the stream in `keep`, for the merge to replay.
void feed_cohort(const ReadSettings& settings, std::size_t k, char& held, MedianChiSquare& median, ReadScratch& scratch,
                 std::exception_ptr& error, BlockSpool* spool = nullptr, std::unique_ptr<CohortStream>* keep = nullptr,
                 std::size_t block_rows = 0) {
  RowBlock block;
  auto feed = [&](CohortStream& stream) {
    while (stream.produce(block, scratch, [] { return true; })) {
      for (const CohortEntry& e : block.entries) {
        const double z = e.beta / e.se;
        median.add(z * z);
      }
    }
  };
  auto stream = std::make_unique<CohortStream>(settings, k, held != 0);
  stream->read_cap = std::size_t{1} << 20;
  if (keep != nullptr) {
    stream->block_rows = block_rows;  // the merge's
    stream->spool_to(spool);
  }
  feed(*stream);
  if (stream->unsorted) {
    held = 1;
    median = MedianChiSquare();
    stream = std::make_unique<CohortStream>(settings, k, true);
    if (keep != nullptr) stream->block_rows = block_rows;
    feed(*stream);
  }
  error = stream->error;
  if (keep != nullptr) *keep = std::move(stream);
}

}  // namespace

void refine_cohort_median(const ReadSettings& cohort, std::size_t k, char& held, MedianChiSquare& median,
                          ReadScratch& scratch) {
  std::exception_ptr error;
  while (median.begin_refine()) feed_cohort(cohort, k, held, median, scratch, error);
}

std::vector<LambdaEstimate> estimate_cohort_lambdas(const std::vector<ReadSettings>& cohorts, std::vector<char>& held,
                                                    std::size_t readers, BlockSpool* spool,
                                                    std::vector<std::unique_ptr<CohortStream>>* read_cohorts) {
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
  std::vector<std::unique_ptr<CohortStream>> kept(read_cohorts != nullptr ? n : 0);
  OrderedLanes<char, ReadScratch> lanes(n, 1, scratch, [&](std::size_t k, char&, ReadScratch& s) {
    if (done[k]) return false;
    done[k] = 1;
    feed_cohort(cohorts[k], k, held[k], medians[k], s, errors[k], spool, kept.empty() ? nullptr : &kept[k],
                merge_block_rows(n));
    while (medians[k].begin_refine()) feed_cohort(cohorts[k], k, held[k], medians[k], s, errors[k]);
    return true;
  });
  lanes.start(scratch.size() - 1);
  for (std::size_t k = 0; k < n; ++k) {
    char item = 0;
    lanes.next(k, item);
  }
  lanes.stop();
  // The merge replays the cohorts as read, unless one failed: then it reads
  // them again, and reports the failure in its turn.
  if (read_cohorts != nullptr && std::none_of(errors.begin(), errors.end(), [](const auto& e) { return bool(e); })) {
    *read_cohorts = std::move(kept);
  }
  // The estimate itself is applied, not its print: the results are the
  // estimator's to the last digit.
  std::vector<LambdaEstimate> estimated(n);
  for (std::size_t k = 0; k < n; ++k) {
    const bool any = medians[k].count() > 0;
    estimated[k] = LambdaEstimate{any ? medians[k].lambda() : std::nan(""), medians[k].count(), errors[k]};
  }
  return estimated;
}
