#include "cohort_table.h"

#include <algorithm>
#include <numeric>

void CohortTable::insert(const CohortSNP& snp) {
  // Cohort files are nearly always sorted by position: then a duplicate can
  // only be the last entry, and appending keeps the table ordered.
  if (ordered_ && !entries_.empty()) {
    const std::int64_t last = entries_.back().pos;
    if (snp.pos == last) return;
    if (snp.pos < last) ordered_ = false;
  }
  Entry e;
  e.pos = snp.pos;
  e.beta = snp.beta;
  e.se = snp.se;
  e.P_value = snp.P_value;
  e.rsid_offset = rsids_.size();
  e.rsid_length = static_cast<std::uint32_t>(snp.rsid.size());
  e.allele_A = snp.allele_A;
  e.allele_B = snp.allele_B;
  e.flipped = snp.flipped;
  e.reversed = snp.reversed;
  entries_.push_back(e);
  rsids_.append(snp.rsid);
  if (keep_genotypes_) genotypes_.push_back(Genotypes{snp.all_AA, snp.all_AB, snp.all_BB});
}

void CohortTable::finish() {
  if (ordered_) {
    entries_.shrink_to_fit();
    genotypes_.shrink_to_fit();
    rsids_.shrink_to_fit();
    return;
  }
  // A stable order by position keeps the rows of one position in file order,
  // so the first one read is the one kept.
  std::vector<std::uint32_t> order(entries_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return entries_[a].pos < entries_[b].pos; });
  std::vector<Entry> sorted;
  std::vector<Genotypes> sorted_genotypes;
  sorted.reserve(entries_.size());
  if (keep_genotypes_) sorted_genotypes.reserve(entries_.size());
  for (std::uint32_t i : order) {
    if (!sorted.empty() && sorted.back().pos == entries_[i].pos) continue;
    sorted.push_back(entries_[i]);
    if (keep_genotypes_) sorted_genotypes.push_back(genotypes_[i]);
  }
  entries_.swap(sorted);
  genotypes_.swap(sorted_genotypes);
  entries_.shrink_to_fit();
  genotypes_.shrink_to_fit();
  ordered_ = true;
}

std::ptrdiff_t CohortTable::find(std::int64_t pos) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), pos,
                             [](const Entry& e, std::int64_t p) { return e.pos < p; });
  if (it == entries_.end() || it->pos != pos) return -1;
  return it - entries_.begin();
}

CohortSNP CohortTable::record(std::size_t i) const {
  const Entry& e = entries_[i];
  CohortSNP snp;
  snp.rsid = std::string(rsid(e));
  snp.allele_A = e.allele_A;
  snp.allele_B = e.allele_B;
  snp.pos = e.pos;
  snp.beta = e.beta;
  snp.se = e.se;
  snp.P_value = e.P_value;
  const Genotypes g = genotypes(i);
  snp.all_AA = g.all_AA;
  snp.all_AB = g.all_AB;
  snp.all_BB = g.all_BB;
  snp.flipped = e.flipped;
  snp.reversed = e.reversed;
  return snp;
}
