#include "options/overlap_matrix.h"

#include <cmath>
#include <fstream>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "combine/sample_overlap.h"
#include "options/cohort_list.h"

namespace {

struct Place {
  const std::string& file;
  std::size_t line;
  // Column 0: the fault is the line's as a whole.
  [[noreturn]] void fail(std::size_t column, const std::string& what) const {
    throw BadFile("ERROR! Overlap matrix " + file + ", line " + std::to_string(line) +
                  (column != 0 ? ", column " + std::to_string(column) : std::string()) + ": " + what + ".");
  }
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The cohort a name is, by its place in the run: its file, or the name the
// cohort list gives it; `seen` holds the column or line where each was met
// (0: not yet).
std::size_t cohort_named(const Place& at, std::size_t column, const std::string& name,
                         const std::vector<std::string>& cohorts, const std::vector<std::string>& names,
                         std::vector<std::size_t>& seen, const char* where_seen) {
  const auto is = [&](std::size_t k) {
    return cohorts[k] == name || (k < names.size() && !names[k].empty() && names[k] == name);
  };
  for (std::size_t k = 0; k < cohorts.size(); ++k) {
    if (!is(k)) continue;
    for (std::size_t other = k + 1; other < cohorts.size(); ++other) {
      if (is(other)) {
        at.fail(column, quoted(name) + " is cohort " + std::to_string(k + 1) + " and cohort " +
                            std::to_string(other + 1) + " (one's file, the other's name)");
      }
    }
    if (seen[k] != 0)
      at.fail(column, quoted(name) + " is named again (first in " + where_seen + " " + std::to_string(seen[k]) + ")");
    seen[k] = where_seen[0] == 'c' ? column : at.line;
    return k;
  }
  at.fail(column, quoted(name) + " is not a cohort of this run (name each as in --cohort or the cohort list)");
}

}  // namespace

std::vector<double> read_overlap_matrix(const std::string& file, const std::vector<std::string>& cohorts,
                                        const std::vector<std::string>& names) {
  std::ifstream in(file);
  if (!in) throw BadFile("ERROR! Fail to open file: " + file);
  const std::size_t n = cohorts.size();
  std::string line;
  std::size_t line_number = 1;
  if (!std::getline(in, line)) throw BadFile("ERROR! Overlap matrix " + file + " is empty: it needs a header.");
  // The header: column c (from 2) is cohort order[c - 2].
  const std::vector<std::string> header = split_tabs(line);
  std::vector<std::size_t> order;
  std::vector<std::size_t> column_of(n, 0);
  const Place top{file, 1};
  for (std::size_t c = 1; c < header.size(); ++c) {
    order.push_back(cohort_named(top, c + 1, header[c], cohorts, names, column_of, "column"));
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (column_of[k] == 0) {
      top.fail(0, "the header does not name the cohort " + quoted(cohorts[k]));
    }
  }
  std::vector<double> matrix(n * n, std::nan(""));
  std::vector<std::size_t> line_of(n, 0);
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty() || line == "\r") continue;
    const Place at{file, line_number};
    const std::vector<std::string> fields = split_tabs(line);
    const std::size_t i = cohort_named(at, 1, fields[0], cohorts, names, line_of, "line");
    if (fields.size() != header.size()) {
      at.fail(0, "the line has " + std::to_string(fields.size()) + " fields where the header has " +
                     std::to_string(header.size()));
    }
    for (std::size_t c = 1; c < fields.size(); ++c) {
      const std::size_t j = order[c - 1];
      const auto value = numbers::parse_real(fields[c]);
      if (!value) at.fail(c + 1, quoted(fields[c]) + " is not a number");
      if (*value < -1.0 || *value > 1.0) at.fail(c + 1, fields[c] + " is not within [-1, 1]");
      if (i == j && *value != 1.0) at.fail(c + 1, "a cohort's correlation with itself is 1, not " + fields[c]);
      // The other half is checked against the line read first.
      if (line_of[j] != 0 && i != j && matrix[j * n + i] != *value) {
        at.fail(c + 1, fields[c] + " is not the value for the same two cohorts at line " + std::to_string(line_of[j]) +
                           ", column " + std::to_string(column_of[i]) + ": the matrix must be symmetric");
      }
      matrix[i * n + j] = *value;
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (line_of[k] == 0) {
      throw BadFile("ERROR! Overlap matrix " + file + ": no line gives the cohort " + quoted(cohorts[k]) + ".");
    }
  }
  if (!positive_semidefinite(matrix, n)) {
    throw BadFile("ERROR! Overlap matrix " + file +
                  ": no cohorts can have these correlations together (the matrix is not positive semi-definite), "
                  "so a variance combined with them could be negative.");
  }
  return matrix;
}
