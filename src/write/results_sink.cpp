#include "write/results_sink.h"

#include <cmath>

#include "combine/genomic_control.h"
#include "write/results_rows.h"

ResultsSink::ResultsSink(ResultsFile& file, const ResultsLayout& layout, const SinkSettings& settings)
    : layout_(layout),
      settings_(settings),
      output_(file),
      top_(settings.top_snp_given ? settings.top_snp : 0, layout.row_width()) {
  if (settings.piece) {
    // The gather estimates the result's factor, from every piece's chi-squares.
    settings_.meta_lambda = false;
    settings_.hold = false;
    piece_ = std::make_unique<PieceWriter>(layout, PieceKind::of(layout, settings.top_snp_given, settings.top_snp));
    piece_->open(output_.pending_text());
    chisq_spool_ = std::make_unique<ChiSquareSpool>();
    return;
  }
  output_.pending_text() = results_header(layout);
  if (settings.meta_lambda) chisq_spool_ = std::make_unique<ChiSquareSpool>();
  if (settings.hold && !settings.top_snp_given) {
    held_ = std::make_unique<ResultSpool>(layout.cohorts, estimates_read(layout));
  }
}

void ResultsSink::add(const MetaSNP& snp, const CohortEstimate* cohort_row, const std::string_view* p_texts) {
  ++count_;
  add_chisq(snp.z * snp.z);
  add_result(snp, cohort_row, p_texts);
}

void ResultsSink::add_chisq(double chisq) {
  if (settings_.meta_lambda) meta_median_.add(chisq);
  if (chisq_spool_) chisq_spool_->add(chisq);
}

void ResultsSink::add_result(const MetaSNP& snp, const CohortEstimate* cohort_row, const std::string_view* p_texts) {
  if (settings_.top_snp_given) {
    top_.offer(snp, cohort_row);
  } else if (held_) {
    held_->add(snp, cohort_row);
  } else if (piece_) {
    piece_->result(output_.pending_text(), snp, cohort_row);
    output_.write_out_when_full();
  } else {
    write_result(snp, cohort_row, p_texts);
    output_.write_out_when_full();
  }
}

void ResultsSink::write_result(const MetaSNP& snp, const CohortEstimate* cohort_row, const std::string_view* p_texts) {
  write_row(layout_, output_.pending_text(), snp, cohort_row, p_texts);
  if (snp.n > written_.largest_n) written_.largest_n = snp.n;
  if (std::isnan(snp.eaf)) ++written_.without_frequency;
}

void ResultsSink::add_piece(const std::string& path, Chromosomes& chromosomes) {
  PieceReader piece(path);
  const std::string unlike = piece.kind().unlike(PieceKind::of(layout_, settings_.top_snp_given, settings_.top_snp));
  if (!unlike.empty()) throw BadFile("ERROR! Fail to gather file: " + path, unlike);
  count_ += piece.read(
      chromosomes, layout_.row_width(), [&](const MetaSNP& snp, const CohortEstimate* row) { add_result(snp, row); },
      [&](double chisq) { add_chisq(chisq); });
}

double ResultsSink::meta_lambda() {
  // Each refine pass of the median reads every chi-square back from disk.
  while (meta_median_.begin_refine()) chisq_spool_->replay([&](double chisq) { meta_median_.add(chisq); });
  return meta_median_.count() > 0 ? meta_median_.lambda() : std::nan("");
}

void ResultsSink::finish(double lambda) {
  if (piece_) {
    // Best first, as a gather offers them again: equal P-values stay in the
    // order their SNPs came.
    top_.for_each([&](const MetaSNP& s, const CohortEstimate* cohort_row) {
      piece_->result(output_.pending_text(), s, cohort_row);
      output_.write_out_when_full();
    });
    chisq_spool_->replay([&](double chisq) {
      piece_->chisq(output_.pending_text(), chisq);
      output_.write_out_when_full();
    });
    piece_->end(output_.pending_text(), count_);
    output_.write_out();
    output_.rethrow_error();
    return;
  }
  MetaSNP corrected;  // reused, so its texts keep their room
  auto write = [&](const MetaSNP& s, const CohortEstimate* cohort_row) {
    if (lambda == 1.0) {
      write_result(s, cohort_row);
    } else {
      // The result's own factor corrects the result, not the cohorts' estimates.
      corrected = s;
      apply_meta_lambda(layout_.method, corrected, lambda);
      write_result(corrected, cohort_row);
    }
    output_.write_out_when_full();
  };
  if (held_) held_->replay(write);
  top_.for_each(write);
  output_.write_out();
  output_.rethrow_error();
}
