// The cohort list file (--manifest) on any content, against a plain model of
// what reading it promises. The first input byte picks the settings, the rest
// is the file:
//   bit 0       --snptest given (a format in the list is then a fault)
//   bit 1       --strict given (cases without controls, or the reverse, are
//               then a fault, else a warning)
// For each input:
//  - the reading fails exactly when the model finds a fault, and then with a
//    BadFile that names the file and the first faulty line ("ERROR! Cohort
//    list FILE, line N: ..."), or says that the file is empty;
//  - otherwise it gives one cohort per line that is not blank, in order, each
//    with the path, sample size, lambda, format, column map, cases and
//    controls of its fields (a count without its partner left out), its
//    name (one word, no other row's) and its line, warns of each count left
//    out, naming its line, and says whether the header has a lambda, a
//    columns and a case or control column;
//  - nothing else is thrown, and nothing crashes.
// The model splits lines, fields and column maps itself, and reads numbers by
// their grammar, with strtod for a real's value.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/bad_file.h"
#include "options/cohort_list.h"

namespace {

std::string list_path;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cohort list: %s\n", what.c_str());
  std::abort();
}

const char* const kColumns[] = {"path", "sample_size", "lambda", "format", "columns", "n_cases", "n_controls", "name"};
constexpr int kColumnCount = 8;
const char* const kLayouts[] = {"standard", "ssf", "regenie", "plink2", "saige", "bolt"};
const char* const kMapFields[] = {"rsid", "pos",        "allele_A", "allele_B", "beta",   "se", "P_value",
                                  "info", "chromosome", "n",        "eaf",      "log10p", "or"};

// The lines as std::getline gives them: split at each line feed, the empty
// rest after a last line feed is no line.
std::vector<std::string> lines_of(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The fields between tabs, a carriage return at the line's end left out.
std::vector<std::string> fields_of(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

bool digits(const std::string& text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A whole number of at least 1 within 64 bits: an optional "+", digits.
bool whole_size(const std::string& text, std::int64_t& value) {
  const std::size_t from = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (!digits(text, from, text.size()) || text[0] == '-') return false;  // a negative number, or -0
  std::uint64_t v = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    if (v > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = static_cast<std::int64_t>(v);
  return value >= 1;
}

// A finite real above 0: an optional sign, digits with at most one point
// (a digit on either side), an optional exponent.
bool positive_real(const std::string& text, double& value) {
  std::size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits(text, i, text.size())) return false;
    i = text.size();
  }
  if (i != text.size()) return false;
  value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value) && value > 0;
}

// A column map: FIELD=COLUMN entries between commas, each field one the
// program reads, none named twice in either of its forms (or gives beta,
// log10p gives P_value).
bool column_map(const std::string& text) {
  std::vector<std::string> given;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) return false;
    std::string field = entry.substr(0, eq);
    bool known = false;
    for (const char* name : kMapFields) known = known || field == name;
    if (!known) return false;
    if (field == "or") field = "beta";
    if (field == "log10p") field = "P_value";
    for (const std::string& g : given) {
      if (g == field) return false;
    }
    given.push_back(field);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// A row as the model reads it: 0 for a count not given.
struct ModelCohort {
  std::string path;
  std::int64_t sample_size = 0;
  double lambda = 1.0;
  bool lambda_given = false;
  std::string format;
  std::string columns;
  std::int64_t n_cases = 0;
  std::int64_t n_controls = 0;
  std::string name;
  std::size_t line = 0;
};

struct ModelList {
  std::vector<ModelCohort> cohorts;
  bool has_lambda_column = false;
  bool has_columns_column = false;
  bool has_case_control_columns = false;
};

struct Model {
  std::size_t faulty_line = 0;  // 0: none; the list is read
  bool empty = false;
  ModelList list;
  std::vector<std::string> warnings;  // after "WARNING! Cohort list FILE"
};

// Whether the row is read, into `cohort`.
bool read_row(const std::vector<std::string>& fields, const std::vector<int>& columns, bool snptest,
              ModelCohort& cohort) {
  if (fields.size() != columns.size()) return false;
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const std::string& value = fields[c];
    if (value.empty()) continue;
    switch (columns[c]) {
      case 0: cohort.path = value; break;
      case 1:
        if (!whole_size(value, cohort.sample_size)) return false;
        break;
      case 2:
        if (!positive_real(value, cohort.lambda)) return false;
        cohort.lambda_given = true;
        break;
      case 4:
        if (!column_map(value)) return false;
        cohort.columns = value;
        break;
      case 5:
        if (!whole_size(value, cohort.n_cases)) return false;
        break;
      case 6:
        if (!whole_size(value, cohort.n_controls)) return false;
        break;
      case 7:
        for (const char c : value) {
          if (c == ' ' || (c >= '\t' && c <= '\r')) return false;
        }
        cohort.name = value;
        break;
      default: {
        bool known = false;
        for (const char* layout : kLayouts) known = known || value == layout;
        if (!known || snptest) return false;
        cohort.format = value;
      }
    }
  }
  return !cohort.path.empty();
}

Model model_of(const std::string& content, bool snptest, bool strict) {
  Model model;
  const std::vector<std::string> lines = lines_of(content);
  if (lines.empty()) {
    model.empty = true;
    return model;
  }
  std::vector<int> columns;
  bool seen[kColumnCount] = {};
  for (const std::string& name : fields_of(lines[0])) {
    int k = 0;
    while (k < kColumnCount && name != kColumns[k]) ++k;
    if (k == kColumnCount || seen[k]) {
      model.faulty_line = 1;
      return model;
    }
    seen[k] = true;
    columns.push_back(k);
  }
  if (!seen[0]) {
    model.faulty_line = 1;
    return model;
  }
  model.list.has_lambda_column = seen[2];
  model.list.has_columns_column = seen[4];
  model.list.has_case_control_columns = seen[5] || seen[6];
  for (std::size_t n = 1; n < lines.size(); ++n) {
    if (lines[n].empty() || lines[n] == "\r") continue;
    ModelCohort cohort;
    if (!read_row(fields_of(lines[n]), columns, snptest, cohort)) {
      model.faulty_line = n + 1;
      return model;
    }
    cohort.line = n + 1;
    for (const ModelCohort& earlier : model.list.cohorts) {
      if (!cohort.name.empty() && earlier.name == cohort.name) {
        model.faulty_line = n + 1;
        return model;
      }
    }
    if ((cohort.n_cases == 0) != (cohort.n_controls == 0)) {
      if (strict) {
        model.faulty_line = n + 1;
        return model;
      }
      const bool cases = cohort.n_cases != 0;
      model.warnings.push_back(", line " + std::to_string(n + 1) + ": " + (cases ? "n_cases" : "n_controls") +
                               " is given without " + (cases ? "n_controls" : "n_cases") + ", and is not used.");
      cohort.n_cases = cohort.n_controls = 0;
    }
    model.list.cohorts.push_back(cohort);
  }
  return model;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_read(const Model& model, const CohortList& list, const std::vector<std::string>& warnings) {
  if (model.empty || model.faulty_line != 0) {
    fail("read a list in which the model finds a fault at line " + std::to_string(model.faulty_line));
  }
  if (list.has_lambda_column != model.list.has_lambda_column) fail("the lambda column is told wrong");
  if (list.has_columns_column != model.list.has_columns_column) fail("the columns column is told wrong");
  if (list.has_case_control_columns != model.list.has_case_control_columns) {
    fail("the case and control columns are told wrong");
  }
  if (warnings.size() != model.warnings.size()) {
    fail(std::to_string(warnings.size()) + " warnings where the model has " + std::to_string(model.warnings.size()));
  }
  for (std::size_t k = 0; k < warnings.size(); ++k) {
    if (warnings[k] != "WARNING! Cohort list " + list_path + model.warnings[k]) fail("a warning: " + warnings[k]);
  }
  if (list.cohorts.size() != model.list.cohorts.size()) {
    fail(std::to_string(list.cohorts.size()) + " cohorts read where the model has " +
         std::to_string(model.list.cohorts.size()));
  }
  for (std::size_t k = 0; k < list.cohorts.size(); ++k) {
    const CohortOptions& got = list.cohorts[k];
    const ModelCohort& want = model.list.cohorts[k];
    if (got.path != want.path || got.sample_size.value_or(0) != want.sample_size ||
        got.lambda.has_value() != want.lambda_given || (got.lambda && !same_bits(*got.lambda, want.lambda)) ||
        got.format != want.format || got.columns != want.columns || got.n_cases.value_or(0) != want.n_cases ||
        got.n_controls.value_or(0) != want.n_controls || got.name != want.name || got.list_line != want.line) {
      fail("cohort " + std::to_string(k + 1) + " is read other than its row says");
    }
  }
}

void check_refusal(const Model& model, const std::string& message) {
  const std::string where = "ERROR! Cohort list " + list_path;
  if (model.empty) {
    if (message != where + " is empty: it needs a header naming its columns.") fail("an empty file: " + message);
    return;
  }
  if (model.faulty_line == 0) fail("refused a list the model reads: " + message);
  const std::string line = where + ", line " + std::to_string(model.faulty_line) + ": ";
  if (message.compare(0, line.size(), line) != 0) {
    fail("the refusal names another place than line " + std::to_string(model.faulty_line) + ": " + message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  list_path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_cohort_list_XXXXXX";
  const int fd = mkstemp(&list_path[0]);
  if (fd < 0 || close(fd) != 0) fail("cannot make the list file");
  std::atexit([] { unlink(list_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    const int fd = open(list_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) || close(fd) != 0)
      fail("cannot write the list file");
  }
  const bool snptest = (data[0] & 1) != 0;
  const bool strict = (data[0] & 2) != 0;
  const Model model = model_of(content, snptest, strict);
  std::vector<std::string> warnings;
  try {
    const CohortList list = read_cohort_list(list_path, snptest, Diagnostics(strict, &warnings));
    check_read(model, list, warnings);
  } catch (const BadFile& bad) {
    check_refusal(model, bad.what());
  } catch (const std::exception& other) {
    fail(std::string("not a BadFile: ") + other.what());
  } catch (...) {
    fail("an error that is no std::exception");
  }
  return 0;
}
