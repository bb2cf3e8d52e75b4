// The K most significant SNPs of a run, kept as they come: smallest P-value
// first, equal P-values in the order the SNPs came (position order), NaN
// after all. Only K results are ever held, however many SNPs pass.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/snp_records.h"

class TopSelection {
 public:
  // `width`: per-cohort estimates carried with each SNP.
  TopSelection(std::int64_t k, std::size_t width) : k_(k > 0 ? static_cast<std::size_t>(k) : 0), width_(width) {}

  void offer(const MetaSNP& snp, const CohortEstimate* cohort_row) {
    if (k_ == 0) return;
    const std::uint64_t order = seen_++;
    std::size_t slot;
    if (heap_.size() < k_) {
      slot = snps_.size();
      snps_.push_back(snp);
      orders_.push_back(order);
      cohort_rows_.insert(cohort_rows_.end(), cohort_row, cohort_row + width_);
      heap_.push_back(slot);
      std::push_heap(heap_.begin(), heap_.end(), before_);
      return;
    }
    // Later than every SNP held, it enters only by a smaller P-value.
    const std::size_t worst = heap_.front();
    if (!comes_before(snp.P_value, order, snps_[worst].P_value, orders_[worst])) return;
    std::pop_heap(heap_.begin(), heap_.end(), before_);
    slot = worst;
    snps_[slot] = snp;
    orders_[slot] = order;
    std::copy(cohort_row, cohort_row + width_, cohort_rows_.begin() + static_cast<std::ptrdiff_t>(slot * width_));
    heap_.back() = slot;
    std::push_heap(heap_.begin(), heap_.end(), before_);
  }

  // Calls fn(snp, cohort_row) for the kept SNPs, best first.
  template <typename Fn>
  void for_each(Fn fn) {
    std::vector<std::size_t> sorted = heap_;
    std::sort(sorted.begin(), sorted.end(), before_);
    for (std::size_t slot : sorted) fn(snps_[slot], cohort_rows_.data() + slot * width_);
  }

 private:
  static bool comes_before(double pa, std::uint64_t oa, double pb, std::uint64_t ob) {
    const bool na = std::isnan(pa), nb = std::isnan(pb);
    if (na != nb) return nb;
    if (!na && pa != pb) return pa < pb;
    return oa < ob;
  }
  struct Before {
    const TopSelection* self;
    bool operator()(std::size_t a, std::size_t b) const {
      return comes_before(self->snps_[a].P_value, self->orders_[a], self->snps_[b].P_value, self->orders_[b]);
    }
  };

  std::size_t k_;
  std::size_t width_;
  std::uint64_t seen_ = 0;
  std::vector<MetaSNP> snps_;
  std::vector<std::uint64_t> orders_;
  std::vector<CohortEstimate> cohort_rows_;
  std::vector<std::size_t> heap_;  // slots; the top is the SNP that would be written last
  Before before_{this};
};
