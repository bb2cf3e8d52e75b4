#include "merge/overlap_pass.h"

#include <cmath>

#include "combine/frequency_check.h"
#include "combine/row_values.h"

std::optional<OverlapMatrix> estimate_sample_overlap(const std::vector<ReadSettings>& cohorts, std::vector<char>& held,
                                                     const MergeSettings& merging, const CombineSettings& combining,
                                                     double max_freq_diff, double cutoff) {
  const std::size_t n = cohorts.size();
  refuse_unless_regular_files(cohorts, "--sample-overlap");
  MergeSettings quiet = merging;
  quiet.notes = AlignmentNotes{};
  for (;;) {
    std::vector<std::unique_ptr<CohortStream>> streams;
    streams.reserve(n);
    for (std::size_t k = 0; k < n; ++k) streams.push_back(std::make_unique<CohortStream>(cohorts[k], k, held[k]));
    OverlapEstimate estimate(n, cutoff);
    std::vector<double> z(n);
    std::unique_ptr<FrequencyCheck> frequencies;
    if (!std::isnan(max_freq_diff)) frequencies = std::make_unique<FrequencyCheck>(combining, max_freq_diff);
    const MergeOutcome outcome = merge_cohorts(streams, quiet, [&](std::int32_t, std::int64_t, const KeyRow* given) {
      const KeyRow* rows = frequencies ? frequencies->check(given) : given;
      for (std::size_t k = 0; k < n; ++k) {
        const CohortEntry* e = rows[k].entry;
        z[k] = e == nullptr ? std::nan("") : aligned_beta(*e) / combining.corrected_se(k, e->se);
      }
      estimate.add(z.data());
    });
    if (outcome.failed != SIZE_MAX) return std::nullopt;
    if (outcome.unsorted.empty()) return estimate.matrix();
    for (std::size_t k : outcome.unsorted) held[k] = 1;
  }
}
