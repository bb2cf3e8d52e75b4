// The per-SNP records shared by every stage.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

// What a cohort row and a meta-analysis result have in common.
struct SNP {
  std::string rsid;
  char allele_A = 0;
  char allele_B = 0;
  std::int64_t pos = 0;
  double beta = 0.0;
  double se = 0.0;
  double P_value = 0.0;
  double coded_af = 0.0;  // frequency of the coded allele, allele_B
};

// One row of one cohort file.
struct CohortSNP : SNP {
  double info = 0.0;  // imputation quality; -1 passes any threshold
  double all_AA = 0.0;
  double all_AB = 0.0;
  double all_BB = 0.0;
  bool flipped = false;   // alleles are the strand complement of the reference's
  bool reversed = false;  // alleles are the reference's swapped: the effect changes sign

  // Read by the layouts of other tools and by a column map only.
  std::int32_t chromosome = 0;  // a Chromosomes code; 0 where the file has none
  std::string allele_A_text;    // the alleles in full, upper case
  std::string allele_B_text;
  double n = std::numeric_limits<double>::quiet_NaN();    // this row's sample size
  double eaf = std::numeric_limits<double>::quiet_NaN();  // frequency of allele_B
  bool incomplete = false;  // position, an allele, beta, se or P missing: the row cannot be used
};

// One SNP's meta-analysis result.
struct MetaSNP : SNP {
  double nu = 0.0;  // between-cohort variance (tau squared)
  double Q = 0.0;
  double P_heterogeneity = 0.0;
  double I2 = 0.0;
  // Where cohorts are read in full: the chromosome and the alleles as written.
  std::int32_t chromosome = 0;
  std::string allele_A_text;
  std::string allele_B_text;
  // For the GWAS-SSF results layout.
  double z = 0.0;  // the statistic behind P_value
  double n = std::numeric_limits<double>::quiet_NaN();    // summed sample size of the holding cohorts
  double eaf = std::numeric_limits<double>::quiet_NaN();  // pooled frequency of allele_B
  std::int32_t n_studies = 0;
  std::string direction;  // per cohort: + or - (the aligned effect's sign), 0, or ? where absent
};
