#include "read/results_header.h"

#include <algorithm>

std::string meta_analysis_columns(const std::vector<std::string_view>& header) {
  auto has = [&](std::string_view name) { return std::find(header.begin(), header.end(), name) != header.end(); };
  if (has("n_studies") && has("direction")) return "n_studies and direction";
  constexpr std::string_view kCohortP = "P_cohort_";
  for (std::string_view column : header) {
    if (column.size() > kCohortP.size() && column.substr(0, kCohortP.size()) == kCohortP) return std::string(column);
  }
  return "";
}
