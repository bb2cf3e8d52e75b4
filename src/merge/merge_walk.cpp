// The streamed run: every cohort file is read at once, as a stream of kept
// rows in position order, on worker threads; the streams are merged by
// position, and at each position the SNP is aligned, combined and written,
// by the same code as the staged run. Memory is a few blocks per cohort,
// whatever the number of SNPs.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>

#include "combine/median_chisq.h"
#include "run.h"
#include "merge/ordered_pipeline.h"
#include "io/progress.h"
#include "write/result_spool.h"
#include "io/results_file.h"
#include "io/run_log.h"
#include "write/top_selection.h"
#include "merge/variant_groups.h"

namespace {

// Blocks made ahead per cohort: enough to keep every worker busy.
constexpr std::size_t kBlocksAhead = 2;
constexpr std::size_t kFlushAt = 1 << 20;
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

// The results of one pass, written as the merge makes them. A write error is
// held back, as the staged run would meet it only after every cohort had been
// read and reported.
class StreamOutput {
 public:
  explicit StreamOutput(ResultsFile& file) : file_(file) { buffer_.reserve(kFlushAt + 4096); }
  std::string& buffer() { return buffer_; }
  void maybe_flush() {
    if (buffer_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (!error_) {
      try {
        file_.write(buffer_);
      } catch (...) {
        error_ = std::current_exception();
      }
    }
    buffer_.clear();
  }
  void rethrow_error() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  ResultsFile& file_;
  std::string buffer_;
  std::exception_ptr error_;
};

}  // namespace

std::vector<char> VANTRO::cohorts_to_hold() const {
  // A file that cannot be read twice (a pipe) may have to be sorted: it is
  // held from the start. So are the cohorts beyond what may be open at once.
  const rlim_t limit = raise_open_file_limit();
  const std::size_t open_at_once =
      limit > kSpareFiles + worker_count() ? static_cast<std::size_t>(limit - kSpareFiles - worker_count()) : 1;
  std::vector<char> held(cohort_files.size(), 0);
  std::size_t streamed = 0;
  for (std::size_t k = 0; k < cohort_files.size(); ++k) {
    struct stat info;
    if (::stat(cohort_files[k].c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      held[k] = 1;
    } else if (++streamed > open_at_once) {
      held[k] = 1;
    }
  }
  return held;
}

void VANTRO::name_variant(std::int32_t chromosome, const HeldRow* rows, MetaSNP& snp) const {
  // The identity comes from the first holding cohort (methods 1 and 2) or
  // the last (method 3), as the rsid does. GWAS-SSF results name the effect
  // allele, so there it is always the first's, to which every cohort's
  // effect is aligned.
  std::size_t identity = SIZE_MAX;
  for (std::size_t k = 0; k < cohort_files.size(); ++k) {
    if (rows[k].entry == nullptr) continue;
    identity = k;
    if (!last_cohort_names()) break;
  }
  const AllelePair pair = alleles_of(rows[identity]);
  if (ssf_results()) snp.rsid.assign(rows[identity].rsid);
  snp.chromosome = chromosome;
  snp.allele_A_text.assign(pair.a.data(), pair.a.size());
  snp.allele_B_text.assign(pair.b.data(), pair.b.size());
}

void VANTRO::stream_run() {
  std::cout << "Reading the data ..." << std::endl;
  std::cout << "==> " << number_cohort << " cohorts being used: " << std::endl;
  std::vector<char> held = cohorts_to_hold();
  if (genomic_control_flag) estimate_cohort_lambdas(held);
  for (;;) {
    const std::vector<std::size_t> unsorted = merge_cohorts(held);
    if (unsorted.empty()) return;
    // Rows of these cohorts came out of position order: read them whole and
    // sorted, and start again.
    for (std::size_t k : unsorted) held[k] = 1;
    results_->restart();
    if (log_) {
      log_->restart();
      for (std::size_t k : unsorted) {
        log_->record("note\tcohort " + std::to_string(k + 1) + " (" + cohort_files[k] +
                     ") is not in position order: read whole and sorted, and the merge started again");
      }
    }
  }
}

std::vector<std::size_t> VANTRO::merge_cohorts(const std::vector<char>& held) {
  const std::size_t n = cohort_files.size();
  std::vector<std::unique_ptr<CohortStream>> cohorts;
  cohorts.reserve(n);
  const std::size_t streamed = std::max<std::size_t>(1, static_cast<std::size_t>(std::count(held.begin(), held.end(), 0)));
  for (std::size_t k = 0; k < n; ++k) {
    cohorts.push_back(std::make_unique<CohortStream>(*this, k, held[k] != 0));
    cohorts[k]->block_rows = std::clamp<std::size_t>(kBlockRowsBudget / n, 256, CohortStream::kBlockRows);
    cohorts[k]->read_cap = kReadBuffersBudget / streamed;
  }
  // Never more workers than cohorts to read.
  std::vector<ReadScratch> scratch(std::min(worker_count(), n + 1));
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
  for (const std::string& file : cohort_files) total_bytes += LineSource::file_size(file);
  ProgressLine progress(total_bytes, [&] {
    ProgressLine::Sample sample{0, 0};
    for (const auto& cohort : cohorts) {
      sample.bytes_read += cohort->bytes_seen.load(std::memory_order_relaxed);
      sample.rows_read += cohort->rows_seen.load(std::memory_order_relaxed);
    }
    return sample;
  });

  StreamOutput output(*results_);
  output.buffer() = results_header();
  TopSelection top(top_snp_flag ? top_snp : 0, n);
  // The result's own inflation factor, for the run log and --meta-gc: every
  // result's chi-square is kept on disk for the passes of its median, and
  // with --meta-gc the results wait there until it is known.
  const bool meta_lambda = log_ != nullptr || meta_gc_flag;
  MedianChiSquare meta_median;
  std::unique_ptr<ChiSquareSpool> chisq_spool;
  std::unique_ptr<ResultSpool> held_results;
  if (meta_lambda) chisq_spool = std::make_unique<ChiSquareSpool>();
  if (meta_gc_flag && !top_snp_flag) held_results = std::make_unique<ResultSpool>(n);

  // Each cohort's current block and its next row there.
  std::vector<RowBlock> block(n);
  std::vector<std::size_t> at(n, 0);
  std::vector<char> live(n, 0);
  std::size_t failed = SIZE_MAX;  // the first cohort found failing
  bool restart = false;
  // Moves cohort k to its next block; at its end, notes why it ended.
  auto next_block = [&](std::size_t k) {
    at[k] = 0;
    live[k] = lanes.next(k, block[k]) ? 1 : 0;
    if (live[k]) return;
    if (cohorts[k]->unsorted) restart = true;
    if (cohorts[k]->error && k < failed) failed = k;
  };
  // Stop at the first cohort that fails or turns out unsorted: the ones after
  // it are not needed yet, and may never end (a pipe whose writer waits).
  for (std::size_t k = 0; k < n && !restart && failed == SIZE_MAX; ++k) next_block(k);

  std::vector<HeldRow> rows(n);
  std::vector<double> p_row(n);
  MetaSNP snp;
  CombineScratch combine_scratch;
  std::uint64_t union_size = 0;
  std::int64_t flipped = 0, reversed = 0, removed = 0;
  const CohortTable::Keys keys = row_keys();
  VariantGroups groups(n);
  std::vector<std::size_t> stop(n);  // per cohort, the end of its rows at the current key
  // Combines one SNP from its rows and hands it on.
  auto emit = [&](std::int32_t chromosome, std::int64_t pos) {
    std::fill(p_row.begin(), p_row.end(), -1.0);
    combine_SNP(pos, rows.data(), p_row.data(), snp, combine_scratch);
    if (read_in_full) name_variant(chromosome, rows.data(), snp);
    if (ssf_results()) describe_cohorts(rows.data(), snp);
    if (meta_lambda) {
      const double chisq = snp.z * snp.z;
      meta_median.add(chisq);
      chisq_spool->add(chisq);
    }
    if (top_snp_flag) {
      top.offer(snp, p_row.data());
    } else if (held_results) {
      held_results->add(snp, p_row.data());
    } else {
      write_row(output.buffer(), snp, p_row.data());
      output.maybe_flush();
    }
  };
  while (!restart && failed == SIZE_MAX) {
    // The least key held by any cohort: its chromosome (where read) and position.
    std::int32_t chromosome = 0;
    std::int64_t pos = std::numeric_limits<std::int64_t>::max();
    bool any = false;
    for (std::size_t k = 0; k < n; ++k) {
      if (!live[k]) continue;
      const CohortTable::Entry& e = block[k].entries[at[k]];
      if (!any || keys.compare(e.chromosome, e.pos, chromosome, pos) < 0) {
        chromosome = e.chromosome;
        pos = e.pos;
        any = true;
      }
    }
    if (!any) break;
    // Each cohort's rows at that key: one, or several where variants are told
    // apart by their alleles; never beyond its block.
    for (std::size_t k = 0; k < n; ++k) {
      stop[k] = at[k];
      if (!live[k]) continue;
      const std::vector<CohortTable::Entry>& entries = block[k].entries;
      while (stop[k] < entries.size() &&
             keys.compare(entries[stop[k]].chromosome, entries[stop[k]].pos, chromosome, pos) == 0) {
        ++stop[k];
      }
    }
    if (!variant_aware) {
      for (std::size_t k = 0; k < n; ++k) rows[k] = stop[k] != at[k] ? block[k].row(at[k]) : HeldRow{};
      ++union_size;
      const std::int64_t removed_before = removed;
      check_alleles_across_cohorts(rows.data(), flipped, reversed, removed);
      if (removed == removed_before) emit(chromosome, pos);
    } else {
      groups.form(block, at, stop);
      for (std::size_t v : groups.in_order(last_cohort_names())) {
        groups.rows_of(v, block, rows.data(), flipped, reversed);
        ++union_size;
        emit(chromosome, pos);
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (stop[k] == at[k]) continue;
      at[k] = stop[k];
      if (at[k] == block[k].entries.size()) next_block(k);
    }
  }

  progress.finish();
  if (restart && failed == SIZE_MAX) {
    lanes.stop();
    std::vector<std::size_t> unsorted;
    for (std::size_t k = 0; k < n; ++k) {
      if (cohorts[k]->unsorted) unsorted.push_back(k);
    }
    return unsorted;
  }

  if (failed != SIZE_MAX) {
    // The cohorts before the failed one are reported first, as if read one by
    // one: read them to their end (an earlier failure is the one reported);
    // the cohorts after it are not wanted.
    lanes.close_from(failed + 1);
    for (std::size_t k = 0; k < failed; ++k) {
      RowBlock rest;
      while (lanes.next(k, rest)) {
      }
    }
    lanes.stop();
    for (std::size_t k = 0; k <= failed; ++k) {
      if (cohorts[k]->unsorted) {
        // Its counts need every row: read it whole.
        cohorts[k] = std::make_unique<CohortStream>(*this, k, true);
        cohorts[k]->load(scratch[0], [] { return true; });
      }
      report_cohort(*cohorts[k]);
    }
    // Not reached: the failed cohort's report throws its error.
    std::rethrow_exception(cohorts[failed]->error);
  }

  lanes.stop();
  if (rsid_flag) found_counters.assign(rsids.size(), 0);
  for (std::size_t k = 0; k < n; ++k) report_cohort(*cohorts[k]);
  if (rsid_flag) print_missing_SNP();
  print_union_size(union_size);
  print_alignment_counts(flipped, reversed, removed);
  check_some_snp_left(union_size - static_cast<std::uint64_t>(removed));

  double lambda = 1.0;  // applied to the results
  if (meta_lambda) {
    while (meta_median.begin_refine()) chisq_spool->replay([&](double chisq) { meta_median.add(chisq); });
    const double estimate = reported_lambda(meta_median);
    const bool applied = meta_gc_flag && estimate > 1.0;
    if (applied) lambda = estimate;
    if (log_) {
      log_->record("lambda_meta\t" + (std::isnan(estimate) ? std::string("none") : format_lambda(estimate)) + "\t" +
                   (applied ? "applied" : meta_gc_flag ? "not applied: not above 1" : "not applied"));
    }
  }

  std::cout << "Writing the data ..." << std::endl;
  MetaSNP corrected;  // reused, so its texts keep their room
  auto write = [&](const MetaSNP& s, const double* cohort_p) {
    if (lambda == 1.0) {
      write_row(output.buffer(), s, cohort_p);
    } else {
      corrected = s;
      apply_meta_lambda(corrected, lambda);
      write_row(output.buffer(), corrected, cohort_p);
    }
    output.maybe_flush();
  };
  if (held_results) held_results->replay(write);
  top.for_each(write);
  output.flush();
  output.rethrow_error();
  results_->commit();
  std::cout << std::endl << "DONE!" << std::endl << std::endl;
  return {};
}
