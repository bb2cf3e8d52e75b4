#include "read/row_filter.h"

#include <algorithm>

RowVerdict RowFilter::judge(const CohortSNP& snp, double sample_size, std::vector<std::int32_t>& rsid_hits) const {
  const RowVerdict verdict = judge_values(snp, sample_size);
  if (rsid_given) {
    return read_specific_snp(snp, verdict == RowVerdict::kept, rsid_hits) ? verdict : RowVerdict::not_selected;
  }
  if (interval_given) return read_SNP_in_interval(snp) ? verdict : RowVerdict::not_selected;
  if (region_given) return read_SNP_in_region(snp) ? verdict : RowVerdict::not_selected;
  return verdict;
}

RowVerdict RowFilter::judge_values(const CohortSNP& snp, double sample_size) const {
  // info -1 marks a genotyped (not imputed) SNP, which passes any threshold.
  const bool quality = (snp.info >= threshold || snp.info == -1.0) && snp.se > 0.0;
  if (!quality) return RowVerdict::quality;
  if (!min_maf_given && !min_mac_given) return RowVerdict::kept;
  // NaN where the row gives no frequency or no size: no comparison fails.
  const double maf = std::min(snp.eaf, 1.0 - snp.eaf);
  if (min_maf_given && maf < min_maf) return RowVerdict::maf;
  if (min_mac_given && 2.0 * sample_size * maf < min_mac) return RowVerdict::mac;
  return RowVerdict::kept;
}

bool RowFilter::read_specific_snp(const CohortSNP& snp, bool passed, std::vector<std::int32_t>& rsid_hits) const {
  // Looked up by a string of its own (held in place for an rsid's length):
  // the map finds by its key type only.
  auto listed = rsid_entries.find(std::string(snp.rsid));
  if (listed == rsid_entries.end()) return false;
  // A list naming the SNP twice counts the row on both entries, kept or not.
  if (passed) {
    for (std::size_t r : listed->second) ++rsid_hits[r];
  }
  return true;
}
