// Results held back on disk until the meta-analysis result's own inflation
// factor is known (--meta-gc), and the chi-square values behind that factor:
// an anonymous temporary file each, gone when closed, so a run of tens of
// millions of SNPs keeps none of them in memory.
#pragma once

#include <cstddef>
#include <vector>

#include "base/snp_records.h"
#include "io/spool_file.h"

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

// Combined SNPs with what each cohort gives them: its P-value, and its
// effect and standard error only where they are written; then, where they
// are written, the results without each cohort.
class ResultSpool {
 public:
  ResultSpool(std::size_t cohorts, bool with_effects, bool with_left_out = false)
      : cohorts_(cohorts),
        with_effects_(with_effects),
        with_left_out_(with_left_out),
        row_(with_left_out ? 2 * cohorts : cohorts) {}
  void add(const MetaSNP& s, const CohortEstimate* cohort_row) {
    file_.put(s.rsid);
    fields_after_rsid(s, [&](const auto& field) { file_.put(field); });
    if (with_effects_) {
      file_.put(cohort_row, cohorts_ * sizeof(CohortEstimate));
    } else {
      for (std::size_t j = 0; j < cohorts_; ++j) file_.put(cohort_row[j].P_value);
    }
    if (with_left_out_) file_.put(cohort_row + cohorts_, cohorts_ * sizeof(CohortEstimate));
  }
  // Calls fn(snp, cohort_row) for every SNP added, in order.
  template <typename Fn>
  void replay(Fn fn) {
    file_.rewind();
    MetaSNP s;
    while (file_.get(s.rsid)) {
      fields_after_rsid(s, [&](auto& field) { file_.get(field); });
      if (with_effects_) {
        file_.get(row_.data(), cohorts_ * sizeof(CohortEstimate));
      } else {
        for (std::size_t j = 0; j < cohorts_; ++j) file_.get(row_[j].P_value);
      }
      if (with_left_out_) file_.get(row_.data() + cohorts_, cohorts_ * sizeof(CohortEstimate));
      fn(s, row_.data());
    }
  }

 private:
  // The fields written after the rsid (which starts a record), in file
  // order, for writing and reading alike.
  template <typename Snp, typename Op>
  static void fields_after_rsid(Snp& s, Op op) {
    op(s.allele_A);
    op(s.allele_B);
    op(s.beta);
    op(s.se);
    op(s.P_value);
    op(s.coded_af);
    op(s.nu);
    op(s.Q);
    op(s.P_heterogeneity);
    op(s.I2);
    op(s.z);
    op(s.n);
    op(s.eaf);
    op(s.eaf_se);
    op(s.eaf_min);
    op(s.eaf_max);
    op(s.pos);
    op(s.chromosome);
    op(s.n_studies);
    op(s.allele_A_text);
    op(s.allele_B_text);
    op(s.direction);
  }

  std::size_t cohorts_;
  bool with_effects_;
  bool with_left_out_;
  std::vector<CohortEstimate> row_;
  SpoolFile file_;
};
