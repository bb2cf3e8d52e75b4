// The walk that both combining methods share: every SNP of the union list,
// with its entry in each cohort, to one result and one row of P-values.
#include "meta_analysis.h"
#include "work_split.h"

void VANTRO::combine_each_snp(const SnpCombiner& combine) {
  const std::size_t count = union_list.size();
  const std::size_t n = cohort_tables.size();
  cohort_P_values.reserve(count);
  result_table.reserve(count);
  const std::size_t workers = worker_count();
  constexpr std::size_t kChunk = 1 << 14;

  // The trace must come out SNP by SNP: a traced run combines on one thread,
  // assembling each result in working_snp.
  if (debug_flag || workers <= 1 || count < 2 * kChunk) {
    CohortCursors cursors(cohort_tables);
    held_.resize(n);
    for (const std::int64_t pos : union_list) {
      for (std::size_t j = 0; j < n; ++j) held_[j] = cursors.find(j, pos);
      combine(pos, held_.data(), cohort_P_values.append_row(), working_snp, true);
      result_table.push_back(working_snp);
      if (debug_flag && method != 3) print_summary(working_snp);
    }
    return;
  }

  // Chunks of the list on every core, each worker with its own record.
  run_in_chunks(count, workers, kChunk, [&](std::size_t begin, std::size_t end) {
    std::vector<std::ptrdiff_t> held(n);
    MetaSNP snp;
    CohortCursors cursors(cohort_tables);
    cursors.seek(union_list[begin]);
    for (std::size_t r = begin; r < end; ++r) {
      const std::int64_t pos = union_list[r];
      for (std::size_t j = 0; j < n; ++j) held[j] = cursors.find(j, pos);
      combine(pos, held.data(), cohort_P_values.row_to_fill(r), snp, false);
      result_table.construct_at(r, snp);
    }
  });
  result_table.set_size(count);
  cohort_P_values.set_size(count);
}
