// Genome-wide estimates as a file: each cohort's genomic-control factor and
// the correlation of every pair of cohorts' z, with the variants behind each
// value and what shaped them (the method, the rows each cohort uses, how the
// cohorts are lined up, the cutoff). A small tab-separated text that a person
// can read, written by one run and taken by later ones (the shards of a
// genome-wide run among them), which must read the same cohorts the same way:
// one that does not is refused, naming the difference.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "combine/ancestry_axes.h"
#include "combine/sample_overlap.h"
#include "options/parameter.h"

// One cohort as the estimates know it.
struct EstimatesCohort {
  // Which file, and how it is read; compared with a later run's.
  std::string path;
  std::string name;   // the cohort list's name; "." for none
  std::string bytes;  // the file's size, "." where it has none
  std::string format, columns;
  std::string match;  // position, or rsid where placed by rsid
  std::string sample_size, n_cases, n_controls, lambda_given;
  // Its factor to full precision (NaN: no row, or not estimated) and the
  // rows it was estimated from.
  double lambda = std::nan("");
  std::uint64_t lambda_variants = 0;
};

struct SavedEstimates {
  bool genomic_control = false;  // each cohort's factor
  bool sample_overlap = false;   // the correlations
  bool ancestry_axes = false;    // the cohorts' places on the axes of genetic variation
  // What shaped the estimates, by name, in the order written: compared with
  // a later run's.
  std::vector<std::pair<std::string, std::string>> settings;
  // The rows the estimates were made over ("all", or the selection):
  // recorded, not compared, so that a run over one stretch of the genome
  // takes the genome-wide estimates.
  std::string rows = "all";
  std::vector<EstimatesCohort> cohorts;
  std::optional<OverlapMatrix> overlap;
  std::optional<AncestryAxes> axes;
};

// What a run with these options would estimate from, without the values.
SavedEstimates estimates_basis(const Parameter& options);

// Writes the estimates to `file` whole (a temporary file renamed over it).
// Throws BadFile where it cannot be written.
void save_estimates(const std::string& file, const SavedEstimates& estimates);

// Reads a file that save_estimates wrote. Throws BadFile naming the line
// where it is not one.
SavedEstimates load_estimates(const std::string& file);

// Throws BadFile naming the first difference between the estimates read from
// `file` and what this run (`basis`) would estimate them from.
void check_estimates_match(const std::string& file, const SavedEstimates& saved, const SavedEstimates& basis);

// Throws BadFile where --meta-regression on `axes` axes (0: none) cannot
// take its axes from the estimates read from `file`.
void check_given_axes(const std::string& file, const SavedEstimates& saved, std::size_t axes);

// The first `axes` of the axes given.
AncestryAxes first_axes(const AncestryAxes& given, std::size_t axes);
