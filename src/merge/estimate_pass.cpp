#include "merge/estimate_pass.h"

#include <cmath>
#include <memory>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "combine/frequency_check.h"
#include "combine/median_chisq.h"
#include "combine/row_values.h"

GenomeEstimates estimate_genome_wide(const std::vector<ReadSettings>& cohorts, std::vector<char>& held,
                                     const MergeSettings& merging, const CombineSettings& combining,
                                     std::vector<CohortLambda> lambdas, bool estimate_lambdas, double max_freq_diff,
                                     double cutoff, bool keep_rows, std::size_t axes) {
  const std::size_t n = cohorts.size();
  refuse_unless_regular_files(cohorts, estimate_lambdas ? "--genomic-control"
                                       : axes > 0       ? "--meta-regression"
                                                        : "--sample-overlap");
  MergeSettings quiet = merging;
  quiet.notes = AlignmentNotes{};
  GenomeEstimates estimates;
  for (;;) {
    std::vector<std::unique_ptr<CohortStream>> streams;
    streams.reserve(n);
    std::unique_ptr<BlockSpool> spool;
    if (keep_rows) spool = std::make_unique<BlockSpool>();
    for (std::size_t k = 0; k < n; ++k) {
      streams.push_back(std::make_unique<CohortStream>(cohorts[k], k, held[k]));
      streams.back()->spool_to(spool.get());
    }
    std::vector<MedianChiSquare> medians(estimate_lambdas ? n : 0);
    if (estimate_lambdas) {
      quiet.rows_read = [&medians](std::size_t k, const RowBlock& block) {
        for (const CohortEntry& e : block.entries) {
          const double z = e.beta / e.se;
          medians[k].add(z * z);
        }
      };
    }
    OverlapEstimate overlap(n, cutoff);
    std::vector<double> z(n);
    std::unique_ptr<AxesDistance> distance;
    std::vector<double> frequency(n);
    if (axes > 0) distance = std::make_unique<AxesDistance>(n);
    std::unique_ptr<FrequencyCheck> frequencies;
    if (!std::isnan(max_freq_diff)) frequencies = std::make_unique<FrequencyCheck>(combining, max_freq_diff);
    const MergeOutcome outcome =
        merge_cohorts(streams, quiet, [&](std::int32_t chromosome, std::int64_t pos, const KeyRow* given) {
          if (distance) {
            for (std::size_t k = 0; k < n; ++k) {
              const CohortEntry* e = given[k].entry;
              frequency[k] = e == nullptr ? std::nan("") : aligned_frequency(*e);
            }
            distance->add(chromosome, pos, frequency.data());
          }
          const KeyRow* rows = frequencies ? frequencies->check(given) : given;
          for (std::size_t k = 0; k < n; ++k) {
            const CohortEntry* e = rows[k].entry;
            z[k] = e == nullptr ? std::nan("") : aligned_beta(*e) / e->se;
          }
          overlap.add(z.data());
        });
    if (outcome.failed != SIZE_MAX) {
      estimates.error = streams[outcome.failed]->error;
      return estimates;
    }
    if (!outcome.unsorted.empty()) {
      for (std::size_t k : outcome.unsorted) held[k] = 1;
      continue;
    }
    std::vector<double> applied(n);
    if (estimate_lambdas) {
      estimates.lambdas.resize(n);
      ReadScratch scratch;
      for (std::size_t k = 0; k < n; ++k) {
        // Only where the values kept near its middle missed the median.
        refine_cohort_median(cohorts[k], k, held[k], medians[k], scratch);
        const bool any = medians[k].count() > 0;
        estimates.lambdas[k].lambda = any ? medians[k].lambda() : std::nan("");
        estimates.lambdas[k].variants = medians[k].count();
        lambdas[k].estimate = estimates.lambdas[k].lambda;
      }
    }
    for (std::size_t k = 0; k < n; ++k) applied[k] = lambdas[k].applied();
    estimates.overlap = overlap.matrix(applied);
    if (distance) {
      if (distance->variants() == 0) {
        throw BadFile("ERROR! No variant on an autosome is held by every cohort with a minor-allele frequency above " +
                      numbers::significant_text(kAxesMinMaf, 6) +
                      " in each: --meta-regression cannot place the cohorts on axes of genetic variation.");
      }
      estimates.axes = place_cohorts(distance->matrix(), n, axes, distance->variants());
    }
    if (keep_rows) {
      estimates.spool = std::move(spool);
      estimates.cohorts = std::move(streams);
    }
    return estimates;
  }
}
