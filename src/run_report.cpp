#include "run_report.h"

#include <cmath>
#include <iomanip>
#include <iostream>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "combine/median_chisq.h"
#include "io/line_source.h"

RunReport::RunReport(RunLog* log, double threshold, bool strict, const std::vector<std::string>& rsids,
                     bool genomic_control)
    : log_(log),
      threshold_(threshold),
      strict_(strict),
      genomic_control_(genomic_control),
      rsids_(rsids),
      found_counters_(rsids.size(), 0) {}

void RunReport::printINFO(std::int64_t rows_read, int cohort, std::int64_t used, const std::string& file_name) const {
  const double percentage = static_cast<double>(used) / static_cast<double>(rows_read) * 100.0;
  // The precision stays at four digits for the rest of the run's output.
  std::cout << "Cohort " << cohort << ": " << file_name << ", " << used << " out of " << rows_read << " ("
            << std::setprecision(4) << percentage << "%) "
            << "SNPs are used (threshold >= " << threshold_ << ")" << std::endl;
}

void RunReport::report_cohort(const CohortStream& cohort, const std::string& lambda_note) {
  const std::string& file = cohort.file();
  for (const std::string& w : cohort.warnings) std::cerr << w << std::endl;
  if (cohort.trailing_garbage) {
    if (strict_) throw BadFile("ERROR! " + file + " has trailing bytes after the compressed data.");
    std::cerr << LineSource::trailing_garbage_warning(file) << std::endl;
  }
  if (cohort.error) std::rethrow_exception(cohort.error);
  // An empty file, a header alone, or rows that all fail the filter: the
  // cohort adds nothing, which the summary line alone does not make plain.
  // A stretch of the genome that a cohort has no row in is no fault of the
  // cohort: every shard of a genome-wide run meets some.
  const bool outside_stretch = cohort.used == 0 && cohort.selects_stretch() && cohort.rows_in_stretch == 0;
  if (outside_stretch) {
    std::cerr << "NOTE: " << file << " has no row in the region" << std::endl;
    ++outside_stretch_;
  } else if (cohort.used == 0) {
    if (strict_) throw BadFile("ERROR! No row of " + file + " is used.");
    std::cerr << "WARNING! No row of " << file << " is used." << std::endl;
  }
  ++reported_;
  printINFO(cohort.rows_read, static_cast<int>(cohort.index() + 1), cohort.used, file);
  if (genomic_control_) std::cout << "Cohort " << cohort.index() + 1 << ": lambda = " << lambda_note << std::endl;
  if (log_) {
    log_->record("cohort", {std::to_string(cohort.index() + 1), file, "rows_read=" + std::to_string(cohort.rows_read),
                            "used=" + std::to_string(cohort.used), "lambda=" + lambda_note});
    if (outside_stretch) log_->record("note", {file + " has no row in the region"});
    log_unusable(cohort, std::to_string(cohort.index() + 1));
  }
  for (std::size_t r = 0; r < found_counters_.size(); ++r) found_counters_[r] += cohort.rsid_hits[r] > 0 ? 1 : 0;
}

void RunReport::log_unusable(const CohortStream& cohort, const std::string& k) {
  if (cohort.unusable == 0) return;
  if (!unusable_header_logged_) {
    log_->record("unused", {"cohort", "row", "rsid", "reason"});
    unusable_header_logged_ = true;
  }
  for (const UnusedRow& u : cohort.unusable_rows) {
    log_->record("unused", {k, std::to_string(u.row), u.rsid.empty() ? "." : u.rsid, describe(u.problem)});
  }
  const std::int64_t unlisted = cohort.unusable - static_cast<std::int64_t>(cohort.unusable_rows.size());
  if (unlisted > 0) log_->record("unused_more", {k, std::to_string(unlisted)});
}

void RunReport::check_missing_SNP(std::size_t cohorts) const {
  for (std::size_t r = 0; r < rsids_.size(); ++r) {
    if (static_cast<std::size_t>(found_counters_[r]) < cohorts) {
      throw BadFile("OOPS! " + rsids_[r] + " is not contained in all cohorts.");
    }
  }
}

void RunReport::print_union_size(std::uint64_t size) const {
  std::cout << std::endl;
  std::cout << "There are " << size << " SNPs in the union list." << std::endl;
  if (log_) log_->record("union", {std::to_string(size)});
}

void RunReport::print_alignment_counts(const AlignmentCounts& counts) const {
  std::cout << counts.flipped << " SNPs are flipped!" << std::endl;
  std::cout << counts.reversed << " SNPs are reversed!" << std::endl;
  std::cout << counts.removed << " SNPs are removed!" << std::endl;
  if (log_) {
    log_->record("alignment",
                 {"flipped=" + std::to_string(counts.flipped), "reversed=" + std::to_string(counts.reversed),
                  "removed=" + std::to_string(counts.removed)});
  }
  std::cout << std::endl;
}

void RunReport::check_some_snp_left(std::uint64_t left) const {
  // A stretch of the genome that no cohort has a row in leaves nothing to
  // combine, and that is expected.
  const bool all_outside_stretch = reported_ > 0 && outside_stretch_ == reported_;
  if (strict_ && left == 0 && !all_outside_stretch) {
    throw BadFile("ERROR! No SNP is left to combine: the union list is empty, or every SNP in it was removed.");
  }
}

void log_quality_table(RunLog& log, const std::vector<std::unique_ptr<CohortStream>>& cohorts,
                       const AlignmentCounts& counts, const std::vector<FrequencyTally>& tallies,
                       const std::vector<std::string>& lambdas) {
  log.record("qc", {"cohort", "rows_read", "used", "quality", "maf", "mac", "unusable", "freq_outliers", "lambda",
                    "freq_diff_mean", "freq_diff_max", "palindromic_aligned", "palindromic_removed"});
  char text[numbers::kMaxFormatted];
  auto real = [&](double v) { return std::string(text, numbers::format_general(text, v)); };
  auto count_of = [](const std::vector<std::int64_t>& per_cohort, std::size_t k) {
    return std::to_string(k < per_cohort.size() ? per_cohort[k] : 0);
  };
  for (std::size_t k = 0; k < cohorts.size(); ++k) {
    const CohortStream& cohort = *cohorts[k];
    const FrequencyTally& tally = tallies[k];
    const bool compared = tally.compared > 0;
    log.record("qc",
               {std::to_string(k + 1), std::to_string(cohort.rows_read), std::to_string(cohort.used),
                std::to_string(cohort.failed_quality), std::to_string(cohort.below_min_maf),
                std::to_string(cohort.below_min_mac), std::to_string(cohort.unusable), std::to_string(tally.outliers),
                lambdas[k], compared ? real(tally.difference_sum / static_cast<double>(tally.compared)) : "none",
                compared ? real(tally.difference_max) : "none", count_of(counts.palindromic_aligned, k),
                count_of(counts.palindromic_removed, k)});
  }
}

void print_cohort_entries(const CohortTable& table, int cohort) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::cout << "cohort " << cohort << " rsid =  " << table.rsid(table[i]) << " pos = " << table[i].pos << std::endl;
  }
}

namespace {

// A real number as the run log writes it.
std::string general(double value) {
  char text[numbers::kMaxFormatted];
  return std::string(text, numbers::format_general(text, value));
}

}  // namespace

std::string lambda_note(bool genomic_control, bool given, double lambda, double estimate) {
  if (!genomic_control) return given ? general(lambda) + " (given)" : "none";
  const std::string estimated = std::isnan(estimate) ? "none" : format_lambda(estimate);
  if (given) return general(lambda) + " (given; estimated " + estimated + ")";
  if (std::isnan(estimate)) return "none (no row to estimate it from)";
  return estimated + (estimate > 1.0 ? " (estimated, applied)" : " (estimated, not applied: not above 1)");
}

namespace {

// A square table of the cohorts, its corner cell first.
template <typename Cell>
void print_square(const char* corner, std::size_t n, const Cell& cell) {
  std::cout << corner;
  for (std::size_t j = 0; j < n; ++j) std::cout << "\t" << j + 1;
  std::cout << "\n";
  for (std::size_t i = 0; i < n; ++i) {
    std::cout << i + 1;
    for (std::size_t j = 0; j < n; ++j) {
      std::cout << "\t";
      cell(i * n + j);
    }
    std::cout << "\n";
  }
}

}  // namespace

void report_overlap(RunLog* log, std::size_t n, const OverlapMatrix* estimated, const std::vector<double>& given,
                    const std::string& file) {
  const std::vector<double>& rho = estimated != nullptr ? estimated->rho : given;
  if (estimated != nullptr) {
    std::cout << "==> Sample overlap: the correlation of the cohorts' z, from the variants with |z| < "
              << estimated->cutoff << " in both:\n";
  } else {
    std::cout << "==> Sample overlap: the correlation of the cohorts' z, given by " << file << ":\n";
  }
  print_square("rho", n, [&](std::size_t at) { std::cout << rho[at]; });
  if (estimated != nullptr) print_square("variants", n, [&](std::size_t at) { std::cout << estimated->variants[at]; });
  std::cout << std::endl;
  if (log == nullptr) return;
  log->record("overlap", {"cohort_1", "cohort_2", "rho", "r", "variants"});
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const std::size_t at = i * n + j;
      log->record("overlap", {std::to_string(i + 1), std::to_string(j + 1), general(rho[at]),
                              estimated != nullptr ? general(estimated->r[at]) : std::string("given"),
                              estimated != nullptr ? std::to_string(estimated->variants[at]) : std::string("given")});
    }
  }
}

void check_overlap_estimates(const OverlapMatrix& estimated, const std::vector<std::string>& files, bool strict) {
  const std::size_t n = estimated.cohorts;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const std::uint64_t used = estimated.variants[i * n + j];
      const bool few = used < kMinOverlapVariants;
      if (!few && !std::isnan(estimated.r[i * n + j])) continue;
      const std::string text =
          "Cohorts " + std::to_string(i + 1) + " (" + files[i] + ") and " + std::to_string(j + 1) + " (" + files[j] +
          ") share " + std::to_string(used) + " variants with |z| < " + general(estimated.cutoff) +
          (few ? ", fewer than the " + std::to_string(kMinOverlapVariants) + " an estimate of their overlap needs"
               : ", whose z do not vary") +
          ": their correlation is taken as 0";
      if (strict) throw BadFile("ERROR! " + text + ".");
      std::cerr << "WARNING! " << text << "." << std::endl;
    }
  }
}
