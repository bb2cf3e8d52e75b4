#include "base/rsid_sample.h"

#include <algorithm>

RsidSample::RsidSample(bool taken, std::size_t capacity) : taken_(taken), capacity_(capacity < 2 ? 2 : capacity) {}

void RsidSample::keep(std::uint64_t hash, std::int32_t chromosome, std::int64_t pos) {
  sorted_ = false;
  entries_.push_back(Entry{hash, chromosome, static_cast<std::uint32_t>(pos)});
  while (entries_.size() >= capacity_) halve();
}

void RsidSample::halve() {
  bound_ = bound_ / 2;
  // Kept in place without a branch per entry: about half of them go.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry e = entries_[i];
    entries_[kept] = e;
    kept += e.hash < bound_ ? 1 : 0;
  }
  entries_.resize(kept);
}

void RsidSample::sort() {
  if (sorted_) return;
  sorted_ = true;
  // A cohort sampled already is compared over fewer of its rsids, still far
  // more than the checks need: the lower bound samples the same rsids of
  // every cohort.
  while (!whole() && entries_.size() > kCompared) halve();
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    if (a.chromosome != b.chromosome) return a.chromosome < b.chromosome;
    return a.pos < b.pos;
  });
}

SharedRsids compare_samples(const RsidSample& a, const RsidSample& b) {
  SharedRsids found;
  const std::uint64_t bound = std::min(a.bound(), b.bound());
  const std::vector<RsidSample::Entry>& x = a.entries();
  const std::vector<RsidSample::Entry>& y = b.entries();
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size() && x[i].hash < bound && y[j].hash < bound) {
    if (x[i].hash < y[j].hash) {
      ++i;
    } else if (y[j].hash < x[i].hash) {
      ++j;
    } else {
      // An rsid written at several places in one cohort: at the same place
      // where any of them is.
      const std::uint64_t h = x[i].hash;
      std::size_t xe = i, ye = j;
      while (xe < x.size() && x[xe].hash == h) ++xe;
      while (ye < y.size() && y[ye].hash == h) ++ye;
      bool same_place = false;
      for (std::size_t p = i; p < xe && !same_place; ++p) {
        for (std::size_t q = j; q < ye && !same_place; ++q) {
          const bool chromosomes_agree =
              x[p].chromosome == 0 || y[q].chromosome == 0 || x[p].chromosome == y[q].chromosome;
          same_place = chromosomes_agree && x[p].pos == y[q].pos;
        }
      }
      ++found.shared;
      if (!same_place) ++found.moved;
      i = xe;
      j = ye;
    }
  }
  return found;
}
