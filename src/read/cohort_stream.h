// A cohort file as a stream of its kept rows in ascending key order, block by
// block: the header is resolved once, every row is parsed and filtered as it
// is read, and at each key the first row read of a variant wins. A cohort
// that is held (its rows out of order, or its file not one that can be read
// twice) is read whole into a cohort table first and then handed out the
// same way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/cohort_title.h"
#include "base/rsid_sample.h"
#include "base/variant_index.h"
#include "io/line_source.h"
#include "io/tabix_region.h"
#include "read/block_spool.h"
#include "read/cohort_rows.h"
#include "read/cohort_table.h"
#include "read/layouts.h"
#include "read/marker_positions.h"
#include "read/row_block.h"
#include "read/row_filter.h"

// Everything a reader needs to read one cohort: its file and how to read it.
struct ReadSettings {
  std::string file;
  CohortTitle title;                   // how messages name the cohort
  Layout layout;                       // with the column map applied
  const TabixRegion* tabix = nullptr;  // the stretch to read through the file's index; null: the whole file
  ReadRules rules;
  const RowFilter* filter = nullptr;
  RowKeys keys;
  // Method 3 weighted by each row's sample size: a row without one takes the
  // cohort's, and without either it cannot be used.
  bool fill_row_n = false;
  // The cohort's size, where given: a row without a size of its own takes it.
  double sample_size = std::numeric_limits<double>::quiet_NaN();
  // The method combines z statistics: a cohort without a standard error,
  // which gives only its z, can be used.
  bool z_combined = false;
  // Placed by rsid: each row goes where this reference puts its rsid (the
  // layout reads no position); null: placed by its own position.
  const MarkerPositions* placement = nullptr;
  // The cohort's size is the effective N of the cohort list's cases and
  // controls, which every row takes over its own total N.
  bool size_from_counts = false;
  // Its rsids' positions are set against the other cohorts' (another genome
  // build shows there); not where its positions come from elsewhere.
  bool compares_coordinates = true;
};

// A row that was read and cannot be used, for the run log.
struct UnusedRow {
  std::int64_t row;  // the data row, from 1
  std::string rsid;
  RowProblem problem;
};

class CohortStream {
 public:
  static constexpr std::size_t kBlockRows = 8192;
  // Rows that cannot be used are counted; the first this many are listed.
  static constexpr std::size_t kUnusedListed = 100;

  // `settings` must outlive the stream; `index` is the cohort's place in the run.
  CohortStream(const ReadSettings& settings, std::size_t index, bool held);

  // Kept rows per block, and the cap on the file's read buffers (0: none):
  // a run of many cohorts keeps each one small.
  std::size_t block_rows = kBlockRows;
  std::size_t read_cap = 0;

  // Fills `block` with the next kept rows (never none); false when the
  // cohort has ended: read to its end, found out of key order (`unsorted`),
  // failed (`error`), or no longer wanted (wanted() false).
  bool produce(RowBlock& block, ReadScratch& scratch, const std::function<bool()>& wanted);

  // A pass before the merge: the blocks handed out are put on `spool` too
  // (a held cohort keeps its table), so that replay() can hand them out again.
  void spool_to(BlockSpool* spool) { spool_ = spool; }
  // Hands the rows out again from the first block, as the stream read them
  // to its end, with every count and note of that reading; needs spool_to()
  // before the first block, and a spool that has not failed.
  void replay();

  // Reads a held cohort whole (its error, if any, kept in `error`).
  void read_whole(ReadScratch& scratch, const std::function<bool()>& wanted);
  // A held cohort's rows, once read whole.
  const CohortTable& table() const { return table_; }

  std::size_t index() const { return index_; }
  bool held() const { return held_; }
  const std::string& file() const { return settings_.file; }
  // How messages name the cohort: by this stream's place and file, with the name the settings give it.
  const CohortTitle& title() const { return title_; }

  // Known once the stream has ended.
  bool unsorted = false;
  std::exception_ptr error;
  std::int64_t rows_read = 0;
  std::int64_t used = 0;                     // distinct variants kept
  std::vector<std::string> warnings;         // for standard error, in order
  std::vector<std::string> logged_warnings;  // of them, those the run log records too
  // Where each kept row's rsid and place go for the checks across cohorts;
  // null: nowhere. Filled on the thread reading the cohort.
  RsidSample* rsid_sample = nullptr;
  std::vector<std::int32_t> rsid_hits;  // per --rsid entry: rows carrying it that passed the filter

  bool trailing_garbage = false;         // bytes after the last gzip member, ignored
  std::int64_t unusable = 0;             // rows read that cannot be used (see RowProblem)
  std::int64_t unplaced = 0;             // of them, placed by rsid and given no place by the reference
  std::int64_t read_as_missing = 0;      // sizes, frequencies, qualities and counts that are no such value
  std::vector<UnusedRow> unusable_rows;  // the first kUnusedListed of them
  std::int64_t rows_in_stretch = 0;      // rows placed in the selected stretch, whatever their quality
  // Rows selected (by --rsid, --interval, --region, or all) and not used, by
  // the first test they fail: quality, then --min-maf, then --min-mac.
  std::int64_t failed_quality = 0;
  std::int64_t below_min_maf = 0;
  std::int64_t below_min_mac = 0;
  bool selects_stretch() const { return settings_.filter->selects_stretch(); }
  bool placed_by_rsid() const { return settings_.placement != nullptr; }

  // For a progress report, readable from any thread.
  std::atomic<std::uint64_t> rows_seen{0};
  std::atomic<std::uint64_t> bytes_seen{0};
  // Known once its header is read, before any of its rows: the cohort gives
  // no standard error, and its rows' beta is their z (se 1).
  bool gives_z_only() const { return z_only_.load(std::memory_order_acquire); }

 private:
  bool stream_block(RowBlock& block, ReadScratch& scratch, const std::function<bool()>& wanted);
  void fill_table(ReadScratch& scratch, const std::function<bool()>& wanted);
  bool serve_block(RowBlock& block);
  void open(ReadScratch& scratch);
  // Notes how far the file has been read, for a progress report.
  void note_progress(std::int64_t rows);
  // At the end of the file: what is left to know of it, then let it go.
  void close_at_end();
  // A row that gives cases without controls, or the reverse: a warning at
  // the end of the file, or an error with --strict.
  void note_lone_count();
  void add_row(RowBlock& block, const CohortSNP& snp) const;
  // Whether the block's rows at the end, at the row's key, hold its variant.
  bool holds_variant(const RowBlock& block, const CohortSNP& snp) const;
  // Appends a kept row, a variant that the key does not hold yet.
  void keep_row(RowBlock& block, const CohortSNP& snp, bool new_key);
  // Whether a row can be combined at all (its missing sample size filled in
  // from the cohort's, where weighting by each row's sample size); counts
  // and lists the rows that cannot, and the rows in a selected stretch.
  bool usable(CohortSNP& snp);
  // Whether a usable row passes the filter; counts the rows that fail it by reason.
  bool passes_filter(const CohortSNP& snp);
  // Placed by rsid: puts the row where the reference places its rsid; false
  // (the row counted as unplaced) where it places it nowhere, or at two places.
  bool place_by_rsid(CohortSNP& snp);
  void note_unusable(const CohortSNP& snp, RowProblem problem);
  // Keeps the exception being handled as the cohort's error and lets go of the file.
  void fail();

  const ReadSettings& settings_;
  std::size_t index_;
  bool held_;
  CohortTitle title_;
  // The file as messages name it: with the cohort's number and name where it has one.
  std::string named_file_;
  bool finished_ = false;
  bool ended_ = false;
  std::unique_ptr<LineSource> source_;
  std::unique_ptr<CohortRows> rows_;
  std::atomic<bool> z_only_{false};
  bool any_kept_ = false;
  std::int32_t last_chromosome_ = 0;
  std::int64_t last_pos_ = 0;
  std::int64_t lone_counts_ = 0;       // rows with cases without controls, or the reverse
  std::int64_t first_lone_count_ = 0;  // the first of them, from 1
  bool pending_ = false;               // the last row read is kept and starts the next block
  VariantIndex key_variants_;          // the variants at the current key, by row of the block
  // Held cohorts only.
  CohortTable table_;
  bool table_read_ = false;
  std::size_t served_ = 0;
  // The blocks put aside as they were handed out, and the next to hand out again.
  BlockSpool* spool_ = nullptr;
  std::vector<BlockSpool::Place> spooled_;
  bool replaying_ = false;
  std::size_t replayed_ = 0;
};
