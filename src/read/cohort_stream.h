// A cohort file as a stream of its kept rows in ascending position, block by
// block: the header is resolved once, every row is parsed and filtered as it
// is read, and at each position the first row read wins. A cohort that is
// held (its rows out of order, or its file not one that can be read twice)
// is read whole into a cohort table first and then handed out the same way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "read/cohort_table.h"
#include "read/layouts.h"
#include "io/line_source.h"
#include "base/snp_records.h"

class VANTRO;

// One cohort's row at the position being combined, as alignment and combining
// see it whether it comes from a stream or a table.
struct HeldRow {
  CohortTable::Entry* entry = nullptr;  // null: the cohort lacks the SNP
  const CohortTable::Genotypes* genotypes = nullptr;  // SNPTEST input only
  const char* rsid = "";
  const char* alleles = nullptr;  // "A\0B\0" where alleles are read in full
};

// A run of consecutive kept rows of one cohort.
// The rows of one variant (or of one key) never straddle two blocks.
struct RowBlock {
  std::vector<CohortTable::Entry> entries;
  std::vector<CohortTable::Genotypes> genotypes;  // parallel to entries, SNPTEST input only
  std::string rsids;  // NUL-terminated rsids, and alleles read in full; offsets from the entries
  bool full_alleles = false;

  HeldRow row(std::size_t i) {
    return HeldRow{&entries[i], genotypes.empty() ? nullptr : &genotypes[i], rsids.data() + entries[i].rsid_ref,
                   full_alleles ? rsids.data() + entries[i].alleles_ref : nullptr};
  }
  void clear() {
    entries.clear();
    genotypes.clear();
    rsids.clear();
  }
};

// One thread's working space for reading rows, on cache lines of its own:
// the field list changes with every row, and threads side by side in one
// array would otherwise fight over the line.
struct alignas(64) ReadScratch {
  std::vector<std::string_view> fields;
};

// A cohort file's data rows, parsed in the layout that its header names.
class CohortRows {
 public:
  // Reads and resolves the header of `source`. In today's layouts a
  // recognised column that is missing adds a warning and keeps one fixed
  // value on every row; read in full (another tool's layout, a column map), a
  // column that is needed and missing is an error.
  CohortRows(const VANTRO& run, const Layout& layout, LineSource& source, const std::string& file_name,
             std::vector<std::string>& warnings, ReadScratch& scratch);
  // The next data row, or null at the end of the file. Throws the layout's
  // error for a row whose column count differs from the header's. Rows of
  // tests other than the additive one are passed over.
  CohortSNP* next(LineSource& source, ReadScratch& scratch);
  // The column (from 0) that a field is read from, or SIZE_MAX.
  std::size_t column_of(Field field) const;
  // The row that next() returned last.
  CohortSNP& current() { return snp_; }
  std::int64_t rows_read() const { return row_ - other_tests_; }
  // Counts on from `rows` (to try counts beyond 32 bits without such a file).
  void count_rows_from(std::int64_t rows) { row_ = rows; }

 private:
  [[noreturn]] void column_count_error(std::size_t fields, bool cut) const;
  // Splits a line read in full at the separator that the header chose.
  std::size_t split_in_full(std::string_view line, std::vector<std::string_view>& fields) const;
  void resolve_in_full(const Layout& layout, std::size_t* column_of);
  void apply_in_full(Field field, std::string_view text);
  const VANTRO& run_;
  const std::string& file_name_;
  std::vector<std::pair<std::size_t, int>> actions_;  // (column, field), by column
  std::size_t columns_ = 0;
  const char* count_message_;
  CohortSNP snp_;
  std::int64_t row_ = 0;
  bool cut_ = false;  // the last line read was cut short at the piece length
  // Read in full only.
  bool in_full_ = false;
  char separator_ = 0;  // 0: white space
  std::string additive_test_;
  bool other_test_ = false;
  std::int64_t other_tests_ = 0;
  bool other_allele_from_ref_alt_ = false;
  std::string ref_, alt_;
  std::string last_chromosome_;
  std::int32_t last_code_ = 0;
};

class CohortStream {
 public:
  static constexpr std::size_t kBlockRows = 8192;

  CohortStream(const VANTRO& run, std::size_t index, bool held);

  // Kept rows per block, and the cap on the file's read buffers (0: none):
  // a run of many cohorts keeps each one small.
  std::size_t block_rows = kBlockRows;
  std::size_t read_cap = 0;

  // Fills `block` with the next kept rows (never none); false when the
  // cohort has ended: read to its end, found out of position order
  // (`unsorted`), failed (`error`), or no longer wanted (wanted() false).
  bool produce(RowBlock& block, ReadScratch& scratch, const std::function<bool()>& wanted);

  // Reads a held cohort whole (its error, if any, kept in `error`).
  void load(ReadScratch& scratch, const std::function<bool()>& wanted);
  // A held cohort read whole, for the staged run (which works on tables).
  CohortTable take_table() { return std::move(table_); }

  std::size_t index() const { return index_; }
  bool finished() const { return finished_; }  // read to its end without error

  // Known once the stream has ended.
  bool unsorted = false;
  std::exception_ptr error;
  std::int64_t rows_read = 0;
  std::int64_t used = 0;  // distinct positions kept
  std::vector<std::string> warnings;  // for standard error, in order
  std::vector<std::int32_t> rsid_hits;  // per --rsid entry: rows carrying it that passed the quality filter

  bool trailing_garbage = false;  // bytes after the last gzip member, ignored

  // For a progress report, readable from any thread.
  std::atomic<std::uint64_t> rows_seen{0};
  std::atomic<std::uint64_t> bytes_seen{0};

 private:
  bool stream_block(RowBlock& block, ReadScratch& scratch, const std::function<bool()>& wanted);
  void load_whole(ReadScratch& scratch, const std::function<bool()>& wanted);
  bool serve_block(RowBlock& block);
  void open(ReadScratch& scratch);
  // Notes how far the file has been read, for a progress report.
  void note_progress(std::int64_t rows);
  // At the end of the file: what is left to know of it, then let it go.
  void close_at_end();
  void append(RowBlock& block, const CohortSNP& snp) const;
  // Whether the block's rows at the end, at the row's key, hold its variant.
  bool holds_variant(const RowBlock& block, const CohortSNP& snp) const;
  // Whether a row can be combined at all (its missing sample size filled in
  // from the cohort's, where weighting by each row's sample size).
  bool usable(CohortSNP& snp) const;
  // Keeps the exception being handled as the cohort's error and lets go of the file.
  void fail();

  const VANTRO& run_;
  std::size_t index_;
  bool held_;
  bool finished_ = false;
  bool ended_ = false;
  std::unique_ptr<LineSource> source_;
  std::unique_ptr<CohortRows> rows_;
  bool any_kept_ = false;
  std::int32_t last_chromosome_ = 0;
  std::int64_t last_pos_ = 0;
  bool pending_ = false;  // the last row read is kept and starts the next block
  // Held cohorts only.
  CohortTable table_;
  bool loaded_ = false;
  std::size_t served_ = 0;
};
