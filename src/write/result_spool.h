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

// Combined SNPs with their per-cohort P-values.
class ResultSpool {
 public:
  explicit ResultSpool(std::size_t cohorts) : cohorts_(cohorts), p_(cohorts) {}
  void add(const MetaSNP& s, const double* cohort_p) {
    file_.put(s.rsid);
    fields_after_rsid(s, [&](const auto& field) { file_.put(field); });
    file_.put(cohort_p, cohorts_ * sizeof(double));
  }
  // Calls fn(snp, cohort_p) for every SNP added, in order.
  template <typename Fn>
  void replay(Fn fn) {
    file_.rewind();
    MetaSNP s;
    while (file_.get(s.rsid)) {
      fields_after_rsid(s, [&](auto& field) { file_.get(field); });
      file_.get(p_.data(), cohorts_ * sizeof(double));
      fn(s, p_.data());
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
  std::vector<double> p_;
  SpoolFile file_;
};
