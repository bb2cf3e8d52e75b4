// The cohorts' allele frequencies set against each other, variant by
// variant: a cohort whose frequency of the result's effect allele lies far
// from the other cohorts' has its alleles misaligned, or the other strand of
// an A/T or C/G SNP, or another population; its row is left out of the
// result (--max-freq-diff), and every cohort's differences are tallied for
// the run log's quality-control table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/snp_records.h"
#include "combine/combine_settings.h"

// A row left out of its variant's result.
struct FrequencyOutlier {
  std::size_t cohort;
  double frequency;  // the row's frequency of the result's effect allele
  double others;     // the mean of the other holding cohorts' frequencies of it
};

// Per cohort, over the variants checked: how far its frequencies lie from
// the mean of the other holding cohorts'.
struct FrequencyTally {
  std::int64_t compared = 0;  // rows with a frequency, beside another holding cohort giving one
  double difference_sum = 0.0;
  double difference_max = 0.0;
  std::int64_t outliers = 0;  // rows left out
};

class FrequencyCheck {
 public:
  // `max_difference`: the largest difference a row may have and be used;
  // NaN where rows are only compared, and none is left out.
  FrequencyCheck(const CombineSettings& settings, double max_difference);

  // The variant's rows to combine (entry null where a cohort lacks it): each
  // holding row whose aligned frequency differs by more than max_difference
  // from the mean of the other holding cohorts' frequencies (weighted by
  // each row's sample size where every row giving a frequency has one, else
  // plain) is left out. Every mean is taken over all the rows, before any
  // is left out. A row without a frequency, or whose other rows give none,
  // passes. Valid until the next call.
  const KeyRow* check(const KeyRow* rows);
  // The rows the last check left out, in cohort order.
  const std::vector<FrequencyOutlier>& outliers() const { return outliers_; }
  // Per cohort, what the last check compared its row's frequency with: the
  // mean of the other holding cohorts' frequencies; NaN where its row was
  // not compared (absent, without a frequency, or without others giving one).
  const std::vector<double>& centres() const { return centres_; }
  const std::vector<FrequencyTally>& tallies() const { return tallies_; }

 private:
  const CombineSettings& settings_;
  double max_difference_;
  std::vector<KeyRow> kept_;
  std::vector<FrequencyOutlier> outliers_;
  std::vector<double> centres_;
  std::vector<FrequencyTally> tallies_;
  // The rows giving a frequency, in cohort order: their cohort, weight and
  // weighted frequency; the sums of both before each (from the front) and
  // from each on (from the back), so that each row's others are summed in
  // linear time.
  std::vector<std::size_t> given_;
  std::vector<double> weight_, weighted_;
  std::vector<double> front_w_, front_wf_, back_w_, back_wf_;
};
