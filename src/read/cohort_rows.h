// A cohort file's data rows, parsed in the layout that its header names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chromosome.h"
#include "base/snp_records.h"
#include "io/line_source.h"
#include "read/layouts.h"

// How the rows of every cohort of a run are read, settled once.
struct ReadRules {
  // Another tool's layout or a column map: fields are split at the header's
  // separator, NA is missing, alleles are read in full, needed columns must
  // be there. Otherwise the standard and SNPTEST layouts' own rules hold.
  bool modern_layouts = false;
  bool snptest = false;                // SNPTEST input: genotype counts kept, and its own column-count message
  bool strict = false;                 // a recognised column missing from a standard or SNPTEST header stops the run
  Chromosomes* chromosomes = nullptr;  // codes the chromosome names read; shared by all cohorts
};

// One thread's working space for reading rows, on cache lines of its own:
// the field list changes with every row, and threads side by side in one
// array would otherwise fight over the line.
struct alignas(64) ReadScratch {
  std::vector<std::string_view> fields;
};

class CohortRows {
 public:
  // Reads and resolves the header of `source`. In the standard and SNPTEST
  // layouts a recognised column that is missing adds a warning and keeps one
  // fixed value on every row; in the modern layouts a column that is needed
  // and missing is an error.
  CohortRows(const Layout& layout, const ReadRules& rules, LineSource& source, const std::string& file_name,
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
  // Splits a line of a modern layout at the separator that the header chose.
  std::size_t split_modern(std::string_view line, std::vector<std::string_view>& fields) const;
  void resolve_modern(const Layout& layout, std::size_t* column_of);
  void apply_modern(Field field, std::string_view text);

  const std::string& file_name_;
  std::vector<std::pair<std::size_t, int>> actions_;  // (column, field), by column
  std::size_t columns_ = 0;
  const char* count_message_;
  Chromosomes* chromosomes_;
  CohortSNP snp_;
  std::int64_t row_ = 0;
  bool cut_ = false;  // the last line read was cut short at the piece length
  // Modern layouts only.
  bool modern_ = false;
  char separator_ = 0;  // 0: white space
  std::string additive_test_;
  bool other_test_ = false;
  std::int64_t other_tests_ = 0;
  bool other_allele_from_ref_alt_ = false;
  std::string ref_, alt_;
  std::string last_chromosome_;
  std::int32_t last_code_ = 0;
};
