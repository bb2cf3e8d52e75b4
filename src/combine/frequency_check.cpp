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
      frequency_(settings.cohorts),
      weight_(settings.cohorts),
      cumulative_(settings.cohorts) {
  given_.reserve(settings.cohorts);
}

double FrequencyCheck::median_without(std::size_t skip) const {
  const std::size_t m = given_.size();
  const double w = weight_[skip];
  const double half = (cumulative_[m - 1] - w) / 2.0;
  if (!(half > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  // The first other row at which the others' weight reaches half of theirs.
  const double* cumulative = cumulative_.data();
  std::size_t i = static_cast<std::size_t>(std::lower_bound(cumulative, cumulative + skip, half) - cumulative);
  double reached = 0.0;
  if (i < skip) {
    reached = cumulative_[i];
  } else {
    i = static_cast<std::size_t>(
        std::lower_bound(cumulative + skip + 1, cumulative + m, half, [w](double c, double h) { return c - w < h; }) -
        cumulative);
    reached = cumulative_[i] - w;
  }
  if (reached != half) return frequency_[i];
  // The weight splits evenly: every frequency from this one to the next
  // other is a median, and the row is set against the one nearest it.
  const std::size_t next = i + 1 == skip ? i + 2 : i + 1;
  return next < m ? std::clamp(frequency_[skip], frequency_[i], frequency_[next]) : frequency_[i];
}

const KeyRow* FrequencyCheck::check(const KeyRow* rows) {
  const std::size_t n = settings_.cohorts;
  outliers_.clear();
  // Most variants of a run without frequencies leave every centre as it was.
  if (centres_given_) {
    std::fill(centres_.begin(), centres_.end(), std::numeric_limits<double>::quiet_NaN());
    centres_given_ = false;
  }
  given_.clear();
  for (std::size_t j = 0; j < n; ++j) {
    const CohortEntry* e = rows[j].entry;
    if (e != nullptr && !std::isnan(e->eaf)) given_.push_back(j);
  }
  const std::size_t m = given_.size();
  if (m < 2) return rows;
  bool every_size = true;
  for (std::size_t j : given_) every_size = every_size && !std::isnan(row_size(settings_, j, *rows[j].entry));
  // In order of frequency, ties in cohort order.
  std::sort(given_.begin(), given_.end(), [rows](std::size_t a, std::size_t b) {
    const double fa = aligned_frequency(*rows[a].entry);
    const double fb = aligned_frequency(*rows[b].entry);
    return fa < fb || (fa == fb && a < b);
  });
  double summed = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t j = given_[k];
    const CohortEntry& e = *rows[j].entry;
    frequency_[k] = aligned_frequency(e);
    weight_[k] = every_size ? row_size(settings_, j, e) : 1.0;
    summed += weight_[k];
    cumulative_[k] = summed;
  }
  for (std::size_t k = 0; k < m; ++k) {
    const double others = median_without(k);
    if (std::isnan(others)) continue;  // the others' sizes sum to nothing
    const std::size_t j = given_[k];
    const double f = frequency_[k];
    const double difference = std::fabs(f - others);
    centres_[j] = others;
    centres_given_ = true;
    FrequencyTally& tally = tallies_[j];
    ++tally.compared;
    tally.difference_sum += difference;
    tally.difference_max = std::max(tally.difference_max, difference);
    tally.other_allele_sum += std::fabs((1.0 - f) - others);
    if (difference > max_difference_) {
      ++tally.outliers;
      if (outliers_.empty()) std::copy(rows, rows + n, kept_.begin());
      outliers_.push_back(FrequencyOutlier{j, f, others});
      kept_[j] = KeyRow{};
    }
  }
  // Told in cohort order.
  if (outliers_.size() > 1) {
    std::sort(outliers_.begin(), outliers_.end(),
              [](const FrequencyOutlier& a, const FrequencyOutlier& b) { return a.cohort < b.cohort; });
  }
  return outliers_.empty() ? rows : kept_.data();
}
