// The correlations of the cohorts' statistics given in a file, for overlaps
// known from the sample lists (rho = n_ij / sqrt(n_i n_j) for one trait).
#pragma once

#include <string>
#include <vector>

// Reads a tab-separated matrix: a first line of a label cell and then the
// cohort files, and one line per cohort file with its values in the
// header's order; a cohort may be given by its name in the cohort list
// (`names`, by cohort; empty: none) in place of its file. Every cohort of
// `cohorts` (named as the run names it) once in each, 1 on the diagonal, symmetric, every value in [-1, 1], and the
// whole positive semi-definite, as correlations are. Returns
// cohort i's and j's value at i * cohorts + j, in the run's cohort order.
// Throws BadFile naming the file, line and column of the first fault.
std::vector<double> read_overlap_matrix(const std::string& file, const std::vector<std::string>& cohorts,
                                        const std::vector<std::string>& names = {});
