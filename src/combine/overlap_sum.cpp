#include "combine/overlap_sum.h"

bool correlated_rows(const CombineSettings& settings, const KeyRow* rows) {
  if (settings.overlap.empty()) return false;
  const std::size_t n = settings.cohorts;
  for (std::size_t i = 0; i < n; ++i) {
    if (rows[i].entry == nullptr) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (rows[j].entry != nullptr && settings.overlap_of(i, j) != 0.0) return true;
    }
  }
  return false;
}

double correlated_sum(const CombineSettings& settings, const KeyRow* rows, const double* t) {
  const std::size_t n = settings.cohorts;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (rows[i].entry == nullptr) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (rows[j].entry != nullptr) sum += (t[i] * t[j]) * settings.overlap_of(i, j);
    }
  }
  return sum;
}
