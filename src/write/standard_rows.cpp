// The standard results layout: a header and one row per SNP, every field
// followed by a space; reals as printf's %g writes them. A text is one field
// whatever a cohort held: an rsid that is empty or missing is written ".".
#include "write/standard_rows.h"

#include "base/numbers.h"
#include "write/field_text.h"

namespace {

constexpr std::string_view kNoText = ".";

inline void append_real(std::string& out, double value) {
  char text[numbers::kMaxFormatted];
  out.append(text, numbers::format_general(text, value));
  out.push_back(' ');
}

}  // namespace

std::string standard_header(const ResultsLayout& layout) {
  std::string header = layout.chromosome_column ? "chromosome rsid pos allele_A allele_B P_value "
                                                : "rsid pos allele_A allele_B P_value ";
  if (traits_of(layout.method).inverse_variance) {
    if (layout.snptest) header.append("coded_af ");
    header.append("beta se Q P_heterogeneity I2 ");
  }
  for (std::size_t j = 1; j <= layout.cohorts; ++j) header.append("P_cohort_" + std::to_string(j) + " ");
  header.push_back('\n');
  return header;
}

void write_standard_row(const ResultsLayout& layout, std::string& out, const MetaSNP& snp,
                        const CohortEstimate* cohort_row) {
  char text[numbers::kMaxFormatted];
  if (layout.chromosome_column) {
    const std::size_t from = out.size();
    layout.chromosomes->append_name(out, snp.chromosome);
    field_text::make_one_field(out, from, kNoText);
    out.push_back(' ');
  }
  field_text::put_field(out, snp.rsid, kNoText);
  out.push_back(' ');
  out.append(text, numbers::format_int64(text, snp.pos));
  out.push_back(' ');
  if (layout.alleles_in_full) {
    field_text::put_field(out, snp.allele_A_text, kNoText);
    out.push_back(' ');
    field_text::put_field(out, snp.allele_B_text, kNoText);
  } else {
    out.push_back(field_text::one_field(snp.allele_A));
    out.push_back(' ');
    out.push_back(field_text::one_field(snp.allele_B));
  }
  out.push_back(' ');
  append_real(out, snp.P_value);
  if (traits_of(layout.method).inverse_variance) {
    if (layout.snptest) append_real(out, snp.coded_af);
    append_real(out, snp.beta);
    append_real(out, snp.se);
    append_real(out, snp.Q);
    append_real(out, snp.P_heterogeneity);
    append_real(out, snp.I2);
  }
  for (std::size_t j = 0; j < layout.cohorts; ++j) append_real(out, cohort_row[j].P_value);
  out.push_back('\n');
}
