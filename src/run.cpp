#include "run.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "base/bad_file.h"
#include "base/diagnostics.h"
#include "base/numbers.h"
#include "combine/combining.h"
#include "combine/describe.h"
#include "combine/frequency_check.h"
#include "combine/leave_one_out.h"
#include "combine/median_chisq.h"
#include "io/spool_file.h"
#include "merge/cohort_checks.h"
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
  // The combining trace writes its reals at four significant digits, as the
  // console does from the first cohort's summary line on.
  Trace() { combining.precision(4); }
  std::ostringstream alignment;
  std::ostringstream combining;
};

// A failed run's end in its log. The run's own error is what the user is
// told; a log that cannot take its end is only noted.
void end_failed_log(RunLog* log, const std::string& message, const std::string& cause) {
  if (log == nullptr || log->fail(message, cause)) return;
  std::cerr << "WARNING! Fail to write file: " << log->path() << " (" << log->failure()
            << "); the run log does not record the failure." << std::endl;
}

}  // namespace

VANTRO::VANTRO(const Parameter& options) : plan_(echoed(options)), lambdas_(plan_.lambdas) {
  const Diagnostics diagnostics(plan_.report.strict);
  for (const std::string& note : plan_.notes) diagnostics.note(note);
  if (plan_.debug) std::cout << "number_cohort = " << plan_.cohorts.size() << std::endl;
}

void VANTRO::meta_run() {
  std::unique_ptr<RunLog> log;
  if (!plan_.log_file.empty()) {
    log = std::make_unique<RunLog>(plan_.log_file);
    log_inputs(*log, plan_);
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
  ResultsFile results(plan_.output_file, plan_.packing, plan_.compressors);
  // The log's end is written before the results take the target's place: a
  // log that cannot take it fails the run and leaves the target as it was.
  if (log) results.before_replacing([log] { log->finish("done"); });
  if (!plan_.qc_table_file.empty()) {
    qc_file_ = std::make_unique<ResultsFile>(plan_.qc_table_file, plan_.qc_packing, plan_.qc_compressors);
  }
  const std::size_t n = plan_.cohorts.size();
  std::cout << "Reading the data ..." << std::endl;
  std::cout << "==> " << n << " cohorts being used: " << std::endl;
  const std::vector<std::string> files = plan_.cohort_files();
  std::vector<char> held = cohorts_to_hold(files, plan_.readers);
  // The trace lists every cohort's rows: every cohort is read whole.
  if (plan_.debug) held.assign(n, 1);
  CombineSettings combining = plan_.combining;
  if (plan_.estimate_lambdas) {
    const std::vector<double> estimates = estimate_cohort_lambdas(plan_.cohorts, held, plan_.readers);
    combining.lambdas.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      lambdas_[k].estimate = estimates[k];
      combining.lambdas[k] = lambdas_[k].applied();
    }
  }
  if (plan_.estimate_overlap) {
    // After genomic control: each z is taken as combining takes it.
    const MergeSettings merging{plan_.keys, plan_.last_identity, plan_.readers, AlignmentNotes{},
                                plan_.palindromic_band};
    std::optional<OverlapMatrix> estimate =
        estimate_sample_overlap(plan_.cohorts, held, merging, combining, plan_.max_freq_diff, plan_.overlap_z_cutoff);
    // A cohort that fails is reported by the merge.
    if (estimate) {
      check_overlap_estimates(*estimate, files, plan_.report.strict);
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
      for (std::size_t k : unsorted) log_restart(*log, k, files[k]);
    }
  }
}

std::vector<std::size_t> VANTRO::merge_pass(const std::vector<char>& held, const CombineSettings& given,
                                            ResultsFile& results, RunLog* log) {
  const std::size_t n = plan_.cohorts.size();
  std::vector<std::unique_ptr<CohortStream>> cohorts;
  cohorts.reserve(n);
  // The checks of whole cohorts against each other: their rsids' places,
  // and their rows side by side.
  std::vector<RsidSample> rsid_samples;
  for (const ReadSettings& cohort : plan_.cohorts) {
    rsid_samples.emplace_back(cohort.compares_coordinates, RsidSample::capacity_for(n));
  }
  for (std::size_t k = 0; k < n; ++k) {
    cohorts.push_back(std::make_unique<CohortStream>(plan_.cohorts[k], k, held[k]));
    cohorts[k]->rsid_sample = &rsid_samples[k];
  }
  CohortPairs pairs(n);

  const bool debug = plan_.debug;
  Trace trace;
  CombineSettings combining = given;
  combining.trace = debug ? &trace.combining : nullptr;
  RemovedVariantsLog removed(plan_.chromosome_names());
  AlignmentNotes notes{debug ? &trace.alignment : nullptr, {}};
  if (log) notes.removed = [&removed](const RemovedVariant& variant) { removed.add(variant); };
  const MergeSettings merging{plan_.keys, plan_.last_identity, plan_.merge_readers, std::move(notes),
                              plan_.palindromic_band};
  ResultsSink sink(results, plan_.results, plan_.sinking);

  std::vector<CohortEstimate> cohort_row(plan_.results.row_width());
  std::unique_ptr<LeaveOneOut> left_out;
  if (plan_.results.leave_one_out) left_out = std::make_unique<LeaveOneOut>(combining, plan_.variant_filter);
  MetaSNP snp;
  CombineScratch scratch;
  // The cohorts' frequencies set against each other (--max-freq-diff, the
  // quality-control table, the centres of --qc-table, and a cohort giving
  // its other allele's), the rows left out for the run log, and the
  // variants of which every row was left out.
  std::unique_ptr<FrequencyCheck> frequencies;
  if ((n > 1 && reads_frequencies(plan_.cohorts)) || plan_.log_quality_table || !std::isnan(plan_.max_freq_diff) ||
      qc_file_) {
    frequencies = std::make_unique<FrequencyCheck>(combining, plan_.max_freq_diff);
  }
  std::unique_ptr<FrequencyOutlierLog> outliers;
  if (log && !std::isnan(plan_.max_freq_diff)) outliers = std::make_unique<FrequencyOutlierLog>();
  std::int64_t emptied = 0;
  VariantsNotWritten not_written;
  std::unique_ptr<QcTable> qc_rows;
  if (qc_file_) {
    qc_rows = std::make_unique<QcTable>(*qc_file_, n, plan_.chromosome_names());
  }
  auto combine = [&](std::int32_t chromosome, std::int64_t pos, const KeyRow* rows) {
    pairs.visit(rows);
    const KeyRow* used = frequencies ? frequencies->check(rows) : rows;
    bool written = true;
    if (used != rows) {
      if (outliers) {
        outliers->add(rows, frequencies->outliers(),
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
    if (log) log->removed(removed.take());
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
  if (log) {
    for (const auto& cohort : cohorts) {
      for (const std::string& warning : cohort->logged_warnings) log->record("warning", {warning});
    }
  }
  std::vector<CohortTitle> titles;
  for (const ReadSettings& cohort : plan_.cohorts) titles.push_back(cohort.title);
  check_cohorts(titles, rsid_samples, pairs, frequencies ? &frequencies->tallies() : nullptr, plan_.report.strict, log);
  if (log && plan_.variant_filter.any()) log_not_written(*log, not_written, plan_.variant_filter);
  if (log && plan_.log_quality_table) {
    log_quality_checks(*log, cohorts, outcome.counts, frequencies->tallies(), lambdas_, outliers.get(), emptied);
  }
  std::cout << trace.combining.str();
  if (qc_rows) qc_rows->finish();
  write_results(sink, results, log);
  return {};
}

void VANTRO::report_pass(std::vector<std::unique_ptr<CohortStream>>& cohorts, const MergeOutcome& outcome,
                         const std::string& alignment_trace, RunLog* log) const {
  const std::size_t n = cohorts.size();
  RunReport report(log, plan_.report);
  if (outcome.failed != SIZE_MAX) {
    // The cohorts up to the failed one are reported as if read one by one.
    for (std::size_t k = 0; k <= outcome.failed; ++k) {
      if (cohorts[k]->unsorted) {
        // Its counts need every row: read it whole.
        cohorts[k] = std::make_unique<CohortStream>(plan_.cohorts[k], k, true);
        ReadScratch scratch;
        cohorts[k]->read_whole(scratch, [] { return true; });
      }
      report.report_cohort(*cohorts[k], lambdas_[k]);
    }
    // Not reached: the failed cohort's report throws its error.
    std::rethrow_exception(cohorts[outcome.failed]->error);
  }
  for (std::size_t k = 0; k < n; ++k) report.report_cohort(*cohorts[k], lambdas_[k]);
  if (plan_.report.rsids_selected) report.check_missing_SNP(n);
  if (plan_.debug) {
    for (std::size_t k = 0; k < n; ++k) print_cohort_entries(cohorts[k]->table(), static_cast<int>(k + 1));
  }
  report.print_union_size(outcome.union_size);
  std::cout << alignment_trace;
  report.print_alignment_counts(outcome.counts);
  if (overlap_ || !plan_.overlap_matrix_file.empty()) {
    report_overlap(log, n, overlap_.get(), plan_.combining.overlap, plan_.overlap_matrix_file);
  }
  report.check_some_snp_left(outcome.union_size - static_cast<std::uint64_t>(outcome.counts.removed));
}

void VANTRO::write_results(ResultsSink& sink, ResultsFile& results, RunLog* log) const {
  double lambda = 1.0;  // applied to the results
  if (sink.meta_lambda_wanted()) {
    const double estimate = sink.meta_lambda();
    const bool applied = plan_.meta_gc && estimate_applies(estimate);
    if (applied) lambda = estimate;
    if (log) log_meta_lambda(*log, estimate, applied, plan_.meta_gc);
  }
  std::cout << "Writing the data ..." << std::endl;
  if (plan_.debug) std::cout << "meta size = " << sink.count() << std::endl;
  sink.finish(lambda);
  // Before the results: a table that cannot take its place fails the run
  // and leaves the results as they were.
  if (qc_file_) qc_file_->commit();
  results.commit();
  std::cout << std::endl << "DONE!" << std::endl << std::endl;
}
