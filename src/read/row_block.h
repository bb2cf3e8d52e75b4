// The kept rows of a cohort as they are handed out, and the order they come
// in: by chromosome (where read) and position, variants told apart by their
// alleles where asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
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
  // Each rsid follows its row's P text and that text's length in one byte,
  // so that the text is found from the rsid without a search.
  bool p_texts = false;

  KeyRow row(std::size_t i) {
    return KeyRow{&entries[i], genotypes.empty() ? nullptr : &genotypes[i], texts.data() + entries[i].rsid_ref,
                  full_alleles ? texts.data() + entries[i].alleles_ref : nullptr,
                  p_texts ? p_text(entries[i]) : std::string_view()};
  }
  std::string_view p_text(const CohortEntry& e) const {
    const char* rsid = texts.data() + e.rsid_ref;
    const auto length = static_cast<unsigned char>(rsid[-1]);
    return std::string_view(rsid - 1 - length, length);
  }
  // Appends a row's P text (at most 255 bytes) and its rsid, NUL-terminated,
  // and sets the row's rsid_ref; with p_texts set.
  // One growth of the arena for the row's texts, not one per text.
  void put_rsid(CohortEntry& e, std::string_view p_text, std::string_view rsid) {
    const std::size_t at = texts.size();
    texts.resize(at + p_text.size() + rsid.size() + 2);
    char* to = &texts[at];
    if (!p_text.empty()) std::memcpy(to, p_text.data(), p_text.size());  // an empty view may hold no address
    to += p_text.size();
    *to++ = static_cast<char>(p_text.size());
    e.rsid_ref = static_cast<std::uint32_t>(to - texts.data());
    if (!rsid.empty()) std::memcpy(to, rsid.data(), rsid.size());
    to[rsid.size()] = '\0';
  }
  // Row i's alleles in full ("A\0B\0"); only where kept so.
  const char* alleles(std::size_t i) const { return texts.data() + entries[i].alleles_ref; }
  void drop_rows() {
    entries.clear();
    genotypes.clear();
    texts.clear();
  }
};
