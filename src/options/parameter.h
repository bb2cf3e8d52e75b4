// The command line: the program's whole configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "combine/method.h"

struct Parameter {
  std::string output_file;
  Method method = Method::fixed_effects;
  double threshold = 0.5;
  std::vector<std::string> cohort_files;
  std::vector<std::int64_t> sample_sizes;
  std::vector<std::string> rsids;
  std::vector<std::int64_t> interval;  // --interval LOWER UPPER
  std::int64_t top_snp = 0;
  std::vector<double> lambdas;
  bool snptest_flag = false;
  bool rsid_flag = false;
  bool interval_given = false;
  bool top_snp_flag = false;
  bool lambda_flag = false;
  bool debug_flag = false;
  // Worker threads for reading the cohort files, combining and writing the
  // results; 0 means one per core.
  std::int32_t threads = 0;

  // The layout of the cohort files (--format; empty: today's standard or
  // SNPTEST layout), and a column map over it (--columns).
  std::string format_name;
  std::string column_map;
  bool column_map_flag = false;
  bool by_position_flag = false;  // match variants by position alone
  bool per_row_n_flag = false;    // method 3 weights by each row's sample size
  // A cohort list file (--manifest), and what it gives per cohort: a layout
  // (empty: --format's), a sample size (0: none) and a lambda.
  std::string manifest_file;
  std::vector<std::string> cohort_formats;
  // Per cohort, from the cohort list: a column map replacing --columns
  // (empty: --columns's), and the list's line, for messages.
  std::vector<std::string> cohort_column_maps;
  std::vector<std::size_t> cohort_list_lines;
  bool listed_column_maps = false;  // the cohort list has a columns column
  // Per cohort, the cohort list's cases and controls (0: none; given in
  // pairs), and whether the list has those columns.
  std::vector<std::int64_t> cohort_cases;
  std::vector<std::int64_t> cohort_controls;
  bool listed_case_control = false;
  // Rows' case and control counts are read and give their sizes (--case-control-n).
  bool case_control_n_flag = false;
  // A cohort's layout (its own, else --format's; empty: the standard one)
  // and its column map (its own, else --columns; empty: none).
  const std::string& format_of(std::size_t cohort) const {
    return cohort < cohort_formats.size() && !cohort_formats[cohort].empty() ? cohort_formats[cohort] : format_name;
  }
  bool has_own_columns(std::size_t cohort) const {
    return cohort < cohort_column_maps.size() && !cohort_column_maps[cohort].empty();
  }
  const std::string& columns_of(std::size_t cohort) const {
    static const std::string none;
    return has_own_columns(cohort) ? cohort_column_maps[cohort] : column_map_flag ? column_map : none;
  }

  // The results layout (--layout; empty: today's), and whether a GWAS-SSF
  // results file carries each cohort's P-value (--per-cohort-p).
  std::string results_layout;
  bool per_cohort_p_flag = false;
  // Whether a GWAS-SSF results file carries each cohort's aligned effect and
  // standard error (--per-cohort-effects).
  bool per_cohort_effects_flag = false;
  // Whether a GWAS-SSF results file carries, for each cohort, the result
  // combined without it (--leave-one-out).
  bool leave_one_out_flag = false;
  // Filters: a row's minor-allele frequency and count (--min-maf, --min-mac),
  // a variant's number of cohorts and summed sample size (--min-cohorts,
  // --min-n); each where its flag is set.
  bool min_maf_flag = false;
  double min_maf = 0.0;
  bool min_mac_flag = false;
  double min_mac = 0.0;
  bool min_cohorts_flag = false;
  std::int32_t min_cohorts = 0;
  bool min_n_flag = false;
  double min_n = 0.0;

  // The run log (--log), and whether what passes with a warning stops the
  // run instead (--strict).
  std::string log_file;
  bool strict_flag = false;
  // The values behind the cohorts' QC figures, row by row (--qc-table).
  std::string qc_table_file;
  // Genomic control: each cohort's inflation factor estimated and applied
  // (--genomic-control), and the result's own (--meta-gc).
  bool genomic_control_flag = false;
  bool meta_gc_flag = false;
  // Per cohort: whether its lambda was given (--lambda, the cohort list).
  std::vector<char> lambda_given;
  // The command line as given, for the run log.
  std::vector<std::string> arguments;
  // One stretch of one chromosome (--region CHR:START-END, both ends
  // included): the chromosome as given, and its bounds.
  bool region_given = false;
  std::string region_chromosome;
  std::int64_t region_start = 0;
  std::int64_t region_end = 0;

  // The cohorts' allele frequencies: their spread in the GWAS-SSF results
  // (--freq-summary), the largest difference from the other cohorts' that a
  // row may have and be used (--max-freq-diff), and A/T and C/G SNPs aligned
  // by frequency, those with a frequency within [band, 1 - band] removed
  // (--palindromic-by-frequency).
  bool freq_summary_flag = false;
  bool max_freq_diff_given = false;
  double max_freq_diff = 0.0;
  bool palindromic_given = false;
  double palindromic_band = 0.0;

  // Cohorts that share samples: the correlation of every pair's statistics
  // estimated from the variants with |z| below the cutoff in both
  // (--sample-overlap, --overlap-z-cutoff), or given in a file
  // (--overlap-matrix), read into overlap_matrix: cohort i's and j's at
  // i * cohorts + j.
  bool sample_overlap_flag = false;
  bool overlap_z_cutoff_given = false;
  double overlap_z_cutoff = 1.96;
  std::string overlap_matrix_file;
  std::vector<double> overlap_matrix;
};

// Whether the run asks for the checks that the run log's quality-control
// table reports.
bool asks_quality_checks(const Parameter& p);

// Reads and checks the command line (program name first). Throws BadFile on
// every error, the last of them an argument that the run does not use (its
// reason in the BadFile's cause); the warnings of a command line that passes
// are in `warnings`, in order.
Parameter read_parameters(const std::vector<std::string>& args, std::vector<std::string>& warnings);

// The parameter echo, as the run prints it on standard output.
std::string parameter_echo(const Parameter& p);

// Throws BadFile when --output, --log or --qc-table names an input, which
// the run would replace: a cohort file or the cohort list file (the same
// device and inode, whatever the path; an output that does not exist yet is
// no input), or when two of them name one file.
void check_outputs_replace_no_input(const Parameter& p);
