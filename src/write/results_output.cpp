// The results file: a header and one row per SNP, every field followed by a
// space; reals as printf's %g writes them.
#include <iostream>

#include "run.h"
#include "base/numbers.h"
#include "io/results_file.h"
#include "write/top_selection.h"

namespace {

constexpr std::size_t kFlushAt = 1 << 20;

inline void append_real(std::string& out, double value) {
  char text[numbers::kMaxFormatted];
  out.append(text, numbers::format_general(text, value));
  out.push_back(' ');
}

}  // namespace

std::string VANTRO::results_header() const {
  if (ssf_results()) return ssf_header();
  std::string header = chromosome_column ? "chromosome rsid pos allele_A allele_B P_value "
                                         : "rsid pos allele_A allele_B P_value ";
  if (method == 1 || method == 2) {
    if (snptest_flag) header.append("coded_af ");
    header.append("beta se Q P_heterogeneity I2 ");
  }
  for (int j = 1; j <= number_cohort; ++j) header.append("P_cohort_" + std::to_string(j) + " ");
  header.push_back('\n');
  return header;
}

void VANTRO::write_row(std::string& out, const MetaSNP& snp, const double* cohort_p) const {
  if (ssf_results()) {
    write_ssf_row(out, snp, cohort_p);
    return;
  }
  char text[numbers::kMaxFormatted];
  if (chromosome_column) {
    chromosomes.append_name(out, snp.chromosome);
    out.push_back(' ');
  }
  out.append(snp.rsid);
  out.push_back(' ');
  out.append(text, numbers::format_int64(text, snp.pos));
  out.push_back(' ');
  if (read_in_full) {
    out.append(snp.allele_A_text);
    out.push_back(' ');
    out.append(snp.allele_B_text);
  } else {
    out.push_back(snp.allele_A);
    out.push_back(' ');
    out.push_back(snp.allele_B);
  }
  out.push_back(' ');
  append_real(out, snp.P_value);
  if (method == 1 || method == 2) {
    if (snptest_flag) append_real(out, snp.coded_af);
    append_real(out, snp.beta);
    append_real(out, snp.se);
    append_real(out, snp.Q);
    append_real(out, snp.P_heterogeneity);
    append_real(out, snp.I2);
  }
  for (std::int32_t j = 0; j < number_cohort; ++j) append_real(out, cohort_p[j]);
  out.push_back('\n');
}

void VANTRO::write_data() {
  std::cout << "Writing the data ..." << std::endl;
  results_->write(results_header());
  if (debug_flag) std::cout << "meta size = " << result_table.size() << std::endl;
  if (top_snp_flag) {
    write_top_SNP();
  } else {
    write_SNP();
  }
  results_->commit();
  std::cout << std::endl << "DONE!" << std::endl << std::endl;
}

void VANTRO::write_SNP() {
  std::string buffer;
  for (std::size_t r = 0; r < result_table.size(); ++r) {
    write_row(buffer, result_table[r], cohort_P_row(r));
    if (buffer.size() >= kFlushAt) {
      results_->write(buffer);
      buffer.clear();
    }
  }
  results_->write(buffer);
}

void VANTRO::write_top_SNP() {
  TopSelection top(top_snp, cohort_files.size());
  for (std::size_t r = 0; r < result_table.size(); ++r) {
    top.offer(result_table[r], cohort_P_row(r));
  }
  std::string buffer;
  top.for_each([&](const MetaSNP& snp, const double* cohort_p) { write_row(buffer, snp, cohort_p); });
  results_->write(buffer);
}
