#include "write/axes_report.h"

#include <iostream>
#include <string>

#include "base/numbers.h"

void report_axes(const AncestryAxes& axes, const std::vector<CohortTitle>& cohorts, RunLog* log) {
  std::cout << "==> Axes of genetic variation from " << axes.variants << " variants:";
  for (std::size_t t = 0; t < axes.axes; ++t) {
    std::cout << (t == 0 ? " " : ", ") << "axis " << t + 1 << " explains "
              << numbers::significant_text(100.0 * axes.share[t], 4) << "%";
  }
  std::cout << std::endl;
  for (std::size_t k = 0; k < axes.cohorts; ++k) {
    std::cout << "Cohort " << cohorts[k].number() << ":";
    for (std::size_t t = 0; t < axes.axes; ++t) std::cout << " " << numbers::significant_text(axes.at(k, t), 6);
    std::cout << std::endl;
  }
  if (log == nullptr) return;
  // To the last digit, as the estimates file keeps them.
  log->record("ancestry_axis", {"axis", "share", "variants"});
  for (std::size_t t = 0; t < axes.axes; ++t) {
    log->record("ancestry_axis",
                {std::to_string(t + 1), numbers::significant_text(axes.share[t], 17), std::to_string(axes.variants)});
  }
  std::vector<std::string> header{"cohort", "file"};
  for (std::size_t t = 0; t < axes.axes; ++t) header.push_back("axis_" + std::to_string(t + 1));
  log->record("ancestry_placement", header);
  for (std::size_t k = 0; k < axes.cohorts; ++k) {
    std::vector<std::string> fields{cohorts[k].number(), cohorts[k].file};
    for (std::size_t t = 0; t < axes.axes; ++t) fields.push_back(numbers::significant_text(axes.at(k, t), 17));
    log->record("ancestry_placement", fields);
  }
}
