// Which rows of a cohort file enter its table: the quality test, then the
// --rsid selection, the --interval selection, or every row.
#include "meta_analysis.h"

void VANTRO::filter_data(CohortTable& table, const CohortSNP& snp) const {
  // info -1 marks a genotyped (not imputed) SNP, which passes any threshold.
  const bool quality = (snp.info >= threshold || snp.info == -1.0) && snp.se > 0.0;
  if (!quality) return;
  if (rsid_flag) {
    read_specific_snp(table, snp);
  } else if (region_flag) {
    read_SNP_in_region(table, snp);
  } else {
    table.insert(snp);
  }
}

void VANTRO::read_specific_snp(CohortTable& table, const CohortSNP& snp) const {
  auto listed = rsid_entries_.find(snp.rsid);
  if (listed == rsid_entries_.end()) return;
  table.insert(snp);
  // A list naming the SNP twice counts the row on both entries.
  for (std::size_t r : listed->second) ++table.rsid_hits[r];
}

void VANTRO::read_SNP_in_region(CohortTable& table, const CohortSNP& snp) const {
  if (region[0] <= snp.pos && snp.pos <= region[1]) table.insert(snp);
}
