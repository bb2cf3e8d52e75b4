// Aligning each cohort's alleles to those of the first cohort holding the SNP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/allele_match.h"
#include "base/snp_records.h"

struct AlignmentCounts {
  std::int64_t flipped = 0;
  std::int64_t reversed = 0;
  std::int64_t removed = 0;
  // --palindromic-by-frequency, per cohort: its rows of A/T and C/G SNPs
  // aligned by their frequency, and its rows of such SNPs removed because a
  // frequency could not tell their strand.
  std::vector<std::int64_t> palindromic_aligned;
  std::vector<std::int64_t> palindromic_removed;
};

// Why a SNP is removed at a cohort's row.
enum class RemovalReason {
  alleles,                // its alleles match the reference neither as they are, strand-flipped nor swapped
  palindromic_frequency,  // an A/T or C/G SNP whose frequency, within [band, 1 - band], cannot tell its strand
};

// A SNP removed at one cohort's row, as alignment saw it: for the run log,
// which words it (the record is valid only during the call that hands it on).
struct RemovedVariant {
  const KeyRow* row;  // the row it is removed at
  std::size_t cohort;
  AllelePair reference;  // the alleles of the first cohort holding the SNP
  std::size_t reference_cohort;
  RemovalReason reason;
  double frequency = 0.0;  // palindromic_frequency: the row's frequency, and the band
  double band = 0.0;
};

// Where alignment tells what it did, beyond its counts.
struct AlignmentNotes {
  std::ostream* trace = nullptr;  // --debug: a line per cohort whose alleles differ
  // The run log: told of each SNP removed; empty for none.
  std::function<void(const RemovedVariant&)> removed;
};

// Marks each cohort's row (entry null where absent) flipped or reversed
// against the first cohort holding the SNP, and counts them. False when a
// cohort's alleles match the reference neither as they are, strand-flipped
// nor swapped: the SNP is removed, counted once, and the cohorts after that
// one are not looked at.
bool check_alleles_across_cohorts(const KeyRow* rows, std::size_t cohorts, AlignmentCounts& counts,
                                  const AlignmentNotes& notes);

// --palindromic-by-frequency F: an A/T or C/G SNP's rows, once aligned by
// their alleles (which take such a pair as it is or swapped, never as
// flipped), are aligned again by their frequencies of allele_B. False when
// a holding cohort's frequency lies within [F, 1 - F], where it cannot tell
// the strand: the SNP is removed, counted once. Otherwise each cohort whose
// frequency and the reference's (the first holding cohort's) both lie
// outside it is taken as swapped where the two lie on opposite sides of 0.5,
// else as it is (strand-flipped where its alleles are the reference's
// swapped); a row without a frequency, or beside a reference without one,
// keeps its alignment. Other SNPs are left as they are.
bool align_palindromic_by_frequency(const KeyRow* rows, std::size_t cohorts, double band, AlignmentCounts& counts,
                                    const AlignmentNotes& notes);
