// A meta-analysis result given as a cohort is told by its header: the
// GWAS-SSF results' n_studies and direction, or the standard results'
// P-value of each cohort. Its cohorts may be given beside it, and would
// then count twice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The columns that mark the header as a meta-analysis result's ("n_studies
// and direction", "P_cohort_1"); empty where it is none.
std::string meta_analysis_columns(const std::vector<std::string_view>& header);
