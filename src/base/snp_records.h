// The per-SNP records shared by every stage.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/allele_match.h"
#include "base/record_fields.h"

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
  // The rsid: a view of the line read (or a constant), valid until the
  // reader reads on, so that reading a row copies no text; it stands for
  // SNP's own, which a row read leaves unused.
  std::string_view rsid;
  double info = 0.0;  // imputation quality; -1 passes any threshold
  double all_AA = 0.0;
  double all_AB = 0.0;
  double all_BB = 0.0;
  bool flipped = false;   // alleles are the strand complement of the reference's
  bool reversed = false;  // alleles are the reference's swapped: the effect changes sign

  // Read by the layouts of other tools and by a column map only.
  std::int32_t chromosome = 0;  // a Chromosomes code; 0 where the file has none
  // The alleles in full, upper case: views of the line read, or of the
  // reader's own upper-case copy, valid until the reader reads on.
  std::string_view allele_A_text;
  std::string_view allele_B_text;
  double n = std::numeric_limits<double>::quiet_NaN();    // this row's sample size
  double eaf = std::numeric_limits<double>::quiet_NaN();  // frequency of allele_B
  // The row's cases and controls (--case-control-n), NaN where not given.
  double n_cases = std::numeric_limits<double>::quiet_NaN();
  double n_controls = std::numeric_limits<double>::quiet_NaN();
  bool incomplete = false;  // position, an allele, beta, se or P missing: the row cannot be used
  // P as the line wrote it where that is how the results print it (a view
  // of the line, valid until the reader reads on); empty elsewhere.
  std::string_view P_text;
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
  double z = 0.0;                                         // the statistic behind P_value
  double n = std::numeric_limits<double>::quiet_NaN();    // summed sample size of the holding cohorts
  double eaf = std::numeric_limits<double>::quiet_NaN();  // pooled frequency of allele_B
  // --freq-summary: the spread of the holding cohorts' frequencies of allele_B
  // (their weighted standard deviation), the smallest and the largest.
  double eaf_se = std::numeric_limits<double>::quiet_NaN();
  double eaf_min = std::numeric_limits<double>::quiet_NaN();
  double eaf_max = std::numeric_limits<double>::quiet_NaN();
  std::int32_t n_studies = 0;
  std::string direction;  // per cohort: + or - (the aligned effect's sign), 0, or ? where absent
  // Random effects with --with-fixed-effects: the fixed-effects estimate, its
  // standard error and P beside the result's own; NaN elsewhere.
  double beta_fixed = std::numeric_limits<double>::quiet_NaN();
  double se_fixed = std::numeric_limits<double>::quiet_NaN();
  double P_fixed = std::numeric_limits<double>::quiet_NaN();
};

// Every field of a meta-analysis result, its base's first: what carries a
// result whole (the results held on disk for --meta-gc) walks it by this list.
inline constexpr auto kMetaSnpFields = std::make_tuple(
    &MetaSNP::rsid, &MetaSNP::allele_A, &MetaSNP::allele_B, &MetaSNP::pos, &MetaSNP::beta, &MetaSNP::se,
    &MetaSNP::P_value, &MetaSNP::coded_af, &MetaSNP::nu, &MetaSNP::Q, &MetaSNP::P_heterogeneity, &MetaSNP::I2,
    &MetaSNP::chromosome, &MetaSNP::allele_A_text, &MetaSNP::allele_B_text, &MetaSNP::z, &MetaSNP::n, &MetaSNP::eaf,
    &MetaSNP::eaf_se, &MetaSNP::eaf_min, &MetaSNP::eaf_max, &MetaSNP::n_studies, &MetaSNP::direction,
    &MetaSNP::beta_fixed, &MetaSNP::se_fixed, &MetaSNP::P_fixed);
static_assert(record_fields::listed_once_each(kMetaSnpFields), "kMetaSnpFields lists a field twice");
// MetaSNP's elements count its base, SNP, as one.
static_assert(std::tuple_size_v<decltype(kMetaSnpFields)> ==
                  record_fields::aggregate_elements<SNP>() + record_fields::aggregate_elements<MetaSNP>() - 1,
              "a field added to MetaSNP (or to SNP) must be listed in kMetaSnpFields too, or the results held on "
              "disk lose it");

// Calls fn(field) for every field of a result, in kMetaSnpFields' order.
template <typename Snp, typename Fn>
void for_each_field(Snp& snp, Fn&& fn) {
  static_assert(std::is_same_v<std::remove_const_t<Snp>, MetaSNP>, "a meta-analysis result's fields");
  record_fields::for_each(snp, kMetaSnpFields, fn);
}

// What one cohort gives a combined SNP, as combining used it, carried beside
// the result to the results file.
struct CohortEstimate {
  double P_value = -1.0;  // the cohort's own P-value; -1 where it lacks the SNP
  // Its effect aligned to the result's coded allele (negated where its
  // alleles are swapped), and its standard error after genomic control (se
  // times the square root of its lambda); NaN where it lacks the SNP.
  double beta = std::numeric_limits<double>::quiet_NaN();
  double se = std::numeric_limits<double>::quiet_NaN();
  // The statistic behind P_value, in a result without a cohort only (its
  // beta over its se for the inverse-variance methods; method 3 has no
  // estimate and gives only this); NaN elsewhere.
  double z = std::numeric_limits<double>::quiet_NaN();
};

// What is kept of one cohort row once it has passed the filter: the
// imputation score has done its job, and the rsid and the alleles in full
// live in a shared arena (a block of rows, or a cohort table), at offsets.
struct CohortEntry {
  std::int64_t pos;
  double beta;
  double se;
  double P_value;
  double n;                   // the row's sample size (its own, else its cohort's), NaN where none
  double eaf;                 // frequency of allele_B, NaN where not given
  std::uint32_t rsid_ref;     // where the rsid starts in the arena
  std::uint32_t alleles_ref;  // where the full alleles start, A then B (modern layouts only)
  std::int32_t chromosome;
  char allele_A;
  char allele_B;
  bool flipped;
  bool reversed;
};
static_assert(sizeof(CohortEntry) == 64, "a cohort entry should stay within a cache line");

// A SNPTEST row's genotype counts.
struct Genotypes {
  double all_AA = 0.0;
  double all_AB = 0.0;
  double all_BB = 0.0;
};

// What is kept of a row read; its texts' offsets are left to the caller, and
// a row read is not yet aligned.
inline CohortEntry entry_of(const CohortSNP& snp) {
  CohortEntry e;
  e.pos = snp.pos;
  e.beta = snp.beta;
  e.se = snp.se;
  e.P_value = snp.P_value;
  e.n = snp.n;
  e.eaf = snp.eaf;
  e.rsid_ref = 0;
  e.alleles_ref = 0;
  e.chromosome = snp.chromosome;
  e.allele_A = snp.allele_A;
  e.allele_B = snp.allele_B;
  e.flipped = snp.flipped;
  e.reversed = snp.reversed;
  return e;
}

// One cohort's row at the key being combined, as alignment and combining
// see it.
struct KeyRow {
  CohortEntry* entry = nullptr;          // null: the cohort lacks the SNP
  const Genotypes* genotypes = nullptr;  // SNPTEST input only
  const char* rsid = "";
  const char* alleles = nullptr;  // "A\0B\0" where alleles are kept in full
  std::string_view P_text = {};   // the row's P as the results print it, where read so; else empty
};

// A row's alleles: in full where kept so, else its two characters.
inline AllelePair alleles_of(const KeyRow& row) {
  if (row.alleles != nullptr) return allele_pair_at(row.alleles);
  return AllelePair{std::string_view(&row.entry->allele_A, 1), std::string_view(&row.entry->allele_B, 1)};
}

// A row's alleles as they are compared, in upper case (a is A): those kept
// in full are so already; one character each is upper-cased into `room`,
// so that the row itself keeps the case it is written in.
inline AllelePair compared_alleles(const KeyRow& row, char (&room)[2]) {
  if (row.alleles != nullptr) return allele_pair_at(row.alleles);
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  room[0] = upper(row.entry->allele_A);
  room[1] = upper(row.entry->allele_B);
  return AllelePair{std::string_view(room, 1), std::string_view(room + 1, 1)};
}
