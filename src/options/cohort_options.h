// One cohort as the run is told of it: from --cohort with the lists that go
// with it (--sample-size, --lambda), or from a row of the cohort list file.
// Whatever the run settles per cohort later starts here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct CohortOptions {
  std::string path;
  // The cohort list's layout (a --format name) and column map (in the
  // --columns syntax, replacing --columns); empty: --format's and --columns's.
  std::string format;
  std::string columns;
  std::optional<std::int64_t> sample_size;  // --sample-size, or the list's sample_size
  std::optional<double> lambda;             // --lambda, or the list's lambda
  // The list's cases and controls, given in pairs: a binary trait's
  // effective sample size.
  std::optional<std::int64_t> n_cases;
  std::optional<std::int64_t> n_controls;
  // Placed where a reference puts its rows' rsids, not by their own positions
  // (--match-by-rsid, or the list's match rsid).
  bool placed_by_rsid = false;
  std::size_t list_line = 0;  // its row in the cohort list, from 1 (the header); 0: not listed
};
