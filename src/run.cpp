#include <iostream>
#include <thread>

#include "meta_analysis.h"

VANTRO::VANTRO(int argc, std::vector<std::string>& args) : Parameter(argc, args) {
  number_cohort = static_cast<std::int32_t>(cohort_files.size());
  cohort_P_values.set_width(cohort_files.size());
  for (std::size_t r = 0; r < rsids.size(); ++r) rsid_entries_[rsids[r]].push_back(r);
  if (debug_flag) std::cout << "number_cohort = " << number_cohort << std::endl;
}

void VANTRO::meta_run() {
  read_data();
  // Without a trace (which must follow the stages) or a top-SNP report (which
  // needs every P-value first), each SNP is combined as its row is written:
  // the results are never held, and the output is the same byte for byte.
  if (!debug_flag && !top_snp_flag) {
    create_union_list();
    const SnpCombiner combine = method == 3 ? z_score_combiner() : inverse_variance_combiner();
    write_results(&combine);
    return;
  }
  meta_analysis();
  write_data();
}

void VANTRO::meta_analysis() {
  create_union_list();
  if (method == 1 || method == 2) inverse_variance_method();
  if (method == 3) combine_z_score();
}

std::size_t VANTRO::worker_count() const {
  if (threads > 0) return static_cast<std::size_t>(threads);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}
