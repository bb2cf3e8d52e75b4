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

// Combined SNPs, every field of each, with what the results' columns read
// of the estimates beside them: each cohort's P-value, each cohort's effect
// and standard error, the results without each cohort.
class ResultSpool {
 public:
  // `kept`: what the columns read (estimates_read of the layout).
  ResultSpool(std::size_t cohorts, columns::Reads kept)
      : cohorts_(cohorts), kept_(kept), row_((kept & columns::kLeftOut) != 0 ? 2 * cohorts : cohorts) {}
  void add(const MetaSNP& s, const CohortEstimate* cohort_row) {
    for_each_field(s, [&](const auto& field) { file_.put(field); });
    for (std::size_t j = 0; j < cohorts_; ++j) {
      if ((kept_ & columns::kCohortP) != 0) file_.put(cohort_row[j].P_value);
      if ((kept_ & columns::kCohortEffects) != 0) {
        file_.put(cohort_row[j].beta);
        file_.put(cohort_row[j].se);
      }
    }
    if ((kept_ & columns::kLeftOut) != 0) file_.put(cohort_row + cohorts_, cohorts_ * sizeof(CohortEstimate));
    ++added_;
  }
  // Calls fn(snp, cohort_row) for every SNP added, in order; what was not
  // kept of the estimates is left as a cohort lacking the SNP has it.
  template <typename Fn>
  void replay(Fn fn) {
    file_.rewind();
    MetaSNP s;
    for (std::uint64_t i = 0; i < added_; ++i) {
      for_each_field(s, [&](auto& field) { take(field); });
      for (std::size_t j = 0; j < cohorts_; ++j) {
        if ((kept_ & columns::kCohortP) != 0) take(row_[j].P_value);
        if ((kept_ & columns::kCohortEffects) != 0) {
          take(row_[j].beta);
          take(row_[j].se);
        }
      }
      if ((kept_ & columns::kLeftOut) != 0 && !file_.get(row_.data() + cohorts_, cohorts_ * sizeof(CohortEstimate))) {
        ended_early();
      }
      fn(s, row_.data());
    }
  }

 private:
  template <typename T>
  void take(T& value) {
    if (!file_.get(value)) ended_early();
  }
  [[noreturn]] static void ended_early() {
    throw BadFile("ERROR! Fail to read a temporary file.", "it ends before the results put in it");
  }

  std::size_t cohorts_;
  columns::Reads kept_;
  std::vector<CohortEstimate> row_;
  std::uint64_t added_ = 0;
  SpoolFile file_;
};
