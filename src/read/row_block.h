// The kept rows of a cohort as they are handed out, and the order they come
// in: by chromosome (where read) and position, variants told apart by their
// alleles where asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/chromosome.h"
#include "base/snp_records.h"

// How rows are told apart and ordered.
struct RowKeys {
  const Chromosomes* chromosomes = nullptr;  // null: no chromosomes are read
  bool by_alleles = false;                   // rows at one position with other alleles are other variants
  bool full_alleles = false;                 // alleles are kept in full
  int compare(std::int32_t chromosome_a, std::int64_t pos_a, std::int32_t chromosome_b, std::int64_t pos_b) const {
    if (chromosomes != nullptr) {
      if (const int c = chromosomes->compare(chromosome_a, chromosome_b)) return c;
    }
    return pos_a < pos_b ? -1 : (pos_a > pos_b ? 1 : 0);
  }
  int compare(const CohortEntry& a, const CohortEntry& b) const {
    return compare(a.chromosome, a.pos, b.chromosome, b.pos);
  }
};

// A run of consecutive kept rows of one cohort.
// The rows of one variant (or of one key) never straddle two blocks.
struct RowBlock {
  std::vector<CohortEntry> entries;
  std::vector<Genotypes> genotypes;  // parallel to entries, SNPTEST input only
  std::string texts;                 // NUL-terminated rsids, and alleles kept in full; offsets from the entries
  bool full_alleles = false;

  KeyRow row(std::size_t i) {
    return KeyRow{&entries[i], genotypes.empty() ? nullptr : &genotypes[i], texts.data() + entries[i].rsid_ref,
                  full_alleles ? texts.data() + entries[i].alleles_ref : nullptr};
  }
  // Row i's alleles in full ("A\0B\0"); only where kept so.
  const char* alleles(std::size_t i) const { return texts.data() + entries[i].alleles_ref; }
  void drop_rows() {
    entries.clear();
    genotypes.clear();
    texts.clear();
  }
};
