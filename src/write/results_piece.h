// One stretch of a sharded run, handed on to the run that gathers the
// stretches into one results file (--piece, then --gather): every combined
// SNP at full precision (or, for --top-snp, the stretch's K most
// significant) with what the results' columns read of the cohorts, and the
// chi-square of every SNP, which the result's own inflation factor needs
// over the whole genome. Gathered in genome order, the pieces give the rows,
// the factor and the corrected rows of one run over every stretch.
//
// The file: a few lines of text that say how it was made (the method, the
// cohorts, the results' columns, which rows it holds), then binary records
// in this machine's byte order, each opened by a tag: a result, a
// chi-square, and the end with the count of SNPs combined.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/chromosome.h"
#include "base/snp_records.h"
#include "write/result_spool.h"
#include "write/results_columns.h"
#include "write/results_layout.h"

// How a piece was made: what a gather must share with it.
struct PieceKind {
  int method = 1;
  std::size_t cohorts = 0;
  columns::Reads kept = 0;
  std::string columns;  // the results header, without its line end
  bool top_snp_given = false;
  std::int64_t top_snp = 0;

  static PieceKind of(const ResultsLayout& layout, bool top_snp_given, std::int64_t top_snp);
  // The text lines that open a piece.
  std::string text() const;
  // Why a piece of this kind cannot be gathered by a run of `gather`'s; empty
  // where it can (a piece of all its rows, or of at least the K best, serves
  // a top-K gather).
  std::string unlike(const PieceKind& gather) const;
};

// Appends a piece's records to `out`, the text of a results file.
class PieceWriter {
 public:
  PieceWriter(const ResultsLayout& layout, const PieceKind& kind) : layout_(layout), kind_(kind) {}
  void open(std::string& out) const;
  void result(std::string& out, const MetaSNP& snp, const CohortEstimate* cohort_row) const;
  void chisq(std::string& out, double value) const;
  void end(std::string& out, std::uint64_t snps) const;

 private:
  const ResultsLayout& layout_;
  PieceKind kind_;
};

// Reads a piece back: its kind, then every record in the order written.
class PieceReader {
 public:
  // Throws BadFile where the file cannot be opened or is not a piece.
  explicit PieceReader(const std::string& path);
  ~PieceReader();
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  const PieceKind& kind() const { return kind_; }
  // Calls on_result(snp, cohort_row) and on_chisq(value) for every record;
  // returns the SNPs the piece's run combined. Chromosomes named apart from
  // the standard ones get their codes in `chromosomes`, the gather's. Throws
  // BadFile where the file ends early or holds what no piece holds.
  template <typename OnResult, typename OnChisq>
  std::uint64_t read(Chromosomes& chromosomes, std::size_t row_width, OnResult on_result, OnChisq on_chisq);

  // For take_result: false at the end of the file.
  bool get(void* data, std::size_t size);
  template <typename T>
  bool get(T& value) {
    return get(&value, sizeof value);
  }
  bool get(std::string& text);

 private:
  [[noreturn]] void fail(const std::string& reason) const;
  bool refill();
  std::string line();

  std::string path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  std::size_t at_ = 0;
  PieceKind kind_;
};

// The tags of a piece's records.
namespace piece_tags {
constexpr char kResult = 'r';
constexpr char kChisq = 'c';
constexpr char kEnd = 'e';
}  // namespace piece_tags

template <typename OnResult, typename OnChisq>
std::uint64_t PieceReader::read(Chromosomes& chromosomes, std::size_t row_width, OnResult on_result, OnChisq on_chisq) {
  MetaSNP snp;
  // As the piece holds them, whatever the caller reads: a piece of other
  // settings never writes past the row.
  const std::size_t held = kind_.cohorts * ((kind_.kept & columns::kLeftOut) != 0 ? 2 : 1);
  std::vector<CohortEstimate> row(std::max(row_width, held));
  std::string chromosome;
  for (;;) {
    char tag = 0;
    if (!get(tag)) fail("it ends before its end record");
    if (tag == piece_tags::kResult) {
      std::fill(row.begin(), row.end(), CohortEstimate{});
      if (!take_result(*this, snp, row.data(), kind_.cohorts, kind_.kept, row_width) || !get(chromosome)) {
        fail("it ends inside a result");
      }
      if (!chromosome.empty()) {
        snp.chromosome = chromosomes.code(chromosome);
      } else if (snp.chromosome < Chromosomes::kNone || snp.chromosome > Chromosomes::kMT) {
        fail("a result's chromosome has no name");
      }
      on_result(snp, row.data());
    } else if (tag == piece_tags::kChisq) {
      double value = 0;
      if (!get(value)) fail("it ends inside a chi-square");
      on_chisq(value);
    } else if (tag == piece_tags::kEnd) {
      std::uint64_t snps = 0;
      char after = 0;
      if (!get(snps)) fail("it ends inside its end record");
      if (get(after)) fail("it goes on after its end record");
      return snps;
    } else {
      fail("it holds a record of no known kind");
    }
  }
}
