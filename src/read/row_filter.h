// Which rows of a cohort file are kept: the quality test, the minor-allele
// frequency and count, then the --rsid selection, the --interval selection,
// the --region selection, or every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/snp_records.h"

// Why a row is not kept (the first test it fails), or that it is. A row
// outside the selection is not selected, whatever else it fails.
enum class RowVerdict : std::uint8_t { kept, quality, maf, mac, not_selected };

struct RowFilter {
  double threshold = 0.5;  // imputation quality kept: at least this, or exactly -1
  // --min-maf, --min-mac: a row whose minor-allele frequency min(f, 1 - f)
  // (f its eaf), or minor-allele count 2 N MAF (N its sample size), is below
  // these is not kept. A row without the frequency, or the size, passes.
  bool min_maf_given = false;
  double min_maf = 0.0;
  bool min_mac_given = false;
  double min_mac = 0.0;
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

  // Whether the row is kept, and if not why; `sample_size` is the row's
  // (row_sample_size). A row kept counts the --rsid entries it carries in
  // rsid_hits (one count per entry of the list).
  RowVerdict judge(const CohortSNP& snp, double sample_size, std::vector<std::int32_t>& rsid_hits) const;
  // The quality test, then the minor-allele frequency and count.
  RowVerdict judge_values(const CohortSNP& snp, double sample_size) const;
  // Whether the row carries a listed rsid; where it `passed` the tests of its
  // values, counts its entries.
  bool read_specific_snp(const CohortSNP& snp, bool passed, std::vector<std::int32_t>& rsid_hits) const;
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
