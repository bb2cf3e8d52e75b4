// Where the combined SNPs of a pass go: written as they come; or kept, the
// K most significant of them (--top-snp); or held on disk until the result's
// own inflation factor is known (--meta-gc). Every chi-square is kept on disk
// too where that factor is wanted (--meta-gc, or for the run log). A stretch
// of a sharded run hands its results on as a piece instead (--piece), and
// the run that gathers the pieces (--gather) sinks their results in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/snp_records.h"
#include "combine/median_chisq.h"
#include "io/results_file.h"
#include "write/result_spool.h"
#include "write/results_buffer.h"
#include "write/results_layout.h"
#include "write/results_piece.h"
#include "write/top_selection.h"

struct SinkSettings {
  bool top_snp_given = false;  // --top-snp: only the `top_snp` most significant SNPs
  std::int64_t top_snp = 0;
  bool meta_lambda = false;  // the result's own inflation factor is estimated
  bool hold = false;         // the results wait for it (--meta-gc)
  bool piece = false;        // the results, and every chi-square, go to a piece for a gather (--piece)
};

// What the rows written hold, for the metadata that describes the file.
struct WrittenRows {
  double largest_n = -1;                // the largest sample size written; -1: none
  std::uint64_t without_frequency = 0;  // rows without an allele frequency
};

class ResultsSink {
 public:
  // Writes the results header at once.
  ResultsSink(ResultsFile& file, const ResultsLayout& layout, const SinkSettings& settings);

  // One combined SNP and what each cohort gives it; p_texts, where given,
  // each cohort's P as its row prints it (or empty), views that last only
  // while the row is added, so used only where it is written at once.
  void add(const MetaSNP& snp, const CohortEstimate* cohort_row, const std::string_view* p_texts = nullptr);
  // SNPs added.
  std::uint64_t count() const { return count_; }
  // What the rows written so far hold.
  const WrittenRows& written() const { return written_; }
  // Adds the results and the chi-squares of a piece written by a run of
  // the same layout; its other chromosomes get codes in `chromosomes`.
  // Throws BadFile where it cannot be read, or was made otherwise.
  void add_piece(const std::string& path, Chromosomes& chromosomes);

  // Whether the result's own inflation factor is estimated.
  bool meta_lambda_wanted() const { return settings_.meta_lambda; }
  // The result's own inflation factor, as the median gives it; NaN where
  // no SNP was combined. Needs meta_lambda_wanted().
  double meta_lambda();

  // Writes what was kept (the top SNPs, or the held results), corrected by
  // `lambda` where it is not 1 (method's way), flushes, and throws the first
  // write error met. A piece gets what was kept uncorrected, then every
  // chi-square. The file is left to commit.
  void finish(double lambda);

 private:
  void add_chisq(double chisq);
  void add_result(const MetaSNP& snp, const CohortEstimate* cohort_row, const std::string_view* p_texts = nullptr);
  void write_result(const MetaSNP& snp, const CohortEstimate* cohort_row, const std::string_view* p_texts = nullptr);

  const ResultsLayout& layout_;
  SinkSettings settings_;
  ResultsBuffer output_;
  TopSelection top_;
  MedianChiSquare meta_median_;
  std::unique_ptr<ChiSquareSpool> chisq_spool_;
  std::unique_ptr<ResultSpool> held_;
  std::unique_ptr<PieceWriter> piece_;
  std::uint64_t count_ = 0;
  WrittenRows written_;
};
