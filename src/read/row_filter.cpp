#include "read/row_filter.h"

bool RowFilter::selected(const CohortSNP& snp, std::vector<std::int32_t>* rsid_hits) const {
  if (rsid_given) return read_specific_snp(snp, rsid_hits);
  if (interval_given) return read_SNP_in_interval(snp);
  if (region_given) return read_SNP_in_region(snp);
  return true;
}

bool RowFilter::read_specific_snp(const CohortSNP& snp, std::vector<std::int32_t>* rsid_hits) const {
  auto listed = rsid_entries.find(snp.rsid);
  if (listed == rsid_entries.end()) return false;
  // A list naming the SNP twice counts the row on both entries, kept or not.
  if (rsid_hits != nullptr) {
    for (std::size_t r : listed->second) ++(*rsid_hits)[r];
  }
  return true;
}
