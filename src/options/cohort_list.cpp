#include "options/cohort_list.h"

#include <fstream>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "read/layouts.h"

// The fields of a line, a carriage return at its end left out.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  const std::size_t end = line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0);
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos || tab >= end) {
      fields.push_back(line.substr(start, end - start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

namespace {

enum Column { path, sample_size, lambda, format, columns, n_cases, n_controls, match };
constexpr int kColumnCount = 8;
const char* const kColumnNames[kColumnCount] = {"path",    "sample_size", "lambda",     "format",
                                                "columns", "n_cases",     "n_controls", "match"};

// Per field of the header, its column; each named once, path among them.
std::vector<Column> read_header(const std::string& line, const std::string& where) {
  std::vector<Column> columns;
  bool seen[kColumnCount] = {};
  for (const std::string& name : split_tabs(line)) {
    int k = 0;
    while (k < kColumnCount && name != kColumnNames[k]) ++k;
    if (k == kColumnCount || seen[k]) {
      throw BadFile(where + ", line 1: the column \"" + name + "\" is " +
                    (k == kColumnCount
                         ? "not one of path, sample_size, lambda, format, columns, n_cases, n_controls, match."
                         : "given twice."));
    }
    seen[k] = true;
    columns.push_back(static_cast<Column>(k));
  }
  if (!seen[path]) throw BadFile(where + ", line 1: the header has no column \"path\".");
  return columns;
}

// `subject` names the row in messages: "Cohort list FILE, line N".
void read_field(CohortOptions& cohort, Column column, const std::string& value, const std::string& subject,
                bool snptest) {
  const std::string at = "ERROR! " + subject + ": ";
  switch (column) {
    case path: cohort.path = value; break;
    case sample_size:
    case n_cases:
    case n_controls: {
      const auto n = numbers::parse_whole(value);
      if (!n || *n < 1) {
        throw BadFile(at + kColumnNames[column] + " takes a whole number of at least 1, not \"" + value + "\".");
      }
      (column == sample_size ? cohort.sample_size : column == n_cases ? cohort.n_cases : cohort.n_controls) = n;
      break;
    }
    case columns:
      parse_column_map(value, subject + ": columns");  // refuses a malformed map before anything is read
      cohort.columns = value;
      break;
    case lambda: {
      const auto l = numbers::parse_real(value);
      if (!l || !(*l > 0)) throw BadFile(at + "lambda takes a finite positive real number, not \"" + value + "\".");
      cohort.lambda = l;
      break;
    }
    case format:
      if (find_layout(value) == nullptr) {
        throw BadFile(at + "format names no known layout: \"" + value + "\" (known: " + layout_names() + ").");
      }
      if (snptest) throw BadFile(at + "a format cannot be given together with [ --snptest ].");
      cohort.format = value;
      break;
    case match:
      if (value != "position" && value != "rsid") {
        throw BadFile(at + "match takes position or rsid, not \"" + value + "\".");
      }
      cohort.placed_by_rsid = value == "rsid";
      break;
  }
}

CohortOptions read_row(const std::string& line, const std::vector<Column>& columns, const std::string& subject,
                       bool snptest) {
  const std::string at = "ERROR! " + subject + ": ";
  const std::vector<std::string> fields = split_tabs(line);
  if (fields.size() != columns.size()) {
    throw BadFile(at + "it has " + std::to_string(fields.size()) + " fields where the header has " +
                  std::to_string(columns.size()) + ".");
  }
  CohortOptions cohort;
  for (std::size_t c = 0; c < fields.size(); ++c) {
    if (!fields[c].empty()) read_field(cohort, columns[c], fields[c], subject, snptest);
  }
  if (cohort.path.empty()) throw BadFile(at + "it gives no path.");
  return cohort;
}

}  // namespace

CohortList read_cohort_list(const std::string& file, bool snptest, const Diagnostics& diagnostics) {
  std::ifstream in(file);
  if (!in) throw BadFile("ERROR! Fail to open file: " + file);
  const std::string where = "ERROR! Cohort list " + file;
  std::string line;
  if (!std::getline(in, line)) throw BadFile(where + " is empty: it needs a header naming its columns.");
  const std::vector<Column> columns = read_header(line, where);
  CohortList list;
  for (const Column column : columns) {
    list.has_lambda_column = list.has_lambda_column || column == lambda;
    list.has_columns_column = list.has_columns_column || column == Column::columns;
    list.has_case_control_columns = list.has_case_control_columns || column == n_cases || column == n_controls;
  }
  for (std::size_t line_number = 2; std::getline(in, line); ++line_number) {
    if (line.empty() || line == "\r") continue;
    const std::string subject = "Cohort list " + file + ", line " + std::to_string(line_number);
    CohortOptions cohort = read_row(line, columns, subject, snptest);
    cohort.list_line = line_number;
    // Cases without controls (or the reverse) give no effective sample size.
    if (cohort.n_cases.has_value() != cohort.n_controls.has_value()) {
      const bool cases = cohort.n_cases.has_value();
      diagnostics.warn(subject + ": " + (cases ? "n_cases" : "n_controls") + " is given without " +
                           (cases ? "n_controls" : "n_cases"),
                       ", and is not used");
      cohort.n_cases = cohort.n_controls = std::nullopt;
    }
    list.cohorts.push_back(std::move(cohort));
  }
  return list;
}
