// Which rows of a cohort file are kept: the quality test, then the --rsid
// selection, the --interval selection, the --region selection, or every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/snp_records.h"

struct RowFilter {
  double threshold = 0.5;  // imputation quality kept: at least this, or exactly -1
  // --rsid: where each listed rsid stands in the list, by rsid (a list may
  // name one twice).
  bool rsid_given = false;
  std::size_t rsid_count = 0;
  std::unordered_map<std::string, std::vector<std::size_t>> rsid_entries;
  // --interval LOWER UPPER, both ends included.
  bool interval_given = false;
  std::int64_t interval_lower = 0;
  std::int64_t interval_upper = 0;
  // --region: one chromosome (its code) from start to end, both included.
  bool region_given = false;
  std::int32_t region_code = 0;
  std::int64_t region_start = 0;
  std::int64_t region_end = 0;

  // A row is kept where it passes the quality test and is selected.
  bool passes_quality(const CohortSNP& snp) const {
    // info -1 marks a genotyped (not imputed) SNP, which passes any threshold.
    return (snp.info >= threshold || snp.info == -1.0) && snp.se > 0.0;
  }
  // Whether --rsid, --interval or --region select the row (every row without
  // them); where rsid_hits is given, counts in it the --rsid entries the row
  // carries (one count per entry of the list).
  bool selected(const CohortSNP& snp, std::vector<std::int32_t>* rsid_hits) const;
  bool read_specific_snp(const CohortSNP& snp, std::vector<std::int32_t>* rsid_hits) const;
  bool read_SNP_in_interval(const CohortSNP& snp) const {
    return interval_lower <= snp.pos && snp.pos <= interval_upper;
  }
  bool read_SNP_in_region(const CohortSNP& snp) const {
    return snp.chromosome == region_code && region_start <= snp.pos && snp.pos <= region_end;
  }
  // Whether rows are selected by a stretch of the genome (--interval without
  // --rsid, or --region), where a cohort without a row in it is expected.
  bool selects_stretch() const { return !rsid_given && (interval_given || region_given); }
  bool in_stretch(const CohortSNP& snp) const {
    return interval_given ? read_SNP_in_interval(snp) : read_SNP_in_region(snp);
  }
};
