// Genomic control: each cohort's inflation factor, the median of (beta/se)^2
// over its used rows over the median of the 1-df chi-square, from passes over
// the cohort before the merge that keep no row; applied to the cohort's
// squared standard errors when above 1, as METAL's GENOMICCONTROL ON does. A
// --lambda given for a cohort replaces its estimate.
#include <sys/stat.h>

#include <cmath>

#include "run.h"
#include "combine/median_chisq.h"
#include "base/numbers.h"
#include "merge/ordered_pipeline.h"
#include "combine/probability.h"

namespace {

// Feeds the chi-square of every used row of cohort k to `median`: streamed,
// or read whole and sorted where its rows turn out out of order (found in the
// first pass, which then starts again; later passes hold it from the start).
// A cohort that fails is left to the merge, which reports it in its turn.
void feed_cohort(const VANTRO& run, std::size_t k, char& held, MedianChiSquare& median, ReadScratch& scratch) {
  RowBlock block;
  auto feed = [&](CohortStream& stream) {
    while (stream.produce(block, scratch, [] { return true; })) {
      for (const CohortTable::Entry& e : block.entries) {
        const double z = e.beta / e.se;
        median.add(z * z);
      }
    }
  };
  CohortStream stream(run, k, held != 0);
  stream.read_cap = std::size_t{1} << 20;
  feed(stream);
  if (stream.unsorted) {
    held = 1;
    median = MedianChiSquare();
    CohortStream whole(run, k, true);
    feed(whole);
  }
}

}  // namespace

void VANTRO::estimate_cohort_lambdas(std::vector<char>& held) {
  const std::size_t n = cohort_files.size();
  for (std::size_t k = 0; k < n; ++k) {
    struct stat info;
    if (::stat(cohort_files[k].c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      throw BadFile("ERROR! Parameter [ --genomic-control ] reads each cohort twice, and " + cohort_files[k] +
                    " is not a regular file.");
    }
  }
  // Each pass reads every cohort whose median is not yet exact, one lane per
  // cohort, on every core.
  std::vector<MedianChiSquare> medians(n);
  std::vector<char> pending(n, 1);
  std::vector<ReadScratch> scratch(std::min(worker_count(), n + 1));
  while (std::find(pending.begin(), pending.end(), 1) != pending.end()) {
    std::vector<char> done(n, 0);
    OrderedLanes<char, ReadScratch> lanes(n, 1, scratch, [&](std::size_t k, char&, ReadScratch& s) {
      if (done[k]) return false;
      done[k] = 1;
      if (pending[k]) feed_cohort(*this, k, held[k], medians[k], s);
      return true;
    });
    lanes.start(scratch.size() - 1);
    for (std::size_t k = 0; k < n; ++k) {
      char item = 0;
      lanes.next(k, item);
    }
    lanes.stop();
    for (std::size_t k = 0; k < n; ++k) {
      if (pending[k]) pending[k] = medians[k].begin_refine() ? 1 : 0;
    }
  }
  estimated_lambdas.resize(n);
  if (!lambda_flag) lambdas.assign(n, 1.0);
  for (std::size_t k = 0; k < n; ++k) {
    // The estimate as reported, to four significant digits, is the one applied.
    estimated_lambdas[k] = reported_lambda(medians[k]);
    if (!lambda_given[k]) lambdas[k] = estimated_lambdas[k] > 1.0 ? estimated_lambdas[k] : 1.0;
  }
  lambda_flag = true;
}

std::string VANTRO::lambda_note(std::size_t cohort) const {
  char text[numbers::kMaxFormatted];
  auto real = [&](double v) { return std::string(text, numbers::format_general(text, v)); };
  if (!genomic_control_flag) return lambda_flag ? "lambda=" + real(lambdas[cohort]) + " (given)" : "lambda=none";
  const double estimate = estimated_lambdas[cohort];
  const std::string estimated = std::isnan(estimate) ? "none" : format_lambda(estimate);
  if (lambda_given[cohort]) return "lambda=" + real(lambdas[cohort]) + " (given; estimated " + estimated + ")";
  if (std::isnan(estimate)) return "lambda=none (no row to estimate it from)";
  return "lambda=" + estimated + (estimate > 1.0 ? " (estimated, applied)" : " (estimated, not applied: not above 1)");
}

void VANTRO::apply_meta_lambda(MetaSNP& snp, double lambda) const {
  const double root = std::sqrt(lambda);
  if (method == 3) {
    snp.z = snp.z / root;
    const double P = ndtr(-std::fabs(snp.z));
    snp.P_value = P + P;
  } else {
    snp.se = snp.se * root;
    snp.z = snp.beta / snp.se;
    snp.P_value = chdtrc(1.0, snp.z * snp.z);
  }
}
