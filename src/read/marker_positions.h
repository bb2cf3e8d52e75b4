// Where a reference places each rsid: its chromosome and position, for the
// cohorts that are matched by rsid rather than by their own positions (a
// file without positions, or with positions of another build). The
// reference is a marker positions file (a header naming rsid, chromosome and
// position, or a PLINK .bim), or the rsids of the cohorts matched by
// position.
//
// Most rsids are "rs" and a number: those are held as a sorted array of
// (number, place) of 12 bytes each, 10 million of them in 120 MB; every other
// name goes to a side table with its text. Names are added in pieces and
// settled once per file, so what is held beside the map while it loads is
// one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/chromosome.h"
#include "read/cohort_rows.h"
#include "read/layouts.h"

class MarkerPositions {
 public:
  enum class Found { placed, not_placed, several };
  struct Place {
    Found found = Found::not_placed;
    std::int32_t chromosome = Chromosomes::kNone;
    std::int64_t pos = 0;
  };

  // Positions beyond this are refused: no genome is so long.
  static constexpr std::int64_t kMaxPosition = (std::int64_t{1} << 48) - 1;

  // Notes that the reference places `rsid` at the chromosome's code and
  // position. A name placed twice at one place is held once; placed at two,
  // it places nothing (`several`). Takes effect at settle().
  void add(std::string_view rsid, std::int32_t chromosome, std::int64_t pos);
  // Makes the names added so far available to find().
  void settle();
  Place find(std::string_view rsid) const;
  // Names held, one per name (those placed at several places among them).
  std::size_t size() const { return numbered_.size() + named_.size(); }

 private:
  // A place packed into 8 bytes: the chromosome's code and 48 bits of position.
  struct Packed {
    std::uint32_t pos_low;
    std::uint16_t pos_high;
    std::uint16_t chromosome;  // kSeveral: placed at two places
  };
  static constexpr std::uint16_t kSeveral = 0xFFFF;
  struct Numbered {
    std::uint32_t number;
    Packed place;
  };
  struct Named {
    std::uint64_t text;  // in texts_, NUL-terminated
    Packed place;
  };
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  static Packed pack(std::int32_t chromosome, std::int64_t pos);
  static Place unpack(Packed place);
  static bool same(Packed a, Packed b) {
    return a.pos_low == b.pos_low && a.pos_high == b.pos_high && a.chromosome == b.chromosome;
  }
  std::string_view text(const Named& n) const { return std::string_view(texts_.data() + n.text); }
  const Numbered* find_number(std::uint32_t number) const;
  const Named* find_name(std::string_view name) const;

  std::vector<Numbered> numbered_;                      // settled, by number
  std::vector<Named> named_;                            // settled, by text
  std::vector<std::vector<Numbered>> numbered_pieces_;  // added, not yet settled
  std::vector<Named> named_added_;
  std::string texts_;
};

// Reads a marker positions file, plain or gzip: tab- or space-separated with
// a header naming the columns rsid, chromosome and position (in any order,
// other columns ignored), or, where its name ends in .bim (or .bim.gz), a
// PLINK .bim without a header. A row without a position (NA, ., or a .bim's
// chromosome or position 0) places nothing. Throws BadFile at the first
// fault, naming the file and its line.
void read_marker_positions(MarkerPositions& positions, const std::string& file, Chromosomes& chromosomes);

// Adds the rsids of a cohort matched by position, read in its layout: every
// row that names an rsid and has a position places it. Settles them.
void add_cohort_positions(MarkerPositions& positions, const std::string& file, const Layout& layout,
                          const ReadRules& rules);

// Where a name is an rsid that the reference can hold at all: not empty, not ".".
inline bool names_marker(std::string_view rsid) { return !rsid.empty() && rsid != "."; }
