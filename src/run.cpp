#include "run.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "combine/combining.h"
#include "combine/describe.h"
#include "combine/frequency_check.h"
#include "combine/leave_one_out.h"
#include "combine/median_chisq.h"
#include "io/spool_file.h"
#include "merge/cohort_merge.h"
#include "merge/lambda_pass.h"
#include "merge/overlap_pass.h"
#include "run_report.h"
#include "write/qc_table.h"
#include "write/results_sink.h"

namespace {

// The echo comes before the plan is settled, whose refusals follow it.
const Parameter& echoed(const Parameter& options) {
  std::cout << parameter_echo(options);
  std::cout.flush();
  return options;
}

// --debug's trace, told in the order of a run made stage by stage: every
// cohort's kept rows, the alignment of every SNP, then the combining of every
// SNP. The merge makes them together, so the trace waits here.
struct Trace {
  Trace() {
    // Every cohort's summary line has set standard output to four digits
    // before any of this is printed.
    combining.precision(4);
  }
  std::ostringstream alignment;
  std::ostringstream combining;
};

// The run log's first records: the command line, then every file the run
// reads (the cohort list, if any, and each cohort, with what the list gives
// it) and the results file.
void start_log(RunLog& log, const Parameter& options) {
  log.start(options.arguments);
  const bool listed = !options.manifest_file.empty();
  if (listed) {
    std::vector<std::string> fields{options.manifest_file};
    for (std::string& field : RunLog::file_fields(options.manifest_file)) fields.push_back(std::move(field));
    log.record("cohort_list", fields);
  }
  for (std::size_t k = 0; k < options.cohort_files.size(); ++k) {
    const std::string& file = options.cohort_files[k];
    std::vector<std::string> fields{std::to_string(k + 1), file};
    for (std::string& field : RunLog::file_fields(file)) fields.push_back(std::move(field));
    if (listed) {
      char lambda[numbers::kMaxFormatted];
      const std::int64_t size = k < options.sample_sizes.size() ? options.sample_sizes[k] : 0;
      const bool lambda_given = k < options.lambda_given.size() && options.lambda_given[k] != 0;
      const std::string format = k < options.cohort_formats.size() ? options.cohort_formats[k] : std::string();
      fields.push_back("sample_size=" + (size != 0 ? std::to_string(size) : std::string("none")));
      fields.push_back("lambda=" + (lambda_given
                                        ? std::string(lambda, numbers::format_general(lambda, options.lambdas[k]))
                                        : std::string("none")));
      fields.push_back("format=" + (format.empty() ? std::string("none") : format));
      // A column that older lists lack is recorded where the list has it.
      if (options.listed_column_maps) {
        const std::string& map = options.cohort_column_maps[k];
        fields.push_back("columns=" + (map.empty() ? std::string("none") : map));
      }
      if (options.listed_case_control) {
        const std::int64_t cases = options.cohort_cases[k], controls = options.cohort_controls[k];
        fields.push_back("n_cases=" + (cases != 0 ? std::to_string(cases) : std::string("none")));
        fields.push_back("n_controls=" + (controls != 0 ? std::to_string(controls) : std::string("none")));
      }
    }
    log.record("input", fields);
  }
  log.record("results", {options.output_file});
}

// The run log's records of the rows a frequency check left out: cohort,
// rsid, chromosome, position, the row's alleles, the allele the frequencies
// are of (the reference's allele_B, to which every row is aligned), the
// row's frequency and the other cohorts' mean.
constexpr std::size_t kOutlierFields = 8;
void spool_outliers(SpoolFile& spool, const KeyRow* rows, const std::vector<FrequencyOutlier>& outliers,
                    const std::string& chromosome) {
  const KeyRow* reference = rows;
  while (reference->entry == nullptr) ++reference;
  const std::string_view allele = alleles_of(*reference).b;
  char text[numbers::kMaxFormatted];
  for (const FrequencyOutlier& outlier : outliers) {
    const KeyRow& row = rows[outlier.cohort];
    const AllelePair pair = alleles_of(row);
    for (const std::string& field :
         {std::to_string(outlier.cohort + 1), std::string(row.rsid), chromosome, std::to_string(row.entry->pos),
          std::string(pair.a) + "/" + std::string(pair.b), std::string(allele),
          std::string(text, numbers::format_general(text, outlier.frequency)),
          std::string(text, numbers::format_general(text, outlier.others))}) {
      spool.put(field);
    }
  }
}

// A failed run's end in its log. The run's own error is what the user is
// told; a log that cannot take its end is only noted.
void end_failed_log(RunLog* log, const std::string& message, const std::string& cause) {
  if (log == nullptr || log->fail(message, cause)) return;
  std::cerr << "WARNING! Fail to write file: " << log->path() << " (" << log->failure()
            << "); the run log does not record the failure." << std::endl;
}

}  // namespace

VANTRO::VANTRO(const Parameter& options) : options_(echoed(options)), plan_(options_) {
  for (const std::string& note : plan_.notes) std::cerr << note << std::endl;
  if (options_.debug_flag) std::cout << "number_cohort = " << options_.cohort_files.size() << std::endl;
}

void VANTRO::meta_run() {
  std::unique_ptr<RunLog> log;
  if (!options_.log_file.empty()) {
    log = std::make_unique<RunLog>(options_.log_file);
    start_log(*log, options_);
  }
  try {
    run_stages(log.get());
  } catch (const BadFile& e) {
    end_failed_log(log.get(), e.message, e.cause);
    throw;
  } catch (const std::bad_alloc&) {
    const BadFile e = out_of_memory();
    end_failed_log(log.get(), e.message, e.cause);
    throw e;
  } catch (const std::exception& e) {
    end_failed_log(log.get(), e.what(), std::string());
    throw;
  }
  if (log) log->finish("done");
}

void VANTRO::run_stages(RunLog* log) {
  // A results file that cannot be created stops the run before anything is
  // read. Results go to a temporary file that only a finished run renames
  // over the target.
  ResultsFile results(options_.output_file, plan_.packing, plan_.workers);
  // The log's end is written before the results take the target's place: a
  // log that cannot take it fails the run and leaves the target as it was.
  if (log) results.before_replacing([log] { log->finish("done"); });
  if (!options_.qc_table_file.empty()) {
    qc_file_ = std::make_unique<ResultsFile>(
        options_.qc_table_file, qc_table_packing(options_.qc_table_file, plan_.chromosome_column), plan_.workers);
  }
  const std::size_t n = plan_.cohorts.size();
  std::cout << "Reading the data ..." << std::endl;
  std::cout << "==> " << n << " cohorts being used: " << std::endl;
  std::vector<char> held = cohorts_to_hold(options_.cohort_files, plan_.workers);
  // The trace lists every cohort's rows: every cohort is read whole.
  if (options_.debug_flag) held.assign(n, 1);
  CombineSettings combining = plan_.combining;
  if (options_.genomic_control_flag) {
    estimated_lambdas_ = estimate_cohort_lambdas(plan_.cohorts, held, plan_.workers);
    // A lambda given replaces the estimate; an estimate is applied only above 1.
    combining.lambdas.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      const double estimate = estimated_lambdas_[k];
      combining.lambdas[k] = options_.lambda_given[k] ? options_.lambdas[k] : estimate > 1.0 ? estimate : 1.0;
    }
  }
  if (options_.sample_overlap_flag) {
    // After genomic control: each z is taken as combining takes it.
    const MergeSettings merging{plan_.keys, plan_.last_identity, plan_.workers, AlignmentNotes{},
                                plan_.palindromic_band};
    std::optional<OverlapMatrix> estimate = estimate_sample_overlap(plan_.cohorts, held, merging, combining,
                                                                    plan_.max_freq_diff, options_.overlap_z_cutoff);
    // A cohort that fails is reported by the merge.
    if (estimate) {
      check_overlap_estimates(*estimate, options_.cohort_files, options_.strict_flag);
      combining.overlap = estimate->rho;
      overlap_ = std::make_unique<OverlapMatrix>(std::move(*estimate));
    }
  }
  for (;;) {
    const std::vector<std::size_t> unsorted = merge_pass(held, combining, results, log);
    if (unsorted.empty()) return;
    // Rows of these cohorts came out of key order: read them whole and
    // sorted, and start again.
    for (std::size_t k : unsorted) held[k] = 1;
    results.restart();
    if (qc_file_) qc_file_->restart();
    if (log) {
      for (std::size_t k : unsorted) {
        log->record("note", {"cohort " + std::to_string(k + 1) + " (" + options_.cohort_files[k] +
                             ") is not in position order: read whole and sorted, and the merge started again"});
      }
    }
  }
}

std::vector<std::size_t> VANTRO::merge_pass(const std::vector<char>& held, const CombineSettings& given,
                                            ResultsFile& results, RunLog* log) {
  const std::size_t n = plan_.cohorts.size();
  std::vector<std::unique_ptr<CohortStream>> cohorts;
  cohorts.reserve(n);
  for (std::size_t k = 0; k < n; ++k) cohorts.push_back(std::make_unique<CohortStream>(plan_.cohorts[k], k, held[k]));

  const bool debug = options_.debug_flag;
  Trace trace;
  CombineSettings combining = given;
  combining.trace = debug ? &trace.combining : nullptr;
  std::vector<std::string> removed;  // for the run log
  MergeSettings merging{plan_.keys, plan_.last_identity, plan_.workers,
                        AlignmentNotes{debug ? &trace.alignment : nullptr, log ? &removed : nullptr,
                                       plan_.chromosome_column ? &plan_.chromosomes : nullptr},
                        plan_.palindromic_band};
  SinkSettings sinking{options_.top_snp_flag, options_.top_snp, log != nullptr || options_.meta_gc_flag,
                       options_.meta_gc_flag};
  ResultsSink sink(results, plan_.results, sinking);

  std::vector<CohortEstimate> cohort_row(plan_.results.row_width());
  std::unique_ptr<LeaveOneOut> left_out;
  if (plan_.results.leave_one_out) left_out = std::make_unique<LeaveOneOut>(combining, plan_.variant_filter);
  MetaSNP snp;
  CombineScratch scratch;
  // The cohorts' frequencies set against each other (--max-freq-diff, the
  // quality-control table, and the centres of --qc-table), the rows left out
  // for the run log, and the variants of which every row was left out.
  std::unique_ptr<FrequencyCheck> frequencies;
  if (plan_.qc_table || !std::isnan(plan_.max_freq_diff) || qc_file_) {
    frequencies = std::make_unique<FrequencyCheck>(combining, plan_.max_freq_diff);
  }
  std::unique_ptr<SpoolFile> outliers;
  if (log && !std::isnan(plan_.max_freq_diff)) outliers = std::make_unique<SpoolFile>();
  std::int64_t emptied = 0;
  VariantsNotWritten not_written;
  std::unique_ptr<QcTable> qc_rows;
  if (qc_file_) {
    qc_rows = std::make_unique<QcTable>(*qc_file_, n, plan_.chromosome_column ? &plan_.chromosomes : nullptr);
  }
  auto combine = [&](std::int32_t chromosome, std::int64_t pos, const KeyRow* rows) {
    const KeyRow* used = frequencies ? frequencies->check(rows) : rows;
    bool written = true;
    if (used != rows) {
      if (outliers) {
        spool_outliers(*outliers, rows, frequencies->outliers(),
                       plan_.chromosome_column ? plan_.chromosomes.name(chromosome) : std::string("."));
      }
      if (std::none_of(used, used + n, [](const KeyRow& row) { return row.entry != nullptr; })) {
        ++emptied;
        written = false;
      }
    }
    if (written && plan_.variant_filter.any()) written = not_written.written(plan_.variant_filter, combining, used);
    if (qc_rows) qc_rows->add(chromosome, pos, rows, used, written, frequencies->centres().data());
    if (!written) return;
    std::fill(cohort_row.begin(), cohort_row.end(), CohortEstimate{});
    combine_SNP(combining, pos, used, cohort_row.data(), snp, scratch);
    if (left_out) left_out->combine(pos, used, cohort_row.data() + n);
    // Named after the cohort every row is aligned to, whether it is combined or left out.
    if (plan_.modern_layouts) {
      name_variant(rows, n, plan_.last_identity, plan_.results.ssf || used != rows, chromosome, snp);
    }
    if (plan_.results.ssf) describe_cohorts(combining, used, snp);
    sink.add(snp, cohort_row.data());
  };
  // The variants removed stand unless the merge starts again.
  auto log_removed = [&] {
    if (log) {
      for (const std::string& record : removed) log->removed(record);
    }
  };
  MergeOutcome outcome;
  try {
    outcome = merge_cohorts(cohorts, merging, combine);
  } catch (...) {
    log_removed();
    throw;
  }
  if (!outcome.unsorted.empty()) return outcome.unsorted;
  log_removed();

  report_pass(cohorts, outcome, trace.alignment.str(), log);
  if (log && plan_.variant_filter.any()) log->record("not_written", not_written.log_fields(plan_.variant_filter));
  if (log && plan_.qc_table) log_checks(cohorts, outcome.counts, frequencies->tallies(), outliers.get(), emptied, *log);
  std::cout << trace.combining.str();
  if (qc_rows) qc_rows->finish();
  write_results(sink, results, log);
  return {};
}

void VANTRO::report_pass(std::vector<std::unique_ptr<CohortStream>>& cohorts, const MergeOutcome& outcome,
                         const std::string& alignment_trace, RunLog* log) const {
  const std::size_t n = cohorts.size();
  RunReport report(log, options_.threshold, options_.strict_flag, options_.rsids, options_.genomic_control_flag);
  if (outcome.failed != SIZE_MAX) {
    // The cohorts up to the failed one are reported as if read one by one.
    for (std::size_t k = 0; k <= outcome.failed; ++k) {
      if (cohorts[k]->unsorted) {
        // Its counts need every row: read it whole.
        cohorts[k] = std::make_unique<CohortStream>(plan_.cohorts[k], k, true);
        ReadScratch scratch;
        cohorts[k]->read_whole(scratch, [] { return true; });
      }
      report.report_cohort(*cohorts[k], lambda_note_of(k));
    }
    // Not reached: the failed cohort's report throws its error.
    std::rethrow_exception(cohorts[outcome.failed]->error);
  }
  for (std::size_t k = 0; k < n; ++k) report.report_cohort(*cohorts[k], lambda_note_of(k));
  if (options_.rsid_flag) report.check_missing_SNP(n);
  if (options_.debug_flag) {
    for (std::size_t k = 0; k < n; ++k) print_cohort_entries(cohorts[k]->table(), static_cast<int>(k + 1));
  }
  report.print_union_size(outcome.union_size);
  std::cout << alignment_trace;
  report.print_alignment_counts(outcome.counts);
  if (overlap_ || !options_.overlap_matrix_file.empty()) {
    report_overlap(log, n, overlap_.get(), options_.overlap_matrix, options_.overlap_matrix_file);
  }
  report.check_some_snp_left(outcome.union_size - static_cast<std::uint64_t>(outcome.counts.removed));
}

void VANTRO::log_checks(const std::vector<std::unique_ptr<CohortStream>>& cohorts, const AlignmentCounts& counts,
                        const std::vector<FrequencyTally>& tallies, SpoolFile* outliers, std::int64_t emptied,
                        RunLog& log) const {
  std::vector<std::string> lambdas;
  for (std::size_t k = 0; k < cohorts.size(); ++k) {
    char text[numbers::kMaxFormatted];
    const bool given = options_.lambda_given[k] != 0;
    const double estimate = options_.genomic_control_flag ? estimated_lambdas_[k] : std::nan("");
    lambdas.push_back(given                   ? std::string(text, numbers::format_general(text, options_.lambdas[k]))
                      : !std::isnan(estimate) ? format_lambda(estimate)
                                              : std::string("none"));
  }
  log_quality_table(log, cohorts, counts, tallies, lambdas);
  if (outliers != nullptr) {
    outliers->rewind();
    std::vector<std::string> fields(kOutlierFields);
    bool first = true;
    while (outliers->get(fields[0])) {
      for (std::size_t f = 1; f < kOutlierFields; ++f) outliers->get(fields[f]);
      if (first) {
        log.record("freq_outlier",
                   {"cohort", "rsid", "chromosome", "position", "alleles", "allele", "frequency", "others"});
        first = false;
      }
      log.record("freq_outlier", fields);
    }
  }
  if (emptied > 0) {
    log.record("note",
               {"variants not written, every row left out for its allele frequency: " + std::to_string(emptied)});
  }
}

void VANTRO::write_results(ResultsSink& sink, ResultsFile& results, RunLog* log) const {
  double lambda = 1.0;  // applied to the results
  if (sink.meta_lambda_wanted()) {
    const double estimate = sink.meta_lambda();
    const bool applied = options_.meta_gc_flag && estimate > 1.0;
    if (applied) lambda = estimate;
    if (log) {
      log->record("lambda_meta", {std::isnan(estimate) ? std::string("none") : format_lambda(estimate),
                                  applied                 ? "applied"
                                  : options_.meta_gc_flag ? "not applied: not above 1"
                                                          : "not applied"});
    }
  }
  std::cout << "Writing the data ..." << std::endl;
  if (options_.debug_flag) std::cout << "meta size = " << sink.count() << std::endl;
  sink.finish(lambda);
  // Before the results: a table that cannot take its place fails the run
  // and leaves the results as they were.
  if (qc_file_) qc_file_->commit();
  results.commit();
  std::cout << std::endl << "DONE!" << std::endl << std::endl;
}

std::string VANTRO::lambda_note_of(std::size_t cohort) const {
  const bool gc = options_.genomic_control_flag;
  const bool given = options_.lambda_given[cohort] != 0;
  const double lambda = given ? options_.lambdas[cohort] : 1.0;
  return lambda_note(gc, given, lambda, gc ? estimated_lambdas_[cohort] : 1.0);
}
