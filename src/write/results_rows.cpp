#include "write/results_rows.h"

#include "write/ssf_rows.h"
#include "write/standard_rows.h"

std::string results_header(const ResultsLayout& layout) {
  return layout.ssf ? ssf_header(layout) : standard_header(layout);
}

void write_row(const ResultsLayout& layout, std::string& out, const MetaSNP& snp, const CohortEstimate* cohort_row,
               const std::string_view* p_texts) {
  if (layout.ssf) {
    write_ssf_row(layout, out, snp, cohort_row, p_texts);
  } else {
    write_standard_row(layout, out, snp, cohort_row, p_texts);
  }
}

columns::Reads estimates_read(const ResultsLayout& layout) {
  return layout.ssf ? ssf_reads(layout) : standard_reads(layout);
}
