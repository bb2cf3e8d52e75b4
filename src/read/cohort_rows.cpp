// A cohort file's data rows, parsed in the layout that its header names: the
// header is resolved once into (column, field) actions, and each row touches
// only the columns it needs.
#include "read/cohort_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "read/field_split.h"

namespace {

// An allele column that is absent shows as this character, not as a guess.
constexpr char kMissingAllele = '.';

const char* missing_value_text(Field field) {
  if (field == Field::rsid) return "empty";
  if (field == Field::allele_A || field == Field::allele_B) return "\".\"";
  return "0";
}

// In the modern layouts these fields mark a missing value: empty, NA, #NA, and the
// nan (or -nan) that SAIGE and BOLT-LMM print for a failed test, which would
// otherwise read as 0.
inline bool is_missing(std::string_view text) {
  if (text.empty() || text == "NA" || text == "#NA") return true;
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  return text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' && (text[2] | 0x20) == 'n';
}

inline void to_upper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// Converts the row's field at a recognised column into the record.
inline void apply_classic(Field field, std::string_view text, CohortSNP& snp) {
  switch (field) {
    case Field::rsid: snp.rsid.assign(text.data(), text.size()); break;
    case Field::pos: snp.pos = numbers::read_int64(text); break;
    case Field::allele_A: snp.allele_A = text.front(); break;
    case Field::allele_B: snp.allele_B = text.front(); break;
    case Field::beta: snp.beta = numbers::read_double(text); break;
    case Field::se: snp.se = numbers::read_double(text); break;
    case Field::P_value: snp.P_value = numbers::read_double(text); break;
    case Field::info: snp.info = numbers::read_double(text); break;
    case Field::all_AA: snp.all_AA = numbers::read_double(text); break;
    case Field::all_AB: snp.all_AB = numbers::read_double(text); break;
    case Field::all_BB: snp.all_BB = numbers::read_double(text); break;
    default: break;  // modern layouts only
  }
}

}  // namespace

CohortRows::CohortRows(const Layout& layout, const ReadRules& rules, LineSource& source, const std::string& file_name,
                       std::vector<std::string>& warnings, ReadScratch& scratch)
    : file_name_(file_name),
      count_message_(rules.snptest ? "ERROR! The columns are not consistent with header columns at row "
                                   : "ERROR! The columns are not consistent with header columns at "),
      chromosomes_(rules.chromosomes),
      modern_(rules.modern_layouts) {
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
    // A field without a column keeps one fixed value on every row.
    snp_.allele_A = kMissingAllele;
    snp_.allele_B = kMissingAllele;
    for (const ColumnRule& rule : layout.rules) {
      if (column_of[static_cast<std::size_t>(rule.field)] == SIZE_MAX && columns_ > 0) {
        if (rules.strict)
          throw BadFile("ERROR! Column [ " + rule.name + " ] is not in the header of " + file_name + ".");
        warnings.push_back("WARNING! Column [ " + rule.name + " ] is not in the header of " + file_name +
                           "; its value is taken as " + missing_value_text(rule.field) + " on every row.");
      }
    }
  }
  for (std::size_t f = 0; f < static_cast<std::size_t>(Field::count); ++f) {
    if (column_of[f] != SIZE_MAX) actions_.emplace_back(column_of[f], static_cast<int>(f));
  }
  std::sort(actions_.begin(), actions_.end());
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
      throw BadFile("ERROR! Column [ " + rule.name + " ] of --columns " + field_name(rule.field) + "=" + rule.name +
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
  // A blank line ends the data, as it does in white-space separated files.
  if (line.find_first_not_of(" \t\v\f") == std::string_view::npos) return 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(separator_, start);
    if (end == std::string_view::npos) {
      fields.push_back(line.substr(start));
      break;
    }
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields.size();
}

void CohortRows::apply_modern(Field field, std::string_view text) {
  const bool missing = is_missing(text);
  switch (field) {
    case Field::rsid: snp_.rsid.assign(text.data(), text.size()); return;
    case Field::info: snp_.info = missing ? -1.0 : numbers::read_double(text); return;
    case Field::n: snp_.n = missing ? std::numeric_limits<double>::quiet_NaN() : numbers::read_double(text); return;
    case Field::eaf: snp_.eaf = missing ? std::numeric_limits<double>::quiet_NaN() : numbers::read_double(text); return;
    case Field::test: other_test_ = text != additive_test_; return;
    default: break;
  }
  // Every other field is needed to place or combine the row.
  if (missing) {
    snp_.incomplete = true;
    return;
  }
  switch (field) {
    case Field::chromosome:
      if (text != last_chromosome_) {
        last_chromosome_.assign(text.data(), text.size());
        last_code_ = chromosomes_->code(text);
      }
      snp_.chromosome = last_code_;
      break;
    case Field::pos: snp_.pos = numbers::read_int64(text); break;
    case Field::allele_A: snp_.allele_A_text.assign(text.data(), text.size()); break;
    case Field::allele_B: snp_.allele_B_text.assign(text.data(), text.size()); break;
    case Field::ref: ref_.assign(text.data(), text.size()); break;
    case Field::alt: alt_.assign(text.data(), text.size()); break;
    case Field::beta: snp_.beta = numbers::read_double(text); break;
    case Field::odds_ratio: snp_.beta = std::log(numbers::read_double(text)); break;
    case Field::se: snp_.se = numbers::read_double(text); break;
    case Field::P_value: snp_.P_value = numbers::read_double(text); break;
    case Field::log10p: snp_.P_value = std::pow(10.0, -numbers::read_double(text)); break;
    default: apply_classic(field, text, snp_); break;
  }
}

CohortSNP* CohortRows::next(LineSource& source, ReadScratch& scratch) {
  std::vector<std::string_view>& fields = scratch.fields;
  std::string_view line;
  while (true) {
    if (!source.next(line)) return nullptr;
    const std::size_t count = modern_ ? split_modern(line, fields) : split_fields(line, fields);
    if (count == 0) return nullptr;
    ++row_;
    // A line longer than the reader's piece comes in pieces, each read as a row.
    const bool piece_cut = line.size() == LineSource::kMaxPiece && line.back() != '\n';
    const bool cut = cut_ || piece_cut;
    cut_ = piece_cut;
    if (fields.size() != columns_) column_count_error(fields.size(), cut);
    if (!modern_) {
      for (const auto& action : actions_) apply_classic(static_cast<Field>(action.second), fields[action.first], snp_);
      return &snp_;
    }
    snp_.incomplete = false;
    other_test_ = false;
    for (const auto& action : actions_) apply_modern(static_cast<Field>(action.second), fields[action.first]);
    if (other_test_) {
      ++other_tests_;
      continue;
    }
    to_upper(snp_.allele_B_text);
    if (other_allele_from_ref_alt_) {
      // The coded allele is one of REF and ALT; the other allele is the other one.
      to_upper(ref_);
      to_upper(alt_);
      snp_.allele_A_text = snp_.allele_B_text == ref_ ? alt_ : ref_;
    }
    to_upper(snp_.allele_A_text);
    snp_.allele_A = snp_.allele_A_text.empty() ? kMissingAllele : snp_.allele_A_text[0];
    snp_.allele_B = snp_.allele_B_text.empty() ? kMissingAllele : snp_.allele_B_text[0];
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
