// One cohort's kept SNPs: an ordered map from position to the cohort's record,
// stored lean because consortia hold dozens of cohorts of millions of rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/allele_match.h"
#include "base/chromosome.h"
#include "base/huge_pages.h"
#include "base/snp_records.h"

// A growable array in fixed-size blocks: growing never copies what is stored,
// and no more than one block stands empty. 2^18 entries of 64 or 24 bytes fill
// whole huge pages.
template <typename T>
class BlockArray {
 public:
  static constexpr std::size_t kShift = 18;
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;

  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return blocks_[i >> kShift].get()[i & (kBlock - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kShift].get()[i & (kBlock - 1)]; }
  void push_back(const T& value) {
    if ((size_ & (kBlock - 1)) == 0 && (size_ >> kShift) == blocks_.size()) {
      blocks_.emplace_back(static_cast<T*>(huge_pages::allocate(kBlock * sizeof(T))));
    }
    (*this)[size_++] = value;
  }

 private:
  std::vector<std::unique_ptr<T, huge_pages::Deleter<T>>> blocks_;
  std::size_t size_ = 0;
};

class CohortTable {
 public:
  // What is kept of one row once it has passed the quality filter: the
  // imputation score has done its job, and the rsid lives in a shared arena.
  struct Entry {
    std::int64_t pos;
    double beta;
    double se;
    double P_value;
    double n;    // the row's sample size, NaN where not given
    double eaf;  // frequency of allele_B, NaN where not given
    std::uint32_t rsid_ref;     // where the rsid starts in the arena
    std::uint32_t alleles_ref;  // where the full alleles start, A then B (read in full only)
    std::int32_t chromosome;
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

  // How rows are told apart and ordered: by chromosome (where read) and
  // position; where variants are told apart, also by their alleles.
  struct Keys {
    const Chromosomes* chromosomes = nullptr;  // null: no chromosomes are read
    bool by_alleles = false;    // rows at one position with other alleles are other variants
    bool full_alleles = false;  // alleles are kept in full
    int compare(std::int32_t chromosome_a, std::int64_t pos_a, std::int32_t chromosome_b, std::int64_t pos_b) const {
      if (chromosomes != nullptr) {
        if (const int c = chromosomes->compare(chromosome_a, chromosome_b)) return c;
      }
      return pos_a < pos_b ? -1 : (pos_a > pos_b ? 1 : 0);
    }
    int compare(const Entry& a, const Entry& b) const { return compare(a.chromosome, a.pos, b.chromosome, b.pos); }
  };

  // Genotype counts are kept only for SNPTEST input, where they are read.
  explicit CohortTable(bool keep_genotypes = false) : keep_genotypes_(keep_genotypes) {}
  CohortTable(bool keep_genotypes, Keys keys) : keep_genotypes_(keep_genotypes), keys_(keys) {}

  // What is kept of a row; its texts' offsets are left to the caller.
  static Entry entry_of(const CohortSNP& snp) {
    Entry e;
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

  // Stores the row unless its variant is already held: the first row of a
  // variant wins. Rows out of order are settled by finish().
  void insert(const CohortSNP& snp);
  // Call once after the last row: orders the entries, keeping the first row
  // read of each variant.
  void finish();

  std::size_t size() const { return entries_.size(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  Entry& operator[](std::size_t i) { return entries_[i]; }
  std::string_view rsid(const Entry& e) const {
    return std::string_view(rsid_blocks_[e.rsid_ref >> kRsidShift].get() + (e.rsid_ref & (kRsidBlock - 1)));
  }
  // The alleles in full, "A\0B\0"; null unless kept in full.
  const char* alleles(const Entry& e) const {
    return keys_.full_alleles ? rsid_blocks_[e.alleles_ref >> kRsidShift].get() + (e.alleles_ref & (kRsidBlock - 1))
                              : nullptr;
  }
  Genotypes genotypes(std::size_t i) const { return keep_genotypes_ ? genotypes_[i] : Genotypes{}; }
  const Genotypes* genotypes_at(std::size_t i) const { return keep_genotypes_ ? &genotypes_[i] : nullptr; }

  // The full record of entry i, as it was read (the imputation score aside).
  CohortSNP record(std::size_t i) const;

 private:
  // rsids and alleles are stored NUL-terminated in blocks larger than the
  // longest possible field or pair of alleles, so none straddles two blocks.
  static constexpr std::uint32_t kRsidShift = 22;
  static constexpr std::uint32_t kRsidBlock = std::uint32_t{1} << kRsidShift;
  static constexpr std::size_t kMaxRsidBlocks = std::size_t{1} << (32 - kRsidShift);
  // Stores the texts one after the other, each NUL-terminated; where they start.
  std::uint32_t store_text(std::string_view first, const std::string* second = nullptr);
  // Whether the entries [from, to) of `in`, all at e's key, hold a row of
  // e's variant.
  bool holds_variant(const BlockArray<Entry>& in, const Entry& e, std::size_t from, std::size_t to) const;

  bool keep_genotypes_;
  Keys keys_;
  bool ordered_ = true;
  BlockArray<Entry> entries_;
  BlockArray<Genotypes> genotypes_;
  std::vector<std::unique_ptr<char, huge_pages::Deleter<char>>> rsid_blocks_;
  std::uint32_t rsid_used_ = kRsidBlock;  // room used in the last block
};

static_assert(sizeof(CohortTable::Entry) == 64, "a cohort entry should stay within a cache line");
