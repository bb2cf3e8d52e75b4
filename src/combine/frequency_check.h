// The cohorts' allele frequencies set against each other, variant by
// variant: a cohort whose frequency of the result's effect allele lies far
// from the other cohorts' has its alleles misaligned, or the other strand of
// an A/T or C/G SNP, or another population; its row is left out of the
// result (--max-freq-diff), and every cohort's differences are tallied for
// the run log's quality-control table and for the check of a cohort that
// gives the other allele's frequency throughout.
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
  double others;     // the centre of the other holding cohorts' frequencies of it
};

// Per cohort, over the variants checked: how far its frequencies lie from
// the centre of the other holding cohorts'.
struct FrequencyTally {
  std::int64_t compared = 0;  // rows with a frequency, beside another holding cohort giving one
  double difference_sum = 0.0;
  double difference_max = 0.0;
  // How far 1 - f lies from the centre: far nearer than f where the cohort
  // gives the frequencies of its other allele.
  double other_allele_sum = 0.0;
  std::int64_t outliers = 0;  // rows left out
};

class FrequencyCheck {
 public:
  // `max_difference`: the largest difference a row may have and be used;
  // NaN where rows are only compared, and none is left out.
  FrequencyCheck(const CombineSettings& settings, double max_difference);

  // The variant's rows to combine (entry null where a cohort lacks it): each
  // holding row whose aligned frequency differs by more than max_difference
  // from the centre of the other holding cohorts' frequencies is left out.
  // The centre is their weighted median (weighted by each row's sample size
  // where every row giving a frequency has one, else plain; where the weight
  // splits evenly between two frequencies, every frequency between them is
  // a median, and the one nearest the row's is taken), so that one cohort
  // far from the rest, one giving the other allele's frequency, say, cannot
  // drag the good cohorts' rows out with it. Every
  // centre is taken over all the rows, before any is left out. A row
  // without a frequency, or whose other rows give none, passes. Valid until
  // the next call.
  const KeyRow* check(const KeyRow* rows);
  // The rows the last check left out, in cohort order.
  const std::vector<FrequencyOutlier>& outliers() const { return outliers_; }
  // Per cohort, what the last check compared its row's frequency with: the
  // centre of the other holding cohorts' frequencies; NaN where its row was
  // not compared (absent, without a frequency, or without others giving one).
  const std::vector<double>& centres() const { return centres_; }
  const std::vector<FrequencyTally>& tallies() const { return tallies_; }

 private:
  const CombineSettings& settings_;
  double max_difference_;
  std::vector<KeyRow> kept_;
  std::vector<FrequencyOutlier> outliers_;
  std::vector<double> centres_;
  bool centres_given_ = false;  // some centre is not NaN
  std::vector<FrequencyTally> tallies_;
  // The weighted median of the rows given but the one at `skip` (places in
  // frequency order), nearest that row's; NaN where the others weigh nothing.
  double median_without(std::size_t skip) const;

  // The rows giving a frequency, in order of their frequency: their cohort,
  // aligned frequency and weight, and the weights summed up to each, so
  // that each row's others' median is found by two binary searches.
  std::vector<std::size_t> given_;
  std::vector<double> frequency_, weight_, cumulative_;
};
