// A cohort file's data rows, parsed in the layout that its header names: the
// header is resolved once into (column, field) actions, and each row touches
// only the columns it needs.
#include "read/cohort_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "read/field_split.h"
#include "read/results_header.h"

namespace {

// An allele column that is absent shows as this character, not as a guess.
constexpr char kMissingAllele = '.';

// The fixed value of a field whose column a standard or SNPTEST header lacks
// (never an allele: without one the header stops the run).
const char* missing_value_text(Field field) { return field == Field::rsid ? "empty" : "0"; }

// In the modern layouts these fields mark a missing value: empty, NA, #NA, and the
// nan (or -nan, +nan) that SAIGE and BOLT-LMM print for a failed test, in any
// case, which would otherwise read as 0. Told by length and first byte: a
// number of five bytes or more is never looked at again.
inline bool is_nan(const char* p) { return (p[0] | 0x20) == 'n' && (p[1] | 0x20) == 'a' && (p[2] | 0x20) == 'n'; }
inline bool is_missing(std::string_view text) {
  switch (text.size()) {
    case 0: return true;
    case 2: return text[0] == 'N' && text[1] == 'A';
    case 3: return text[0] == '#' ? text[1] == 'N' && text[2] == 'A' : is_nan(text.data());
    case 4: return (text[0] == '-' || text[0] == '+') && is_nan(text.data() + 1);
    default: return false;
  }
}

// An allele that no row has read yet, or whose field is missing.
constexpr std::string_view kNoAllele = "";

// An allele in upper case, as alleles are matched and written: the text
// itself where it is so already (nearly always), else `copy` made so.
inline std::string_view upper_case(std::string_view text, std::string& copy) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  if (std::none_of(text.begin(), text.end(), lower)) return text;
  copy.assign(text.data(), text.size());
  for (char& c : copy) {
    if (lower(c)) c = static_cast<char>(c - 'a' + 'A');
  }
  return copy;
}

// The classic locale's white space: blank, and tab to carriage return. An
// allele or chromosome holding it would break a space-separated results row.
inline bool holds_space(std::string_view text) {
  for (char c : text) {
    if (c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t') return true;
  }
  return false;
}

// Whether `allele` is one of the comma-separated alleles of `list`.
inline bool listed(std::string_view list, std::string_view allele) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    if (list.substr(start, comma - start) == allele) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// Weights 1/se^2 and squared statistics (beta/se)^2 at most this are summed,
// squared and multiplied by the methods over any number of cohorts without
// overflow; beyond it a row cannot be combined.
constexpr double kLargestTerm = 1e150;

// The header's text for a field that a standard or SNPTEST header lacks:
// a column of the same name in another case, as in "(it has Beta)".
std::string other_case_of(const ColumnRule& rule, const std::vector<std::string_view>& header) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  auto same = [&](std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
  };
  for (std::string_view column : header) {
    if (rule.part_of_name) {
      for (std::size_t at = 0; at + rule.name.size() <= column.size(); ++at) {
        if (same(column.substr(at, rule.name.size()), rule.name)) return std::string(column);
      }
    } else if (same(column, rule.name)) {
      return std::string(column);
    }
  }
  return "";
}

}  // namespace

std::string describe(RowProblem problem) {
  const std::string field = field_name(problem.field);
  switch (problem.fault) {
    case RowFault::none: return "";
    case RowFault::missing: return field + " is missing";
    case RowFault::not_a_number: return field + " is not a number";
    case RowFault::not_finite: return field + " is not finite";
    case RowFault::not_whole: return field + " is not a whole number";
    case RowFault::negative: return field + " is negative";
    case RowFault::out_of_range:
      return problem.field == Field::P_value ? field + " is outside [0, 1]" : field + " is beyond 2^53";
    case RowFault::not_positive: return field + " is not positive";
    case RowFault::white_space: return field + " holds white space";
    case RowFault::too_small: return field + " is so small that 1/se^2 cannot be combined";
    case RowFault::too_large: return field + " is so large that (beta/se)^2 cannot be combined";
    case RowFault::not_ref_or_alt: return "A1 is neither REF nor ALT";
    case RowFault::several_alt: return "A1 is REF and ALT lists several alleles";
  }
  return "";
}

CohortRows::CohortRows(const Layout& layout, const ReadRules& rules, LineSource& source, const std::string& file_name,
                       std::vector<std::string>& warnings, ReadScratch& scratch)
    : file_name_(file_name),
      diagnostics_(rules.strict, &warnings),
      count_message_(rules.snptest ? "ERROR! The columns are not consistent with header columns at row "
                                   : "ERROR! The columns are not consistent with header columns at "),
      chromosomes_(rules.chromosomes),
      modern_(rules.modern_layouts),
      numbering_(layout.plink_chromosomes ? Chromosomes::Numbering::plink : Chromosomes::Numbering::standard) {
  std::vector<std::string_view>& fields = scratch.fields;
  std::string_view header;
  if (source.next(header)) {
    if (modern_) {
      // The header decides the separator: a tab, else a comma, else white space.
      separator_ = header.find('\t') != std::string_view::npos  ? '\t'
                   : header.find(',') != std::string_view::npos ? ','
                                                                : 0;
      split_modern(header, fields);
    } else {
      split_fields(header, fields);
    }
  } else {
    fields.clear();
  }
  columns_ = fields.size();
  meta_analysis_columns_ = ::meta_analysis_columns(fields);

  // Resolve the header once: for each field, the first of its names that the
  // header holds, at the rightmost column of that name.
  std::size_t column_of[static_cast<std::size_t>(Field::count)];
  std::fill(std::begin(column_of), std::end(column_of), SIZE_MAX);
  for (const ColumnRule& rule : layout.rules) {
    std::size_t& column = column_of[static_cast<std::size_t>(rule.field)];
    if (column != SIZE_MAX) continue;
    for (std::size_t c = 0; c < columns_; ++c) {
      const bool match =
          rule.part_of_name ? fields[c].find(rule.name) != std::string_view::npos : fields[c] == rule.name;
      if (match) column = c;
    }
  }
  if (modern_) {
    resolve_modern(layout, column_of);
  } else {
    resolve_classic(layout, rules, fields, column_of);
  }
  // Case and control counts weigh in only where asked for: a run without
  // --case-control-n reads the rows as it always has.
  if (!rules.case_control_n) {
    column_of[static_cast<std::size_t>(Field::n_cases)] = SIZE_MAX;
    column_of[static_cast<std::size_t>(Field::n_controls)] = SIZE_MAX;
  }
  for (std::size_t f = 0; f < static_cast<std::size_t>(Field::count); ++f) {
    if (column_of[f] != SIZE_MAX) actions_.emplace_back(column_of[f], static_cast<int>(f));
  }
  std::sort(actions_.begin(), actions_.end());
}

void CohortRows::resolve_classic(const Layout& layout, const ReadRules& rules,
                                 const std::vector<std::string_view>& header, const std::size_t* column_of) {
  // A field without a column keeps one fixed value on every row.
  snp_.allele_A = kMissingAllele;
  snp_.allele_B = kMissingAllele;
  if (columns_ == 0) return;  // an empty file: no rows, nothing to resolve
  auto missing = [&](const ColumnRule& rule) {
    return "Column [ " + rule.name + " ] is not in the header of " + file_name_;
  };
  for (const ColumnRule& rule : layout.rules) {
    if (column_of[static_cast<std::size_t>(rule.field)] != SIZE_MAX) continue;
    // Without these a row can be neither placed nor combined: a fixed value
    // on every row would give results that look right and are not.
    if (rule.field != Field::pos && rule.field != Field::allele_A && rule.field != Field::allele_B &&
        rule.field != Field::beta && rule.field != Field::se) {
      continue;
    }
    if (const Layout* other = layout_of_header(header)) {
      throw BadFile("ERROR! " + missing(rule) + ", which is in the " + other->echo + " layout: read it with --format " +
                    other->name + ".");
    }
    const std::string near = other_case_of(rule, header);
    throw BadFile("ERROR! " + missing(rule) + (near.empty() ? "." : " (it has " + near + ")."));
  }
  for (const ColumnRule& rule : layout.rules) {
    if (column_of[static_cast<std::size_t>(rule.field)] != SIZE_MAX) continue;
    diagnostics_.warn(missing(rule),
                      std::string("; its value is taken as ") + missing_value_text(rule.field) + " on every row");
  }
  if (rules.snptest) return;
  // A chromosome column that the standard layout passes over: SNPs of
  // different chromosomes at one position would be taken as one.
  for (std::string_view column : header) {
    if (!names_chromosome(column)) continue;
    const std::string name(column);
    diagnostics_.warn(file_name_ + " has a chromosome column, " + name +
                      ", that the standard layout does not read: SNPs are matched by position alone (read it with "
                      "--columns chromosome=" +
                      name + ", or the file with --format)");
    break;
  }
}

void CohortRows::resolve_modern(const Layout& layout, std::size_t* column_of) {
  auto has = [&](Field f) { return column_of[static_cast<std::size_t>(f)] != SIZE_MAX; };
  auto names_of = [&](std::initializer_list<Field> fields) {
    std::string names;
    for (const ColumnRule& rule : layout.rules) {
      if (std::find(fields.begin(), fields.end(), rule.field) == fields.end()) continue;
      names += (names.empty() ? "" : " or ") + rule.name;
    }
    return names;
  };
  // A column that the map names must be there, whatever the layout has.
  for (const ColumnRule& rule : layout.rules) {
    if (rule.mapped && !has(rule.field)) {
      const std::string entry = std::string(field_name(rule.field)) + "=" + rule.name;
      throw BadFile("ERROR! Column [ " + rule.name + " ] of " +
                    (rule.map_source.empty() ? "--columns " + entry : entry + " in " + rule.map_source) +
                    " is not in the header of " + file_name_ + ".");
    }
  }
  auto need = [&](std::initializer_list<Field> fields) {
    for (Field f : fields) {
      if (has(f)) return;
    }
    const std::string names = names_of(fields);
    throw BadFile("ERROR! Column [ " + (names.empty() ? std::string(field_name(*fields.begin())) : names) +
                  " ] is not in the header of " + file_name_ + ", read in the " + layout.echo + " layout.");
  };
  if (columns_ == 0) return;  // an empty file: no rows, nothing to resolve
  if (layout.reads_chromosome) need({Field::chromosome});
  need({Field::pos});
  need({Field::allele_B});
  other_allele_from_ref_alt_ = !has(Field::allele_A) && has(Field::ref) && has(Field::alt);
  if (!other_allele_from_ref_alt_) need({Field::allele_A});
  need({Field::beta, Field::odds_ratio});
  need({Field::se});
  need({Field::P_value, Field::log10p});
  // Where a file gives both, beta and P are read as they are.
  if (has(Field::beta)) column_of[static_cast<std::size_t>(Field::odds_ratio)] = SIZE_MAX;
  if (has(Field::P_value)) column_of[static_cast<std::size_t>(Field::log10p)] = SIZE_MAX;
  if (!other_allele_from_ref_alt_) {
    column_of[static_cast<std::size_t>(Field::ref)] = SIZE_MAX;
    column_of[static_cast<std::size_t>(Field::alt)] = SIZE_MAX;
  }
  if (has(Field::test)) additive_test_ = layout.additive_test;
  if (additive_test_.empty()) column_of[static_cast<std::size_t>(Field::test)] = SIZE_MAX;
  // Fields the file does not give: no rsid, a genotyped SNP's quality (which
  // passes any threshold), no sample size or frequency.
  snp_.rsid = ".";
  snp_.info = -1.0;
}

std::size_t CohortRows::split_modern(std::string_view line, std::vector<std::string_view>& fields) const {
  if (separator_ == 0) return split_fields(line, fields);
  fields.clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A blank line has no fields. Nearly every line starts with a field byte.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  if (std::all_of(line.begin(), line.end(), blank)) return 0;
  return split_separated(line, separator_, fields);
}

inline void CohortRows::read_allele(Field field, std::string_view text, std::string_view& to, std::string& copy) {
  if (holds_space(text)) fault(field, RowFault::white_space);
  to = upper_case(text, copy);
}

void CohortRows::read_position(std::string_view text) {
  const numbers::PositionRead read = numbers::read_position_field(text);
  snp_.pos = read.value;
  switch (read.status) {
    case numbers::PositionRead::ok: return;
    case numbers::PositionRead::not_a_number: fault(Field::pos, RowFault::not_a_number); return;
    case numbers::PositionRead::not_whole: fault(Field::pos, RowFault::not_whole); return;
    case numbers::PositionRead::negative: fault(Field::pos, RowFault::negative); return;
    case numbers::PositionRead::out_of_range: fault(Field::pos, RowFault::out_of_range); return;
  }
}

void CohortRows::read_count(Field field, std::string_view text, double& value) {
  if (is_missing(text)) {
    value = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  read_real(field, text, value);
  if (!std::isfinite(value)) {
    fault(field, RowFault::not_finite);
  } else if (value < 0.0) {
    fault(field, RowFault::negative);
  }
}

void CohortRows::read_real(Field field, std::string_view text, double& value) {
  const std::optional<double> read = numbers::read_real_field(text);
  value = read ? *read : 0.0;
  if (!read) fault(field, RowFault::not_a_number);
}

// Inlined into next(): it runs for every field of every row.
[[gnu::always_inline]] inline void CohortRows::apply_classic(Field field, std::string_view text) {
  switch (field) {
    case Field::rsid: snp_.rsid.assign(text.data(), text.size()); break;
    case Field::pos: read_position(text); break;
    case Field::allele_A: snp_.allele_A = text.front(); break;
    case Field::allele_B: snp_.allele_B = text.front(); break;
    // What places or combines a row must be wholly a number; the quality
    // and the genotype counts keep stream extraction's reading (NA is 0).
    case Field::beta: read_real(field, text, snp_.beta); break;
    case Field::se: read_real(field, text, snp_.se); break;
    case Field::P_value: read_real(field, text, snp_.P_value); break;
    case Field::info: snp_.info = numbers::read_double(text); break;
    case Field::all_AA: snp_.all_AA = numbers::read_double(text); break;
    case Field::all_AB: snp_.all_AB = numbers::read_double(text); break;
    case Field::all_BB: snp_.all_BB = numbers::read_double(text); break;
    default: break;  // modern layouts only
  }
}

// Inlined into next(), as the classic layouts' fields are: one switch on
// the field resolved from the header, and the missing test only where a
// field has one.
[[gnu::always_inline]] inline void CohortRows::apply_modern(Field field, std::string_view text) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // A field needed to place or combine the row: missing, it makes the row unusable.
  auto given = [&] {
    if (!is_missing(text)) return true;
    fault(field, RowFault::missing);
    return false;
  };
  switch (field) {
    case Field::rsid: snp_.rsid.assign(text.data(), text.size()); break;
    case Field::test: other_test_ = text != additive_test_; break;
    case Field::info: snp_.info = is_missing(text) ? -1.0 : numbers::read_double(text); break;
    case Field::n: snp_.n = is_missing(text) ? kNaN : numbers::read_double(text); break;
    case Field::eaf: snp_.eaf = is_missing(text) ? kNaN : numbers::read_double(text); break;
    case Field::n_cases: read_count(field, text, snp_.n_cases); break;
    case Field::n_controls: read_count(field, text, snp_.n_controls); break;
    case Field::chromosome:
      if (!given()) break;
      if (holds_space(text)) {
        fault(field, RowFault::white_space);
      } else if (text != last_chromosome_) {
        last_chromosome_.assign(text.data(), text.size());
        last_code_ = chromosomes_->code(text, numbering_);
      }
      snp_.chromosome = last_code_;
      break;
    case Field::pos:
      if (given()) read_position(text);
      break;
    case Field::allele_A:
      if (given()) read_allele(field, text, snp_.allele_A_text, upper_[0]);
      break;
    case Field::allele_B:
      if (given()) read_allele(field, text, snp_.allele_B_text, upper_[1]);
      break;
    case Field::ref:
      if (given()) read_allele(field, text, ref_, upper_[2]);
      break;
    case Field::alt:
      if (given()) read_allele(field, text, alt_, upper_[3]);
      break;
    case Field::beta:
      if (given()) read_real(field, text, snp_.beta);
      break;
    case Field::odds_ratio: {
      if (!given()) break;
      double ratio = 0.0;
      read_real(field, text, ratio);
      if (!(ratio > 0.0)) fault(field, RowFault::not_positive);
      snp_.beta = std::log(ratio);
      break;
    }
    case Field::se:
      if (given()) read_real(field, text, snp_.se);
      break;
    case Field::P_value:
      if (given()) read_real(field, text, snp_.P_value);
      break;
    case Field::log10p: {
      if (!given()) break;
      double log10p = 0.0;
      read_real(field, text, log10p);
      snp_.P_value = std::pow(10.0, -log10p);
      break;
    }
    default:
      if (given()) apply_classic(field, text);
      break;
  }
}

void CohortRows::check_numbers() {
  if (problem_) return;
  const double beta = snp_.beta, se = snp_.se;
  if (!std::isfinite(beta)) return fault(Field::beta, RowFault::not_finite);
  if (!std::isfinite(se)) return fault(Field::se, RowFault::not_finite);
  // A standard error of 0 or less fails the quality test, as it always has.
  if (se > 0.0) {
    const double weight = 1.0 / (se * se);
    if (!(weight <= kLargestTerm)) return fault(Field::se, RowFault::too_small);
    const double z = beta / se;
    if (!(z * z <= kLargestTerm)) return fault(Field::beta, RowFault::too_large);
  }
  // A P-value of -1 would read as "absent" in the results.
  if (!(snp_.P_value >= 0.0 && snp_.P_value <= 1.0)) fault(Field::P_value, RowFault::out_of_range);
}

void CohortRows::end_at_blank_line(LineSource& source, std::vector<std::string_view>& fields) {
  // The header is line 1 and every data row one line; the blank line follows them.
  const std::int64_t blank_line = row_ + 2;
  std::string_view line;
  while (source.next(line)) {
    if (split_fields(line, fields) == 0) continue;
    diagnostics_.warn(file_name_ + ": the data end at the blank line " + std::to_string(blank_line) +
                      "; the rows after it are not read");
    return;
  }
}

CohortSNP* CohortRows::next(LineSource& source, ReadScratch& scratch) {
  std::vector<std::string_view>& fields = scratch.fields;
  std::string_view line;
  while (true) {
    if (!source.next(line)) return nullptr;
    const std::size_t count = modern_ ? split_modern(line, fields) : split_fields(line, fields);
    if (count == 0) {
      // Other tools' files may hold blank lines anywhere; the standard and
      // SNPTEST layouts' data end at the first, as files may rely on.
      if (modern_) continue;
      end_at_blank_line(source, fields);
      return nullptr;
    }
    ++row_;
    // A line longer than the reader's piece comes in pieces, each read as a row.
    const bool piece_cut = line.size() == LineSource::kMaxPiece && line.back() != '\n';
    const bool cut = cut_ || piece_cut;
    cut_ = piece_cut;
    if (fields.size() != columns_) column_count_error(fields.size(), cut);
    problem_ = RowProblem{};
    if (!modern_) {
      for (const auto& action : actions_) apply_classic(static_cast<Field>(action.second), fields[action.first]);
      check_numbers();
      snp_.incomplete = static_cast<bool>(problem_);
      return &snp_;
    }
    other_test_ = false;
    // No view of an earlier line outlives it, whatever this row lacks.
    snp_.allele_A_text = snp_.allele_B_text = ref_ = alt_ = kNoAllele;
    for (const auto& action : actions_) apply_modern(static_cast<Field>(action.second), fields[action.first]);
    if (other_test_) {
      ++other_tests_;
      continue;
    }
    if (other_allele_from_ref_alt_ && !problem_) {
      // The coded allele is REF or one of ALT (a list at a multi-allelic
      // site); the other allele is REF, or the one ALT.
      if (snp_.allele_B_text == ref_) {
        if (alt_.find(',') != std::string_view::npos) fault(Field::allele_B, RowFault::several_alt);
        snp_.allele_A_text = alt_;
      } else if (listed(alt_, snp_.allele_B_text)) {
        snp_.allele_A_text = ref_;
      } else {
        fault(Field::allele_B, RowFault::not_ref_or_alt);
      }
    }
    snp_.allele_A = snp_.allele_A_text.empty() ? kMissingAllele : snp_.allele_A_text[0];
    snp_.allele_B = snp_.allele_B_text.empty() ? kMissingAllele : snp_.allele_B_text[0];
    check_numbers();
    snp_.incomplete = static_cast<bool>(problem_);
    return &snp_;
  }
}

std::size_t CohortRows::column_of(Field field) const {
  for (const auto& [column, f] : actions_) {
    if (f == static_cast<int>(field)) return column;
  }
  return SIZE_MAX;
}

void CohortRows::column_count_error(std::size_t fields, bool cut) const {
  std::string cause = "row " + std::to_string(row_) + " of " + file_name_ + " has " + std::to_string(fields) +
                      " fields where the header has " + std::to_string(columns_);
  if (cut) {
    cause += "; its line is longer than " + std::to_string(LineSource::kMaxPiece) +
             " bytes and is read in pieces of that length";
  }
  throw BadFile(count_message_ + std::to_string(row_), cause);
}
