// A cohort file's data rows, parsed in the layout that its header names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chromosome.h"
#include "base/diagnostics.h"
#include "base/snp_records.h"
#include "io/line_source.h"
#include "read/layouts.h"

// Why a row read cannot be used: what is wrong, and with which field.
enum class RowFault : std::uint8_t {
  none,
  missing,           // NA, empty and the like, in other tools' layouts
  not_a_number,      // not wholly a number
  not_finite,        // inf, or an odds ratio of inf
  not_whole,         // a position with a fraction
  negative,          // a position below 0
  out_of_range,      // a P-value outside [0, 1]; a position beyond 2^53
  not_positive,      // an odds ratio, or a row's sample size, of 0 or less
  white_space,       // an allele or chromosome that would break a results row
  too_small,         // a standard error whose weight 1/se^2 a sum cannot hold
  too_large,         // an effect whose (beta/se)^2 a sum cannot hold
  not_ref_or_alt,    // PLINK 2's A1 is neither REF nor one of ALT
  several_alt,       // PLINK 2's A1 is REF and ALT lists several alleles: no other allele
  not_a_chromosome,  // a chromosome that names none of 1-22, X, Y, MT (an unplaced contig)
  several_bases,     // an allele of more than one base where the layout keeps one (an indel)
  zero,              // a P-value of 0 (written so, not below a double): no z can be had from it
  not_placed,        // placed by rsid, and the reference has no place for the rsid
  placed_twice,      // placed by rsid, and the reference places the rsid at two places
};
struct RowProblem {
  Field field = Field::count;
  RowFault fault = RowFault::none;
  explicit operator bool() const { return fault != RowFault::none; }
};
// What is wrong, as the run log tells it: "beta is not a number".
std::string describe(RowProblem problem);

// How the rows of every cohort of a run are read, settled once.
struct ReadRules {
  // Another tool's layout or a column map: fields are split at the header's
  // separator, NA is missing, alleles are read in full, needed columns must
  // be there. Otherwise the standard and SNPTEST layouts' own rules hold.
  bool modern_layouts = false;
  bool snptest = false;                // SNPTEST input: genotype counts kept, and its own column-count message
  bool strict = false;                 // a warning of a cohort's header or rows stops the run
  Chromosomes* chromosomes = nullptr;  // codes the chromosome names read; shared by all cohorts
  bool case_control_n = false;         // rows' case and control counts are read (--case-control-n)
};

// One thread's working space for reading rows, on cache lines of its own:
// the field list changes with every row, and threads side by side in one
// array would otherwise fight over the line.
struct alignas(64) ReadScratch {
  std::vector<std::string_view> fields;
};

class CohortRows {
 public:
  // Reads and resolves the header of `source`. A column that places or
  // combines a row and is missing is an error; in the standard and SNPTEST
  // layouts any other recognised column that is missing adds a warning (to
  // `warnings`, which must outlive the rows) and keeps one fixed value on
  // every row.
  CohortRows(const Layout& layout, const ReadRules& rules, LineSource& source, const std::string& file_name,
             std::vector<std::string>& warnings, ReadScratch& scratch);
  // The next data row, or null at the end of the data. Throws the layout's
  // error for a row whose column count differs from the header's. Rows of
  // tests other than the additive one are passed over. A row that cannot be
  // used is returned marked incomplete, with its problem().
  CohortSNP* next(LineSource& source, ReadScratch& scratch);
  // Why the row that next() returned last cannot be used; none where it can.
  RowProblem problem() const { return problem_; }
  // The data row that next() returned last, from 1, rows of other tests included.
  std::int64_t row() const { return row_; }
  // The byte the header chose to split fields at (a tab, a comma), or 0 for
  // white space, as the standard and SNPTEST layouts always split.
  char separator() const { return separator_; }
  // The column (from 0) that a field is read from, or SIZE_MAX.
  std::size_t column_of(Field field) const;
  // The row that next() returned last.
  CohortSNP& current() { return snp_; }
  // Tells, once for the cohort, the fields read as missing because they
  // were not a usable value, the rows on other sequences than chromosomes
  // and the rows with an allele of more than one base where the layout
  // keeps one: a warning each, or with --strict an error.
  void tell_fields_read_as_missing(const std::string& cohort) const;
  // How many fields (a size, frequency, quality or count) were read as
  // missing because they were not a usable value.
  std::int64_t fields_read_as_missing() const;
  std::int64_t rows_read() const { return row_ - other_tests_; }
  // Counts on from `rows` (to try counts beyond 32 bits without such a file).
  void count_rows_from(std::int64_t rows) { row_ = rows; }
  // The header has no standard error but a z, or a P-value and the effect's
  // direction: each row carries its z as beta, with se 1, which only the
  // z-statistics method can combine.
  bool gives_z_only() const { return z_only_; }
  // Where z_only: the header has a z column (else z comes from P and the sign).
  bool reads_z() const { return z_column_; }
  // The header's columns that make the file a meta-analysis result; empty: none.
  const std::string& meta_analysis_columns() const { return meta_analysis_columns_; }

 private:
  [[noreturn]] void column_count_error(std::size_t fields, bool cut) const;
  void resolve_classic(const Layout& layout, const ReadRules& rules, const std::vector<std::string_view>& header,
                       const std::size_t* column_of);
  void apply_classic(Field field, std::string_view text);
  // Marks the row as one that cannot be used, unless it already is.
  void fault(Field field, RowFault fault) {
    if (!problem_) problem_ = RowProblem{field, fault};
  }
  void read_position(std::string_view text);
  // Counts what the row handed out read as missing, or on another sequence.
  void count_row_tallies();
  // An allele of more than one base in a layout that keeps one: the row is not used.
  void several_bases(Field field, std::string_view text);
  // A field that is not a usable value and is read as missing: counted for the cohort.
  void read_as_missing(Field field, std::string_view text);
  // A size (N) or a case or control count: a number above 0, else NaN.
  double read_size(Field field, std::string_view text);
  // A frequency: a number in [0, 1], else NaN.
  double read_frequency(Field field, std::string_view text);
  // An imputation quality: a finite number, else -1 as where none is given.
  double read_quality(Field field, std::string_view text);
  // A value seen on some rows of the cohort, with the first of them.
  struct Tally {
    std::int64_t rows = 0;
    std::int64_t first_row = 0;
    std::string first_text;
    void add(std::int64_t row, std::string_view text) {
      if (rows++ == 0) {
        first_row = row;
        first_text.assign(text.data(), text.size());
      }
    }
  };
  void read_real(Field field, std::string_view text, double& value);
  void read_p(std::string_view text);
  // The checks that every row's numbers pass before they can be combined.
  void check_numbers();
  // A standard or SNPTEST file's data end at a blank line: warns where rows follow it.
  void end_at_blank_line(LineSource& source, std::vector<std::string_view>& fields);
  // Splits a line of a modern layout at the separator that the header chose.
  std::size_t split_modern(std::string_view line, std::vector<std::string_view>& fields) const;
  void resolve_modern(const Layout& layout, std::size_t* column_of);
  void apply_modern(Field field, std::string_view text);
  // A row without a standard error: its z, given or from its P-value and
  // sign, in beta, and se 1.
  void settle_z();
  // A direction's sign: + or -, or a signed number's (0 for 0).
  void read_direction(std::string_view text);
  // Reads an allele into `to`: a view of `text`, else of `copy`, in upper case.
  void read_allele(Field field, std::string_view text, std::string_view& to, std::string& copy);

  const std::string& file_name_;
  std::string meta_analysis_columns_;
  Diagnostics diagnostics_;  // the cohort's warnings, held for its report
  RowProblem problem_;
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
  std::string_view ref_, alt_;  // views, as the row's alleles are
  std::string upper_[4];        // upper-case copies of allele_A, allele_B, ref and alt, where a row needs them
  std::string last_chromosome_;
  std::int32_t last_code_ = 0;
  Chromosomes::Numbering numbering_ = Chromosomes::Numbering::standard;
  // Cohorts without a standard error.
  bool z_only_ = false;
  bool z_column_ = false;
  bool direction_column_ = false;
  bool p_column_ = false;           // P_value or log10p
  Field p_field_ = Field::P_value;  // the one read, for a row's problem
  double z_ = 0.0;
  double sign_ = 0.0;
  double log10p_ = 0.0;                 // -log10 P where read so or where P underflowed a double; NaN elsewhere
  bool count_read_as_missing_ = false;  // this row's case or control count is not a count
  // What this row read as missing, or on another sequence, counted once the
  // row is handed out (a row of another test is not).
  std::string_view row_other_sequence_;
  std::size_t row_read_as_missing_count_ = 0;
  std::pair<Field, std::string_view> row_read_as_missing_[static_cast<std::size_t>(Field::count)];
  // Told at the cohort's end, apart from what every row touches.
  std::string layout_phrase_;  // "the <phrase> layout", for messages
  // By field: the fields read as missing, their columns' names; the rows on
  // other sequences; the rows whose alleles have more than one base.
  Tally read_as_missing_[static_cast<std::size_t>(Field::count)];
  std::string column_names_[static_cast<std::size_t>(Field::count)];
  Tally other_sequences_;
  Tally several_bases_;
};
