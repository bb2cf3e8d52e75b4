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

#include "base/huge_pages.h"
#include "base/snp_records.h"
#include "base/variant_index.h"
#include "read/row_block.h"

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
  void store(const T& value) {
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
  // Genotype counts are kept only for SNPTEST input, where they are read.
  explicit CohortTable(bool keep_genotypes = false) : keep_genotypes_(keep_genotypes) {}
  CohortTable(bool keep_genotypes, RowKeys keys) : keep_genotypes_(keep_genotypes), keys_(keys) {}

  // Stores the row unless its variant is already held: the first row of a
  // variant wins. Rows out of order are settled by finish().
  void insert(const CohortSNP& snp);
  // Call once after the last row: orders the entries, keeping the first row
  // read of each variant.
  void finish();

  std::size_t size() const { return entries_.size(); }
  const CohortEntry& operator[](std::size_t i) const { return entries_[i]; }
  CohortEntry& operator[](std::size_t i) { return entries_[i]; }
  std::string_view rsid(const CohortEntry& e) const {
    return std::string_view(rsid_blocks_[e.rsid_ref >> kRsidShift].get() + (e.rsid_ref & (kRsidBlock - 1)));
  }
  // The row's P text, stored after its rsid (as rsid() gives it).
  static std::string_view p_text(std::string_view rsid) { return std::string_view(rsid.data() + rsid.size() + 1); }
  // The alleles in full, "A\0B\0"; null unless kept in full.
  const char* alleles(const CohortEntry& e) const {
    return keys_.full_alleles ? rsid_blocks_[e.alleles_ref >> kRsidShift].get() + (e.alleles_ref & (kRsidBlock - 1))
                              : nullptr;
  }
  Genotypes genotypes(std::size_t i) const { return keep_genotypes_ ? genotypes_[i] : Genotypes{}; }
  const Genotypes* genotypes_at(std::size_t i) const { return keep_genotypes_ ? &genotypes_[i] : nullptr; }

 private:
  // rsids and alleles are stored NUL-terminated in blocks larger than the
  // longest possible field or pair of alleles, so none straddles two blocks.
  static constexpr std::uint32_t kRsidShift = 22;
  static constexpr std::uint32_t kRsidBlock = std::uint32_t{1} << kRsidShift;
  static constexpr std::size_t kMaxRsidBlocks = std::size_t{1} << (32 - kRsidShift);
  // Stores the texts one after the other, each NUL-terminated; where they start.
  std::uint32_t store_text(std::string_view first, const std::string_view* second = nullptr);
  // Whether the entries of `in` at e's key (the last key held) hold a row of
  // e's variant.
  bool holds_variant(const BlockArray<CohortEntry>& in, const CohortEntry& e) const;
  // Holds the last entry of `in` as a variant of its key: the first of a new
  // key, or one more of the last.
  void hold_variant(const BlockArray<CohortEntry>& in, bool new_key);

  bool keep_genotypes_;
  RowKeys keys_;
  bool ordered_ = true;
  VariantIndex key_variants_;  // the variants at the last key, by entry
  BlockArray<CohortEntry> entries_;
  BlockArray<Genotypes> genotypes_;
  std::vector<std::unique_ptr<char, huge_pages::Deleter<char>>> rsid_blocks_;
  std::uint32_t rsid_used_ = kRsidBlock;  // room used in the last block
};
