#include "read/rsid_reference.h"

std::unique_ptr<MarkerPositions> load_rsid_reference(const std::string& file, std::vector<ReadSettings>& cohorts,
                                                     Chromosomes& chromosomes) {
  auto reference = std::make_unique<MarkerPositions>();
  if (!file.empty()) {
    read_marker_positions(*reference, file, chromosomes);
  } else {
    for (const ReadSettings& cohort : cohorts) {
      if (!cohort.layout.placed_by_rsid) add_cohort_positions(*reference, cohort.file, cohort.layout, cohort.rules);
    }
  }
  for (ReadSettings& cohort : cohorts) {
    if (cohort.layout.placed_by_rsid) cohort.placement = reference.get();
  }
  return reference;
}
