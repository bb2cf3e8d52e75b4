// The reference that places the cohorts placed by rsid, loaded once before
// any cohort is merged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/chromosome.h"
#include "read/cohort_stream.h"
#include "read/marker_positions.h"

// Reads the marker positions file, or, where `file` is empty, the rsids of
// every cohort placed by position, and points each cohort placed by rsid (by
// its layout) at the result. Throws BadFile where a file cannot be read.
std::unique_ptr<MarkerPositions> load_rsid_reference(const std::string& file, std::vector<ReadSettings>& cohorts,
                                                     Chromosomes& chromosomes);
