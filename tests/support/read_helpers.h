// Shared by the unit tests: one cohort read through its stream, from its
// settings alone, with every row it hands out.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "base/bad_file.h"
#include "read/cohort_stream.h"

namespace testsupport {

// One handed-out row, with its texts.
struct Row {
  CohortEntry entry;
  std::string rsid;
  std::string allele_A;  // in full, where kept so
  std::string allele_B;
  bool has_genotypes = false;
  Genotypes genotypes;
};

struct CohortRead {
  std::vector<Row> rows;
  bool unsorted = false;
  std::string error;  // the error's message, "" for none
  std::string cause;
  std::int64_t rows_read = 0;
  std::int64_t used = 0;
  std::vector<std::string> warnings;
  std::vector<std::int32_t> rsid_hits;
  bool trailing = false;
  // Rows selected and not used, by the test they failed first.
  std::int64_t failed_quality = 0;
  std::int64_t below_min_maf = 0;
  std::int64_t below_min_mac = 0;

  std::vector<std::int64_t> positions() const {
    std::vector<std::int64_t> out;
    for (const Row& r : rows) out.push_back(r.entry.pos);
    return out;
  }
};

// Reads the cohort to its end: held (read whole and sorted) or streamed.
inline CohortRead read_cohort(const ReadSettings& settings, bool held = true) {
  CohortStream stream(settings, 0, held);
  RowBlock block;
  ReadScratch scratch;
  CohortRead read;
  while (stream.produce(block, scratch, [] { return true; })) {
    for (std::size_t i = 0; i < block.entries.size(); ++i) {
      const KeyRow row = block.row(i);
      Row r{*row.entry, row.rsid, "", "", row.genotypes != nullptr, {}};
      if (row.alleles != nullptr) {
        const AllelePair pair = allele_pair_at(row.alleles);
        r.allele_A = std::string(pair.a);
        r.allele_B = std::string(pair.b);
      }
      if (row.genotypes != nullptr) r.genotypes = *row.genotypes;
      read.rows.push_back(r);
    }
  }
  read.unsorted = stream.unsorted;
  if (stream.error) {
    try {
      std::rethrow_exception(stream.error);
    } catch (const BadFile& e) {
      read.error = e.message;
      read.cause = e.cause;
    } catch (const std::exception& e) {
      read.error = e.what();
    }
  }
  read.rows_read = stream.rows_read;
  read.used = stream.used;
  read.warnings = stream.warnings;
  read.rsid_hits = stream.rsid_hits;
  read.trailing = stream.trailing_garbage;
  read.failed_quality = stream.failed_quality;
  read.below_min_maf = stream.below_min_maf;
  read.below_min_mac = stream.below_min_mac;
  return read;
}

// A cohort read whole: whether it failed, how many rows it used, and why
// each of the rows it could not use cannot be used.
struct UnusableRows {
  bool failed = false;
  std::int64_t used = 0;
  std::int64_t unusable = 0;
  std::vector<std::string> reasons;  // the first CohortStream::kUnusedListed
};
inline UnusableRows read_unusable(const ReadSettings& settings) {
  CohortStream stream(settings, 0, true);
  ReadScratch scratch;
  stream.read_whole(scratch, [] { return true; });
  UnusableRows rows{static_cast<bool>(stream.error), stream.used, stream.unusable, {}};
  for (const UnusedRow& row : stream.unusable_rows) rows.reasons.push_back(describe(row.problem));
  return rows;
}

}  // namespace testsupport
