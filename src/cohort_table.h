// One cohort's kept SNPs: an ordered map from position to the cohort's record,
// stored lean because consortia hold dozens of cohorts of millions of rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "snp_records.h"

class CohortTable {
 public:
  // What is kept of one row once it has passed the quality filter: the
  // imputation score has done its job, and the rsid lives in a shared arena.
  struct Entry {
    std::int64_t pos;
    double beta;
    double se;
    double P_value;
    std::uint64_t rsid_offset;
    std::uint32_t rsid_length;
    char allele_A;
    char allele_B;
    bool flipped;
    bool reversed;
  };
  struct Genotypes {
    double all_AA = 0.0;
    double all_AB = 0.0;
    double all_BB = 0.0;
  };

  // Genotype counts are kept only for SNPTEST input, where they are read.
  explicit CohortTable(bool keep_genotypes = false) : keep_genotypes_(keep_genotypes) {}

  // Stores the row under its position unless the position is already held:
  // the first row at a position wins. Rows out of position order are settled
  // by finish().
  void insert(const CohortSNP& snp);
  // Call once after the last row: orders the entries by position, keeping the
  // first row read at each position.
  void finish();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  Entry& operator[](std::size_t i) { return entries_[i]; }
  std::string_view rsid(const Entry& e) const { return std::string_view(rsids_.data() + e.rsid_offset, e.rsid_length); }
  Genotypes genotypes(std::size_t i) const { return keep_genotypes_ ? genotypes_[i] : Genotypes{}; }

  // Index of the entry at `pos`, or -1.
  std::ptrdiff_t find(std::int64_t pos) const;
  // The full record of entry i, as it was read (the imputation score aside).
  CohortSNP record(std::size_t i) const;

  // Per --rsid entry, how many rows of this cohort carrying that rsid passed
  // the quality filter (stored or not).
  std::vector<std::int32_t> rsid_hits;

 private:
  bool keep_genotypes_;
  bool ordered_ = true;
  std::vector<Entry> entries_;
  std::vector<Genotypes> genotypes_;
  std::string rsids_;
};
