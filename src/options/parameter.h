// The command line: the program's whole configuration, read and checked once.
// Every cohort is one record; what a stage needs of the rest is grouped by
// the stage (filters, genomic control, sample overlap, output), so that the
// run plan takes each group whole. A value given or not is an optional, not
// a value beside a flag; the fields the original command line names keep
// their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "combine/method.h"
#include "options/cohort_options.h"

// How the cohort files are read, beyond each cohort's own record.
struct ReadingOptions {
  std::string format_name;                // --format; empty: the standard layout (or SNPTEST's)
  std::optional<std::string> column_map;  // --columns, over the layout's own names
  bool by_position = false;               // --by-position: variants matched by position alone
  bool per_row_n = false;                 // --per-row-n: method 3 weighs by each row's sample size
  bool case_control_n = false;            // --case-control-n: rows' case and control counts give their size
  bool match_by_rsid = false;             // --match-by-rsid: every --cohort placed by rsid
  std::string marker_positions_file;      // --marker-positions: where rsids are placed; empty: by the cohorts
};

// The rows and variants used (the quality threshold and the selections are
// the original command line's, on Parameter).
struct FilterOptions {
  std::optional<double> min_maf;            // --min-maf: a row's minor-allele frequency
  std::optional<double> min_mac;            // --min-mac: a row's minor-allele count
  std::optional<std::int32_t> min_cohorts;  // --min-cohorts: a variant's holding cohorts
  std::optional<double> min_n;              // --min-n: a variant's summed sample size
  // --max-freq-diff: the largest difference of a row's frequency from the
  // other cohorts' that leaves it used.
  std::optional<double> max_freq_diff;
  // --palindromic-by-frequency: A/T and C/G SNPs aligned by frequency, those
  // with a frequency within [band, 1 - band] removed.
  std::optional<double> palindromic_band;
};

// One stretch of one chromosome (--region CHR:START-END, both ends included).
struct RegionOptions {
  std::string chromosome;  // as given
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Genomic control beyond the factors given per cohort (--lambda, the cohort list).
struct GenomicControlOptions {
  bool cohorts = false;  // --genomic-control: each cohort's factor estimated, and applied above 1
  bool meta = false;     // --meta-gc: the result corrected by its own factor too
};

// Cohorts that share samples: the correlation of every pair's statistics
// estimated from the variants with |z| below the cutoff in both, or given in
// a file.
struct OverlapOptions {
  bool estimate = false;           // --sample-overlap
  std::optional<double> z_cutoff;  // --overlap-z-cutoff (1.96 unless given)
  std::string matrix_file;         // --overlap-matrix
  std::vector<double> matrix;      // read from it: cohort i's and j's at i * cohorts + j
  double cutoff() const { return z_cutoff.value_or(1.96); }
};

// Genome-wide estimates kept in a file: each cohort's genomic-control factor
// and the correlation of every pair of cohorts' z, written by one run
// (--save-estimates, which then writes no results) and taken by later ones
// (--use-estimates, in place of estimating them).
struct EstimatesOptions {
  std::string save_file;  // --save-estimates
  std::string use_file;   // --use-estimates
};

// The meta-regression of each variant's effects on the cohorts' axes of
// genetic variation (--meta-regression, --axes).
struct MetaRegressionOptions {
  bool on = false;
  std::optional<std::int32_t> axes;  // --axes (4 unless given)
  std::int32_t axes_or_default() const { return axes.value_or(4); }
};

// What the run writes besides the results file (--output).
struct OutputOptions {
  std::string results_layout;         // --layout; empty: the standard one
  bool per_cohort_p = false;          // --per-cohort-p: each cohort's P-value in the GWAS-SSF results
  bool per_cohort_effects = false;    // --per-cohort-effects: each cohort's aligned effect and se
  bool freq_summary = false;          // --freq-summary: the spread of the cohorts' frequencies
  bool leave_one_out = false;         // --leave-one-out: the result without each cohort
  bool with_fixed_effects = false;    // --with-fixed-effects: method 2's results carry the fixed-effects one too
  bool odds_ratios = false;           // --odds-ratios: the odds ratio, and the interval on its scale
  std::string catalog_metadata_file;  // --catalog-metadata: the study file; the GWAS Catalog's metadata written too
  bool standardised_effects = false;  // --standardised-effects: method 3's beta and se, standardised
  std::string log_file;               // --log: the run log
  std::string qc_table_file;          // --qc-table: the values behind the cohorts' QC figures, row by row
  // --piece: the results as one stretch of a sharded run, in place of --output.
  std::string piece_file;
  // --gather: the stretches' pieces, written as one results file.
  std::vector<std::string> gather_files;
};

// The cohort list file (--manifest), and which of the columns that older
// lists lack it has.
struct CohortListOptions {
  std::string file;
  bool lambda_column = false;
  bool columns_column = false;
  bool case_control_columns = false;  // n_cases or n_controls
};

struct Parameter {
  std::string output_file;
  Method method = Method::fixed_effects;
  double threshold = 0.5;
  std::vector<std::string> rsids;
  std::vector<std::int64_t> interval;  // --interval LOWER UPPER
  std::int64_t top_snp = 0;
  bool snptest_flag = false;
  bool rsid_flag = false;
  bool interval_given = false;
  bool top_snp_flag = false;
  bool lambda_flag = false;  // a lambda per cohort: --lambda, or the cohort list's lambda column
  bool debug_flag = false;

  // The cohorts, in order: --cohort with --sample-size and --lambda, or the
  // cohort list's rows.
  std::vector<CohortOptions> cohorts;
  std::optional<CohortListOptions> cohort_list;
  ReadingOptions reading;
  FilterOptions filters;
  std::optional<RegionOptions> region;
  GenomicControlOptions genomic_control;
  OverlapOptions overlap;
  EstimatesOptions estimates;
  MetaRegressionOptions meta_regression;
  OutputOptions output;
  bool strict = false;                  // --strict: what passes with a warning stops the run instead
  std::optional<std::int32_t> threads;  // --threads; unset: one per processor the run may use
  std::vector<std::string> arguments;   // the command line as given, for the run log

  // A cohort's layout (its own, else --format's; empty: the standard one)
  // and its column map (its own, else --columns; empty: none).
  const std::string& format_of(std::size_t cohort) const {
    return cohort < cohorts.size() && !cohorts[cohort].format.empty() ? cohorts[cohort].format : reading.format_name;
  }
  bool has_own_columns(std::size_t cohort) const { return cohort < cohorts.size() && !cohorts[cohort].columns.empty(); }
  const std::string& columns_of(std::size_t cohort) const {
    static const std::string none;
    return has_own_columns(cohort) ? cohorts[cohort].columns : reading.column_map ? *reading.column_map : none;
  }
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

// The options beyond the usage text, one per line (a value's name, then what
// it does), as --help lists them.
std::string options_help();

// Every row of the option table, in its order, as the manual page and the
// shell completion tell it.
struct OptionEntry {
  std::string name;
  std::string value;         // the value's name after the option's, as --help gives it; empty: none
  std::string help;          // --help's text, the layouts filled in; empty: the usage text tells it
  bool takes_value = false;  // a value or a list of them follows the option
  bool takes_files = false;  // what follows names files
};
std::vector<OptionEntry> option_entries();

// Throws BadFile when --output or --log names an input, which the run would
// replace: a cohort file or the cohort list file (the same device and inode,
// whatever the path; an output that does not exist yet is no input), or when
// they name one file.
void check_outputs_replace_no_input(const Parameter& p);
