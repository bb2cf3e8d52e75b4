#include "merge/cohort_checks.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/bad_file.h"
#include "base/diagnostics.h"
#include "base/numbers.h"
#include "combine/row_values.h"

namespace {

// Sampled rsids two cohorts must share before their positions are judged,
// and the share of them at other positions that stops the run.
constexpr std::int64_t kSharedRsids = 1000;
// The earlier cohorts each cohort's sample is set against.
constexpr std::size_t kReferenceCohorts = 4;
// A cohort sharing fewer than a tenth of its SNPs with the others, while
// sharing at least this many of its sampled rsids and most of them.
constexpr std::int64_t kFewSharedRsids = 100;
// Variants a cohort's frequencies must be compared over before they are
// judged, and how much nearer 1 - f must lie to the others than f.
constexpr std::int64_t kComparedFrequencies = 1000;
constexpr double kOtherAlleleRatio = 3.0;

// 48,945: counts in messages, grouped by thousands.
std::string grouped(std::int64_t count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return count < 0 ? "-" + digits : digits;
}

// The entries of a sorted sample below `bound`.
std::size_t below(const RsidSample& sample, std::uint64_t bound) {
  const std::vector<RsidSample::Entry>& e = sample.entries();
  return static_cast<std::size_t>(
      std::lower_bound(e.begin(), e.end(), bound,
                       [](const RsidSample::Entry& x, std::uint64_t b) { return x.hash < b; }) -
      e.begin());
}

// A warning of the checks: standard error (with --strict, the error that
// stops the run) and the run log.
void warn(const Diagnostics& diagnostics, RunLog* log, const std::string& text) {
  diagnostics.warn(text);
  if (log != nullptr) log->record("warning", {text});
}

const char* const kOtherBuild =
    "Is it on another genome build? Lift it over to the build of the others; or, if its positions are to be "
    "taken from a reference by rsid, give it match rsid in the cohort list, or --match-by-rsid";

}  // namespace

CohortPairs::CohortPairs(std::size_t cohorts)
    : n_(cohorts), paired_(std::min(cohorts, kPairedCohorts)), held_(cohorts, 0), alone_(cohorts, 0) {
  const std::size_t pairs = paired_ * (paired_ > 0 ? paired_ - 1 : 0) / 2;
  same_.assign(pairs, 0);
  open_.assign(paired_, paired_ > 0 ? paired_ - 1 : 0);
  open_pairs_ = pairs;
  holders_.reserve(paired_);
}

std::size_t CohortPairs::pair(std::size_t i, std::size_t j) const {
  return i * paired_ - i * (i + 1) / 2 + (j - i - 1);
}

void CohortPairs::visit(const KeyRow* rows) {
  // A SNP held by one cohort alone is the rarer case: counted apart.
  std::size_t holding = 0, last = 0;
  for (std::size_t k = 0; k < n_; ++k) {
    if (rows[k].entry == nullptr) continue;
    ++held_[k];
    ++holding;
    last = k;
  }
  if (holding == 1) ++alone_[last];
  if (open_pairs_ == 0 || holding < 2) return;
  // At most kHoldersCompared of the holders whose pairs are open, from a
  // place that moves on with every SNP: pairs that never share a SNP stay
  // open, and must not make each SNP cost the square of its holders. A copy
  // is the same at every SNP, so any 1,000 shared SNPs tell it.
  holders_.clear();
  const std::size_t start = visited_++ % paired_;
  for (std::size_t step = 0; step < paired_ && holders_.size() < kHoldersCompared; ++step) {
    const std::size_t k = start + step < paired_ ? start + step : start + step - paired_;
    if (rows[k].entry != nullptr && open_[k] > 0) holders_.push_back(k);
  }
  for (std::size_t a = 0; a < holders_.size(); ++a) {
    const std::size_t i = holders_[a];
    const CohortEntry& x = *rows[i].entry;
    for (std::size_t b = a + 1; b < holders_.size(); ++b) {
      const std::size_t j = holders_[b];
      std::uint16_t& same = same_[pair(std::min(i, j), std::max(i, j))];
      if (same >= kSameVariants) continue;  // settled: a copy, or apart
      const CohortEntry& y = *rows[j].entry;
      if (aligned_beta(x) == aligned_beta(y) && x.se == y.se) {
        if (++same < kSameVariants) continue;
      } else {
        same = kApart;
      }
      --open_[i];
      --open_[j];
      --open_pairs_;
    }
  }
}

bool CohortPairs::copy_found(std::size_t& a, std::size_t& b) const {
  for (std::size_t j = 0; j < paired_; ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (same_[pair(i, j)] == kSameVariants) {
        a = i;
        b = j;
        return true;
      }
    }
  }
  return false;
}

void check_cohorts(const std::vector<CohortTitle>& titles, std::vector<RsidSample>& samples, const CohortPairs& pairs,
                   const std::vector<FrequencyTally>* tallies, bool strict, RunLog* log) {
  const std::size_t n = titles.size();
  for (RsidSample& sample : samples) sample.sort();
  std::size_t first = 0, second = 0;
  if (pairs.copy_found(first, second)) {
    throw BadFile("ERROR! " + titles[second].sentence() + " carries the beta and se of " + titles[first].text() +
                  " at each of the first " + grouped(CohortPairs::kSameVariants) +
                  " SNPs they share, once aligned: it is the same cohort, whose samples would count twice. Give "
                  "each cohort once.");
  }
  // Per cohort, the other cohort it shares the most sampled rsids with,
  // and its rsids sampled beside that one's.
  std::vector<SharedRsids> most(n);
  std::vector<std::size_t> most_with(n, SIZE_MAX);
  std::vector<std::size_t> most_sampled(n, 0);
  auto note_most = [&](std::size_t k, std::size_t other, const SharedRsids& found) {
    if (most_with[k] != SIZE_MAX && found.shared <= most[k].shared) return;
    most[k] = found;
    most_with[k] = other;
    most_sampled[k] = below(samples[k], std::min(samples[k].bound(), samples[other].bound()));
  };
  for (std::size_t j = 0; j < n; ++j) {
    if (!samples[j].taken()) continue;
    // Against the first cohorts only: a run of many cohorts costs a few
    // comparisons per cohort, and a cohort on another build is told apart
    // from any of them.
    for (std::size_t i = 0; i < std::min(j, kReferenceCohorts); ++i) {
      if (!samples[i].taken()) continue;
      const SharedRsids found = compare_samples(samples[i], samples[j]);
      if (found.shared >= kSharedRsids && 2 * found.moved > found.shared) {
        const bool whole = samples[i].whole() && samples[j].whole();
        throw BadFile("ERROR! " + titles[j].sentence() + ": " + grouped(found.moved) + " of " + grouped(found.shared) +
                      (whole ? "" : " sampled") + " rsids it shares with " + titles[i].text() +
                      " are at other positions. " + kOtherBuild + ".");
      }
      note_most(i, j, found);
      note_most(j, i, found);
    }
  }
  const Diagnostics diagnostics(strict);
  for (std::size_t k = 0; k < n; ++k) {
    const std::int64_t held = pairs.held()[k];
    const std::int64_t shared = pairs.held()[k] - pairs.alone()[k];
    const SharedRsids& rsids = most[k];
    if (most_with[k] == SIZE_MAX || held == 0 || rsids.shared < kFewSharedRsids) continue;
    if (10 * shared >= held || 2 * rsids.shared <= static_cast<std::int64_t>(most_sampled[k])) continue;
    const bool whole = samples[k].whole() && samples[most_with[k]].whole();
    warn(diagnostics, log,
         titles[k].sentence() + " shares " + grouped(shared) + " of its " + grouped(held) +
             " SNPs with the other cohorts, yet " + grouped(rsids.shared) + " of its " +
             grouped(static_cast<std::int64_t>(most_sampled[k])) + (whole ? "" : " sampled") + " rsids with " +
             titles[most_with[k]].text() + ". " + kOtherBuild);
  }
  if (tallies == nullptr) return;
  for (std::size_t k = 0; k < n; ++k) {
    const FrequencyTally& t = (*tallies)[k];
    if (t.compared < kComparedFrequencies) continue;
    const double count = static_cast<double>(t.compared);
    const double difference = t.difference_sum / count;
    const double other_allele = t.other_allele_sum / count;
    if (!(kOtherAlleleRatio * other_allele < difference)) continue;
    warn(diagnostics, log,
         "The frequencies of " + titles[k].text() + " look like those of the other allele (mean difference " +
             numbers::significant_text(difference, 2) + "; " + numbers::significant_text(other_allele, 2) +
             " against 1 - eaf, over " + grouped(t.compared) + " SNPs): check which allele its frequency column gives");
  }
}

bool reads_frequencies(const std::vector<ReadSettings>& cohorts) {
  return std::any_of(cohorts.begin(), cohorts.end(), [](const ReadSettings& cohort) {
    const std::vector<ColumnRule>& rules = cohort.layout.rules;
    return std::any_of(rules.begin(), rules.end(), [](const ColumnRule& rule) { return rule.field == Field::eaf; });
  });
}

void refuse_cohorts_given_twice(const std::vector<ReadSettings>& cohorts) {
  struct Seen {
    dev_t device;
    ino_t inode;
    std::size_t cohort;
  };
  std::vector<Seen> seen;
  for (std::size_t k = 0; k < cohorts.size(); ++k) {
    struct stat info;
    // A pipe or a device is no file that two names could share.
    if (::stat(cohorts[k].file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    for (const Seen& s : seen) {
      if (s.device != info.st_dev || s.inode != info.st_ino) continue;
      throw BadFile("ERROR! " + cohorts[k].title.sentence() + " is the file of " + cohorts[s.cohort].title.text() +
                    ": a cohort given twice would count its samples twice. Give each cohort once.");
    }
    seen.push_back(Seen{info.st_dev, info.st_ino, k});
  }
}
