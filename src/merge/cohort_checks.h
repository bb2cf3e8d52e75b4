// Checks of whole cohorts against each other, made while the merge reads
// them: the mistakes that spoil a meta-analysis one level above its rows
// and that no row shows. A cohort on another genome build (its rsids at
// other positions), the same cohort given twice (one file under two names,
// or a copy: identical effects and standard errors once aligned), and a
// cohort whose frequencies are those of its other allele. Every check is
// streaming: a bounded sample of rsids per cohort, a few counters per pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/cohort_title.h"
#include "base/rsid_sample.h"
#include "base/snp_records.h"
#include "combine/frequency_check.h"
#include "io/run_log.h"
#include "read/cohort_stream.h"
#include "read/row_block.h"

// Rows of the cohorts side by side at each SNP the merge combines.
class CohortPairs {
 public:
  // Identical aligned beta and se at this many shared variants, the first
  // the pair shares, make a cohort given twice.
  static constexpr std::uint16_t kSameVariants = 1000;
  // Pairs are followed among the first this many cohorts (16 MB at most),
  // and at each SNP among this many of its holders.
  static constexpr std::size_t kPairedCohorts = 4096;
  static constexpr std::size_t kHoldersCompared = 16;

  explicit CohortPairs(std::size_t cohorts);

  // A SNP's aligned rows (entry null where a cohort lacks it).
  void visit(const KeyRow* rows);

  // Per cohort: the SNPs it holds, and of them those no other cohort holds.
  const std::vector<std::int64_t>& held() const { return held_; }
  const std::vector<std::int64_t>& alone() const { return alone_; }
  // The first pair found to carry the same beta and se throughout, as
  // (earlier, later); false where none.
  bool copy_found(std::size_t& a, std::size_t& b) const;

 private:
  static constexpr std::uint16_t kApart = 0xffff;
  // Pair (i, j), i < j, in the triangle of pairs.
  std::size_t pair(std::size_t i, std::size_t j) const;

  std::size_t n_;
  std::size_t paired_;
  std::vector<std::int64_t> held_, alone_;
  // Per pair: identical variants so far, kApart once they differ at one.
  // Per paired cohort, its pairs still open.
  std::vector<std::uint16_t> same_;
  std::vector<std::size_t> open_;
  std::size_t open_pairs_;
  std::vector<std::size_t> holders_;  // reused
  std::size_t visited_ = 0;           // SNPs with two holders or more
};

// After the merge, before anything is written: stops the run at a cohort
// whose sampled rsids mostly sit at other positions than an earlier
// cohort's, or at a pair of cohorts that are one; warns (an error with
// --strict) of a cohort that shares under a tenth of its SNPs while
// sharing most of its rsids, of one whose frequencies look like its other
// allele's, and is told through standard error and the run log (may be null).
void check_cohorts(const std::vector<CohortTitle>& titles, std::vector<RsidSample>& samples, const CohortPairs& pairs,
                   const std::vector<FrequencyTally>* tallies, bool strict, RunLog* log);

// Whether any cohort's layout reads a frequency, which the check of the
// other allele's frequency needs.
bool reads_frequencies(const std::vector<ReadSettings>& cohorts);

// The same file given as two cohorts (the same device and inode, whatever
// links lead to it) stops the run, naming both.
void refuse_cohorts_given_twice(const std::vector<ReadSettings>& cohorts);
