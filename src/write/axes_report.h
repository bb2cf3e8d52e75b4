// The cohorts' places on the axes of genetic variation, told on standard
// output and in the run log: what each axis explains of the distance
// between cohorts, and each cohort's coordinates.
#pragma once

#include <vector>

#include "base/cohort_title.h"
#include "combine/ancestry_axes.h"
#include "io/run_log.h"

// `log` may be null.
void report_axes(const AncestryAxes& axes, const std::vector<CohortTitle>& cohorts, RunLog* log);
