// The standard results layout: a header and one row per SNP, every field
// followed by a space; reals as printf's %g writes them. A text is one field
// whatever a cohort held: an rsid that is empty or missing is written ".".
#include "write/standard_rows.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "base/numbers.h"
#include "write/field_text.h"

namespace {

constexpr std::string_view kNoText = ".";

// What the fields of one row read.
struct StandardRow {
  const MetaSNP& snp;
  const CohortEstimate* cohorts;    // what each cohort gives the result
  const std::string_view* p_texts;  // each cohort's P as it prints, or empty; null where none are given
  const Chromosomes* chromosomes;
  bool alleles_in_full;  // as read, not one character
};

void chromosome(const StandardRow& row, std::size_t, std::string& out) {
  const std::size_t from = out.size();
  row.chromosomes->append_name(out, row.snp.chromosome);
  field_text::make_one_field(out, from, kNoText);
}

void rsid(const StandardRow& row, std::size_t, std::string& out) { field_text::put_field(out, row.snp.rsid, kNoText); }

void position(const StandardRow& row, std::size_t, std::string& out) {
  char text[numbers::kMaxFormatted];
  out.append(text, numbers::format_int64(text, row.snp.pos));
}

template <auto kAllele, auto kInFull>
void allele(const StandardRow& row, std::size_t, std::string& out) {
  if (row.alleles_in_full) {
    field_text::put_field(out, row.snp.*kInFull, kNoText);
  } else {
    out.push_back(field_text::one_field(row.snp.*kAllele));
  }
}

inline void append_real(std::string& out, double value) {
  char text[numbers::kMaxFormatted];
  out.append(text, numbers::format_general(text, value));
}

template <auto kReal>
void real(const StandardRow& row, std::size_t, std::string& out) {
  append_real(out, row.snp.*kReal);
}

// -1 where a cohort lacks the SNP; copied where the cohort wrote it as it prints.
void cohort_p(const StandardRow& row, std::size_t cohort, std::string& out) {
  if (row.p_texts != nullptr && !row.p_texts[cohort].empty()) {
    out.append(row.p_texts[cohort]);
  } else {
    append_real(out, row.cohorts[cohort].P_value);
  }
}

using Standard = columns::Column<StandardRow>;
using columns::kAlways, columns::kInverseVariance, columns::kSnptest, columns::kChromosomeColumn;

constexpr Standard kStandardColumns[] = {
    Standard::one("chromosome", chromosome, kChromosomeColumn),
    Standard::one("rsid", rsid),
    Standard::one("pos", position),
    Standard::one("allele_A", allele<&MetaSNP::allele_A, &MetaSNP::allele_A_text>),
    Standard::one("allele_B", allele<&MetaSNP::allele_B, &MetaSNP::allele_B_text>),
    Standard::one("P_value", real<&MetaSNP::P_value>),
    // The inverse-variance methods' estimate and the cohorts' heterogeneity.
    Standard::one("coded_af", real<&MetaSNP::coded_af>, kInverseVariance | kSnptest),
    Standard::one("beta", real<&MetaSNP::beta>, kInverseVariance),
    Standard::one("se", real<&MetaSNP::se>, kInverseVariance),
    Standard::one("Q", real<&MetaSNP::Q>, kInverseVariance),
    Standard::one("P_heterogeneity", real<&MetaSNP::P_heterogeneity>, kInverseVariance),
    Standard::one("I2", real<&MetaSNP::I2>, kInverseVariance),
    Standard::each_cohort(kAlways, columns::kCohortP, {"P_cohort_", cohort_p}),
};

constexpr columns::Separators kSpaces{' ', true};

}  // namespace

std::string standard_header(const ResultsLayout& layout) {
  return columns::header(kStandardColumns, columns::settings_of(layout), layout.cohorts, kSpaces);
}

columns::Reads standard_reads(const ResultsLayout& layout) {
  return columns::reads(kStandardColumns, columns::settings_of(layout));
}

void write_standard_row(const ResultsLayout& layout, std::string& out, const MetaSNP& snp,
                        const CohortEstimate* cohort_row, const std::string_view* p_texts) {
  const StandardRow row{snp, cohort_row, p_texts, layout.chromosomes, layout.alleles_in_full};
  columns::write_row<kStandardColumns>(row, columns::settings_of(layout), layout.cohorts, kSpaces, out);
}
