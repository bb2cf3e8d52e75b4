#include "run.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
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
#include "combine/meta_regression.h"
#include "io/spool_file.h"
#include "merge/cohort_checks.h"
#include "merge/cohort_merge.h"
#include "merge/estimate_pass.h"
#include "merge/lambda_pass.h"
#include "read/rsid_reference.h"
#include "run_report.h"
#include "write/axes_report.h"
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

// A cohort without a standard error gives combining its z alone.
void without_effects(const std::vector<char>& z_only, CohortEstimate* cohort_row) {
  for (std::size_t k = 0; k < z_only.size(); ++k) {
    if (z_only[k]) cohort_row[k].beta = cohort_row[k].se = std::numeric_limits<double>::quiet_NaN();
  }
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
  if (log) {
    log->thread_times();
    log->finish("done");
  }
}

void VANTRO::run_stages(RunLog* log) {
  if (!plan_.save_estimates_file.empty()) {
    save_estimates_only(log);
    return;
  }
  // A results file that cannot be created stops the run before anything is
  // read. Results go to a temporary file that only a finished run renames
  // over the target.
  ResultsFile results(plan_.output_file, plan_.packing, plan_.compressors);
  // The log's end is written before the results take the target's place: a
  // log that cannot take it fails the run and leaves the target as it was.
  if (plan_.catalog_study) {
    catalog_file_ = std::make_unique<ResultsFile>(catalog_metadata_path(plan_.output_file));
    results.before_replacing([this, log, &results] {
      describe_results(results, log);
      if (log) {
        log->thread_times();
        log->finish("done");
      }
    });
  } else if (log) {
    results.before_replacing([log] {
      log->thread_times();
      log->finish("done");
    });
  }
  if (!plan_.gather_files.empty()) {
    gather_pieces(results, log);
    return;
  }
  if (!plan_.qc_table_file.empty()) {
    qc_file_ = std::make_unique<ResultsFile>(plan_.qc_table_file, plan_.qc_packing, plan_.qc_compressors);
  }
  const std::vector<std::string> files = plan_.cohort_files();
  std::vector<char> held = start_reading(files, log);
  const CombineSettings combining = settle_estimates(held, files, log);
  for (;;) {
    const std::vector<std::size_t> unsorted = merge_pass(held, combining, results, log);
    if (unsorted.empty()) return;
    // Rows of these cohorts came out of key order: read them whole and
    // sorted, and start again.
    for (std::size_t k : unsorted) held[k] = 1;
    results.restart();
    if (qc_file_) qc_file_->restart();
    if (log) {
      for (std::size_t k : unsorted) log_restart(*log, plan_.cohorts[k].title);
    }
  }
}

std::vector<char> VANTRO::start_reading(const std::vector<std::string>& files, RunLog* log) {
  const std::size_t n = plan_.cohorts.size();
  std::cout << "Reading the data ..." << std::endl;
  std::cout << "==> " << n << " cohorts being used: " << std::endl;
  std::vector<char> held = cohorts_to_hold(files, plan_.readers);
  if (plan_.places_by_rsid) {
    // Rows placed by rsid come in the order of the cohort's file, not of the reference.
    rsid_reference_ = load_rsid_reference(plan_.marker_positions_file, plan_.cohorts, plan_.chromosomes);
    const std::string by = plan_.marker_positions_file.empty() ? std::string("the cohorts matched by position")
                                                               : plan_.marker_positions_file;
    std::cout << "==> " << rsid_reference_->size() << " rsids placed by " << by << std::endl;
    if (log) log->record("rsid_reference", {by, "rsids=" + std::to_string(rsid_reference_->size())});
    for (std::size_t k = 0; k < n; ++k) held[k] = held[k] || plan_.cohorts[k].layout.placed_by_rsid;
  }
  // The trace lists every cohort's rows: every cohort is read whole.
  if (plan_.debug) held.assign(n, 1);
  return held;
}

CombineSettings VANTRO::settle_estimates(std::vector<char>& held, const std::vector<std::string>& files, RunLog* log) {
  const std::size_t n = plan_.cohorts.size();
  CombineSettings combining = plan_.combining;
  const SavedEstimates* given = plan_.given_estimates ? &*plan_.given_estimates : nullptr;
  std::vector<LambdaEstimate> lambdas;
  std::optional<OverlapMatrix> overlap;
  if (given != nullptr) {
    if (given->genomic_control) {
      lambdas.resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        lambdas[k].lambda = given->cohorts[k].lambda;
        lambdas[k].variants = given->cohorts[k].lambda_variants;
      }
    }
    overlap = given->overlap;
    if (given->axes && plan_.meta_regression_axes > 0) {
      axes_ = std::make_unique<AncestryAxes>(first_axes(*given->axes, plan_.meta_regression_axes));
    }
  } else if (plan_.estimate_overlap || plan_.meta_regression_axes > 0) {
    // Both in one pass, each cohort read once.
    const MergeSettings merging{plan_.keys, plan_.last_identity, plan_.readers, AlignmentNotes{},
                                plan_.palindromic_band};
    GenomeEstimates estimates = estimate_genome_wide(
        plan_.cohorts, held, merging, combining, lambdas_, plan_.estimate_lambdas, plan_.max_freq_diff,
        plan_.overlap_z_cutoff, plan_.save_estimates_file.empty(), plan_.meta_regression_axes);
    // Where a cohort fails, the merge reports it; with no merge to come, here.
    if (estimates.error && !plan_.save_estimates_file.empty()) std::rethrow_exception(estimates.error);
    lambdas = std::move(estimates.lambdas);
    if (plan_.estimate_overlap) overlap = std::move(estimates.overlap);
    if (estimates.axes) axes_ = std::make_unique<AncestryAxes>(std::move(*estimates.axes));
    spool_ = std::move(estimates.spool);
    read_cohorts_ = std::move(estimates.cohorts);
  } else if (plan_.estimate_lambdas) {
    // The merge replays the cohorts as this pass read them.
    const bool keep_rows = plan_.save_estimates_file.empty();
    if (keep_rows) spool_ = std::make_unique<BlockSpool>();
    lambdas =
        estimate_cohort_lambdas(plan_.cohorts, held, plan_.readers, spool_.get(), keep_rows ? &read_cohorts_ : nullptr);
    for (const LambdaEstimate& estimate : lambdas) {
      if (estimate.error && !plan_.save_estimates_file.empty()) std::rethrow_exception(estimate.error);
    }
  }
  if (!lambdas.empty()) {
    combining.lambdas.resize(n);
    lambda_variants_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      lambdas_[k].estimate = lambdas[k].lambda;
      lambda_variants_[k] = lambdas[k].variants;
      combining.lambdas[k] = lambdas_[k].applied();
    }
    if (log) log_lambda_estimates(*log, files, lambdas_, lambda_variants_);
  }
  if (overlap) {
    check_overlap_estimates(*overlap, plan_.cohort_titles(), plan_.report.strict);
    combining.overlap = overlap->rho;
    overlap_ = std::make_unique<OverlapMatrix>(std::move(*overlap));
  }
  if (axes_) report_axes(*axes_, plan_.cohort_titles(), log);
  return combining;
}

void VANTRO::save_estimates_only(RunLog* log) {
  const std::size_t n = plan_.cohorts.size();
  const std::vector<std::string> files = plan_.cohort_files();
  std::vector<char> held = start_reading(files, log);
  settle_estimates(held, files, log);
  SavedEstimates saved = plan_.estimates;
  for (std::size_t k = 0; k < n; ++k) {
    if (plan_.estimate_lambdas) {
      saved.cohorts[k].lambda = lambdas_[k].estimate;
      saved.cohorts[k].lambda_variants = lambda_variants_[k];
      std::cout << "Cohort " << plan_.cohorts[k].title.number() << ": " << files[k]
                << ", lambda = " << lambdas_[k].note() << std::endl;
    }
  }
  if (overlap_) {
    saved.overlap = *overlap_;
    report_overlap(log, plan_.cohort_titles(), overlap_.get(), plan_.combining.overlap, plan_.overlap_matrix_file);
  }
  if (axes_) saved.axes = *axes_;
  std::cout << "Writing the estimates ..." << std::endl;
  save_estimates(plan_.save_estimates_file, saved);
  std::cout << std::endl << "DONE!" << std::endl << std::endl;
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
  if (!read_cohorts_.empty() && !spool_->failed()) {
    // The pass before the merge has read them: their rows again, from its
    // spool (where it could put them all aside).
    cohorts = std::move(read_cohorts_);
    for (auto& cohort : cohorts) cohort->replay();
  }
  read_cohorts_.clear();
  for (std::size_t k = cohorts.size(); k < n; ++k) {
    cohorts.push_back(std::make_unique<CohortStream>(plan_.cohorts[k], k, held[k]));
  }
  for (std::size_t k = 0; k < n; ++k) cohorts[k]->rsid_sample = &rsid_samples[k];
  CohortPairs pairs(n);

  const bool debug = plan_.debug;
  Trace trace;
  CombineSettings combining = given;
  combining.trace = debug ? &trace.combining : nullptr;
  RemovedVariantsLog removed(plan_.chromosome_names(), plan_.cohort_titles());
  AlignmentNotes notes{debug ? &trace.alignment : nullptr, {}};
  if (log) notes.removed = [&removed](const RemovedVariant& variant) { removed.add(variant); };
  const MergeSettings merging{plan_.keys, plan_.last_identity, plan_.merge_readers, std::move(notes),
                              plan_.palindromic_band};
  ResultsSink sink(results, plan_.results, plan_.sinking);

  std::vector<CohortEstimate> cohort_row(plan_.results.row_width());
  // Each cohort's P as the row prints it, where the cohort wrote it so.
  std::vector<std::string_view> p_texts(n);
  std::unique_ptr<LeaveOneOut> left_out;
  if (plan_.results.leave_one_out) left_out = std::make_unique<LeaveOneOut>(combining, plan_.variant_filter);
  MetaSNP snp;
  CombineScratch scratch;
  RegressionScratch regression_scratch;
  RegressionResult regression;
  std::uint64_t not_regressed = 0;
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
  if (log && !std::isnan(plan_.max_freq_diff)) outliers = std::make_unique<FrequencyOutlierLog>(plan_.cohort_titles());
  std::int64_t emptied = 0;
  VariantsNotWritten not_written;
  // Cohorts without a standard error, found as their rows come: their
  // rows' beta is a z, which is neither an effect nor has a standard error.
  std::vector<char> z_only(n, 0);
  const bool z_only_told = plan_.modern_layouts && (qc_file_ || plan_.results.per_cohort_effects);
  std::unique_ptr<QcTable> qc_rows;
  if (qc_file_) {
    qc_rows = std::make_unique<QcTable>(*qc_file_, n, plan_.chromosome_names(), &z_only);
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
    if (z_only_told) {
      for (std::size_t k = 0; k < n; ++k) z_only[k] = z_only[k] || (rows[k].entry && cohorts[k]->gives_z_only());
    }
    if (qc_rows) qc_rows->add(chromosome, pos, rows, used, written, frequencies->centres().data());
    if (!written) return;
    std::fill(cohort_row.begin(), cohort_row.end(), CohortEstimate{});
    combine_SNP(combining, pos, used, cohort_row.data(), snp, scratch);
    if (z_only_told) without_effects(z_only, cohort_row.data());
    if (left_out) left_out->combine(pos, used, cohort_row.data() + n);
    // Named after the cohort every row is aligned to, whether it is combined or left out.
    if (plan_.modern_layouts) {
      name_variant(rows, n, plan_.last_identity, plan_.results.ssf || used != rows, chromosome, snp);
    }
    if (plan_.results.ssf) describe_cohorts(combining, used, snp);
    if (axes_ && !regress_SNP(combining, *axes_, used, snp, cohort_row.data() + plan_.results.regression_at(),
                              regression_scratch, regression)) {
      ++not_regressed;
      return;
    }
    for (std::size_t k = 0; k < n; ++k) {
      p_texts[k] = used[k].entry != nullptr && cohort_row[k].P_value >= 0.0 ? used[k].P_text : std::string_view();
    }
    sink.add(snp, cohort_row.data(), p_texts.data());
  };
  // The variants removed stand unless the merge starts again.
  auto log_removed = [&] {
    if (log) log->removed(removed.take(), removed.header());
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
  if (axes_) {
    std::cout << "==> " << not_regressed << " variants not written: held by fewer than " << axes_->axes + 2
              << " cohorts, or by cohorts that do not span the axes" << std::endl;
  }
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
    report_overlap(log, plan_.cohort_titles(), overlap_.get(), plan_.combining.overlap, plan_.overlap_matrix_file);
  }
  report.check_some_snp_left(outcome.union_size - static_cast<std::uint64_t>(outcome.counts.removed));
}

void VANTRO::gather_pieces(ResultsFile& results, RunLog* log) {
  std::cout << "Gathering the pieces ..." << std::endl;
  ResultsSink sink(results, plan_.results, plan_.sinking);
  for (const std::string& piece : plan_.gather_files) sink.add_piece(piece, plan_.chromosomes);
  std::cout << "==> " << plan_.gather_files.size() << " pieces gathered: " << sink.count() << " SNPs combined"
            << std::endl;
  write_results(sink, results, log);
}

void VANTRO::write_results(ResultsSink& sink, ResultsFile& results, RunLog* log) {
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
  written_rows_ = sink.written();
  // Before the results: a table that cannot take its place fails the run
  // and leaves the results as they were.
  if (qc_file_) qc_file_->commit();
  results.commit();
  if (catalog_file_) catalog_file_->commit();
  std::cout << std::endl << "DONE!" << std::endl << std::endl;
}

void VANTRO::describe_results(const ResultsFile& results, RunLog* log) {
  const std::string path = catalog_metadata_path(plan_.output_file);
  const std::string written = results.written_path();
  if (written.empty()) {
    throw BadFile("ERROR! Fail to write file: " + path,
                  "the results are not a file that their md5 sum can be taken of");
  }
  const std::string md5 = file_md5(written);
  catalog_file_->write(
      catalog_metadata_text(*plan_.catalog_study, plan_.catalog_run, plan_.output_file, md5, written_rows_.largest_n));
  if (!log) return;
  log->record("catalog_metadata", {path, "md5=" + md5});
  if (written_rows_.without_frequency > 0) {
    log->record("note", {std::to_string(written_rows_.without_frequency) +
                         " rows of the results have no effect_allele_frequency (#NA), which the GWAS Catalog "
                         "requires: it refuses such rows. A row without a frequency passes --min-maf; the "
                         "pooled frequency needs every holding cohort's"});
  }
}
