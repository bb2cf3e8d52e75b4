/*
 * Decides from a variant's aligned rows whether it reaches the results. judge() names the first
 * test failed, written() turns that into yes or no and raises the matching counter, and
 * log_fields() reports the counters. Each call of written() counts afresh, so it should run once
 * per variant.
 */
#include "combine/variant_filter.h"

#include <cmath>
#include <limits>

#include "combine/row_values.h"

double summed_sample_size(const CombineSettings& settings, const KeyRow* rows) {
  double n = 0.0;
  bool any = false;
  for (std::size_t j = 0; j < settings.cohorts; ++j) {
    if (rows[j].entry == nullptr) continue;
    const double size = row_size(settings, j, *rows[j].entry);
    if (std::isnan(size)) continue;
    n += size;
    any = true;
  }
  // The flag tells a sum that is really 0 from no sizes at all.
  return any ? n : std::numeric_limits<double>::quiet_NaN();
}

VariantVerdict VariantFilter::judge(const CombineSettings& settings, const KeyRow* rows) const {
  if (min_cohorts > 0) {
    std::int32_t held = 0;
    for (std::size_t j = 0; j < settings.cohorts; ++j) held += rows[j].entry != nullptr ? 1 : 0;
    // Tested first, so a variant failing both tests is counted under few_cohorts alone.
    if (held < min_cohorts) return VariantVerdict::few_cohorts;
  }
  // NaN, where no cohort gives a size, is below nothing.
  if (min_n_given && summed_sample_size(settings, rows) < min_n) return VariantVerdict::small_n;
  return VariantVerdict::written;
}

bool VariantsNotWritten::written(const VariantFilter& filter, const CombineSettings& settings, const KeyRow* rows) {
  if (!filter.any()) return true;
  switch (filter.judge(settings, rows)) {
    case VariantVerdict::written: return true;
    case VariantVerdict::few_cohorts: ++few_cohorts; return false;
    case VariantVerdict::small_n: ++small_n; return false;
  }
  return true;
}

std::vector<std::string> VariantsNotWritten::log_fields(const VariantFilter& filter) const {
  std::vector<std::string> fields;
  // A filter that was given but dropped nothing still reports 0.
  if (filter.min_cohorts > 0) fields.push_back("below_min_cohorts=" + std::to_string(few_cohorts));
  if (filter.min_n_given) fields.push_back("below_min_n=" + std::to_string(small_n));
  return fields;
}
