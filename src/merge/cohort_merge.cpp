#include "merge/cohort_merge.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "io/line_source.h"
#include "io/progress.h"
#include "merge/ordered_pipeline.h"
#include "merge/variant_groups.h"

namespace {

// Blocks made ahead per cohort: enough to keep every worker busy.
constexpr std::size_t kBlocksAhead = 2;
// Descriptors kept free for the results file, the held cohorts being read
// and the standard streams.
constexpr rlim_t kSpareFiles = 32;
// What all streamed cohorts together may keep in read buffers and in blocks
// of kept rows: with many cohorts, each gets a smaller share (fresh memory
// costs more to touch than smaller reads cost to make).
constexpr std::size_t kReadBuffersBudget = std::size_t{8} << 20;
constexpr std::size_t kBlockRowsBudget = std::size_t{1} << 17;

// Raises the soft limit on open files to the hard one, since every streamed
// cohort keeps its file open; returns the limit in force.
rlim_t raise_open_file_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

// Where the merge stands in every cohort: its current block, its next row
// there, and the end of its rows at the key being merged.
class MergeFront {
 public:
  MergeFront(std::size_t cohorts, const RowKeys& keys)
      : keys_(keys), block(cohorts), at(cohorts, 0), stop(cohorts, 0), live(cohorts, 0) {}

  // The least key held by any live cohort; false when every cohort has ended.
  bool least_key(std::int32_t& chromosome, std::int64_t& pos) const {
    bool any = false;
    for (std::size_t k = 0; k < block.size(); ++k) {
      if (!live[k]) continue;
      const CohortEntry& e = block[k].entries[at[k]];
      if (!any || keys_.compare(e.chromosome, e.pos, chromosome, pos) < 0) {
        chromosome = e.chromosome;
        pos = e.pos;
        any = true;
      }
    }
    return any;
  }

  // Each cohort's rows at the key: one, or several where variants are told
  // apart by their alleles; never beyond its block.
  void gather(std::int32_t chromosome, std::int64_t pos) {
    for (std::size_t k = 0; k < block.size(); ++k) {
      stop[k] = at[k];
      if (!live[k]) continue;
      const std::vector<CohortEntry>& entries = block[k].entries;
      while (stop[k] < entries.size() &&
             keys_.compare(entries[stop[k]].chromosome, entries[stop[k]].pos, chromosome, pos) == 0) {
        ++stop[k];
      }
    }
  }

  const RowKeys& keys_;
  std::vector<RowBlock> block;
  std::vector<std::size_t> at;
  std::vector<std::size_t> stop;
  std::vector<char> live;
};

}  // namespace

std::vector<char> cohorts_to_hold(const std::vector<std::string>& files, std::size_t workers) {
  const rlim_t limit = raise_open_file_limit();
  const std::size_t open_at_once =
      limit > kSpareFiles + workers ? static_cast<std::size_t>(limit - kSpareFiles - workers) : 1;
  std::vector<char> held(files.size(), 0);
  std::size_t streamed = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    struct stat info;
    if (::stat(files[k].c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      held[k] = 1;
    } else if (++streamed > open_at_once) {
      held[k] = 1;
    }
  }
  return held;
}

MergeOutcome merge_cohorts(std::vector<std::unique_ptr<CohortStream>>& cohorts, const MergeSettings& settings,
                           const VisitSnp& visit) {
  const std::size_t n = cohorts.size();
  std::size_t streamed = 0;
  for (const auto& cohort : cohorts) streamed += cohort->held() ? 0 : 1;
  for (auto& cohort : cohorts) {
    cohort->block_rows = std::clamp<std::size_t>(kBlockRowsBudget / n, 256, CohortStream::kBlockRows);
    cohort->read_cap = kReadBuffersBudget / std::max<std::size_t>(1, streamed);
  }
  // Never more workers than cohorts to read.
  std::vector<ReadScratch> scratch(std::min(settings.workers, n + 1));
  OrderedLanes<RowBlock, ReadScratch> lanes(n, kBlocksAhead, scratch, [&](std::size_t k, RowBlock& block,
                                                                         ReadScratch& s) {
    const bool made = cohorts[k]->produce(block, s, [&] { return lanes.wanted(k); });
    // The cohorts after a failed one will never be reported: stop reading them.
    if (!made && cohorts[k]->error) lanes.close_from(k + 1);
    return made;
  });
  lanes.start(scratch.size() - 1);
  // On a terminal, how far the reading has come.
  std::uint64_t total_bytes = 0;
  for (const auto& cohort : cohorts) total_bytes += LineSource::file_size(cohort->file());
  ProgressLine progress(total_bytes, [&] {
    ProgressLine::Sample sample{0, 0};
    for (const auto& cohort : cohorts) {
      sample.bytes_read += cohort->bytes_seen.load(std::memory_order_relaxed);
      sample.rows_read += cohort->rows_seen.load(std::memory_order_relaxed);
    }
    return sample;
  });

  MergeOutcome outcome;
  MergeFront front(n, settings.keys);
  bool restart = false;
  // Moves cohort k to its next block; at its end, notes why it ended.
  auto next_block = [&](std::size_t k) {
    front.at[k] = 0;
    front.live[k] = lanes.next(k, front.block[k]) ? 1 : 0;
    if (front.live[k]) return;
    if (cohorts[k]->unsorted) restart = true;
    if (cohorts[k]->error && k < outcome.failed) outcome.failed = k;
  };
  // Stop at the first cohort that fails or turns out unsorted: the ones after
  // it are not needed yet, and may never end (a pipe whose writer waits).
  for (std::size_t k = 0; k < n && !restart && outcome.failed == SIZE_MAX; ++k) next_block(k);

  std::vector<KeyRow> rows(n);
  VariantGroups groups(n);
  std::int32_t chromosome = 0;
  std::int64_t pos = 0;
  while (!restart && outcome.failed == SIZE_MAX && front.least_key(chromosome, pos)) {
    front.gather(chromosome, pos);
    if (!settings.keys.by_alleles) {
      for (std::size_t k = 0; k < n; ++k) {
        rows[k] = front.stop[k] != front.at[k] ? front.block[k].row(front.at[k]) : KeyRow{};
      }
      ++outcome.union_size;
      if (check_alleles_across_cohorts(rows.data(), n, outcome.counts, settings.notes)) {
        visit(chromosome, pos, rows.data());
      }
    } else {
      groups.form(front.block, front.at, front.stop);
      for (std::size_t v : groups.in_order(settings.last_identity)) {
        groups.rows_of(v, front.block, rows.data(), outcome.counts);
        ++outcome.union_size;
        visit(chromosome, pos, rows.data());
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (front.stop[k] == front.at[k]) continue;
      front.at[k] = front.stop[k];
      if (front.at[k] == front.block[k].entries.size()) next_block(k);
    }
  }
  progress.finish();

  if (restart && outcome.failed == SIZE_MAX) {
    lanes.stop();
    for (std::size_t k = 0; k < n; ++k) {
      if (cohorts[k]->unsorted) outcome.unsorted.push_back(k);
    }
    return outcome;
  }
  if (outcome.failed != SIZE_MAX) {
    // The cohorts before the failed one are reported first, as if read one by
    // one: read them to their end (an earlier failure is the one reported);
    // the cohorts after it are not wanted.
    lanes.close_from(outcome.failed + 1);
    for (std::size_t k = 0; k < outcome.failed; ++k) {
      RowBlock rest;
      while (lanes.next(k, rest)) {
      }
    }
  }
  lanes.stop();
  return outcome;
}
