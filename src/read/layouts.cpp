#include "read/layouts.h"

#include <algorithm>
#include <array>

#include "base/bad_file.h"

namespace {

using F = Field;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

ColumnRule whole(const char* name, Field field) { return ColumnRule{name, field, false, false, ""}; }
ColumnRule part(const char* name, Field field) { return ColumnRule{name, field, true, false, ""}; }

// Each tool's own column names. The effect refers to the allele read as
// allele_B: GWAS-SSF's effect_allele, REGENIE's ALLELE1, PLINK 2's A1,
// SAIGE's Allele2, BOLT-LMM's ALLELE1. PLINK 2's other allele is OMITTED
// where written, else the one of REF and ALT that is not A1 (its AX lists
// every other allele at a multi-allelic site, so it names none).
const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {"standard",
       "Standard",
       {whole("rsid", F::rsid), whole("pos", F::pos), whole("allele_A", F::allele_A), whole("allele_B", F::allele_B),
        whole("beta", F::beta), whole("se", F::se), whole("P_value", F::P_value), whole("info", F::info)},
       false,
       ""},
      {"snptest",
       "SNPTEST",
       {whole("rsid", F::rsid), whole("pos", F::pos), whole("allele_A", F::allele_A), whole("allele_B", F::allele_B),
        whole("all_AA", F::all_AA), whole("all_AB", F::all_AB), whole("all_BB", F::all_BB), part("_pvalue", F::P_value),
        part("_info", F::info), part("_beta_1", F::beta), part("_se_1", F::se)},
       false,
       ""},
      {"ssf",
       "GWAS-SSF",
       {whole("chromosome", F::chromosome), whole("base_pair_location", F::pos), whole("effect_allele", F::allele_B),
        whole("other_allele", F::allele_A), whole("beta", F::beta), whole("odds_ratio", F::odds_ratio),
        whole("standard_error", F::se), whole("p_value", F::P_value), whole("neg_log_10_p_value", F::log10p),
        whole("effect_allele_frequency", F::eaf), whole("rsid", F::rsid), whole("variant_id", F::rsid),
        whole("info", F::info), whole("n", F::n)},
       true,
       ""},
      {"regenie",
       "REGENIE",
       {whole("CHROM", F::chromosome), whole("GENPOS", F::pos), whole("ID", F::rsid), whole("ALLELE0", F::allele_A),
        whole("ALLELE1", F::allele_B), whole("A1FREQ", F::eaf), whole("INFO", F::info), whole("N", F::n),
        whole("TEST", F::test), whole("BETA", F::beta), whole("SE", F::se), whole("LOG10P", F::log10p),
        whole("N_CASES", F::n_cases), whole("N_CONTROLS", F::n_controls)},
       true,
       "ADD"},
      {"plink2",
       "PLINK 2",
       {whole("#CHROM", F::chromosome), whole("POS", F::pos), whole("ID", F::rsid), whole("REF", F::ref),
        whole("ALT", F::alt), whole("A1", F::allele_B), whole("OMITTED", F::allele_A), whole("A1_FREQ", F::eaf),
        whole("OBS_CT", F::n), whole("TEST", F::test), whole("BETA", F::beta), whole("OR", F::odds_ratio),
        whole("SE", F::se), whole("LOG(OR)_SE", F::se), whole("P", F::P_value), whole("LOG10_P", F::log10p),
        whole("NEG_LOG10_P", F::log10p), whole("MACH_R2", F::info)},
       true,
       "ADD",
       true},
      {"saige",
       "SAIGE",
       {whole("CHR", F::chromosome), whole("POS", F::pos), whole("MarkerID", F::rsid), whole("SNPID", F::rsid),
        whole("rsid", F::rsid), whole("Allele1", F::allele_A), whole("Allele2", F::allele_B),
        whole("AF_Allele2", F::eaf), whole("imputationInfo", F::info), whole("N", F::n), whole("BETA", F::beta),
        whole("SE", F::se), whole("p.value", F::P_value), whole("N_case", F::n_cases), whole("N_ctrl", F::n_controls)},
       true,
       ""},
      {"bolt",
       "BOLT-LMM",
       {whole("SNP", F::rsid), whole("CHR", F::chromosome), whole("BP", F::pos), whole("ALLELE1", F::allele_B),
        whole("ALLELE0", F::allele_A), whole("A1FREQ", F::eaf), whole("INFO", F::info), whole("BETA", F::beta),
        whole("SE", F::se), whole("P_BOLT_LMM", F::P_value), whole("P_BOLT_LMM_INF", F::P_value)},
       true,
       ""},
      // LD-score regression's munged files: Z refers to A1. No positions.
      {"ldsc",
       "LDSC",
       {whole("SNP", F::rsid), whole("A1", F::allele_B), whole("A2", F::allele_A), whole("Z", F::z), whole("N", F::n)},
       false,
       ""},
  };
  return all;
}

constexpr std::array<std::pair<const char*, Field>, 15> kMapFields = {{
    {"rsid", F::rsid},
    {"pos", F::pos},
    {"allele_A", F::allele_A},
    {"allele_B", F::allele_B},
    {"beta", F::beta},
    {"se", F::se},
    {"P_value", F::P_value},
    {"info", F::info},
    {"chromosome", F::chromosome},
    {"n", F::n},
    {"eaf", F::eaf},
    {"log10p", F::log10p},
    {"or", F::odds_ratio},
    {"z", F::z},
    {"direction", F::direction},
}};

}  // namespace

const Layout* find_layout(std::string_view name) {
  for (const Layout& layout : layouts()) {
    // SNPTEST input is chosen by --snptest, not by name.
    if (layout.name == name && layout.name != "snptest") return &layout;
  }
  return nullptr;
}

const Layout& standard_layout() { return layouts()[0]; }
const Layout& snptest_layout() { return layouts()[1]; }

std::string layout_names() {
  std::string names;
  for (const Layout& layout : layouts()) {
    if (layout.name == "snptest") continue;
    if (!names.empty()) names += ", ";
    names += layout.name;
  }
  return names;
}

bool reads_case_control_counts(const Layout& layout) {
  return std::any_of(layout.rules.begin(), layout.rules.end(),
                     [](const ColumnRule& rule) { return rule.field == F::n_cases || rule.field == F::n_controls; });
}

std::string case_control_layout_names() {
  // The later layout first, as the messages have always named them.
  std::string names;
  for (auto layout = layouts().rbegin(); layout != layouts().rend(); ++layout) {
    if (!reads_case_control_counts(*layout)) continue;
    names = names.empty() ? layout->name : names + " or " + layout->name;
  }
  return names;
}

std::string layouts_help() {
  // A layout's tool is named where its name alone does not say it (ssf is
  // GWAS-SSF's); the standard layout is the default.
  const auto plain = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c != ' ') out.push_back(upper(c));
    }
    return out;
  };
  std::vector<std::string> entries;
  for (const Layout& layout : layouts()) {
    if (layout.name == "snptest") continue;
    std::string entry = layout.name;
    if (&layout == &standard_layout()) {
      entry += " (default)";
    } else if (plain(layout.name) != plain(layout.echo)) {
      entry += " (" + layout.echo + ")";
    }
    entries.push_back(std::move(entry));
  }
  std::string help;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    help += (k == 0 ? "" : k + 1 == entries.size() ? " or " : ", ") + entries[k];
  }
  return help;
}

const Layout* layout_of_header(const std::vector<std::string_view>& columns) {
  auto holds = [&](const Layout& layout, std::initializer_list<Field> fields) {
    for (const ColumnRule& rule : layout.rules) {
      if (std::find(fields.begin(), fields.end(), rule.field) == fields.end()) continue;
      if (std::find(columns.begin(), columns.end(), rule.name) != columns.end()) return true;
    }
    return false;
  };
  for (const Layout& layout : layouts()) {
    if (!layout.reads_chromosome) continue;
    const bool other_allele = holds(layout, {F::allele_A}) || (holds(layout, {F::ref}) && holds(layout, {F::alt}));
    if (holds(layout, {F::chromosome}) && holds(layout, {F::pos}) && holds(layout, {F::allele_B}) && other_allele &&
        holds(layout, {F::beta, F::odds_ratio}) && holds(layout, {F::se}) && holds(layout, {F::P_value, F::log10p})) {
      return &layout;
    }
  }
  return nullptr;
}

bool names_chromosome(std::string_view column) {
  for (const Layout& layout : layouts()) {
    for (const ColumnRule& rule : layout.rules) {
      if (rule.field != F::chromosome || rule.name.size() != column.size()) continue;
      if (std::equal(column.begin(), column.end(), rule.name.begin(),
                     [](char a, char b) { return upper(a) == upper(b); })) {
        return true;
      }
    }
  }
  return false;
}

const char* field_name(Field field) {
  for (const auto& [name, f] : kMapFields) {
    if (f == field) return name;
  }
  switch (field) {
    case F::all_AA: return "all_AA";
    case F::all_AB: return "all_AB";
    case F::all_BB: return "all_BB";
    case F::test: return "test";
    case F::ref: return "ref";
    case F::alt: return "alt";
    case F::n_cases: return "n_cases";
    case F::n_controls: return "n_controls";
    default: return "?";
  }
}

std::vector<std::pair<Field, std::string>> parse_column_map(const std::string& text, const std::string& subject) {
  std::vector<std::pair<Field, std::string>> map;
  std::vector<std::string> entries;  // as written, for the messages
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string entry = text.substr(start, comma - start);
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) {
      throw BadFile("ERROR! " + subject + " takes FIELD=COLUMN pairs separated by commas, not \"" + entry + "\".");
    }
    const std::string field = entry.substr(0, eq);
    const auto known =
        std::find_if(kMapFields.begin(), kMapFields.end(), [&](const auto& f) { return field == f.first; });
    if (known == kMapFields.end()) {
      std::string names;
      for (const auto& f : kMapFields) names += std::string(names.empty() ? "" : " ") + f.first;
      throw BadFile("ERROR! " + subject + " names the field \"" + field + "\", which is not one of: " + names + ".");
    }
    // An odds ratio gives beta, a -log10 P gives P: a map naming both ways
    // of one field would leave unclear which column is read.
    const auto gives = [](Field f) { return f == F::odds_ratio ? F::beta : f == F::log10p ? F::P_value : f; };
    for (std::size_t k = 0; k < map.size(); ++k) {
      if (gives(map[k].first) != gives(known->second)) continue;
      const bool same = map[k].first == known->second;
      const Field named = same ? known->second : gives(known->second);
      const char* how = same ? "" : named == F::beta ? " (beta = ln(or))" : " (P_value = 10^-log10p)";
      throw BadFile("ERROR! " + subject + " names the field \"" + std::string(field_name(named)) +
                    "\" twice: " + entries[k] + " and " + entry + how + ".");
    }
    map.emplace_back(known->second, entry.substr(eq + 1));
    entries.push_back(entry);
    start = comma + 1;
  }
  return map;
}

Layout apply_column_map(const Layout& layout, const std::vector<std::pair<Field, std::string>>& map,
                        const std::string& source) {
  Layout mapped = layout;
  auto drop = [&](Field field) {
    mapped.rules.erase(std::remove_if(mapped.rules.begin(), mapped.rules.end(),
                                      [&](const ColumnRule& r) { return r.field == field && !r.mapped; }),
                       mapped.rules.end());
  };
  auto names = [&](Field field) {
    return std::any_of(map.begin(), map.end(), [&](const auto& m) { return m.first == field; });
  };
  for (const auto& [field, column] : map) {
    drop(field);
    // A map that names the odds ratio or -log10 P means that column, not the
    // layout's own beta or P.
    if (field == F::odds_ratio && !names(F::beta)) drop(F::beta);
    if (field == F::log10p && !names(F::P_value)) drop(F::P_value);
    // A mapped other allele needs no working out from REF and ALT.
    if (field == F::allele_A) {
      drop(F::ref);
      drop(F::alt);
    }
    mapped.rules.push_back(ColumnRule{column, field, false, true, source});
  }
  if (names(F::chromosome)) mapped.reads_chromosome = true;
  return mapped;
}

Layout placed_by_rsid(const Layout& layout) {
  Layout placed = layout;
  placed.rules.erase(
      std::remove_if(placed.rules.begin(), placed.rules.end(),
                     [](const ColumnRule& rule) { return rule.field == F::pos || rule.field == F::chromosome; }),
      placed.rules.end());
  placed.reads_chromosome = false;
  placed.placed_by_rsid = true;
  return placed;
}
