#include "read/marker_positions.h"

#include <algorithm>
#include <limits>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "io/line_source.h"
#include "read/field_split.h"

namespace {

// Codes of chromosomes that a place can hold: the packed code's top two
// values mark a name placed twice and an added name already held.
constexpr std::int32_t kMostChromosomes = 0xFFFD;
constexpr std::uint16_t kDropped = 0xFFFE;

// The number of "rs" and a number, as dbSNP writes it (no leading zero,
// within 32 bits); false for every other name, which is held by its text.
bool rs_number(std::string_view rsid, std::uint32_t& number) {
  if (rsid.size() < 3 || rsid.size() > 12 || rsid[0] != 'r' || rsid[1] != 's' || rsid[2] == '0') return false;
  std::uint64_t value = 0;
  for (std::size_t i = 2; i < rsid.size(); ++i) {
    const char c = rsid[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  number = static_cast<std::uint32_t>(value);
  return true;
}

// A value that places nothing: NA, ".", empty.
bool no_value(std::string_view text) { return text.empty() || text == "NA" || text == "."; }

bool ends_with(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Sorts the entries by `less`, then holds each key once: the first of a
// key, placed at several places where the others place it elsewhere.
template <typename Entry, typename Less, typename Same, typename Join>
void sort_and_join(std::vector<Entry>& entries, Less less, Same same_key, Join join) {
  std::sort(entries.begin(), entries.end(), less);
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (out > 0 && same_key(entries[out - 1], entries[i])) {
      join(entries[out - 1].place, entries[i].place);
      continue;
    }
    entries[out++] = entries[i];
  }
  entries.resize(out);
}

// The settled entries and the fresh ones (no key in both), in one sorted array.
template <typename Entry, typename Less>
void merge_into(std::vector<Entry>& settled, std::vector<Entry>& fresh, Less less) {
  if (fresh.empty()) return;
  if (settled.empty()) {
    settled.swap(fresh);
    return;
  }
  std::vector<Entry> merged;
  merged.reserve(settled.size() + fresh.size());
  std::merge(settled.begin(), settled.end(), fresh.begin(), fresh.end(), std::back_inserter(merged), less);
  settled.swap(merged);
  std::vector<Entry>().swap(fresh);
}

}  // namespace

MarkerPositions::Packed MarkerPositions::pack(std::int32_t chromosome, std::int64_t pos) {
  if (chromosome < 0 || chromosome > kMostChromosomes) {
    throw BadFile("ERROR! The marker positions name more than " + std::to_string(kMostChromosomes) + " chromosomes.");
  }
  const auto p = static_cast<std::uint64_t>(pos);
  return Packed{static_cast<std::uint32_t>(p & 0xFFFFFFFFu), static_cast<std::uint16_t>(p >> 32),
                static_cast<std::uint16_t>(chromosome)};
}

MarkerPositions::Place MarkerPositions::unpack(Packed place) {
  if (place.chromosome == kSeveral) return Place{Found::several};
  const std::int64_t pos = static_cast<std::int64_t>((std::uint64_t{place.pos_high} << 32) | place.pos_low);
  return Place{Found::placed, static_cast<std::int32_t>(place.chromosome), pos};
}

void MarkerPositions::add(std::string_view rsid, std::int32_t chromosome, std::int64_t pos) {
  const Packed place = pack(chromosome, pos);
  std::uint32_t number = 0;
  if (rs_number(rsid, number)) {
    if (numbered_pieces_.empty() || numbered_pieces_.back().size() == kPiece) {
      numbered_pieces_.emplace_back();
      numbered_pieces_.back().reserve(kPiece);
    }
    numbered_pieces_.back().push_back(Numbered{number, place});
    return;
  }
  named_added_.push_back(Named{texts_.size(), place});
  texts_.append(rsid.data(), rsid.size());
  texts_.push_back('\0');
}

const MarkerPositions::Numbered* MarkerPositions::find_number(std::uint32_t number) const {
  const auto at = std::lower_bound(numbered_.begin(), numbered_.end(), number,
                                   [](const Numbered& e, std::uint32_t n) { return e.number < n; });
  return at != numbered_.end() && at->number == number ? &*at : nullptr;
}

const MarkerPositions::Named* MarkerPositions::find_name(std::string_view name) const {
  const auto at = std::lower_bound(named_.begin(), named_.end(), name,
                                   [&](const Named& e, std::string_view n) { return text(e) < n; });
  return at != named_.end() && text(*at) == name ? &*at : nullptr;
}

void MarkerPositions::settle() {
  // A name the settled map holds already is joined to it in place: the
  // reference from several cohorts adds mostly names it has.
  auto join = [](Packed& held, Packed& added) {
    if (!same(held, added)) held.chromosome = kSeveral;
    added.chromosome = kDropped;
  };
  std::size_t fresh_count = 0;
  for (std::vector<Numbered>& piece : numbered_pieces_) {
    for (Numbered& e : piece) {
      if (const Numbered* held = find_number(e.number)) {
        join(const_cast<Numbered*>(held)->place, e.place);
      } else {
        ++fresh_count;
      }
    }
  }
  std::vector<Numbered> fresh;
  fresh.reserve(fresh_count);
  for (std::vector<Numbered>& piece : numbered_pieces_) {
    for (const Numbered& e : piece) {
      if (e.place.chromosome != kDropped) fresh.push_back(e);
    }
    std::vector<Numbered>().swap(piece);  // each piece let go once copied
  }
  numbered_pieces_.clear();
  const auto by_number = [](const Numbered& a, const Numbered& b) { return a.number < b.number; };
  sort_and_join(
      fresh, by_number, [](const Numbered& a, const Numbered& b) { return a.number == b.number; }, join);
  merge_into(numbered_, fresh, by_number);

  std::vector<Named> named_fresh;
  for (Named& e : named_added_) {
    if (const Named* held = find_name(text(e))) {
      join(const_cast<Named*>(held)->place, e.place);
    } else {
      named_fresh.push_back(e);
    }
  }
  std::vector<Named>().swap(named_added_);
  const auto by_text = [&](const Named& a, const Named& b) { return text(a) < text(b); };
  sort_and_join(
      named_fresh, by_text, [&](const Named& a, const Named& b) { return text(a) == text(b); }, join);
  merge_into(named_, named_fresh, by_text);
}

MarkerPositions::Place MarkerPositions::find(std::string_view rsid) const {
  std::uint32_t number = 0;
  if (rs_number(rsid, number)) {
    const Numbered* e = find_number(number);
    return e != nullptr ? unpack(e->place) : Place{};
  }
  const Named* e = find_name(rsid);
  return e != nullptr ? unpack(e->place) : Place{};
}

void read_marker_positions(MarkerPositions& positions, const std::string& file, Chromosomes& chromosomes) {
  const std::string where = "ERROR! Marker positions " + file;
  LineSource source(file);
  const bool bim = ends_with(file, ".bim") || ends_with(file, ".bim.gz");
  std::vector<std::string_view> fields;
  std::string_view line;
  // A .bim: chromosome, rsid, centimorgans, position, two alleles.
  std::size_t rsid_column = 1, chromosome_column = 0, pos_column = 3, columns = 6;
  std::int64_t line_number = 0;
  if (!bim) {
    if (!source.next(line)) throw BadFile(where + " is empty: it needs a header naming rsid, chromosome and position.");
    line_number = 1;
    columns = split_fields(line, fields);
    const auto column = [&](std::string_view name) {
      const auto at = std::find(fields.begin(), fields.end(), name);
      if (at == fields.end()) {
        throw BadFile(where + ", line 1: the header has no column \"" + std::string(name) +
                      "\" (it needs rsid, chromosome and position).");
      }
      return static_cast<std::size_t>(at - fields.begin());
    };
    rsid_column = column("rsid");
    chromosome_column = column("chromosome");
    pos_column = column("position");
  }
  const Chromosomes::Numbering numbering = bim ? Chromosomes::Numbering::plink : Chromosomes::Numbering::standard;
  std::string last_chromosome;
  std::int32_t last_code = Chromosomes::kNone;
  while (source.next(line)) {
    ++line_number;
    const std::size_t count = split_fields(line, fields);
    if (count == 0) continue;
    const auto at = [&] { return where + ", line " + std::to_string(line_number) + ": "; };
    if (count != columns) {
      throw BadFile(at() + "it has " + std::to_string(count) + " fields where " +
                    (bim ? std::string("a .bim has 6.") : "the header has " + std::to_string(columns) + "."));
    }
    const std::string_view rsid = fields[rsid_column], chromosome = fields[chromosome_column],
                           pos_text = fields[pos_column];
    // PLINK writes chromosome and position 0 for a variant it cannot place.
    if (!names_marker(rsid) || no_value(chromosome) || no_value(pos_text)) continue;
    if (bim && (chromosome == "0" || pos_text == "0")) continue;
    const numbers::PositionRead pos = numbers::read_position_field(pos_text);
    if (pos.status != numbers::PositionRead::ok || pos.value > MarkerPositions::kMaxPosition) {
      throw BadFile(at() + "the position \"" + std::string(pos_text) + "\" is not a whole number from 0 to 2^48.");
    }
    if (chromosome != last_chromosome) {
      last_chromosome.assign(chromosome.data(), chromosome.size());
      last_code = chromosomes.code(chromosome, numbering);
    }
    positions.add(rsid, last_code, pos.value);
  }
  positions.settle();
}

void add_cohort_positions(MarkerPositions& positions, const std::string& file, const Layout& layout,
                          const ReadRules& rules) {
  LineSource source(file);
  ReadScratch scratch;
  // The cohort's own read tells its warnings.
  std::vector<std::string> warnings;
  ReadRules quiet = rules;
  quiet.strict = false;
  CohortRows rows(layout, quiet, source, file, warnings, scratch);
  while (const CohortSNP* snp = rows.next(source, scratch)) {
    const RowProblem problem = rows.problem();
    if (problem && (problem.field == Field::pos || problem.field == Field::chromosome)) continue;
    if (!names_marker(snp->rsid) || snp->pos > MarkerPositions::kMaxPosition) continue;
    positions.add(snp->rsid, snp->chromosome, snp->pos);
  }
  positions.settle();
}
