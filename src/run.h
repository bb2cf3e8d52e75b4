// The run object: the command line, the run state and every stage of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/allele_match.h"
#include "base/bad_file.h"
#include "base/chromosome.h"
#include "read/cohort_stream.h"
#include "read/cohort_table.h"
#include "io/line_source.h"
#include "options/parameter.h"
#include "base/snp_records.h"
#include "io/tabix_region.h"

class ResultsFile;
class RunLog;

// Finds each SNP of an ascending list of positions in every cohort table,
// moving one cursor per cohort forward: linear in the tables' sizes.
class CohortCursors {
 public:
  explicit CohortCursors(std::vector<CohortTable>& tables) : tables_(tables), cursors_(tables.size(), 0) {}
  // Each cohort's row at `pos` (entry null where absent). Positions must come in ascending order.
  void find_all(std::int64_t pos, HeldRow* rows) {
    for (std::size_t j = 0; j < tables_.size(); ++j) {
      CohortTable& t = tables_[j];
      std::size_t c = cursors_[j];
      while (c < t.size() && t[c].pos < pos) ++c;
      cursors_[j] = c;
      rows[j] = HeldRow{};
      if (c < t.size() && t[c].pos == pos) rows[j] = HeldRow{&t[c], t.genotypes_at(c), t.rsid(t[c]).data(), t.alleles(t[c])};
    }
  }

 private:
  std::vector<CohortTable>& tables_;
  std::vector<std::size_t> cursors_;
};

// One thread's working space for combining a SNP.
using CombineScratch = std::pair<std::vector<double>, std::vector<double>>;

class VANTRO : public Parameter {
 public:
  // Prints the parameter echo and settles how the cohorts are read.
  explicit VANTRO(const Parameter& options);
  ~VANTRO();

  void meta_run();
  // The stages of a run, between the run log's start and end.
  void run_stages();
  // The middle of a staged run, without reading or writing.
  void meta_analysis();

  // Cohort input.
  void read_data();
  int read_line(std::vector<std::string_view>& fields, LineSource& source) const;
  // Splits a line at white space into views of it; the number of fields.
  static int split_fields(std::string_view line, std::vector<std::string_view>& fields);
  void printINFO(std::int64_t rows_read, int cohort, std::int64_t used, const std::string& file_name);
  // A cohort's warnings, then its error or its summary line.
  void report_cohort(const CohortStream& cohort);

  // Which rows are kept; counts the --rsid entries a row carries.
  bool filter_data(const CohortSNP& snp, std::vector<std::int32_t>& rsid_hits) const;
  bool read_specific_snp(const CohortSNP& snp, std::vector<std::int32_t>& rsid_hits) const;
  bool read_SNP_in_interval(const CohortSNP& snp) const;
  bool read_SNP_in_region(const CohortSNP& snp) const {
    return snp.chromosome == region_code && region_start <= snp.pos && snp.pos <= region_end;
  }

  // Harmonisation.
  void create_union_list();
  void print_union_size(std::size_t size) const;
  void print_missing_SNP();
  void count_alleles();
  // Aligns one SNP's rows to the first cohort holding it; counts what it did.
  void check_alleles_across_cohorts(const HeldRow* rows, std::int64_t& flipped, std::int64_t& reversed,
                                    std::int64_t& removed) const;
  void print_alignment_counts(std::int64_t flipped, std::int64_t reversed, std::int64_t removed) const;
  // With --strict, a run that would write no SNP stops.
  void check_some_snp_left(std::uint64_t left) const;
  // A row's alleles: in full where read so, else its two characters.
  static AllelePair alleles_of(const HeldRow& row);
  int check_alleles_flipped(char a1, char a2, char b1, char b2) const;
  int check_alleles_reversed(char a1, char a2, char b1, char b2) const;

  // Combining one SNP from its rows in every cohort (entry null where absent).
  void combine_SNP(std::int64_t pos, const HeldRow* rows, double* p_row, MetaSNP& snp,
                   CombineScratch& scratch) const {
    if (method == 3) {
      z_score_SNP(pos, rows, p_row, snp, scratch);
    } else {
      inverse_variance_SNP(pos, rows, p_row, snp, scratch);
    }
  }
  void inverse_variance_SNP(std::int64_t pos, const HeldRow* rows, double* p_row, MetaSNP& snp,
                            CombineScratch& scratch) const;
  void z_score_SNP(std::int64_t pos, const HeldRow* rows, double* p_row, MetaSNP& snp,
                   CombineScratch& scratch) const;
  // Where cohorts are read in full: the result's chromosome and alleles as written.
  void name_variant(std::int32_t chromosome, const HeldRow* rows, MetaSNP& snp) const;
  // Corrects a combined SNP by the result's own inflation factor (--meta-gc).
  void apply_meta_lambda(MetaSNP& snp, double lambda) const;
  std::vector<double> estimated_lambdas;  // per cohort, NaN where none (--genomic-control)
  void inverse_variance_method();
  void combine_z_score();

  // Results.
  void write_data();
  void write_SNP();
  void write_top_SNP();
  std::string results_header() const;
  void write_row(std::string& out, const MetaSNP& snp, const double* cohort_p) const;
  // The GWAS-SSF results layout.
  bool ssf_results() const { return results_layout == "ssf"; }
  // Whether a result is named after the last cohort holding it, not the first.
  bool last_cohort_names() const { return method == 3 && !ssf_results(); }
  std::string ssf_header() const;
  void write_ssf_row(std::string& out, const MetaSNP& snp, const double* cohort_p) const;
  // The sample size, coded-allele frequency, number of cohorts and direction
  // of effect of a combined SNP, from its aligned rows.
  void describe_cohorts(const HeldRow* rows, MetaSNP& snp) const;

  // The staged run's state (a traced run): every cohort held whole.
  std::vector<MetaSNP> result_table;  // ascending position
  std::vector<double> cohort_P_values;  // number_cohort per result, -1 where a cohort lacks the SNP
  const double* cohort_P_row(std::size_t r) const { return cohort_P_values.data() + r * cohort_files.size(); }
  std::vector<std::int64_t> union_list;
  std::size_t union_cursor = 0;
  MetaSNP working_snp;
  std::vector<CohortTable> cohort_tables;
  std::vector<std::int32_t> found_counters;
  std::int32_t number_cohort = 0;

  // How the cohorts are read, settled from the command line.
  std::vector<Layout> cohort_layouts;  // per cohort, column map applied
  // Any layout but today's, or a column map: fields are split at the
  // header's separator, NA is missing, alleles are read in full.
  bool read_in_full = false;
  bool chromosome_column = false;  // chromosomes are read, and written first
  bool variant_aware = false;      // variants told apart by their alleles too
  mutable Chromosomes chromosomes;
  CohortTable::Keys row_keys() const {
    return CohortTable::Keys{chromosome_column ? &chromosomes : nullptr, variant_aware, read_in_full};
  }
  // A cohort's sample size, NaN where none is given.
  double cohort_sample_size(std::size_t cohort) const;

  // --region: the chromosome's code, and per cohort the stretch to read
  // through the file's tabix index (null: the file is read in full and its
  // rows filtered).
  std::int32_t region_code = Chromosomes::kNone;
  const TabixRegion* tabix_region(std::size_t cohort) const {
    return cohort < tabix_regions_.size() && tabix_regions_[cohort] ? &*tabix_regions_[cohort] : nullptr;
  }

 private:
  // The streamed run: every cohort read at once and merged by position.
  void stream_run();
  // One pass of the merge; the cohorts found out of order (then nothing is
  // final and the pass must be made again with them held), or none.
  std::vector<std::size_t> merge_cohorts(const std::vector<char>& held);
  // Settles cohort_layouts and the reading modes; throws BadFile where the
  // cohorts cannot be lined up (some with chromosomes, some without).
  void settle_layouts();
  // Settles how each cohort is read for --region, and notes the files read
  // in full; throws BadFile where the cohorts have no chromosomes, or an index
  // is built on other columns than its file's chromosome and position.
  void settle_region_reads();
  std::vector<char> cohorts_to_hold() const;
  void combine_each_snp();
  // Threads a run may use: --threads, or one per core.
  std::size_t worker_count() const;

  // A cohort's inflation factor as the run log tells it.
  std::string lambda_note(std::size_t cohort) const;
  // Estimates every cohort's inflation factor (--genomic-control) and sets
  // the lambdas to apply.
  // Cohorts found out of order are marked held for the merge.
  void estimate_cohort_lambdas(std::vector<char>& held);

  // Where each --rsid entry stands in the list, by rsid (a list may name one twice).
  std::unordered_map<std::string, std::vector<std::size_t>> rsid_entries_;
  ResultsFile* results_ = nullptr;
  RunLog* log_ = nullptr;
  std::vector<std::optional<TabixRegion>> tabix_regions_;
};
