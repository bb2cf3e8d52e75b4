// The genomic-control inflation factor of a set of 1-df chi-square statistics:
// their median over the median of that distribution, found exactly without
// keeping the statistics. A cohort of millions of rows costs 8 KiB, and while
// its first pass runs up to 1 MiB more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The median of the 1-df chi-square distribution, as genomic control divides by.
constexpr double kChiSquareMedian = 0.4549364;

// The median of the chi-square values fed to add(), in passes over the same
// values, with memory that does not grow with their number: at most kSlots
// 64-bit words (8 KiB) plus a fixed few dozen words, and during the first
// pass the values kept near its running middle (kNearMiddle by default).
//
// Values: NaN and negative values are ignored; -0 counts as 0; +inf counts
// above every finite value. The median of an odd number of values is the
// middle one; of an even number, the mean of the two middle ones, (a + b) / 2
// in double (a / 2 + b / 2 where a + b overflows).
//
// Pass 1 feeds every value once. It keeps every value that falls near the
// middle of those fed so far: while fewer than the room given have come, all
// of them; then, whenever the room is full, the half of it around the middle
// rank, with the values dropped below and above counted, and the values at
// the two edges of what is kept counted rather than kept. Where both middle
// ranks of all the values are among those kept at the end, as they are unless
// the order of the values misleads it (sorted, say, or the values piled up
// just outside what was kept), the median is exact after this one pass.
//
// Pass 1 also keeps up to kSlots values as they are, so that a small set is
// exact at once without the room. Beyond that they are counted in kSlots bins by
// the bit pattern of the double (which orders non-negative doubles as their
// values): 256 bins for each of [0.25, 0.5), [0.5, 1) and [1, 2) (0.39% wide,
// so lambda from 0.55 to 4.4 is located within a bin of that width), 128 bins
// below 0.25 and 128 from 2 up to +inf, which locate the bin that holds the
// median.
//
// Where neither settles it, the exact median needs another pass (usually one):
//
//     while (m.begin_refine())
//       for (double x : the same values, in any order) m.add(x);
//     double lambda = m.lambda();
//
// A refine pass over the bin that holds the middle values keeps the distinct
// values nearest the middle rank (383 of them, with their counts) and a finer
// histogram of the bin (256 bins). Unless the values come in an order that
// defeats the window (sorted, say), the middle values are among those kept and
// the median is exact after it; otherwise the finer histogram narrows the
// range 256-fold and the next pass tries again. Where the two middle values of
// an even count fall apart, one pass that keeps just the largest value below
// and the smallest above the split finds them. At most seven refine passes,
// whatever the values.
class MedianChiSquare {
 public:
  static constexpr std::size_t kSlots = 1024;
  // Values the first pass may keep near its running middle, by default (1
  // MiB): the median of ten million values is exact in one pass, also where
  // they come chromosome by chromosome with inflations a few per cent apart.
  static constexpr std::size_t kNearMiddle = std::size_t{1} << 17;

  MedianChiSquare() = default;
  // `near_middle`: room for values kept near the running middle in the first
  // pass; 0 for none, so that a set of more than kSlots values always needs a
  // refine pass; otherwise at least 4.
  explicit MedianChiSquare(std::size_t near_middle);

  // Feeds one value to the current pass.
  void add(double chisq);

  // Values used (not ignored) in the first pass.
  std::uint64_t count() const { return count_; }

  // Whether median() is known exactly (always so for no values).
  bool exact() const;

  // Ends the pass just fed. Returns false when the median is exact (values fed
  // after that are ignored); true when another pass is needed: then feed every
  // value of the first pass again. Each
  // refine pass must be fed in full before the next call; throws
  // std::logic_error when it was not, or when its values are not those of the
  // first pass.
  bool begin_refine();

  // The exact median; NaN when no value was used. Throws std::logic_error
  // while it is not yet exact (see begin_refine()).
  double median() const;

  // median() / kChiSquareMedian.
  double lambda() const;

 private:
  enum class Stage : std::uint8_t { kRaw, kHistogram, kWindow, kSplit, kDone };

  // A range of keys (bit patterns) that holds a middle rank, with the number
  // of values below it and inside it.
  struct Cell {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t below = 0;
    std::uint64_t inside = 0;
    bool operator==(const Cell& o) const { return first == o.first && last == o.last; }
    bool single() const { return first == last; }
  };
  // The cells of the lower and the upper middle rank (the same for an odd count).
  struct Middle {
    Cell lower;
    Cell upper;
    bool exact() const { return lower.single() && upper.single(); }
  };

  // The first pass's values near the middle: every value with a key in
  // [low, high]; those strictly inside kept in `keys` (fewer than `room`),
  // those at either edge counted, and those outside counted by side.
  struct NearMiddle {
    std::size_t room = kNearMiddle;
    std::vector<std::uint64_t> keys;
    std::uint64_t low = 0, high = std::uint64_t{2047} << 52;  // 0 and +inf
    std::uint64_t below = 0, at_low = 0, at_high = 0, above = 0;
  };

  Middle locate() const;
  bool locate_near(Middle& m) const;
  void add_near(std::uint64_t key);
  void trim_near();
  Middle locate_histogram() const;
  Middle locate_window() const;
  Middle locate_split() const;
  bool pass_complete() const;
  void to_histogram();
  void start_window(const Cell& cell);
  void start_split(const Middle& m);
  void add_window(std::uint64_t key);
  void insert_window(std::uint64_t key, std::uint64_t count);
  void evict_window();
  std::uint64_t zoom_bin(std::uint64_t key) const { return (key - lo_) >> shift_; }
  Cell zoom_cell(std::size_t bin, std::uint64_t below) const;
  std::uint64_t lower_rank() const { return (count_ - 1) / 2; }
  std::uint64_t upper_rank() const { return count_ / 2; }

  Stage stage_ = Stage::kRaw;
  unsigned pass_ = 0;                 // refine passes begun
  std::uint64_t count_ = 0;           // values of the first pass
  std::uint64_t seen_ = 0;            // values of the current refine pass
  std::vector<std::uint64_t> slots_;  // raw keys, bin counts, or the window
  Middle prior_;                      // what the passes before the current one found
  NearMiddle near_;                   // the first pass's only

  // A refine pass over the keys [lo_, hi_] with below_ values under lo_ and
  // inside_ in it: bins of 2^shift_ keys, and the window.
  std::uint64_t lo_ = 0, hi_ = 0, below_ = 0, inside_ = 0;
  unsigned shift_ = 0;
  std::uint64_t under_lo_ = 0;  // values seen under lo_ (a check)
  // The window holds every value seen with a key in [wl_, wh_], as distinct
  // keys with counts; under_wl_ and over_wh_ count those of [lo_, hi_] outside.
  std::uint64_t wl_ = 0, wh_ = 0, under_wl_ = 0, over_wh_ = 0, in_window_ = 0;
  std::size_t distinct_ = 0;

  // A split pass: the largest key at most split_ and the smallest above it.
  std::uint64_t split_ = 0, at_most_split_ = 0, max_below_ = 0, min_above_ = 0;
};

// Lambda as text with four significant digits, as printf("%.4g") writes it:
// "1.032", "1.05" (no trailing zeros), "1", "12.35", "nan", "inf".
std::string format_lambda(double lambda);
// The lambda of the values fed, as format_lambda reports it (so the value
// applied is the one a log shows); NaN when none was fed. Needs exact().
double reported_lambda(const MedianChiSquare& median);
