// A cohort file's data rows, parsed in the layout that its header names: the
// header is resolved once into (column, field) actions, and each row touches
// only the columns it needs.
#include "read/cohort_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/bad_file.h"
#include "base/normal_tail.h"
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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

// Where a P-value's text is below what a double holds ("1e-400",
// "2.5E-320", "0.000...00123"): -log10 of it from its digits and its
// exponent as written; NaN where it is 0 (or not a positive number).
double neg_log10_of_text(std::string_view text) {
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  std::string_view mantissa = text;
  double exponent = 0.0;
  const std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    const std::optional<std::int64_t> written = numbers::parse_whole(text.substr(e + 1));
    if (!written) return kNone;
    exponent = static_cast<double>(*written);
    mantissa = text.substr(0, e);
  }
  // 0.000123 is 123 times 10^-6: the zeros after the point count in the exponent.
  const std::size_t point = mantissa.find('.');
  if (point != std::string_view::npos && mantissa.find_first_not_of('0') == point) {
    const std::size_t first = mantissa.find_first_not_of('0', point + 1);
    if (first == std::string_view::npos) return kNone;
    exponent -= static_cast<double>(mantissa.size() - point - 1);
    mantissa = mantissa.substr(first);
  }
  const std::optional<double> digits = numbers::read_real_field(mantissa);
  if (!digits || !(*digits > 0.0)) return kNone;
  return -(std::log10(*digits) + exponent);
}

constexpr double kNoLog10P = std::numeric_limits<double>::quiet_NaN();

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
    case RowFault::too_large:
      return problem.field == Field::beta ? field + " is so large that (beta/se)^2 cannot be combined"
                                          : field + " gives a z so large that z^2 cannot be combined";
    case RowFault::not_ref_or_alt: return "A1 is neither REF nor ALT";
    case RowFault::several_alt: return "A1 is REF and ALT lists several alleles";
    case RowFault::zero: return field + " is 0, which gives no z";
    case RowFault::not_placed: return field + " has no position in the reference";
    case RowFault::placed_twice: return field + " has several positions in the reference";
    case RowFault::not_a_chromosome: return field + " names none of 1-22, X, Y, MT";
    case RowFault::several_bases: return field + " has more than one base";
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
      numbering_(layout.plink_chromosomes ? Chromosomes::Numbering::plink : Chromosomes::Numbering::standard),
      layout_phrase_(layout.name == "standard" ? "standard" : layout.echo) {
  std::vector<std::string_view>& fields = scratch.fields;
  std::string_view header;
  if (source.next(header)) {
    // A byte-order mark (Excel's "CSV UTF-8") is not part of the first column's name.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (header.substr(0, kByteOrderMark.size()) == kByteOrderMark) header.remove_prefix(kByteOrderMark.size());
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
    if (column_of[f] == SIZE_MAX) continue;
    actions_.emplace_back(column_of[f], static_cast<int>(f));
    column_names_[f] = std::string(fields[column_of[f]]);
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
  if (layout.placed_by_rsid && column_of[static_cast<std::size_t>(Field::rsid)] == SIZE_MAX) {
    throw BadFile("ERROR! Column [ rsid ] is not in the header of " + file_name_ + ", whose rows are placed by rsid.");
  }
  for (const ColumnRule& rule : layout.rules) {
    if (column_of[static_cast<std::size_t>(rule.field)] != SIZE_MAX) continue;
    diagnostics_.warn(missing(rule),
                      std::string("; its value is taken as ") + missing_value_text(rule.field) + " on every row");
  }
  if (rules.snptest || layout.placed_by_rsid) return;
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
  // A layout without positions (LDSC's) serves a cohort placed by rsid.
  if (layout.placed_by_rsid) {
    need({Field::rsid});
  } else if (!names_of({Field::pos}).empty()) {
    need({Field::pos});
  }
  need({Field::allele_B});
  other_allele_from_ref_alt_ = !has(Field::allele_A) && has(Field::ref) && has(Field::alt);
  if (!other_allele_from_ref_alt_) need({Field::allele_A});
  // Without a standard error, a z given, or one had from the P-value and
  // the effect's sign (a direction column's, else beta's or the odds
  // ratio's), is combined; with one, beta and se are, as they always were.
  z_column_ = has(Field::z);
  direction_column_ = has(Field::direction);
  p_column_ = has(Field::P_value) || has(Field::log10p);
  p_field_ = has(Field::P_value) ? Field::P_value : Field::log10p;
  z_only_ = !has(Field::se) &&
            (z_column_ || (p_column_ && (direction_column_ || has(Field::beta) || has(Field::odds_ratio))));
  if (!z_only_) {
    need({Field::beta, Field::odds_ratio});
    need({Field::se});
    need({Field::P_value, Field::log10p});
    column_of[static_cast<std::size_t>(Field::z)] = SIZE_MAX;
    column_of[static_cast<std::size_t>(Field::direction)] = SIZE_MAX;
  } else if (z_column_ || direction_column_) {
    // The sign comes from the z, else the direction: the effect is not read.
    column_of[static_cast<std::size_t>(Field::beta)] = SIZE_MAX;
    column_of[static_cast<std::size_t>(Field::odds_ratio)] = SIZE_MAX;
    if (z_column_) column_of[static_cast<std::size_t>(Field::direction)] = SIZE_MAX;
  }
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

void CohortRows::read_as_missing(Field field, std::string_view text) {
  if (row_read_as_missing_count_ < static_cast<std::size_t>(Field::count)) {
    row_read_as_missing_[row_read_as_missing_count_++] = {field, text};
  }
}

void CohortRows::count_row_tallies() {
  for (std::size_t i = 0; i < row_read_as_missing_count_; ++i) {
    read_as_missing_[static_cast<std::size_t>(row_read_as_missing_[i].first)].add(row_, row_read_as_missing_[i].second);
  }
  if (!row_other_sequence_.empty()) other_sequences_.add(row_, row_other_sequence_);
}

double CohortRows::read_size(Field field, std::string_view text) {
  if (is_missing(text)) return kNaN;
  const std::optional<double> read = numbers::read_real_field(text);
  // A size may have a fraction (an effective N); 12,345 or -9 is no size.
  if (read && std::isfinite(*read) && *read > 0.0) return *read;
  read_as_missing(field, text);
  return kNaN;
}

double CohortRows::read_frequency(Field field, std::string_view text) {
  if (is_missing(text)) return kNaN;
  const std::optional<double> read = numbers::read_real_field(text);
  if (read && *read >= 0.0 && *read <= 1.0) return *read;
  read_as_missing(field, text);
  return kNaN;
}

void CohortRows::several_bases(Field field, std::string_view text) {
  // A row counts once, whichever of its alleles has more bases.
  if (problem_.fault != RowFault::several_bases) several_bases_.add(row_, text);
  fault(field, RowFault::several_bases);
}

double CohortRows::read_quality(Field field, std::string_view text) {
  if (is_missing(text)) return -1.0;
  const std::optional<double> read = numbers::read_real_field(text);
  if (read && std::isfinite(*read)) return *read;
  read_as_missing(field, text);
  return -1.0;
}

void CohortRows::read_real(Field field, std::string_view text, double& value) {
  const std::optional<double> read = numbers::read_real_field(text);
  value = read ? *read : 0.0;
  if (!read) fault(field, RowFault::not_a_number);
}

// A P-value written as the results print it is read and told so in one
// pass, and kept as its text too.
inline void CohortRows::read_p(std::string_view text) {
  if (const std::optional<double> p = numbers::read_general_probability(text)) {
    snp_.P_value = *p;
    snp_.P_text = text;
  } else {
    read_real(Field::P_value, text, snp_.P_value);
  }
}

// Inlined into next(): it runs for every field of every row.
[[gnu::always_inline]] inline void CohortRows::apply_classic(Field field, std::string_view text) {
  switch (field) {
    case Field::rsid: snp_.rsid = text; break;
    case Field::pos: read_position(text); break;
    // One base per allele: an indel's alleles cut to their first base
    // would be taken for another variant's.
    case Field::allele_A:
      snp_.allele_A = text.front();
      if (text.size() > 1) several_bases(field, text);
      break;
    case Field::allele_B:
      snp_.allele_B = text.front();
      if (text.size() > 1) several_bases(field, text);
      break;
    // What places or combines a row must be wholly a number; the quality
    // and the genotype counts keep stream extraction's reading (NA is 0).
    case Field::beta: read_real(field, text, snp_.beta); break;
    case Field::se: read_real(field, text, snp_.se); break;
    case Field::P_value: read_p(text); break;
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
  // A field needed to place or combine the row: missing, it makes the row unusable.
  auto given = [&] {
    if (!is_missing(text)) return true;
    fault(field, RowFault::missing);
    return false;
  };
  switch (field) {
    case Field::rsid: snp_.rsid = text; break;
    case Field::test: other_test_ = text != additive_test_; break;
    // Sizes, frequencies and qualities that are not wholly a usable value
    // are missing, and take the fall-back of a missing one.
    case Field::info: snp_.info = read_quality(field, text); break;
    case Field::n: snp_.n = read_size(field, text); break;
    case Field::eaf: snp_.eaf = read_frequency(field, text); break;
    case Field::n_cases:
    case Field::n_controls: {
      const double count = read_size(field, text);
      (field == Field::n_cases ? snp_.n_cases : snp_.n_controls) = count;
      // A count of 0 or that is no count leaves the row no effective size.
      if (std::isnan(count) && !is_missing(text)) count_read_as_missing_ = true;
      break;
    }
    case Field::chromosome:
      if (!given()) break;
      if (holds_space(text)) {
        fault(field, RowFault::white_space);
      } else if (text != last_chromosome_) {
        last_chromosome_.assign(text.data(), text.size());
        last_code_ = chromosomes_->code(text, numbering_);
      }
      snp_.chromosome = last_code_;
      if (!Chromosomes::is_chromosome(last_code_)) {
        row_other_sequence_ = text;
        fault(field, RowFault::not_a_chromosome);
      }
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
      if (!given()) break;
      read_p(text);
      // Below a double, a z comes from the exponent as written.
      if (z_only_ && snp_.P_value < std::numeric_limits<double>::min()) log10p_ = neg_log10_of_text(text);
      break;
    case Field::log10p: {
      if (!given()) break;
      double log10p = 0.0;
      read_real(field, text, log10p);
      snp_.P_value = std::pow(10.0, -log10p);
      log10p_ = log10p;
      break;
    }
    case Field::z:
      if (given()) read_real(field, text, z_);
      break;
    case Field::direction:
      if (given()) read_direction(text);
      break;
    default:
      if (given()) apply_classic(field, text);
      break;
  }
}

void CohortRows::read_direction(std::string_view text) {
  if (text == "+") {
    sign_ = 1.0;
  } else if (text == "-") {
    sign_ = -1.0;
  } else {
    double signed_number = 0.0;
    read_real(Field::direction, text, signed_number);
    sign_ = signed_number > 0.0 ? 1.0 : signed_number < 0.0 ? -1.0 : 0.0;
  }
}

void CohortRows::settle_z() {
  if (problem_) return;
  double z = z_;
  if (!z_column_) {
    const double p = snp_.P_value;
    if (!(p >= 0.0 && p <= 1.0) || std::signbit(p)) return fault(Field::P_value, RowFault::out_of_range);
    const double sign = direction_column_ ? sign_ : snp_.beta > 0.0 ? 1.0 : snp_.beta < 0.0 ? -1.0 : 0.0;
    if (!direction_column_ && !std::isfinite(snp_.beta)) return fault(Field::beta, RowFault::not_finite);
    // -log10 P where the file gives it, or where P is below a double.
    const double size = !std::isnan(log10p_) ? z_of_neg_log10_p(log10p_)
                        : p > 0.0            ? z_of_p(p)
                                             : std::numeric_limits<double>::quiet_NaN();
    // Only a P of 0 written so (no exponent to take) gives none.
    if (std::isnan(size)) return fault(Field::P_value, RowFault::zero);
    if (std::isinf(size)) return fault(p_field_, RowFault::not_finite);
    // An effect of exactly 0 has no direction: its z is 0, whatever its P.
    z = sign == 0.0 ? 0.0 : sign * size;
  } else if (!std::isfinite(z)) {
    return fault(Field::z, RowFault::not_finite);
  } else if (!p_column_) {
    snp_.P_value = p_of_z(z);
  }
  if (!(z * z <= kLargestTerm)) return fault(z_column_ ? Field::z : p_field_, RowFault::too_large);
  snp_.beta = z;
  snp_.se = 1.0;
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
    snp_.P_text = {};
    if (!modern_) {
      for (const auto& action : actions_) apply_classic(static_cast<Field>(action.second), fields[action.first]);
      check_numbers();
      snp_.incomplete = static_cast<bool>(problem_);
      return &snp_;
    }
    other_test_ = false;
    log10p_ = kNoLog10P;
    count_read_as_missing_ = false;
    row_read_as_missing_count_ = 0;
    row_other_sequence_ = {};
    // No view of an earlier line outlives it, whatever this row lacks.
    snp_.allele_A_text = snp_.allele_B_text = ref_ = alt_ = kNoAllele;
    for (const auto& action : actions_) apply_modern(static_cast<Field>(action.second), fields[action.first]);
    if (other_test_) {
      ++other_tests_;
      continue;
    }
    count_row_tallies();
    if (count_read_as_missing_) snp_.n_cases = snp_.n_controls = kNaN;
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
    if (z_only_) settle_z();
    check_numbers();
    snp_.incomplete = static_cast<bool>(problem_);
    return &snp_;
  }
}

std::int64_t CohortRows::fields_read_as_missing() const {
  std::int64_t fields = 0;
  for (const Tally& tally : read_as_missing_) fields += tally.rows;
  return fields;
}

void CohortRows::tell_fields_read_as_missing(const std::string& cohort) const {
  // What was seen, what the run does about it, and what to do.
  auto tell = [&](const std::string& seen, const std::string& consequence, const std::string& advice) {
    diagnostics_.warn_or_stop(seen + "; " + consequence + ". " + advice, seen + ". " + advice);
  };
  auto first = [](const Tally& tally) {
    return " (the first: row " + std::to_string(tally.first_row) + ", " + tally.first_text + ")";
  };
  for (std::size_t f = 0; f < static_cast<std::size_t>(Field::count); ++f) {
    const Tally& tally = read_as_missing_[f];
    if (tally.rows == 0) continue;
    const Field field = static_cast<Field>(f);
    const std::string column =
        column_names_[f] == field_name(field) ? column_names_[f] : column_names_[f] + " (" + field_name(field) + ")";
    const std::string values = cohort + ": " + std::to_string(tally.rows) + (tally.rows == 1 ? " value" : " values") +
                               " of its column " + column + (tally.rows == 1 ? " is not " : " are not ");
    switch (field) {
      case Field::n:
        tell(values + "a sample size above 0" + first(tally),
             "each is read as missing, and its row takes the cohort's size where it has one",
             "Write sizes as plain numbers (12345, not 12,345), and NA where none is known");
        break;
      case Field::n_cases:
      case Field::n_controls:
        tell(values + "a count above 0" + first(tally),
             "each is read as missing, and its row takes its N, or the cohort's size, for the effective N of its "
             "counts",
             "Write counts as plain numbers above 0, and NA where none is known");
        break;
      case Field::eaf:
        tell(values + "a frequency from 0 to 1" + first(tally), "each is read as missing: its row has no frequency",
             "Write the effect allele's frequency as a plain number from 0 to 1, and NA where none is known");
        break;
      default:
        tell(values + "a number" + first(tally),
             "each is read as missing, as where a SNP is genotyped, and its row passes any threshold",
             "Write qualities as plain numbers, and NA where none is known");
        break;
    }
  }
  if (other_sequences_.rows > 0) {
    const std::int64_t rows = other_sequences_.rows;
    tell(cohort + ": " + std::to_string(rows) + (rows == 1 ? " row is" : " rows are") +
             " on a sequence that names none of chromosomes 1-22, X, Y and MT" + first(other_sequences_),
         std::string(rows == 1 ? "it is" : "they are") + " not used (the run log lists the unused rows)",
         "Name the chromosome as 1-22, X, Y or MT (chr1, 01 and 23 are read too), or leave unplaced contigs and "
         "alternative haplotypes out");
  }
  if (several_bases_.rows > 0) {
    const std::int64_t rows = several_bases_.rows;
    tell(cohort + ": " + std::to_string(rows) + (rows == 1 ? " row has" : " rows have") +
             " an allele of more than one base" + first(several_bases_) + ", which the " + layout_phrase_ +
             " layout does not read",
         std::string(rows == 1 ? "it is" : "they are") + " not used",
         "Read the file with --format or --columns, which keep whole alleles");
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
