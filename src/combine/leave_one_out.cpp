#include "combine/leave_one_out.h"

#include <limits>

#include "combine/combining.h"

LeaveOneOut::LeaveOneOut(const CombineSettings& settings, const VariantFilter& filter)
    : settings_(settings), filter_(filter), rows_(settings.cohorts), cohort_row_(settings.cohorts) {
  settings_.trace = nullptr;
  settings_.estimate_only = true;
}

void LeaveOneOut::combine(std::int64_t pos, const KeyRow* rows, CohortEstimate* left_out) {
  const std::size_t n = settings_.cohorts;
  const double none = std::numeric_limits<double>::quiet_NaN();
  std::size_t holding = 0;
  for (std::size_t k = 0; k < n; ++k) {
    left_out[k] = CohortEstimate{none, none, none, none};
    if (rows[k].entry != nullptr) ++holding;
  }
  if (holding < 2) return;
  rows_.assign(rows, rows + n);
  for (std::size_t k = 0; k < n; ++k) {
    if (rows[k].entry == nullptr) continue;
    // The same entry point as the result itself, so every method's
    // arithmetic is the one a run without cohort k does.
    rows_[k].entry = nullptr;
    const bool written = !filter_.any() || filter_.judge(settings_, rows_.data()) == VariantVerdict::written;
    if (written) combine_SNP(settings_, pos, rows_.data(), cohort_row_.data(), snp_, scratch_);
    rows_[k] = rows[k];
    if (!written) continue;
    left_out[k] = traits_of(settings_.method).inverse_variance
                      ? CohortEstimate{snp_.P_value, snp_.beta, snp_.se, snp_.z}
                      : CohortEstimate{snp_.P_value, none, none, snp_.z};
  }
}
