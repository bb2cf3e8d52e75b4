#include "read/cohort_table.h"

#include <algorithm>
#include <numeric>

#include "base/allele_match.h"
#include "base/bad_file.h"

std::uint32_t CohortTable::store_text(std::string_view first, const std::string_view* second) {
  const std::size_t need = first.size() + 1 + (second != nullptr ? second->size() + 1 : 0);
  if (rsid_used_ + need > kRsidBlock) {
    if (rsid_blocks_.size() == kMaxRsidBlocks) {
      throw BadFile("ERROR! The rsids and alleles of one cohort exceed 4 GiB.");
    }
    rsid_blocks_.emplace_back(static_cast<char*>(huge_pages::allocate(kRsidBlock)));
    rsid_used_ = 0;
  }
  char* at = rsid_blocks_.back().get() + rsid_used_;
  if (!first.empty()) std::memcpy(at, first.data(), first.size());  // an empty view may hold no address
  at[first.size()] = '\0';
  if (second != nullptr) {
    if (!second->empty()) std::memcpy(at + first.size() + 1, second->data(), second->size());
    at[first.size() + 1 + second->size()] = '\0';
  }
  const std::uint32_t ref = static_cast<std::uint32_t>(((rsid_blocks_.size() - 1) << kRsidShift) | rsid_used_);
  rsid_used_ += static_cast<std::uint32_t>(need);
  return ref;
}

bool CohortTable::holds_variant(const BlockArray<CohortEntry>& in, const CohortEntry& e) const {
  if (!keys_.by_alleles) return true;  // one variant per key
  return key_variants_.find(allele_pair_at(alleles(e)),
                            [&](std::size_t i) { return allele_pair_at(alleles(in[i])); }) != VariantIndex::kNone;
}

void CohortTable::hold_variant(const BlockArray<CohortEntry>& in, bool new_key) {
  if (!keys_.by_alleles) return;
  if (new_key) key_variants_.start_key();
  const std::size_t last = in.size() - 1;
  key_variants_.add(last, allele_pair_at(alleles(in[last])),
                    [&](std::size_t i) { return allele_pair_at(alleles(in[i])); });
}

void CohortTable::insert(const CohortSNP& snp) {
  CohortEntry e = entry_of(snp);
  if (keys_.full_alleles) e.alleles_ref = store_text(snp.allele_A_text, &snp.allele_B_text);
  // Cohort files are nearly always sorted: then a duplicate can only be at
  // the last key, and appending keeps the table ordered.
  int order = 1;
  if (ordered_ && entries_.size() != 0) {
    order = keys_.compare(e, entries_[entries_.size() - 1]);
    if (order == 0 && holds_variant(entries_, e)) return;
    if (order < 0) ordered_ = false;
  }
  e.rsid_ref = store_text(snp.rsid, &snp.P_text);
  entries_.store(e);
  if (keep_genotypes_) genotypes_.store(Genotypes{snp.all_AA, snp.all_AB, snp.all_BB});
  if (ordered_) hold_variant(entries_, order != 0);
}

void CohortTable::finish() {
  if (ordered_) return;
  // A stable order keeps the rows of one key in file order, so the first one
  // read of each variant is the one kept. (The texts of dropped duplicates
  // stay in the arena; out-of-order files are rare.)
  std::vector<std::uint32_t> order(entries_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return keys_.compare(entries_[a], entries_[b]) < 0; });
  BlockArray<CohortEntry> sorted;
  BlockArray<Genotypes> sorted_genotypes;
  for (std::uint32_t i : order) {
    const CohortEntry& e = entries_[i];
    const bool new_key = sorted.size() == 0 || keys_.compare(sorted[sorted.size() - 1], e) != 0;
    if (!new_key && holds_variant(sorted, e)) continue;
    sorted.store(e);
    if (keep_genotypes_) sorted_genotypes.store(genotypes_[i]);
    hold_variant(sorted, new_key);
  }
  entries_ = std::move(sorted);
  genotypes_ = std::move(sorted_genotypes);
  ordered_ = true;
}
