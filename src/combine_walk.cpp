// The walk that both combining methods share: every SNP of the union list,
// with its entry in each cohort, to one result and one row of P-values.
#include <algorithm>

#include "meta_analysis.h"
#include "work_split.h"

namespace {

// Combines SNPs [begin, end) of the union list on this thread with a record
// of its own: row(r) gives the P-value row to fill for SNP r, and take(r,
// snp, p_row) receives its result.
template <typename Combine, typename Row, typename Take>
void combine_range(const VANTRO& run, const Combine& combine, std::size_t begin, std::size_t end, Row row,
                   Take take) {
  const std::size_t n = run.cohort_tables.size();
  std::vector<std::ptrdiff_t> held(n);
  MetaSNP snp;
  CohortCursors cursors(run.cohort_tables);
  cursors.seek(run.union_list[begin]);
  for (std::size_t r = begin; r < end; ++r) {
    const std::int64_t pos = run.union_list[r];
    for (std::size_t j = 0; j < n; ++j) held[j] = cursors.find(j, pos);
    double* p_row = row(r);
    combine(pos, held.data(), p_row, snp, false);
    take(r, snp, p_row);
  }
}

}  // namespace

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
    }
    return;
  }

  // Chunks of the list on every core, each result built in its own place.
  run_in_chunks(count, workers, kChunk, [&](std::size_t begin, std::size_t end) {
    combine_range(
        *this, combine, begin, end, [&](std::size_t r) { return cohort_P_values.row_to_fill(r); },
        [&](std::size_t r, const MetaSNP& snp, const double*) { result_table.construct_at(r, snp); });
  });
  result_table.set_size(count);
  cohort_P_values.set_size(count);
}

void VANTRO::combine_into(std::FILE* out, const SnpCombiner& combine) {
  const std::size_t rows = union_list.size();
  write_chunks(out, (rows + kChunkRows - 1) / kChunkRows, [&](std::size_t c, std::string& text) {
    std::vector<double> p_row(cohort_tables.size());
    const std::size_t begin = c * kChunkRows;
    combine_range(
        *this, combine, begin, std::min(rows, begin + kChunkRows),
        [&](std::size_t) {
          std::fill(p_row.begin(), p_row.end(), -1.0);
          return p_row.data();
        },
        [&](std::size_t, const MetaSNP& snp, const double* p) { write_row(text, snp, p); });
  });
}
