// Which rows of a cohort file are kept: the quality test, then the --rsid
// selection, the --interval selection, the --region selection, or every row.
#include "run.h"

bool VANTRO::filter_data(const CohortSNP& snp, std::vector<std::int32_t>& rsid_hits) const {
  // info -1 marks a genotyped (not imputed) SNP, which passes any threshold.
  const bool quality = (snp.info >= threshold || snp.info == -1.0) && snp.se > 0.0;
  if (!quality) return false;
  if (rsid_flag) return read_specific_snp(snp, rsid_hits);
  if (interval_given) return read_SNP_in_interval(snp);
  if (region_given) return read_SNP_in_region(snp);
  return true;
}

bool VANTRO::read_specific_snp(const CohortSNP& snp, std::vector<std::int32_t>& rsid_hits) const {
  auto listed = rsid_entries_.find(snp.rsid);
  if (listed == rsid_entries_.end()) return false;
  // A list naming the SNP twice counts the row on both entries, kept or not.
  for (std::size_t r : listed->second) ++rsid_hits[r];
  return true;
}

bool VANTRO::read_SNP_in_interval(const CohortSNP& snp) const {
  return interval[0] <= snp.pos && snp.pos <= interval[1];
}
