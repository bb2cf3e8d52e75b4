#include "run_report.h"

#include <algorithm>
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

// A cohort's cell in a run log record's name column.
std::string name_field(const CohortTitle& cohort) { return cohort.name.empty() ? "." : cohort.name; }

// A record's fields with `name` beside the cohort's number (the first
// field), where the run names cohorts.
std::vector<std::string> beside_number(bool named, const std::string& name, std::vector<std::string> fields) {
  if (named) fields.insert(fields.begin() + 1, name);
  return fields;
}

}  // namespace

RunReport::RunReport(RunLog* log, ReportSettings settings)
    : log_(log), settings_(std::move(settings)), found_counters_(settings_.rsids.size(), 0) {}

void RunReport::printINFO(std::int64_t rows_read, const std::string& cohort, std::int64_t used,
                          const std::string& file_name) const {
  const double percentage = static_cast<double>(used) / static_cast<double>(rows_read) * 100.0;
  std::cout << "Cohort " << cohort << ": " << file_name << ", " << used << " out of " << rows_read << " ("
            << console_real(percentage) << "%) "
            << "SNPs are used (threshold >= " << console_real(settings_.threshold) << ")" << std::endl;
}

void RunReport::report_cohort(const CohortStream& cohort, const CohortLambda& lambda) {
  const CohortTitle& title = cohort.title();
  const std::string file = title.named_file();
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
  printINFO(cohort.rows_read, title.number(), cohort.used, cohort.file());
  if (cohort.placed_by_rsid()) {
    std::cout << "Cohort " << title.number() << ": " << cohort.unplaced << " of " << cohort.rows_read
              << " rows have no position for their rsid" << std::endl;
  }
  const std::string lambda_note = lambda.note();
  if (settings_.genomic_control) std::cout << "Cohort " << title.number() << ": lambda = " << lambda_note << std::endl;
  if (log_) {
    std::vector<std::string> fields{std::to_string(cohort.index() + 1), cohort.file(),
                                    "rows_read=" + std::to_string(cohort.rows_read),
                                    "used=" + std::to_string(cohort.used), "lambda=" + lambda_note};
    if (!title.name.empty()) fields.push_back("name=" + title.name);
    log_->record("cohort", fields);
    if (outside_stretch) log_->record("note", {file + " has no row in the region"});
    if (cohort.placed_by_rsid()) {
      log_->record("unplaced", beside_number(settings_.names_logged, name_field(title),
                                             {std::to_string(cohort.index() + 1), std::to_string(cohort.unplaced)}));
    }
    log_unusable(cohort);
  }
  for (std::size_t r = 0; r < found_counters_.size(); ++r) found_counters_[r] += cohort.rsid_hits[r] > 0 ? 1 : 0;
}

void RunReport::log_unusable(const CohortStream& cohort) {
  if (cohort.unusable == 0) return;
  const bool named = settings_.names_logged;
  const std::string k = std::to_string(cohort.index() + 1);
  const std::string name = name_field(cohort.title());
  auto fields = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), k);
    return beside_number(named, name, std::move(rest));
  };
  if (!unusable_header_logged_) {
    log_->record("unused", beside_number(named, "name", {"cohort", "row", "rsid", "reason"}));
    unusable_header_logged_ = true;
  }
  for (const UnusedRow& u : cohort.unusable_rows) {
    log_->record("unused", fields({std::to_string(u.row), u.rsid.empty() ? "." : u.rsid, describe(u.problem)}));
  }
  const std::int64_t unlisted = cohort.unusable - static_cast<std::int64_t>(cohort.unusable_rows.size());
  if (unlisted > 0) log_->record("unused_more", fields({std::to_string(unlisted)}));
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
      // The results' columns keep the cohort's number; this maps it to the name.
      if (!cohort.name.empty()) fields.push_back("name=" + cohort.name);
    }
    log.record("input", fields);
  }
  if (plan.save_estimates_file.empty()) {
    log.record("results", {plan.output_file});
  } else {
    log.record("estimates", {plan.save_estimates_file});
  }
}

void log_restart(RunLog& log, const CohortTitle& cohort) {
  log.record("note", {cohort.text() + " is not in position order: read whole and sorted, and the merge started again"});
}

bool names_logged(const std::vector<CohortTitle>& cohorts) {
  return std::any_of(cohorts.begin(), cohorts.end(), [](const CohortTitle& cohort) { return !cohort.name.empty(); });
}

std::string RemovedVariantsLog::header() const {
  return named_ ? "rsid\tchromosome\tposition\tcohort\tname\talleles\treference\treason"
                : "rsid\tchromosome\tposition\tcohort\talleles\treference\treason";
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
  if (named_) record_ += escape_log_field(name_field(cohorts_[removed.cohort])) + "\t";
  record_ += escape_log_field(std::string(b.a) + "/" + std::string(b.b)) + "\t";
  record_ += escape_log_field(std::string(reference.a) + "/" + std::string(reference.b)) + " (cohort " +
             (named_ ? escape_log_field(cohorts_[removed.reference_cohort].number())
                     : std::to_string(removed.reference_cohort + 1)) +
             ")\t";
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
// other cohorts' centre; the cohort's name beside its number where some
// cohort has one.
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
    records_.put(std::to_string(outlier.cohort + 1));
    if (named_) records_.put(name_field(cohorts_[outlier.cohort]));
    for (const std::string& field : {std::string(row.rsid), chromosome, std::to_string(row.entry->pos),
                                     std::string(pair.a) + "/" + std::string(pair.b), std::string(allele),
                                     numbers::general_text(outlier.frequency), numbers::general_text(outlier.others)}) {
      records_.put(field);
    }
  }
}

void FrequencyOutlierLog::write(RunLog& log) {
  records_.rewind();
  const std::size_t width = kOutlierFields + (named_ ? 1 : 0);
  std::vector<std::string> fields(width);
  bool first = true;
  while (records_.get(fields[0])) {
    for (std::size_t f = 1; f < width; ++f) records_.get(fields[f]);
    if (first) {
      log.record("freq_outlier", beside_number(named_, "name",
                                               {"cohort", "rsid", "chromosome", "position", "alleles", "allele",
                                                "frequency", "others"}));
      first = false;
    }
    log.record("freq_outlier", fields);
  }
}

void log_quality_checks(RunLog& log, const std::vector<std::unique_ptr<CohortStream>>& cohorts,
                        const AlignmentCounts& counts, const std::vector<FrequencyTally>& tallies,
                        const std::vector<CohortLambda>& lambdas, FrequencyOutlierLog* outliers, std::int64_t emptied) {
  std::vector<CohortTitle> titles;
  for (const auto& cohort : cohorts) titles.push_back(cohort->title());
  const bool named = names_logged(titles);
  log.record("qc", beside_number(named, "name",
                                 {"cohort", "rows_read", "used", "quality", "maf", "mac", "unusable", "freq_outliers",
                                  "lambda", "freq_diff_mean", "freq_diff_max", "palindromic_aligned",
                                  "palindromic_removed", "read_as_missing"}));
  auto count_of = [](const std::vector<std::int64_t>& per_cohort, std::size_t k) {
    return std::to_string(k < per_cohort.size() ? per_cohort[k] : 0);
  };
  for (std::size_t k = 0; k < cohorts.size(); ++k) {
    const CohortStream& cohort = *cohorts[k];
    const FrequencyTally& tally = tallies[k];
    const bool compared = tally.compared > 0;
    log.record(
        "qc",
        beside_number(
            named, name_field(titles[k]),
            {std::to_string(k + 1), std::to_string(cohort.rows_read), std::to_string(cohort.used),
             std::to_string(cohort.failed_quality), std::to_string(cohort.below_min_maf),
             std::to_string(cohort.below_min_mac), std::to_string(cohort.unusable), std::to_string(tally.outliers),
             lambdas[k].text(),
             compared ? numbers::general_text(tally.difference_sum / static_cast<double>(tally.compared)) : "none",
             compared ? numbers::general_text(tally.difference_max) : "none", count_of(counts.palindromic_aligned, k),
             count_of(counts.palindromic_removed, k), std::to_string(cohort.read_as_missing)}));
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

void log_lambda_estimates(RunLog& log, const std::vector<std::string>& files, const std::vector<CohortLambda>& lambdas,
                          const std::vector<std::uint64_t>& variants) {
  log.record("lambda_estimate", {"cohort", "file", "lambda", "variants", "applied"});
  for (std::size_t k = 0; k < lambdas.size(); ++k) {
    const CohortLambda& lambda = lambdas[k];
    log.record("lambda_estimate", {std::to_string(k + 1), files[k], numbers::significant_text(lambda.estimate, 17),
                                   std::to_string(variants[k]), numbers::significant_text(lambda.applied(), 17)});
  }
}

void log_meta_lambda(RunLog& log, double estimate, bool applied, bool asked) {
  // To the last digit, so that the factor applied can be given again.
  log.record("lambda_meta", {std::isnan(estimate) ? "none" : numbers::significant_text(estimate, 17),
                             applied ? "applied"
                             : asked ? "not applied: not above 1"
                                     : "not applied"});
}

void print_cohort_entries(const CohortTable& table, int cohort) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::cout << "cohort " << cohort << " rsid =  " << table.rsid(table[i]) << " pos = " << table[i].pos << std::endl;
  }
}

namespace {

// A square table of the cohorts, its corner cell first, each cohort by its
// number with its name beside it.
template <typename Cell>
void print_square(const char* corner, const std::vector<CohortTitle>& cohorts, const Cell& cell) {
  const std::size_t n = cohorts.size();
  std::cout << corner;
  for (std::size_t j = 0; j < n; ++j) std::cout << "\t" << cohorts[j].number();
  std::cout << "\n";
  for (std::size_t i = 0; i < n; ++i) {
    std::cout << cohorts[i].number();
    for (std::size_t j = 0; j < n; ++j) {
      std::cout << "\t";
      cell(i * n + j);
    }
    std::cout << "\n";
  }
}

}  // namespace

void report_overlap(RunLog* log, const std::vector<CohortTitle>& cohorts, const OverlapMatrix* estimated,
                    const std::vector<double>& given, const std::string& file) {
  const std::size_t n = cohorts.size();
  const std::vector<double>& rho = estimated != nullptr ? estimated->rho : given;
  if (estimated != nullptr) {
    std::cout << "==> Sample overlap: the correlation of the cohorts' z, from the variants with |z| < "
              << console_real(estimated->cutoff) << " in both:\n";
  } else {
    std::cout << "==> Sample overlap: the correlation of the cohorts' z, given by " << file << ":\n";
  }
  print_square("rho", cohorts, [&](std::size_t at) { std::cout << console_real(rho[at]); });
  if (estimated != nullptr) {
    print_square("variants", cohorts, [&](std::size_t at) { std::cout << estimated->variants[at]; });
  }
  std::cout << std::endl;
  if (log == nullptr) return;
  const bool named = names_logged(cohorts);
  log->record("overlap",
              named ? std::vector<std::string>{"cohort_1", "name_1", "cohort_2", "name_2", "rho", "r", "variants"}
                    : std::vector<std::string>{"cohort_1", "cohort_2", "rho", "r", "variants"});
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const std::size_t at = i * n + j;
      std::vector<std::string> fields{
          std::to_string(i + 1), std::to_string(j + 1), numbers::general_text(rho[at]),
          estimated != nullptr ? numbers::general_text(estimated->r[at]) : std::string("given"),
          estimated != nullptr ? std::to_string(estimated->variants[at]) : std::string("given")};
      if (named) {
        fields.insert(fields.begin() + 2, name_field(cohorts[j]));
        fields.insert(fields.begin() + 1, name_field(cohorts[i]));
      }
      log->record("overlap", fields);
    }
  }
}

void check_overlap_estimates(const OverlapMatrix& estimated, const std::vector<CohortTitle>& cohorts, bool strict) {
  const std::size_t n = estimated.cohorts;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const std::uint64_t used = estimated.variants[i * n + j];
      const bool few = used < kMinOverlapVariants;
      if (!few && !std::isnan(estimated.r[i * n + j])) continue;
      const std::string text =
          "Cohorts " + cohorts[i].number() + " (" + cohorts[i].file + ") and " + cohorts[j].number() + " (" +
          cohorts[j].file + ") share " + std::to_string(used) + " variants with |z| < " +
          numbers::general_text(estimated.cutoff) +
          (few ? ", fewer than the " + std::to_string(kMinOverlapVariants) + " an estimate of their overlap needs"
               : ", whose z do not vary") +
          ": their correlation is taken as 0";
      Diagnostics(strict).warn(text);
    }
  }
}
