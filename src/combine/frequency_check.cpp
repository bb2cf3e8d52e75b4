#include "combine/frequency_check.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "combine/row_values.h"

FrequencyCheck::FrequencyCheck(const CombineSettings& settings, double max_difference)
    : settings_(settings),
      max_difference_(max_difference),
      kept_(settings.cohorts),
      centres_(settings.cohorts, std::numeric_limits<double>::quiet_NaN()),
      tallies_(settings.cohorts),
      weight_(settings.cohorts),
      weighted_(settings.cohorts),
      front_w_(settings.cohorts + 1),
      front_wf_(settings.cohorts + 1),
      back_w_(settings.cohorts + 1),
      back_wf_(settings.cohorts + 1) {
  given_.reserve(settings.cohorts);
}

const KeyRow* FrequencyCheck::check(const KeyRow* rows) {
  const std::size_t n = settings_.cohorts;
  outliers_.clear();
  std::fill(centres_.begin(), centres_.end(), std::numeric_limits<double>::quiet_NaN());
  given_.clear();
  bool every_size = true;
  for (std::size_t j = 0; j < n; ++j) {
    const CohortEntry* e = rows[j].entry;
    if (e == nullptr || std::isnan(e->eaf)) continue;
    given_.push_back(j);
    if (std::isnan(row_size(settings_, j, *e))) every_size = false;
  }
  const std::size_t m = given_.size();
  if (m < 2) return rows;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t j = given_[k];
    const CohortEntry& e = *rows[j].entry;
    weight_[k] = every_size ? row_size(settings_, j, e) : 1.0;
    weighted_[k] = weight_[k] * aligned_frequency(e);
  }
  front_w_[0] = front_wf_[0] = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    front_w_[k + 1] = front_w_[k] + weight_[k];
    front_wf_[k + 1] = front_wf_[k] + weighted_[k];
  }
  back_w_[m] = back_wf_[m] = 0.0;
  for (std::size_t k = m; k-- > 0;) {
    back_w_[k] = back_w_[k + 1] + weight_[k];
    back_wf_[k] = back_wf_[k + 1] + weighted_[k];
  }
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t j = given_[k];
    const double f = aligned_frequency(*rows[j].entry);
    const double others = (front_wf_[k] + back_wf_[k + 1]) / (front_w_[k] + back_w_[k + 1]);
    const double difference = std::fabs(f - others);
    if (std::isnan(difference)) continue;  // the others' sizes sum to nothing
    centres_[j] = others;
    FrequencyTally& tally = tallies_[j];
    ++tally.compared;
    tally.difference_sum += difference;
    tally.difference_max = std::max(tally.difference_max, difference);
    if (difference > max_difference_) {
      ++tally.outliers;
      if (outliers_.empty()) std::copy(rows, rows + n, kept_.begin());
      outliers_.push_back(FrequencyOutlier{j, f, others});
      kept_[j] = KeyRow{};
    }
  }
  return outliers_.empty() ? rows : kept_.data();
}
