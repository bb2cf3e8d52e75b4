// What a run tells as it goes, on the console and in the run log: each
// cohort's summary, the union of SNPs, the alignment's counts, the checks
// that stop a run at the end of reading, and every record of the run log
// (the inputs, the variants removed, the rows a frequency check left out,
// the quality-control table, the results' own lambda). The other stages hand
// on what they found; the words are made here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "combine/frequency_check.h"
#include "combine/genomic_control.h"
#include "combine/sample_overlap.h"
#include "combine/variant_filter.h"
#include "io/run_log.h"
#include "io/spool_file.h"
#include "merge/allele_alignment.h"
#include "read/cohort_stream.h"
#include "read/cohort_table.h"
#include "run_plan.h"

class RunReport {
 public:
  // `log` may be null.
  RunReport(RunLog* log, ReportSettings settings);

  // The summary line of a cohort read.
  void printINFO(std::int64_t rows_read, int cohort, std::int64_t used, const std::string& file_name) const;
  // A cohort's warnings, then its error (thrown) or its summary line (with
  // genomic control, then how its lambda came about), and its records in
  // the run log: its counts with its lambda, and the rows that could not be
  // used (the first CohortStream::kUnusedListed, with their reasons, then
  // how many more).
  void report_cohort(const CohortStream& cohort, const CohortLambda& lambda);
  // Throws where a --rsid entry was not found in every one of `cohorts`.
  void check_missing_SNP(std::size_t cohorts) const;
  void print_union_size(std::uint64_t size) const;
  void print_alignment_counts(const AlignmentCounts& counts) const;
  // With --strict, a run that would write no SNP stops, unless no cohort
  // has a row in the selected stretch of the genome.
  void check_some_snp_left(std::uint64_t left) const;

 private:
  RunLog* log_;
  const ReportSettings settings_;
  // Per --rsid entry: cohorts in which a row carrying it passed the quality filter.
  std::vector<std::int32_t> found_counters_;
  std::size_t reported_ = 0;         // cohorts reported
  std::size_t outside_stretch_ = 0;  // of them, without a row in the selected stretch
  bool unusable_header_logged_ = false;
  void log_unusable(const CohortStream& cohort, const std::string& k);
};

// The run log's first records: the command line, then every file the run
// reads (the cohort list, if any, and each cohort, with what the list gives
// it) and the results file.
void log_inputs(RunLog& log, const RunPlan& plan);

// A cohort found out of position order, read whole and sorted for the merge
// that starts again.
void log_restart(RunLog& log, std::size_t cohort, const std::string& file);

// The records of the variants removed at alignment, spooled to disk as the
// merge finds them, for the run log's end.
class RemovedVariantsLog {
 public:
  // `chromosomes` names the chromosome of a record; null: ".".
  explicit RemovedVariantsLog(const Chromosomes* chromosomes) : chromosomes_(chromosomes) {}
  void add(const RemovedVariant& removed);
  // The records so far, handed to the run log (none: null).
  std::unique_ptr<SpoolFile> take() { return std::move(records_); }

 private:
  const Chromosomes* chromosomes_;
  std::unique_ptr<SpoolFile> records_;
  std::string record_;  // reused
};

// The rows a frequency check left out, spooled to disk as the merge finds
// them, for the run log's freq_outlier records.
class FrequencyOutlierLog {
 public:
  // The variant's rows and the check's outliers among them.
  void add(const KeyRow* rows, const std::vector<FrequencyOutlier>& outliers, const std::string& chromosome);
  void write(RunLog& log);

 private:
  SpoolFile records_;
};

// The run log's quality-control table: a header record, then one record per
// cohort with its rows read and kept, the rows of its selection not kept by
// the test they fail (quality, MAF, MAC) and those that cannot be used, its
// rows left out for their allele frequency, its lambda, the mean and the
// largest difference of its frequencies from the other cohorts', and its
// rows of A/T and C/G SNPs aligned by frequency and removed; then the rows
// a frequency check left out (`outliers`, if any) and the variants left
// without a row (`emptied`).
void log_quality_checks(RunLog& log, const std::vector<std::unique_ptr<CohortStream>>& cohorts,
                        const AlignmentCounts& counts, const std::vector<FrequencyTally>& tallies,
                        const std::vector<CohortLambda>& lambdas, FrequencyOutlierLog* outliers, std::int64_t emptied);

// The variants a filter of variants (--min-cohorts, --min-n) did not write.
void log_not_written(RunLog& log, const VariantsNotWritten& not_written, const VariantFilter& filter);

// The result's own inflation factor (NaN: no variant), and whether
// --meta-gc (`asked`) applied it.
void log_meta_lambda(RunLog& log, double estimate, bool applied, bool asked);

// Each cohort's estimated factor to full precision, with the rows behind it:
// --lambda with that value gives the same run.
void log_lambda_estimates(RunLog& log, const std::vector<std::string>& files, const std::vector<CohortLambda>& lambdas,
                          const std::vector<std::uint64_t>& variants);

// --debug: a cohort's kept rows, in order.
void print_cohort_entries(const CohortTable& table, int cohort);

// The correlations that combining takes for shared samples of the n
// cohorts, on standard output and in the run log: `estimated`
// (--sample-overlap), with the variants each estimate used, or `given` from
// `file` (--overlap-matrix).
void report_overlap(RunLog* log, std::size_t n, const OverlapMatrix* estimated, const std::vector<double>& given,
                    const std::string& file);

// The warnings of pairs of cohorts too few variants estimate, whose
// correlation is taken as 0 (with --strict, the first stops the run).
void check_overlap_estimates(const OverlapMatrix& estimated, const std::vector<std::string>& files, bool strict);
