// What a run decides before it reads a row, settled once from the options:
// how each cohort is read (its layout and columns, the stretch of --region
// through its index, its sample size), which rows are kept, how rows are
// keyed (by position, or by variant), how cohorts are combined and how the
// results are written, and what the run tells and logs. Every stage takes its
// part of the plan as input; nothing after the plan reads the options.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/chromosome.h"
#include "combine/combine_settings.h"
#include "combine/genomic_control.h"
#include "combine/variant_filter.h"
#include "io/results_file.h"
#include "io/tabix_region.h"
#include "merge/cohort_merge.h"
#include "options/estimates_file.h"
#include "options/parameter.h"
#include "read/cohort_stream.h"
#include "read/row_filter.h"
#include "write/catalog_metadata.h"
#include "write/results_layout.h"
#include "write/results_sink.h"

// What the cohorts' summaries and the checks at the end of reading need.
struct ReportSettings {
  double threshold = 0.5;  // told on each summary line
  bool strict = false;
  bool genomic_control = false;  // each cohort's lambda is told on standard output too
  // --rsid: every cohort must hold each of these.
  bool rsids_selected = false;
  std::vector<std::string> rsids;
  bool names_logged = false;  // some cohort has a name: the run log's records carry a name column
};

class RunPlan {
 public:
  // Throws BadFile where the cohorts cannot be lined up (some read with
  // chromosomes, some without), or --region or --layout ssf cannot be served.
  explicit RunPlan(const Parameter& options);
  // The stages hold pointers into the plan.
  RunPlan(const RunPlan&) = delete;
  RunPlan& operator=(const RunPlan&) = delete;

  // The run as it was asked for, for the run log: the command line, the
  // cohort list (if any), each cohort as given, the results file.
  std::vector<std::string> arguments;
  std::optional<CohortListOptions> cohort_list;
  std::vector<CohortOptions> given_cohorts;
  std::string output_file;  // the results file, or the piece of a sharded run (--piece)
  // --gather: the pieces whose results the run writes, reading no cohort.
  std::vector<std::string> gather_files;
  std::string log_file;  // empty: no run log

  bool debug = false;  // --debug: trace every stage on standard output
  // What the summaries and the checks after reading need, --strict among them.
  ReportSettings report;

  // Chromosome names as read, one code each; shared by readers and writers.
  Chromosomes chromosomes;
  RowFilter filter;
  // Another tool's layout or a column map for some cohort.
  bool modern_layouts = false;
  bool chromosome_column = false;  // cohorts are lined up by chromosome and position
  bool variant_aware = false;      // variants at one position are told apart by their alleles
  RowKeys keys;
  std::vector<ReadSettings> cohorts;
  // Some cohort is placed by rsid (its layout says which): where the
  // reference places each rsid, from this file, or, where it is empty, from
  // the cohorts placed by position.
  bool places_by_rsid = false;
  std::string marker_positions_file;
  // Each cohort's inflation factor, given or to be estimated (genomic control).
  std::vector<CohortLambda> lambdas;
  bool estimate_lambdas = false;  // --genomic-control: a pass before the merge estimates them
  bool meta_gc = false;           // --meta-gc: the result is corrected by its own factor
  // Cohorts that share samples: their correlation estimated by a pass before
  // the merge (--sample-overlap, from the variants with |z| below the
  // cutoff), or given in a file (--overlap-matrix, read into combining).
  bool estimate_overlap = false;
  double overlap_z_cutoff = 1.96;
  std::string overlap_matrix_file;
  // The genome-wide estimates written to a file in place of results
  // (--save-estimates), or taken from one in place of estimating them
  // (--use-estimates), and what this run estimates them from.
  std::string save_estimates_file;
  std::optional<SavedEstimates> given_estimates;
  // --meta-regression: the cohorts' axes of genetic variation, this many,
  // estimated by the pass before the merge or given by the estimates file.
  std::size_t meta_regression_axes = 0;
  SavedEstimates estimates;
  // Combining as the options give it: the factors given, if any; the
  // estimates of the passes before the merge come on top.
  CombineSettings combining;
  // The variants written (--min-cohorts, --min-n).
  VariantFilter variant_filter;
  // The result's identity is the last holding cohort's (method 3's standard results).
  bool last_identity = false;
  ResultsLayout results;
  ResultsFile::Packing packing = ResultsFile::Packing::plain;
  SinkSettings sinking;
  // --catalog-metadata: the study file read, and what the run tells of
  // itself in the metadata written beside the results.
  std::optional<CatalogStudy> catalog_study;
  CatalogRun catalog_run;
  // The frequency checks: A/T and C/G SNPs aligned by frequency (0: off),
  // rows left out for their frequency (NaN: none), and whether the run log
  // carries the quality-control table.
  double palindromic_band = 0.0;
  double max_freq_diff = std::numeric_limits<double>::quiet_NaN();
  bool log_quality_table = false;
  std::string qc_table_file;  // --qc-table: each cohort row combined, for the QC figures; empty: none
  ResultsFile::Packing qc_packing = ResultsFile::Packing::plain;
  // The run's threads: the main one, which merges, combines and writes, and
  // as many more as --threads says (else the processors the run may use),
  // none for 1. Cohorts are read and parsed on `readers` of them beside the
  // main thread (which reads too while a block it needs is not made) until
  // the first result is written; the merge leaves `compressors` of them to
  // the BGZF blocks of a .gz results file and `qc_compressors` to a .gz QC
  // table's, and reads on `merge_readers`.
  std::size_t workers = 1;  // --threads, or the processors the run may use
  std::size_t readers = 0;
  std::size_t merge_readers = 0;
  std::size_t compressors = 0;
  std::size_t qc_compressors = 0;
  // Lines for standard error found while settling (files read in full under
  // --region), in order.
  std::vector<std::string> notes;

  // The cohorts' files, in order.
  std::vector<std::string> cohort_files() const;
  // How messages and the run log name each cohort, in order.
  std::vector<CohortTitle> cohort_titles() const;
  // What names the chromosomes of rows and records; null where the cohorts
  // are read without them.
  const Chromosomes* chromosome_names() const { return chromosome_column ? &chromosomes : nullptr; }

 private:
  void settle_layouts(const Parameter& options);
  void settle_region_reads(const RegionOptions& region);
  void settle_catalog(const Parameter& options);
  std::vector<std::optional<TabixRegion>> tabix_regions_;
};
