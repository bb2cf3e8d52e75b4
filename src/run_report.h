// What a run tells as it goes, on the console and in the run log: each
// cohort's summary, the union of SNPs, the alignment's counts, and the checks
// that stop a run at the end of reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "combine/frequency_check.h"
#include "combine/sample_overlap.h"
#include "io/run_log.h"
#include "merge/allele_alignment.h"
#include "read/cohort_stream.h"
#include "read/cohort_table.h"

class RunReport {
 public:
  // `log` may be null; `rsids`: the --rsid list, if any; `genomic_control`:
  // each cohort's lambda is told on standard output too.
  RunReport(RunLog* log, double threshold, bool strict, const std::vector<std::string>& rsids,
            bool genomic_control = false);

  // The summary line of a cohort read.
  void printINFO(std::int64_t rows_read, int cohort, std::int64_t used, const std::string& file_name) const;
  // A cohort's warnings, then its error (thrown) or its summary line (with
  // genomic control, then its `lambda_note`), and its records in the run
  // log: its counts with `lambda_note`, and the rows
  // that could not be used (the first CohortStream::kUnusedListed, with
  // their reasons, then how many more).
  void report_cohort(const CohortStream& cohort, const std::string& lambda_note);
  // Throws where a --rsid entry was not found in every one of `cohorts`.
  void check_missing_SNP(std::size_t cohorts) const;
  void print_union_size(std::uint64_t size) const;
  void print_alignment_counts(const AlignmentCounts& counts) const;
  // With --strict, a run that would write no SNP stops, unless no cohort
  // has a row in the selected stretch of the genome.
  void check_some_snp_left(std::uint64_t left) const;

 private:
  RunLog* log_;
  double threshold_;
  bool strict_;
  bool genomic_control_;
  const std::vector<std::string>& rsids_;
  // Per --rsid entry: cohorts in which a row carrying it passed the quality filter.
  std::vector<std::int32_t> found_counters_;
  std::size_t reported_ = 0;         // cohorts reported
  std::size_t outside_stretch_ = 0;  // of them, without a row in the selected stretch
  bool unusable_header_logged_ = false;
  void log_unusable(const CohortStream& cohort, const std::string& k);
};

// The run log's quality-control table: a header record, then one record per
// cohort with its rows read and kept, the rows of its selection not kept by
// the test they fail (quality, MAF, MAC) and those that cannot be used, its
// rows left out for their allele frequency, its lambda (`lambdas`, as
// text), the mean and the largest difference of its frequencies from the
// other cohorts', and its rows of A/T and C/G SNPs aligned by frequency and
// removed.
void log_quality_table(RunLog& log, const std::vector<std::unique_ptr<CohortStream>>& cohorts,
                       const AlignmentCounts& counts, const std::vector<FrequencyTally>& tallies,
                       const std::vector<std::string>& lambdas);

// --debug: a cohort's kept rows, in order.
void print_cohort_entries(const CohortTable& table, int cohort);

// A cohort's inflation factor and how it came about, as the run log and the
// console tell it: given (--lambda or the cohort list), estimated
// (--genomic-control) and applied or not, or none; e.g. "1.2 (estimated, applied)".
std::string lambda_note(bool genomic_control, bool given, double lambda, double estimate);

// The correlations that combining takes for shared samples of the n
// cohorts, on standard output and in the run log: `estimated`
// (--sample-overlap), with the variants each estimate used, or `given` from
// `file` (--overlap-matrix).
void report_overlap(RunLog* log, std::size_t n, const OverlapMatrix* estimated, const std::vector<double>& given,
                    const std::string& file);

// The warnings of pairs of cohorts too few variants estimate, whose
// correlation is taken as 0 (with --strict, the first stops the run).
void check_overlap_estimates(const OverlapMatrix& estimated, const std::vector<std::string>& files, bool strict);
