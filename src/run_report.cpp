#include "run_report.h"

#include <cmath>
#include <iostream>

#include "base/bad_file.h"
#include "base/diagnostics.h"
#include "base/numbers.h"
#include "combine/median_chisq.h"

namespace {

// A real number as the console writes it from the first cohort's summary
// line on: four significant digits.
std::string console_real(double value) { return numbers::significant_text(value, 4); }

}  // namespace

RunReport::RunReport(RunLog* log, ReportSettings settings)
    : log_(log), settings_(std::move(settings)), found_counters_(settings_.rsids.size(), 0) {}

void RunReport::printINFO(std::int64_t rows_read, int cohort, std::int64_t used, const std::string& file_name) const {
  const double percentage = static_cast<double>(used) / static_cast<double>(rows_read) * 100.0;
  std::cout << "Cohort " << cohort << ": " << file_name << ", " << used << " out of " << rows_read << " ("
            << console_real(percentage) << "%) "
            << "SNPs are used (threshold >= " << console_real(settings_.threshold) << ")" << std::endl;
}

void RunReport::report_cohort(const CohortStream& cohort, const CohortLambda& lambda) {
  const std::string& file = cohort.file();
  const Diagnostics diagnostics(settings_.strict);
  tell(cohort.warnings);
  if (cohort.trailing_garbage) {
    diagnostics.warn_or_stop(file + ": trailing bytes after the compressed data are ignored",
                             file + " has trailing bytes after the compressed data");
  }
  if (cohort.error) std::rethrow_exception(cohort.error);
  // An empty file, a header alone, or rows that all fail the filter: the
  // cohort adds nothing, which the summary line alone does not make plain.
  // A stretch of the genome that a cohort has no row in is no fault of the
  // cohort: every shard of a genome-wide run meets some.
  const bool outside_stretch = cohort.used == 0 && cohort.selects_stretch() && cohort.rows_in_stretch == 0;
  if (outside_stretch) {
    diagnostics.note(file + " has no row in the region");
    ++outside_stretch_;
  } else if (cohort.used == 0) {
    diagnostics.warn("No row of " + file + " is used");
  }
  ++reported_;
  printINFO(cohort.rows_read, static_cast<int>(cohort.index() + 1), cohort.used, file);
  const std::string lambda_note = lambda.note();
  if (settings_.genomic_control)
    std::cout << "Cohort " << cohort.index() + 1 << ": lambda = " << lambda_note << std::endl;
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
  for (std::size_t r = 0; r < settings_.rsids.size(); ++r) {
    if (static_cast<std::size_t>(found_counters_[r]) < cohorts) {
      throw BadFile("OOPS! " + settings_.rsids[r] + " is not contained in all cohorts.");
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
  if (left == 0 && !all_outside_stretch) {
    Diagnostics(settings_.strict)
        .stop_if_strict("No SNP is left to combine: the union list is empty, or every SNP in it was removed");
  }
}

void log_inputs(RunLog& log, const RunPlan& plan) {
  log.start(plan.arguments);
  const CohortListOptions* list = plan.cohort_list ? &*plan.cohort_list : nullptr;
  if (list) {
    std::vector<std::string> fields{list->file};
    for (std::string& field : RunLog::file_fields(list->file)) fields.push_back(std::move(field));
    log.record("cohort_list", fields);
  }
  const auto count = [](const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : std::string("none"); };
  const auto text = [](const std::string& given) { return given.empty() ? std::string("none") : given; };
  for (std::size_t k = 0; k < plan.given_cohorts.size(); ++k) {
    const CohortOptions& cohort = plan.given_cohorts[k];
    std::vector<std::string> fields{std::to_string(k + 1), cohort.path};
    for (std::string& field : RunLog::file_fields(cohort.path)) fields.push_back(std::move(field));
    if (list) {
      fields.push_back("sample_size=" + count(cohort.sample_size));
      fields.push_back("lambda=" + plan.lambdas[k].text());
      fields.push_back("format=" + text(cohort.format));
      // A column that older lists lack is recorded where the list has it.
      if (list->columns_column) fields.push_back("columns=" + text(cohort.columns));
      if (list->case_control_columns) {
        fields.push_back("n_cases=" + count(cohort.n_cases));
        fields.push_back("n_controls=" + count(cohort.n_controls));
      }
    }
    log.record("input", fields);
  }
  log.record("results", {plan.output_file});
}

void log_restart(RunLog& log, std::size_t cohort, const std::string& file) {
  log.record("note", {"cohort " + std::to_string(cohort + 1) + " (" + file +
                      ") is not in position order: read whole and sorted, and the merge started again"});
}

void RemovedVariantsLog::add(const RemovedVariant& removed) {
  const CohortEntry& entry = *removed.row->entry;
  const AllelePair b = alleles_of(*removed.row);
  const AllelePair& reference = removed.reference;
  // Texts read from the cohort files are escaped as the run log writes every field.
  record_ = escape_log_field(removed.row->rsid);
  record_ += "\t";
  record_ += chromosomes_ ? escape_log_field(chromosomes_->name(entry.chromosome)) : std::string(".");
  record_ += "\t" + std::to_string(entry.pos) + "\t" + std::to_string(removed.cohort + 1) + "\t";
  record_ += escape_log_field(std::string(b.a) + "/" + std::string(b.b)) + "\t";
  record_ += escape_log_field(std::string(reference.a) + "/" + std::string(reference.b)) + " (cohort " +
             std::to_string(removed.reference_cohort + 1) + ")\t";
  switch (removed.reason) {
    case RemovalReason::alleles:
      record_ += "alleles match the reference neither as they are, strand-flipped nor swapped";
      break;
    case RemovalReason::palindromic_frequency:
      record_ += "A/T or C/G SNP with frequency " + numbers::general_text(removed.frequency) + ", within [" +
                 numbers::general_text(removed.band) + ", " + numbers::general_text(1.0 - removed.band) +
                 "]: its strand cannot be told";
      break;
  }
  if (!records_) records_ = std::make_unique<SpoolFile>();
  records_->put(record_);
}

namespace {

// The fields of a freq_outlier record: cohort, rsid, chromosome, position,
// the row's alleles, the allele the frequencies are of (the reference's
// allele_B, to which every row is aligned), the row's frequency and the
// other cohorts' centre.
constexpr std::size_t kOutlierFields = 8;

}  // namespace

void FrequencyOutlierLog::add(const KeyRow* rows, const std::vector<FrequencyOutlier>& outliers,
                              const std::string& chromosome) {
  const KeyRow* reference = rows;
  while (reference->entry == nullptr) ++reference;
  const std::string_view allele = alleles_of(*reference).b;
  for (const FrequencyOutlier& outlier : outliers) {
    const KeyRow& row = rows[outlier.cohort];
    const AllelePair pair = alleles_of(row);
    for (const std::string& field :
         {std::to_string(outlier.cohort + 1), std::string(row.rsid), chromosome, std::to_string(row.entry->pos),
          std::string(pair.a) + "/" + std::string(pair.b), std::string(allele),
          numbers::general_text(outlier.frequency), numbers::general_text(outlier.others)}) {
      records_.put(field);
    }
  }
}

void FrequencyOutlierLog::write(RunLog& log) {
  records_.rewind();
  std::vector<std::string> fields(kOutlierFields);
  bool first = true;
  while (records_.get(fields[0])) {
    for (std::size_t f = 1; f < kOutlierFields; ++f) records_.get(fields[f]);
    if (first) {
      log.record("freq_outlier",
                 {"cohort", "rsid", "chromosome", "position", "alleles", "allele", "frequency", "others"});
      first = false;
    }
    log.record("freq_outlier", fields);
  }
}

void log_quality_checks(RunLog& log, const std::vector<std::unique_ptr<CohortStream>>& cohorts,
                        const AlignmentCounts& counts, const std::vector<FrequencyTally>& tallies,
                        const std::vector<CohortLambda>& lambdas, FrequencyOutlierLog* outliers, std::int64_t emptied) {
  log.record("qc", {"cohort", "rows_read", "used", "quality", "maf", "mac", "unusable", "freq_outliers", "lambda",
                    "freq_diff_mean", "freq_diff_max", "palindromic_aligned", "palindromic_removed"});
  auto count_of = [](const std::vector<std::int64_t>& per_cohort, std::size_t k) {
    return std::to_string(k < per_cohort.size() ? per_cohort[k] : 0);
  };
  for (std::size_t k = 0; k < cohorts.size(); ++k) {
    const CohortStream& cohort = *cohorts[k];
    const FrequencyTally& tally = tallies[k];
    const bool compared = tally.compared > 0;
    log.record(
        "qc", {std::to_string(k + 1), std::to_string(cohort.rows_read), std::to_string(cohort.used),
               std::to_string(cohort.failed_quality), std::to_string(cohort.below_min_maf),
               std::to_string(cohort.below_min_mac), std::to_string(cohort.unusable), std::to_string(tally.outliers),
               lambdas[k].text(),
               compared ? numbers::general_text(tally.difference_sum / static_cast<double>(tally.compared)) : "none",
               compared ? numbers::general_text(tally.difference_max) : "none", count_of(counts.palindromic_aligned, k),
               count_of(counts.palindromic_removed, k)});
  }
  if (outliers != nullptr) outliers->write(log);
  if (emptied > 0) {
    log.record("note",
               {"variants not written, every row left out for its allele frequency: " + std::to_string(emptied)});
  }
}

void log_not_written(RunLog& log, const VariantsNotWritten& not_written, const VariantFilter& filter) {
  log.record("not_written", not_written.log_fields(filter));
}

void log_meta_lambda(RunLog& log, double estimate, bool applied, bool asked) {
  log.record("lambda_meta", {estimate_text(estimate), applied ? "applied"
                                                      : asked ? "not applied: not above 1"
                                                              : "not applied"});
}

void print_cohort_entries(const CohortTable& table, int cohort) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::cout << "cohort " << cohort << " rsid =  " << table.rsid(table[i]) << " pos = " << table[i].pos << std::endl;
  }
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
              << console_real(estimated->cutoff) << " in both:\n";
  } else {
    std::cout << "==> Sample overlap: the correlation of the cohorts' z, given by " << file << ":\n";
  }
  print_square("rho", n, [&](std::size_t at) { std::cout << console_real(rho[at]); });
  if (estimated != nullptr) print_square("variants", n, [&](std::size_t at) { std::cout << estimated->variants[at]; });
  std::cout << std::endl;
  if (log == nullptr) return;
  log->record("overlap", {"cohort_1", "cohort_2", "rho", "r", "variants"});
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const std::size_t at = i * n + j;
      log->record("overlap", {std::to_string(i + 1), std::to_string(j + 1), numbers::general_text(rho[at]),
                              estimated != nullptr ? numbers::general_text(estimated->r[at]) : std::string("given"),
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
          ") share " + std::to_string(used) + " variants with |z| < " + numbers::general_text(estimated.cutoff) +
          (few ? ", fewer than the " + std::to_string(kMinOverlapVariants) + " an estimate of their overlap needs"
               : ", whose z do not vary") +
          ": their correlation is taken as 0";
      Diagnostics(strict).warn(text);
    }
  }
}
