#include "merge/cohort_merge.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "base/bad_file.h"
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

// One pass of the merge: the cohorts' lanes on the pipeline, where the merge
// stands in each, and what it has found so far.
class StreamMerge {
 public:
  StreamMerge(std::vector<std::unique_ptr<CohortStream>>& cohorts, const MergeSettings& settings)
      : cohorts_(cohorts),
        settings_(settings),
        n_(cohorts.size()),
        scratch_(std::min(settings.readers, n_) + 1),  // never more readers than cohorts to read
        lanes_(n_, kBlocksAhead, scratch_,
               [this](std::size_t k, RowBlock& block, ReadScratch& s) { return produce(k, block, s); }),
        front_(n_, settings.keys),
        rows_(n_),
        groups_(n_) {
    share_buffers();
    lanes_.start(scratch_.size() - 1);
  }

  MergeOutcome run(const VisitSnp& visit) {
    ProgressLine progress(total_bytes(), [this] { return progress_sample(); });
    // Stop at the first cohort that fails or turns out unsorted: the ones
    // after it are not needed yet, and may never end (a pipe whose writer waits).
    for (std::size_t k = 0; k < n_ && !stopped(); ++k) next_block(k);
    std::int32_t chromosome = 0;
    std::int64_t pos = 0;
    while (!stopped() && front_.least_key(chromosome, pos)) {
      front_.gather(chromosome, pos);
      merge_key(chromosome, pos, visit);
      advance();
    }
    progress.finish();
    return finish();
  }

 private:
  // With many cohorts each gets a smaller share of the blocks and read buffers.
  void share_buffers() {
    std::size_t streamed = 0;
    for (const auto& cohort : cohorts_) streamed += cohort->held() ? 0 : 1;
    for (auto& cohort : cohorts_) {
      cohort->block_rows = merge_block_rows(n_);
      cohort->read_cap = kReadBuffersBudget / std::max<std::size_t>(1, streamed);
    }
  }

  bool produce(std::size_t k, RowBlock& block, ReadScratch& scratch) {
    const bool made = cohorts_[k]->produce(block, scratch, [this, k] { return lanes_.wanted(k); });
    if (made && settings_.rows_read) settings_.rows_read(k, block);
    // A cohort's sample of rsids, filled as its rows are kept, is sorted
    // for the checks at its end, on the thread that made its last block.
    if (!made && cohorts_[k]->rsid_sample != nullptr) cohorts_[k]->rsid_sample->sort();
    // The cohorts after a failed one will never be reported: stop reading them.
    if (!made && cohorts_[k]->error) lanes_.close_from(k + 1);
    return made;
  }

  // On a terminal, how far the reading has come.
  std::uint64_t total_bytes() const {
    std::uint64_t total = 0;
    for (const auto& cohort : cohorts_) total += LineSource::file_size(cohort->file());
    return total;
  }
  ProgressLine::Sample progress_sample() const {
    ProgressLine::Sample sample{0, 0};
    for (const auto& cohort : cohorts_) {
      sample.bytes_read += cohort->bytes_seen.load(std::memory_order_relaxed);
      sample.rows_read += cohort->rows_seen.load(std::memory_order_relaxed);
    }
    return sample;
  }

  bool stopped() const { return restart_ || outcome_.failed != SIZE_MAX; }

  // Moves cohort k to its next block; at its end, notes why it ended.
  void next_block(std::size_t k) {
    front_.at[k] = 0;
    front_.live[k] = lanes_.next(k, front_.block[k]) ? 1 : 0;
    if (front_.live[k]) return;
    if (cohorts_[k]->unsorted) restart_ = true;
    if (cohorts_[k]->error && k < outcome_.failed) outcome_.failed = k;
  }

  // The SNP, or each variant, at the key gathered.
  void merge_key(std::int32_t chromosome, std::int64_t pos, const VisitSnp& visit) {
    if (!settings_.keys.by_alleles) {
      for (std::size_t k = 0; k < n_; ++k) {
        rows_[k] = front_.stop[k] != front_.at[k] ? front_.block[k].row(front_.at[k]) : KeyRow{};
      }
      ++outcome_.union_size;
      if (check_alleles_across_cohorts(rows_.data(), n_, outcome_.counts, settings_.notes) && by_frequency()) {
        visit(chromosome, pos, rows_.data());
      }
      return;
    }
    groups_.form(front_.block, front_.at, front_.stop);
    for (std::size_t v : groups_.in_order(settings_.last_identity)) {
      groups_.rows_of(v, front_.block, rows_.data(), outcome_.counts);
      ++outcome_.union_size;
      if (by_frequency()) visit(chromosome, pos, rows_.data());
    }
  }

  // The rows aligned by their alleles, aligned again by frequency where an
  // A/T or C/G SNP asks for it; false where the SNP is removed.
  bool by_frequency() {
    return settings_.palindromic_band == 0.0 ||
           align_palindromic_by_frequency(rows_.data(), n_, settings_.palindromic_band, outcome_.counts,
                                          settings_.notes);
  }

  // Past the key's rows in every cohort that held it.
  void advance() {
    for (std::size_t k = 0; k < n_; ++k) {
      if (front_.stop[k] == front_.at[k]) continue;
      front_.at[k] = front_.stop[k];
      if (front_.at[k] == front_.block[k].entries.size()) next_block(k);
    }
  }

  MergeOutcome finish() {
    if (restart_ && outcome_.failed == SIZE_MAX) {
      for (std::size_t k = 0; k < n_; ++k) {
        if (cohorts_[k]->unsorted) outcome_.unsorted.push_back(k);
      }
    } else if (outcome_.failed != SIZE_MAX) {
      // The cohorts before the failed one are reported first, as if read one
      // by one: read them to their end (an earlier failure is the one
      // reported); the cohorts after it are not wanted.
      lanes_.close_from(outcome_.failed + 1);
      for (std::size_t k = 0; k < outcome_.failed; ++k) {
        RowBlock rest;
        while (lanes_.next(k, rest)) {
        }
      }
    }
    lanes_.stop();
    return outcome_;
  }

  std::vector<std::unique_ptr<CohortStream>>& cohorts_;
  const MergeSettings& settings_;
  const std::size_t n_;
  std::vector<ReadScratch> scratch_;
  OrderedLanes<RowBlock, ReadScratch> lanes_;
  MergeFront front_;
  std::vector<KeyRow> rows_;
  VariantGroups groups_;
  MergeOutcome outcome_;
  bool restart_ = false;
};

}  // namespace

MergeOutcome merge_cohorts(std::vector<std::unique_ptr<CohortStream>>& cohorts, const MergeSettings& settings,
                           const VisitSnp& visit) {
  return StreamMerge(cohorts, settings).run(visit);
}

std::size_t merge_block_rows(std::size_t cohorts) {
  return std::clamp<std::size_t>(kBlockRowsBudget / std::max<std::size_t>(1, cohorts), 256, CohortStream::kBlockRows);
}

std::vector<char> cohorts_to_hold(const std::vector<std::string>& files, std::size_t readers) {
  const rlim_t limit = raise_open_file_limit();
  const rlim_t spare = kSpareFiles + readers + 1;
  const std::size_t open_at_once = limit > spare ? static_cast<std::size_t>(limit - spare) : 1;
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

void refuse_unless_regular_files(const std::vector<ReadSettings>& cohorts, const std::string& option) {
  for (const ReadSettings& cohort : cohorts) {
    struct stat info;
    if (::stat(cohort.file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      throw BadFile("ERROR! Parameter [ " + option + " ] reads each cohort twice, and " +
                    CohortTitle{cohort.title.index, cohort.file, cohort.title.name}.named_file() +
                    " is not a regular file.");
    }
  }
}
