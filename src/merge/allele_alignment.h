// Aligning each cohort's alleles to those of the first cohort holding the SNP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/chromosome.h"
#include "base/snp_records.h"

struct AlignmentCounts {
  std::int64_t flipped = 0;
  std::int64_t reversed = 0;
  std::int64_t removed = 0;
};

// Where alignment tells what it did, beyond its counts.
struct AlignmentNotes {
  std::ostream* trace = nullptr;  // --debug: a line per cohort whose alleles differ
  // The run log: one record per SNP removed (rsid, chromosome, position,
  // cohort, alleles, reference, reason), tab-separated.
  std::vector<std::string>* removed = nullptr;
  const Chromosomes* chromosomes = nullptr;  // names the chromosome in a record; null: "."
};

// Marks each cohort's row (entry null where absent) flipped or reversed
// against the first cohort holding the SNP, and counts them. False when a
// cohort's alleles match the reference neither as they are, strand-flipped
// nor swapped: the SNP is removed, counted once, and the cohorts after that
// one are not looked at.
bool check_alleles_across_cohorts(const KeyRow* rows, std::size_t cohorts, AlignmentCounts& counts,
                                  const AlignmentNotes& notes);
