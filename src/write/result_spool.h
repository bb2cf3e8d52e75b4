// Results held back on disk until the meta-analysis result's own inflation
// factor is known (--meta-gc), and the chi-square values behind that factor:
// an anonymous temporary file each, gone when closed, so a run of tens of
// millions of SNPs keeps none of them in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bad_file.h"
#include "base/snp_records.h"
#include "io/spool_file.h"
#include "write/results_columns.h"

// Chi-square values, replayed for each pass of the median's estimate.
class ChiSquareSpool {
 public:
  void add(double chisq) { file_.put(chisq); }
  template <typename Fn>
  void replay(Fn fn) {
    file_.rewind();
    double chisq;
    while (file_.get(chisq)) fn(chisq);
  }

 private:
  SpoolFile file_;
};

// One combined SNP, every field of it, with what the results' columns read
// of the estimates beside it (`kept`, estimates_read of the layout): each
// cohort's P-value, each cohort's effect and standard error, the results
// without each cohort, the meta-regression's `regression_slots` estimates
// (their number first). `out` puts values and texts as a SpoolFile does.
template <typename Out>
void put_result(Out& out, const MetaSNP& s, const CohortEstimate* cohort_row, std::size_t cohorts, columns::Reads kept,
                std::size_t regression_slots = 0) {
  for_each_field(s, [&](const auto& field) { out.put(field); });
  for (std::size_t j = 0; j < cohorts; ++j) {
    if ((kept & columns::kCohortP) != 0) out.put(cohort_row[j].P_value);
    if ((kept & columns::kCohortEffects) != 0) {
      out.put(cohort_row[j].beta);
      out.put(cohort_row[j].se);
    }
  }
  if ((kept & columns::kLeftOut) != 0) out.put(cohort_row + cohorts, cohorts * sizeof(CohortEstimate));
  if ((kept & columns::kRegression) != 0) {
    // As many as it has axes and tests, after the estimates above.
    const std::size_t at = (kept & columns::kLeftOut) != 0 ? 2 * cohorts : cohorts;
    const std::uint64_t slots = regression_slots;
    out.put(slots);
    out.put(cohort_row + at, regression_slots * sizeof(CohortEstimate));
  }
}

// Takes back what put_result put; what was not kept of the estimates is left
// as it stands in `cohort_row`, which has room for `row_width` estimates.
// False where `in` ends first, or holds more than that room.
template <typename In>
bool take_result(In& in, MetaSNP& s, CohortEstimate* cohort_row, std::size_t cohorts, columns::Reads kept,
                 std::size_t row_width = 0) {
  bool whole = true;
  const auto take = [&](auto& value) { whole = whole && in.get(value); };
  for_each_field(s, [&](auto& field) { take(field); });
  for (std::size_t j = 0; j < cohorts; ++j) {
    if ((kept & columns::kCohortP) != 0) take(cohort_row[j].P_value);
    if ((kept & columns::kCohortEffects) != 0) {
      take(cohort_row[j].beta);
      take(cohort_row[j].se);
    }
  }
  if ((kept & columns::kLeftOut) != 0) whole = whole && in.get(cohort_row + cohorts, cohorts * sizeof(CohortEstimate));
  if ((kept & columns::kRegression) != 0) {
    const std::size_t at = (kept & columns::kLeftOut) != 0 ? 2 * cohorts : cohorts;
    std::uint64_t slots = 0;
    take(slots);
    whole = whole && at + slots <= row_width && in.get(cohort_row + at, slots * sizeof(CohortEstimate));
  }
  return whole;
}

// Combined SNPs, every field of each, with what the results' columns read
// of the estimates beside them (put_result).
class ResultSpool {
 public:
  // `kept`: what the columns read (estimates_read of the layout).
  ResultSpool(std::size_t cohorts, columns::Reads kept)
      : cohorts_(cohorts), kept_(kept), row_((kept & columns::kLeftOut) != 0 ? 2 * cohorts : cohorts) {}
  void add(const MetaSNP& s, const CohortEstimate* cohort_row) {
    put_result(file_, s, cohort_row, cohorts_, kept_);
    ++added_;
  }
  // Calls fn(snp, cohort_row) for every SNP added, in order; what was not
  // kept of the estimates is left as a cohort lacking the SNP has it.
  template <typename Fn>
  void replay(Fn fn) {
    file_.rewind();
    MetaSNP s;
    for (std::uint64_t i = 0; i < added_; ++i) {
      if (!take_result(file_, s, row_.data(), cohorts_, kept_)) {
        throw BadFile("ERROR! Fail to read a temporary file.", "it ends before the results put in it");
      }
      fn(s, row_.data());
    }
  }

 private:
  std::size_t cohorts_;
  columns::Reads kept_;
  std::vector<CohortEstimate> row_;
  std::uint64_t added_ = 0;
  SpoolFile file_;
};
