#include "write/results_sink.h"

#include "combine/genomic_control.h"
#include "write/results_rows.h"

ResultsSink::ResultsSink(ResultsFile& file, const ResultsLayout& layout, const SinkSettings& settings)
    : layout_(layout),
      settings_(settings),
      output_(file),
      top_(settings.top_snp_given ? settings.top_snp : 0, layout.row_width()) {
  output_.pending_text() = results_header(layout);
  if (settings.meta_lambda) chisq_spool_ = std::make_unique<ChiSquareSpool>();
  if (settings.hold && !settings.top_snp_given) {
    held_ = std::make_unique<ResultSpool>(layout.cohorts, estimates_read(layout));
  }
}

void ResultsSink::add(const MetaSNP& snp, const CohortEstimate* cohort_row) {
  ++count_;
  if (settings_.meta_lambda) {
    const double chisq = snp.z * snp.z;
    meta_median_.add(chisq);
    chisq_spool_->add(chisq);
  }
  if (settings_.top_snp_given) {
    top_.offer(snp, cohort_row);
  } else if (held_) {
    held_->add(snp, cohort_row);
  } else {
    write_row(layout_, output_.pending_text(), snp, cohort_row);
    output_.write_out_when_full();
  }
}

double ResultsSink::meta_lambda() {
  // Each refine pass of the median reads every chi-square back from disk.
  while (meta_median_.begin_refine()) chisq_spool_->replay([&](double chisq) { meta_median_.add(chisq); });
  return reported_lambda(meta_median_);
}

void ResultsSink::finish(double lambda) {
  MetaSNP corrected;  // reused, so its texts keep their room
  auto write = [&](const MetaSNP& s, const CohortEstimate* cohort_row) {
    if (lambda == 1.0) {
      write_row(layout_, output_.pending_text(), s, cohort_row);
    } else {
      // The result's own factor corrects the result, not the cohorts' estimates.
      corrected = s;
      apply_meta_lambda(layout_.method, corrected, lambda);
      write_row(layout_, output_.pending_text(), corrected, cohort_row);
    }
    output_.write_out_when_full();
  };
  if (held_) held_->replay(write);
  top_.for_each(write);
  output_.write_out();
  output_.rethrow_error();
}
