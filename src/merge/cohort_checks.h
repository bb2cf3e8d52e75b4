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
#include "base/snp_records.h"
#include "combine/frequency_check.h"
#include "io/run_log.h"
#include "read/cohort_stream.h"
#include "read/row_block.h"

// A cohort's rsids with their chromosome and position, for those rsids whose
// hash falls below a bound: the bound halves whenever the sample fills, so
// a cohort of some tens of thousands of variants is held whole and one of
// ten million in a few MB. Two cohorts' samples hold exactly the same rsids
// below the lower of their bounds, whatever order the rows come in: that is
// the sample of their shared rsids.
class RsidSample {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 16;

  explicit RsidSample(bool taken = true, std::size_t capacity = kCapacity);

  // Every row of a block of kept rows (rsids empty or "." are no rsids).
  void add(const RowBlock& block);
  void add(const char* rsid, std::int32_t chromosome, std::int64_t pos);

  struct Entry {
    std::uint64_t hash;
    std::int32_t chromosome;  // 0 where the cohort is read without chromosomes
    std::uint32_t pos;        // low 32 bits: positions to compare, not to write
  };
  // The entries below the bound, in order of hash then place, once sorted.
  void sort();
  const std::vector<Entry>& entries() const { return entries_; }
  std::uint64_t bound() const { return bound_; }  // every entry's hash is below it, or the whole range
  bool whole() const { return bound_ == UINT64_MAX; }
  bool taken() const { return taken_; }

 private:
  bool taken_;  // false: the cohort is placed otherwise, and not compared
  std::size_t capacity_;
  std::uint64_t bound_ = UINT64_MAX;
  std::vector<Entry> entries_;
};

// The 64-bit hash of an rsid that decides whether it is sampled.
std::uint64_t rsid_hash(const char* rsid);

// What two cohorts' samples share below both their bounds: rsids in both,
// and of them those at another chromosome or position.
struct SharedRsids {
  std::int64_t shared = 0;
  std::int64_t moved = 0;
};
SharedRsids compare_samples(const RsidSample& a, const RsidSample& b);

// Rows of the cohorts side by side at each SNP the merge combines.
class CohortPairs {
 public:
  // Identical aligned beta and se at this many shared variants, the first
  // the pair shares, make a cohort given twice.
  static constexpr std::int64_t kSameVariants = 1000;

  explicit CohortPairs(std::size_t cohorts);

  // A SNP's aligned rows (entry null where a cohort lacks it).
  void visit(const KeyRow* rows);

  // Per cohort: the SNPs it holds, and of them those another cohort holds too.
  const std::vector<std::int64_t>& held() const { return held_; }
  const std::vector<std::int64_t>& shared() const { return shared_; }
  // The first pair found to carry the same beta and se throughout, as
  // (earlier, later); false where none.
  bool copy_found(std::size_t& a, std::size_t& b) const;

 private:
  std::size_t n_;
  std::vector<std::int64_t> held_, shared_;
  // Per pair (i < j at i * n + j): identical variants so far, -1 once they
  // differ at one. Per cohort, its pairs still open.
  std::vector<std::int64_t> same_;
  std::vector<std::size_t> open_;
  std::size_t open_pairs_;
  std::vector<std::size_t> holders_;  // reused
};

// After the merge, before anything is written: stops the run at a cohort
// whose sampled rsids mostly sit at other positions than an earlier
// cohort's, or at a pair of cohorts that are one; warns (an error with
// --strict) of a cohort that shares under a tenth of its SNPs while
// sharing most of its rsids, of one whose frequencies look like its other
// allele's, and is told through standard error and the run log (may be null).
void check_cohorts(const std::vector<CohortTitle>& titles, std::vector<RsidSample>& samples, const CohortPairs& pairs,
                   const std::vector<FrequencyTally>* tallies, bool strict, RunLog* log);

// The same file given as two cohorts (the same device and inode, whatever
// links lead to it) stops the run, naming both.
void refuse_cohorts_given_twice(const std::vector<ReadSettings>& cohorts);
