// The run object: the command line, the run state and every stage of a run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bad_file.h"
#include "cohort_table.h"
#include "huge_pages.h"
#include "result_storage.h"
#include "line_source.h"
#include "parameter.h"
#include "snp_records.h"

// Finds each SNP of an ascending list of positions in every cohort table,
// moving one cursor per cohort forward: linear in the tables' sizes.
class CohortCursors {
 public:
  explicit CohortCursors(const std::vector<CohortTable>& tables)
      : tables_(tables), cursors_(tables.size(), 0) {}
  // Starts the cursors at `pos`, for a walk that begins in the middle.
  void seek(std::int64_t pos) {
    for (std::size_t j = 0; j < tables_.size(); ++j) cursors_[j] = tables_[j].lower_bound(pos);
  }
  // Entry index of `pos` in cohort j, or -1. Positions must come in ascending order.
  std::ptrdiff_t find(std::size_t j, std::int64_t pos) {
    const CohortTable& t = tables_[j];
    std::size_t c = cursors_[j];
    while (c < t.size() && t[c].pos < pos) ++c;
    cursors_[j] = c;
    return (c < t.size() && t[c].pos == pos) ? static_cast<std::ptrdiff_t>(c) : -1;
  }

 private:
  const std::vector<CohortTable>& tables_;
  std::vector<std::size_t> cursors_;
};

// What reading one cohort file yields, kept until its turn to be reported.
struct CohortLoad {
  CohortTable table;
  int rows_read = 0;
  std::vector<std::string> warnings;  // for standard error, in order
  std::exception_ptr error;
};

class VANTRO : public Parameter {
 public:
  VANTRO(int argc, std::vector<std::string>& args);
  ~VANTRO() = default;

  void meta_run();
  // The middle of a run, without reading or writing.
  void meta_analysis();

  // Cohort input.
  void read_data();
  int read_line(std::vector<std::string_view>& fields, LineSource& source) const;
  void printINFO(int rows_read, int cohort, int used, const std::string& file_name);
  int read_standard_output(CohortTable& table, LineSource& source, std::vector<std::string>& warnings) const;
  int read_snptest_output(CohortTable& table, LineSource& source, std::vector<std::string>& warnings) const;
  CohortLoad load_cohort(std::size_t index) const;

  // Selection of the rows that enter a cohort's table.
  void filter_data(CohortTable& table, const CohortSNP& snp) const;
  void read_specific_snp(CohortTable& table, const CohortSNP& snp) const;
  void read_SNP_in_region(CohortTable& table, const CohortSNP& snp) const;

  // Harmonisation.
  void create_union_list();
  void print_missing_SNP();
  void count_alleles();
  void check_alleles_across_cohorts(int& flipped, int& reversed, int& removed);
  int check_alleles_flipped(char a1, char a2, char b1, char b2) const;
  int check_alleles_reversed(char a1, char a2, char b1, char b2) const;

  // Combining.
  void inverse_variance_method();
  void combine_z_score();

  // Results.
  void write_data();
  void write_cohort(std::FILE*& out);
  void write_SNP(std::FILE* out);
  void write_top_SNP(std::FILE* out);

  ResultTable result_table;  // ascending position
  std::size_t result_cursor = 0;
  std::vector<std::int64_t, huge_pages::Allocator<std::int64_t>> union_list;
  std::size_t union_cursor = 0;
  MetaSNP working_snp;
  std::vector<CohortTable> cohort_tables;
  PValueRows cohort_P_values;
  std::vector<double> cohort_betas;
  std::vector<double> cohort_weights;
  std::vector<std::int32_t> found_counters;
  std::int32_t number_cohort = 0;

 private:
  // Where each --rsid entry stands in the list, by rsid (a list may name one twice).
  std::unordered_map<std::string, std::vector<std::size_t>> rsid_entries_;
  // Entry index of the SNP under the allele check or being combined, per cohort (-1: absent).
  std::vector<std::ptrdiff_t> held_;
  // The first cohort, in command-line order, known to have failed: the cohorts
  // after it will never be reported, so their readers stop early.
  mutable std::atomic<std::size_t> first_failed_{SIZE_MAX};
  // Combines one SNP: its position, its entry in each cohort (-1 where absent),
  // the row to receive the cohorts' P-values, the record to fill, and whether
  // it runs on the run's own thread (and may use the run's scratch members).
  using SnpCombiner =
      std::function<void(std::int64_t pos, const std::ptrdiff_t* held, double* p_row, MetaSNP& snp, bool own_thread)>;
  void combine_each_snp(const SnpCombiner& combine);
  SnpCombiner inverse_variance_combiner();
  SnpCombiner z_score_combiner();
  // Writes the results file; with a combiner, each SNP is combined as its row
  // is written and no result is kept (a run without trace or top-SNP report).
  void write_results(const SnpCombiner* combine);
  void combine_into(std::FILE* out, const SnpCombiner& combine);
  // Writes `chunks` pieces of text in order, formatted by format(c, text) on
  // every worker; a piece is kChunkRows rows of the results file.
  static constexpr std::size_t kChunkRows = 1 << 15;
  using ChunkFormatter = std::function<void(std::size_t chunk, std::string& text)>;
  void write_chunks(std::FILE* out, std::size_t chunks, const ChunkFormatter& format);
  // Worker threads a stage may use: --threads, or one per core.
  std::size_t worker_count() const;
  void write_row(std::string& buffer, const MetaSNP& snp, const double* cohort_p) const;
  void flush_buffer(std::string& buffer, std::FILE* out) const;
};
