#include "combine/median_chisq.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base/numbers.h"

namespace {

using Key = std::uint64_t;

// A non-negative double's bit pattern orders it among the others as its value
// does, +inf above every finite one.
constexpr Key kSignBit = Key{1} << 63;
constexpr Key kInfKey = Key{2047} << 52;

// First-pass bins: fine over [0.25, 2), where the median of real statistics
// lies, coarse (eight binades to a bin) below and above.
constexpr Key kFineFirst = Key{1021} << 52;  // 0.25
constexpr Key kFineEnd = Key{1024} << 52;    // 2.0
constexpr unsigned kCoarseShift = 55;
constexpr unsigned kFineShift = 44;     // 256 bins a binade
constexpr std::size_t kFineBase = 128;  // bins below 0.25
// The three fine binades take 3 * 256 = 768 bins, so the upper coarse bins start at 896. +inf
// lands in (2047 - 1024) / 8 = 127 past that, the last slot, 1023.
constexpr std::size_t kHighBase = kFineBase + (3u << (52 - kFineShift));
static_assert(kHighBase + ((kInfKey - kFineEnd) >> kCoarseShift) + 1 == MedianChiSquare::kSlots,
              "the first-pass bins fill the slots");

// A refine pass: a histogram of the range, then the window's keys and counts.
constexpr std::size_t kZoomBins = 256;
// (1024 - 256) / 2 = 384 places: the histogram has slots 0 to 255, the keys 256 to 639 and their
// counts 640 to 1023.
constexpr std::size_t kWindowRoom = (MedianChiSquare::kSlots - kZoomBins) / 2;
constexpr std::size_t kWindowKeys = kZoomBins;
constexpr std::size_t kWindowCounts = kZoomBins + kWindowRoom;
// One more may enter before the fullest end is dropped.
constexpr std::size_t kWindowDistinct = kWindowRoom - 1;

double value_of(Key key) {
  double v;
  std::memcpy(&v, &key, sizeof v);
  return v;
}

// 1.0 has exponent 1023, two binades above 0.25, so it goes to bin 128 + 2 * 256 = 640.
// first_pass_keys is the inverse and must change with this.
std::size_t first_pass_bin(Key key) {
  if (key < kFineFirst) return key >> kCoarseShift;
  if (key < kFineEnd) return kFineBase + ((key - kFineFirst) >> kFineShift);
  return kHighBase + ((key - kFineEnd) >> kCoarseShift);
}

// The keys of a first-pass bin, inclusive.
std::pair<Key, Key> first_pass_keys(std::size_t bin) {
  if (bin < kFineBase) {
    const Key first = Key{bin} << kCoarseShift;
    // Bin 127 starts at exponent 1016 and would run through 1023, over the fine bins, so it is cut
    // just below 0.25.
    return {first, std::min(first + ((Key{1} << kCoarseShift) - 1), kFineFirst - 1)};
  }
  if (bin < kHighBase) {
    const Key first = kFineFirst + (Key{bin - kFineBase} << kFineShift);
    return {first, first + ((Key{1} << kFineShift) - 1)};
  }
  const Key first = kFineEnd + (Key{bin - kHighBase} << kCoarseShift);
  return {first, std::min(first + ((Key{1} << kCoarseShift) - 1), kInfKey)};
}

// The cells of ranks `lower` and `upper` from `bins` counts, the first of
// which holds the values from rank `base` on; `cell_of(bin, below)` gives a
// bin's keys with `below` values under it.
template <typename CellOf>
auto locate_in_bins(const std::uint64_t* bins, std::size_t n, std::uint64_t base, std::uint64_t lower,
                    std::uint64_t upper, CellOf cell_of) {
  decltype(cell_of(0, 0)) found[2];
  const std::uint64_t ranks[2] = {lower, upper};
  int next = 0;
  std::uint64_t below = base;
  // Both ranks may fall in one bin, hence the inner loop. Counts {2, 3} from base 0 put rank 1 in
  // the first bin and rank 2 in the second, with 2 values below it.
  for (std::size_t b = 0; b < n && next < 2; ++b) {
    while (next < 2 && ranks[next] < below + bins[b]) found[next++] = cell_of(b, below);
    below += bins[b];
  }
  if (next < 2) throw std::logic_error("median of chi-square values: the bin counts miss the middle rank");
  return std::make_pair(found[0], found[1]);
}

double mean_of_middle(double a, double b) {
  if (a == b) return a;
  const double sum = a + b;
  // Halving first could lose the last bit of a subnormal, so it is kept for sums that overflow; an
  // infinite value still gives +inf.
  return std::isfinite(sum) ? sum / 2 : a / 2 + b / 2;
}

// The key of rank `rank` among `keys`, which are reordered with those under
// it first and then those equal to it, and how many there are of each.
struct Split {
  Key cut;
  std::size_t under, at;
};
Split split_at(std::vector<Key>& keys, std::size_t rank) {
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(rank), keys.end());
  const Key cut = keys[rank];
  const auto under = std::partition(keys.begin(), keys.end(), [cut](Key k) { return k < cut; });
  const auto at = std::partition(under, keys.end(), [cut](Key k) { return k == cut; });
  return {cut, static_cast<std::size_t>(under - keys.begin()), static_cast<std::size_t>(at - under)};
}

std::logic_error not_the_same_values() {
  return std::logic_error("median of chi-square values: a refine pass was not fed the values of the first pass");
}

}  // namespace

static_assert(MedianChiSquare::kNearMiddle >= MedianChiSquare::kSlots, "the room near the middle holds a small set");

MedianChiSquare::MedianChiSquare(std::size_t near_middle) {
  near_.room = near_middle == 0 ? 0 : std::max<std::size_t>(near_middle, 4);
}

void MedianChiSquare::add(double chisq) {
  if (!(chisq >= 0)) return;
  Key key;
  std::memcpy(&key, &chisq, sizeof key);
  key &= ~kSignBit;
  switch (stage_) {
    case Stage::kRaw:
      if (slots_.size() < kSlots) {
        slots_.push_back(key);
        ++count_;
        if (near_.room != 0) add_near(key);
        return;
      }
      to_histogram();
      [[fallthrough]];
    case Stage::kHistogram:
      ++slots_[first_pass_bin(key)];
      ++count_;
      if (near_.room != 0) add_near(key);
      return;
    case Stage::kWindow:
      if (++seen_ > count_) throw not_the_same_values();
      add_window(key);
      return;
    case Stage::kSplit:
      if (++seen_ > count_) throw not_the_same_values();
      if (key <= split_) {
        ++at_most_split_;
        max_below_ = std::max(max_below_, key);
      } else {
        min_above_ = std::min(min_above_, key);
      }
      return;
    case Stage::kDone: return;
  }
}

void MedianChiSquare::add_near(Key key) {
  NearMiddle& w = near_;
  if (key < w.low) {
    ++w.below;
  } else if (key > w.high) {
    ++w.above;
  } else if (key == w.low) {
    ++w.at_low;
  } else if (key == w.high) {
    ++w.at_high;
  } else {
    w.keys.push_back(key);
    if (w.keys.size() >= w.room) trim_near();
  }
}

// Keeps the half of the room around the lower middle rank of the values seen
// so far; what lies beyond either new edge is counted on that side, and the
// values at an edge are counted there. What a trim drops stays dropped, so
// the edges only ever close in.
void MedianChiSquare::trim_near() {
  NearMiddle& w = near_;
  std::vector<Key>& keys = w.keys;
  const std::size_t keep = w.room / 2;
  const std::uint64_t before = w.below + w.at_low;
  const std::uint64_t middle = lower_rank();
  // The first of the kept ranks among the keys: `keep` centred on the middle.
  std::size_t first = 0;
  if (middle > before + keep / 2) first = std::min<std::uint64_t>(middle - before - keep / 2, keys.size() - keep);
  std::size_t end = first + keep;
  if (first > 0) {
    const Split s = split_at(keys, first);
    w.below += w.at_low + s.under;
    w.at_low = s.at;
    w.low = s.cut;
    keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(s.under + s.at));
    end = end > s.under + s.at ? end - (s.under + s.at) : 0;
  }
  if (end == 0) {
    // Every kept rank is at the new low edge: it is the window.
    w.above += w.at_high + keys.size();
    w.at_high = 0;
    w.high = w.low;
    keys.clear();
  } else if (end < keys.size()) {
    const Split s = split_at(keys, end - 1);
    w.above += w.at_high + (keys.size() - s.under - s.at);
    w.at_high = s.at;
    w.high = s.cut;
    keys.resize(s.under);
  }
}

// Both middle ranks among the values kept near the middle, where they are.
bool MedianChiSquare::locate_near(Middle& m) const {
  const NearMiddle& w = near_;
  if (w.room == 0) return false;
  const std::uint64_t ranks[2] = {lower_rank(), upper_rank()};
  std::vector<Key> inside;  // the kept keys, partitioned at the lower rank's
  bool lower_inside = false;
  Cell found[2];
  for (int r = 0; r < 2; ++r) {
    if (ranks[r] < w.below) return false;
    std::uint64_t at = ranks[r] - w.below;
    Key key;
    if (at < w.at_low) {
      key = w.low;
    } else if ((at -= w.at_low) < w.keys.size()) {
      if (inside.empty()) inside = w.keys;
      const auto nth = inside.begin() + static_cast<std::ptrdiff_t>(at);
      // The upper rank is the lower one's or the next: after nth_element for
      // the lower, the least of the rest.
      if (r == 1 && lower_inside && ranks[1] != ranks[0]) {
        key = *std::min_element(nth, inside.end());
      } else {
        std::nth_element(inside.begin(), nth, inside.end());
        key = *nth;
        lower_inside = r == 0;
      }
    } else if ((at -= w.keys.size()) < w.at_high) {
      key = w.high;
    } else {
      return false;
    }
    found[r] = {key, key, ranks[r], 1};
  }
  m = {found[0], found[1]};
  return true;
}

void MedianChiSquare::to_histogram() {
  std::vector<Key> keys(kSlots, 0);
  // The same slots turn from keys into counters, so the keys must be moved out before the first
  // count is made.
  keys.swap(slots_);
  for (Key k : keys) ++slots_[first_pass_bin(k)];
  stage_ = Stage::kHistogram;
}

void MedianChiSquare::add_window(Key key) {
  if (key < lo_) {
    ++under_lo_;
    return;
  }
  if (key > hi_) return;
  // Counted before the window is consulted, so the histogram covers the whole range even when the
  // window loses the middle.
  ++slots_[zoom_bin(key)];
  if (key < wl_) {
    ++under_wl_;
  } else if (key > wh_) {
    ++over_wh_;
  } else {
    insert_window(key, 1);
    if (distinct_ > kWindowDistinct) evict_window();
  }
}

void MedianChiSquare::insert_window(Key key, std::uint64_t count) {
  Key* keys = slots_.data() + kWindowKeys;
  std::uint64_t* counts = slots_.data() + kWindowCounts;
  const std::size_t at = static_cast<std::size_t>(std::lower_bound(keys, keys + distinct_, key) - keys);
  in_window_ += count;
  if (at < distinct_ && keys[at] == key) {
    counts[at] += count;
    return;
  }
  // Needs distinct_ below kWindowRoom on entry, or the last key would spill into the counts.
  // add_window() ensures it by evicting as soon as the 384th key is in.
  std::memmove(keys + at + 1, keys + at, (distinct_ - at) * sizeof(Key));
  std::memmove(counts + at + 1, counts + at, (distinct_ - at) * sizeof(std::uint64_t));
  keys[at] = key;
  counts[at] = count;
  ++distinct_;
}

// Drops the end of the window farther from where the middle rank is expected
// among the values seen so far, were they a fair sample of the range.
void MedianChiSquare::evict_window() {
  Key* keys = slots_.data() + kWindowKeys;
  std::uint64_t* counts = slots_.data() + kWindowCounts;
  const double seen = static_cast<double>(under_wl_ + in_window_ + over_wh_);
  // With 1000 values inside, relative ranks 499 and 500, and 600 seen, the middle is expected at
  // 1000 / 2000 * 600 = 300. If 100 lie under the window and 450 in it, the distances are 200 and
  // 250, so the top key goes.
  const double middle = (static_cast<double>(lower_rank() - below_) + static_cast<double>(upper_rank() - below_) + 1) /
                        (2 * static_cast<double>(inside_)) * seen;
  const double from_bottom = middle - static_cast<double>(under_wl_);
  const double from_top = static_cast<double>(under_wl_ + in_window_) - middle;
  if (from_bottom < from_top) {
    --distinct_;
    over_wh_ += counts[distinct_];
    in_window_ -= counts[distinct_];
    // The edge moves past the dropped key, so later copies of it are counted outside; letting it
    // back in would give it a partial count.
    wh_ = keys[distinct_] - 1;
  } else {
    under_wl_ += counts[0];
    in_window_ -= counts[0];
    wl_ = keys[0] + 1;
    --distinct_;
    std::memmove(keys, keys + 1, distinct_ * sizeof(Key));
    std::memmove(counts, counts + 1, distinct_ * sizeof(std::uint64_t));
  }
}

bool MedianChiSquare::pass_complete() const {
  return (stage_ != Stage::kWindow && stage_ != Stage::kSplit) || seen_ == count_;
}

MedianChiSquare::Cell MedianChiSquare::zoom_cell(std::size_t bin, std::uint64_t below) const {
  const Key first = lo_ + (Key{bin} << shift_);
  const Key last = std::min(hi_, first + ((Key{1} << shift_) - 1));
  return {first, last, below, slots_[bin]};
}

MedianChiSquare::Middle MedianChiSquare::locate_histogram() const {
  const auto cells =
      locate_in_bins(slots_.data(), kSlots, 0, lower_rank(), upper_rank(), [&](std::size_t b, std::uint64_t below) {
        const auto [first, last] = first_pass_keys(b);
        return Cell{first, last, below, slots_[b]};
      });
  return {cells.first, cells.second};
}

MedianChiSquare::Middle MedianChiSquare::locate_window() const {
  std::uint64_t in_range = 0;
  for (std::size_t b = 0; b < kZoomBins; ++b) in_range += slots_[b];
  if (under_lo_ != below_ || in_range != inside_) throw not_the_same_values();
  const std::uint64_t ranks[2] = {lower_rank() - below_, upper_rank() - below_};
  // A rank the window holds is known exactly; one just outside it is the
  // nearest value beyond the window's edge.
  Cell found[2];
  bool held[2] = {false, false};
  for (int r = 0; r < 2; ++r) {
    if (ranks[r] < under_wl_ || ranks[r] >= under_wl_ + in_window_) continue;
    std::uint64_t below = below_ + under_wl_;
    // Needs no end test: the rank is below under_wl_ + in_window_, and the counts add up to
    // in_window_.
    for (std::size_t i = 0;; below += slots_[kWindowCounts + i], ++i) {
      if (ranks[r] + below_ < below + slots_[kWindowCounts + i]) {
        const Key k = slots_[kWindowKeys + i];
        found[r] = {k, k, below, slots_[kWindowCounts + i]};
        held[r] = true;
        break;
      }
    }
  }
  // A side whose edge has not moved has meaningless bounds (wl_ - 1 wraps when lo_ is 0), but it
  // counts no values, so no rank selects it.
  const Cell under{lo_, wl_ - 1, below_, under_wl_};
  const Cell over{wh_ + 1, hi_, below_ + under_wl_ + in_window_, over_wh_};
  if (held[0] && held[1]) return {found[0], found[1]};
  if (held[0] && !held[1]) return {found[0], over};
  if (!held[0] && held[1]) return {under, found[1]};
  if (ranks[0] < under_wl_ && ranks[1] >= under_wl_ + in_window_) return {under, over};
  const auto cells = locate_in_bins(slots_.data(), kZoomBins, below_, lower_rank(), upper_rank(),
                                    [&](std::size_t b, std::uint64_t below) { return zoom_cell(b, below); });
  Middle m{cells.first, cells.second};
  if (m.lower == m.upper) {
    // Both middle ranks on one side of the window: take the narrower of that
    // side and their bin.
    const Cell side = ranks[0] < under_wl_ ? Cell{lo_, wl_ - 1, below_, under_wl_}
                                           : Cell{wh_ + 1, hi_, below_ + under_wl_ + in_window_, over_wh_};
    // Both ranges hold both ranks. Setting the two cells alike makes begin_refine() open another
    // window rather than a split.
    if (side.last - side.first < m.lower.last - m.lower.first) m.lower = m.upper = side;
  }
  return m;
}

MedianChiSquare::Middle MedianChiSquare::locate_split() const {
  // Ranks 0 to lower_rank() must lie at or under the split: for 10 values, ranks 0 to 4, so 5
  // values.
  if (at_most_split_ != lower_rank() + 1) throw not_the_same_values();
  Middle m = prior_;
  if (!m.lower.single()) m.lower = {max_below_, max_below_, lower_rank(), 1};
  if (!m.upper.single()) m.upper = {min_above_, min_above_, upper_rank(), 1};
  return m;
}

MedianChiSquare::Middle MedianChiSquare::locate() const {
  if (!pass_complete()) return prior_;
  switch (stage_) {
    case Stage::kRaw: {
      std::vector<Key> keys = slots_;
      auto upper = keys.begin() + static_cast<std::ptrdiff_t>(upper_rank());
      std::nth_element(keys.begin(), upper, keys.end());
      const Key high = *upper;
      const Key low = count_ % 2 ? high : *std::max_element(keys.begin(), upper);
      return {{low, low, lower_rank(), 1}, {high, high, upper_rank(), 1}};
    }
    case Stage::kHistogram: {
      Middle m;
      return locate_near(m) ? m : locate_histogram();
    }
    case Stage::kWindow: return locate_window();
    case Stage::kSplit: return locate_split();
    case Stage::kDone: break;
  }
  return prior_;
}

bool MedianChiSquare::exact() const { return count_ == 0 || locate().exact(); }

bool MedianChiSquare::begin_refine() {
  if (!pass_complete()) throw std::logic_error("median of chi-square values: a refine pass was not fed every value");
  if (stage_ == Stage::kDone) return false;
  if (count_ == 0) {
    stage_ = Stage::kDone;
    return false;
  }
  const Middle m = locate();
  prior_ = m;
  near_ = NearMiddle{0, {}, 0, 0, 0, 0, 0, 0};  // the first pass is over
  if (m.exact()) {
    stage_ = Stage::kDone;
    slots_.clear();
    slots_.shrink_to_fit();
    return false;
  }
  ++pass_;
  seen_ = 0;
  if (m.lower == m.upper)
    start_window(m.lower);
  else
    start_split(m);
  return true;
}

void MedianChiSquare::start_window(const Cell& cell) {
  stage_ = Stage::kWindow;
  lo_ = cell.first;
  hi_ = cell.last;
  below_ = cell.below;
  inside_ = cell.inside;
  // Grows to the smallest shift that fits the range in 256 bins: 36 for a fine bin of 2^44 keys. A
  // range of up to 256 keys keeps 0, one key to a bin, so the histogram alone settles it.
  shift_ = 0;
  while (((hi_ - lo_) >> shift_) >= kZoomBins) ++shift_;
  slots_.assign(kSlots, 0);
  under_lo_ = 0;
  wl_ = lo_;
  wh_ = hi_;
  under_wl_ = over_wh_ = in_window_ = 0;
  distinct_ = 0;
  split_ = 0;
}

// The lower middle rank is the largest value at most the top of its cell and
// the upper one the smallest above it.
void MedianChiSquare::start_split(const Middle& m) {
  stage_ = Stage::kSplit;
  split_ = m.lower.last;
  at_most_split_ = 0;
  // Starting values that any key replaces: 0 for the running maximum, the largest Key for the
  // minimum.
  max_below_ = 0;
  min_above_ = std::numeric_limits<Key>::max();
  lo_ = hi_ = 0;
  slots_.clear();
  slots_.shrink_to_fit();
}

double MedianChiSquare::median() const {
  if (count_ == 0) return std::numeric_limits<double>::quiet_NaN();
  const Middle m = locate();
  if (!m.exact()) throw std::logic_error("median of chi-square values: not exact yet; refine it with another pass");
  return mean_of_middle(value_of(m.lower.first), value_of(m.upper.first));
}

double MedianChiSquare::lambda() const { return median() / kChiSquareMedian; }

std::string format_lambda(double lambda) { return numbers::significant_text(lambda, 4); }

double reported_lambda(const MedianChiSquare& median) {
  // Goes through the text and back, so a median of 0.47 gives 1.033, not 1.03311...
  return median.count() > 0 ? std::stod(format_lambda(median.lambda())) : std::nan("");
}
