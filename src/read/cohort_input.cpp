// Reading the cohort files: the line reader, the two column layouts, a
// cohort as a stream of kept rows, and the staged reading of every cohort.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <iomanip>
#include <iostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "read/cohort_stream.h"
#include "run.h"
#include "base/numbers.h"
#include "merge/ordered_pipeline.h"
#include "io/run_log.h"

namespace {

// The classic locale's white space: blank, and tab, line feed, vertical tab,
// form feed, carriage return (9 to 13). Every other byte, NUL and bytes of
// 0x80 and above included, belongs to a field.
inline bool is_space(unsigned char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }

// Appends the fields of [p, end) one byte at a time.
void split_bytewise(const unsigned char* p, const unsigned char* const end, std::vector<std::string_view>& fields) {
  while (true) {
    while (p != end && is_space(*p)) ++p;
    if (p == end) break;
    const unsigned char* start = p;
    while (p != end && !is_space(*p)) ++p;
    fields.emplace_back(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  }
}

#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;  // bytes told apart at once

// Bit i set where byte i of the block at p belongs to a field.
inline unsigned field_bytes(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  // Tab to carriage return are the bytes whose distance above tab is at most 4, unsigned.
  const __m128i above_tab = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
  const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(above_tab, _mm_set1_epi8('\r' - '\t')), _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, control))) & 0xFFFFu;
}

constexpr std::size_t kSpan = 64;  // bytes whose kinds make one word

// Bit i set where byte at + i of the line belongs to a field, for the bytes
// of the line among the kSpan from `at` (bits past the line are clear). The
// line has at least a block. A block that would pass the line's end is read
// as the line's last block instead, shifted so that only its bytes from the
// wanted start count: nothing outside the line is read.
inline std::uint64_t field_word(const char* const data, const std::size_t size, const std::size_t at) {
  const std::size_t last = size - kBlock;
  std::uint64_t word = 0;
  for (std::size_t k = 0; k < kSpan; k += kBlock) {
    const std::size_t wanted = at + k;
    const std::size_t read = std::min(wanted, last);
    const std::size_t seen = std::min(wanted - read, kBlock);  // bytes of the block read before the wanted ones
    word |= std::uint64_t{field_bytes(data + read) >> seen} << k;
  }
  return word;
}

// Appends the fields of a line of at least one block, a word at a time. A
// field starts at a field byte after white space (or at the line's start)
// and ends at white space after a field byte, or at the line's end.
void split_wordwise(const char* const data, const std::size_t size, std::vector<std::string_view>& fields) {
  std::size_t start = 0;     // of the field still open at the end of the last word
  std::uint64_t inside = 0;  // 1 while that field is open
  for (std::size_t at = 0;; at += kSpan) {
    const std::uint64_t word = field_word(data, size, at);
    const std::uint64_t after_field = (word << 1) | inside;  // bit i: byte i - 1 is a field byte
    std::uint64_t starts = word & ~after_field;
    // Past the line the bits of `word` are clear, so the line's end ends a field too.
    std::uint64_t ends = ~word & after_field;
    if (inside != 0 && ends != 0) {
      fields.emplace_back(data + start, at + static_cast<std::size_t>(__builtin_ctzll(ends)) - start);
      ends &= ends - 1;
    }
    // Starts and ends alternate: each end left closes the earliest start left.
    while (ends != 0) {
      const std::size_t first = at + static_cast<std::size_t>(__builtin_ctzll(starts));
      fields.emplace_back(data + first, at + static_cast<std::size_t>(__builtin_ctzll(ends)) - first);
      starts &= starts - 1;
      ends &= ends - 1;
    }
    if (starts != 0) start = at + static_cast<std::size_t>(__builtin_ctzll(starts));  // open beyond this word
    inside = word >> (kSpan - 1);
    if (size - at < kSpan) break;  // this word held the line's end
  }
}
#endif

// An allele column that is absent shows as this character, not as a guess.
constexpr char kMissingAllele = '.';

const char* missing_value_text(Field field) {
  if (field == Field::rsid) return "empty";
  if (field == Field::allele_A || field == Field::allele_B) return "\".\"";
  return "0";
}

// Read in full, these fields mark a missing value: empty, NA, #NA, and the
// nan (or -nan) that SAIGE and BOLT-LMM print for a failed test, which would
// otherwise read as 0.
inline bool is_missing(std::string_view text) {
  if (text.empty() || text == "NA" || text == "#NA") return true;
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  return text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' && (text[2] | 0x20) == 'n';
}

inline void to_upper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// Converts the row's field at a recognised column into the record.
inline void apply(Field field, std::string_view text, CohortSNP& snp) {
  switch (field) {
    case Field::rsid: snp.rsid.assign(text.data(), text.size()); break;
    case Field::pos: snp.pos = numbers::read_int64(text); break;
    case Field::allele_A: snp.allele_A = text.front(); break;
    case Field::allele_B: snp.allele_B = text.front(); break;
    case Field::beta: snp.beta = numbers::read_double(text); break;
    case Field::se: snp.se = numbers::read_double(text); break;
    case Field::P_value: snp.P_value = numbers::read_double(text); break;
    case Field::info: snp.info = numbers::read_double(text); break;
    case Field::all_AA: snp.all_AA = numbers::read_double(text); break;
    case Field::all_AB: snp.all_AB = numbers::read_double(text); break;
    case Field::all_BB: snp.all_BB = numbers::read_double(text); break;
    default: break;  // read in full only
  }
}

// Thrown inside a reader to abandon a cohort whose result will not be reported.
struct Abandoned {};

// How often (in rows) a long read asks whether its cohort is still wanted.
constexpr std::int64_t kWantedCheck = 0xFFFF;
// A block ends early once its rsids fill this much, so that their offsets
// stay far within 32 bits whatever the rsids' length.
constexpr std::size_t kBlockTextLimit = std::size_t{64} << 20;

}  // namespace

int VANTRO::read_line(std::vector<std::string_view>& fields, LineSource& source) const {
  std::string_view line;
  if (!source.next(line)) return 0;
  return split_fields(line, fields);
}

int VANTRO::split_fields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
#if defined(__SSE2__)
  if (line.size() >= kBlock) {
    split_wordwise(line.data(), line.size(), fields);
    return static_cast<int>(fields.size());
  }
#endif
  const unsigned char* const p = reinterpret_cast<const unsigned char*>(line.data());
  split_bytewise(p, p + line.size(), fields);
  return static_cast<int>(fields.size());
}

CohortRows::CohortRows(const VANTRO& run, const Layout& layout, LineSource& source, const std::string& file_name,
                       std::vector<std::string>& warnings, ReadScratch& scratch)
    : run_(run),
      file_name_(file_name),
      count_message_(run.snptest_flag ? "ERROR! The columns are not consistent with header columns at row "
                                      : "ERROR! The columns are not consistent with header columns at "),
      in_full_(run.read_in_full) {
  std::vector<std::string_view>& fields = scratch.fields;
  std::string_view header;
  if (source.next(header)) {
    if (in_full_) {
      // The header decides the separator: a tab, else a comma, else white space.
      separator_ = header.find('\t') != std::string_view::npos ? '\t'
                   : header.find(',') != std::string_view::npos ? ','
                                                                 : 0;
      split_in_full(header, fields);
    } else {
      VANTRO::split_fields(header, fields);
    }
  } else {
    fields.clear();
  }
  columns_ = fields.size();

  // Resolve the header once: for each field, the first of its names that the
  // header holds, at the rightmost column of that name.
  std::size_t column_of[static_cast<std::size_t>(Field::count)];
  std::fill(std::begin(column_of), std::end(column_of), SIZE_MAX);
  for (const ColumnRule& rule : layout.rules) {
    std::size_t& column = column_of[static_cast<std::size_t>(rule.field)];
    if (column != SIZE_MAX) continue;
    for (std::size_t c = 0; c < columns_; ++c) {
      const bool match = rule.part_of_name ? fields[c].find(rule.name) != std::string_view::npos
                                           : fields[c] == rule.name;
      if (match) column = c;
    }
  }
  if (in_full_) {
    resolve_in_full(layout, column_of);
  } else {
    // A field without a column keeps one fixed value on every row.
    snp_.allele_A = kMissingAllele;
    snp_.allele_B = kMissingAllele;
    for (const ColumnRule& rule : layout.rules) {
      if (column_of[static_cast<std::size_t>(rule.field)] == SIZE_MAX && columns_ > 0) {
        if (run.strict_flag) throw BadFile("ERROR! Column [ " + rule.name + " ] is not in the header of " + file_name + ".");
        warnings.push_back("WARNING! Column [ " + rule.name + " ] is not in the header of " + file_name +
                           "; its value is taken as " + missing_value_text(rule.field) + " on every row.");
      }
    }
  }
  for (std::size_t f = 0; f < static_cast<std::size_t>(Field::count); ++f) {
    if (column_of[f] != SIZE_MAX) actions_.emplace_back(column_of[f], static_cast<int>(f));
  }
  std::sort(actions_.begin(), actions_.end());
}

void CohortRows::resolve_in_full(const Layout& layout, std::size_t* column_of) {
  auto has = [&](Field f) { return column_of[static_cast<std::size_t>(f)] != SIZE_MAX; };
  auto names_of = [&](std::initializer_list<Field> fields) {
    std::string names;
    for (const ColumnRule& rule : layout.rules) {
      if (std::find(fields.begin(), fields.end(), rule.field) == fields.end()) continue;
      names += (names.empty() ? "" : " or ") + rule.name;
    }
    return names;
  };
  // A column that the map names must be there, whatever the layout has.
  for (const ColumnRule& rule : layout.rules) {
    if (rule.mapped && !has(rule.field)) {
      throw BadFile("ERROR! Column [ " + rule.name + " ] of --columns " + field_name(rule.field) + "=" + rule.name +
                    " is not in the header of " + file_name_ + ".");
    }
  }
  auto need = [&](std::initializer_list<Field> fields) {
    for (Field f : fields) {
      if (has(f)) return;
    }
    const std::string names = names_of(fields);
    throw BadFile("ERROR! Column [ " + (names.empty() ? std::string(field_name(*fields.begin())) : names) +
                  " ] is not in the header of " + file_name_ + ", read in the " + layout.echo + " layout.");
  };
  if (columns_ == 0) return;  // an empty file: no rows, nothing to resolve
  if (layout.reads_chromosome) need({Field::chromosome});
  need({Field::pos});
  need({Field::allele_B});
  other_allele_from_ref_alt_ = !has(Field::allele_A) && has(Field::ref) && has(Field::alt);
  if (!other_allele_from_ref_alt_) need({Field::allele_A});
  need({Field::beta, Field::odds_ratio});
  need({Field::se});
  need({Field::P_value, Field::log10p});
  // Where a file gives both, beta and P are read as they are.
  if (has(Field::beta)) column_of[static_cast<std::size_t>(Field::odds_ratio)] = SIZE_MAX;
  if (has(Field::P_value)) column_of[static_cast<std::size_t>(Field::log10p)] = SIZE_MAX;
  if (!other_allele_from_ref_alt_) {
    column_of[static_cast<std::size_t>(Field::ref)] = SIZE_MAX;
    column_of[static_cast<std::size_t>(Field::alt)] = SIZE_MAX;
  }
  if (has(Field::test)) additive_test_ = layout.additive_test;
  if (additive_test_.empty()) column_of[static_cast<std::size_t>(Field::test)] = SIZE_MAX;
  // Fields the file does not give: no rsid, a genotyped SNP's quality (which
  // passes any threshold), no sample size or frequency.
  snp_.rsid = ".";
  snp_.info = -1.0;
}

std::size_t CohortRows::split_in_full(std::string_view line, std::vector<std::string_view>& fields) const {
  if (separator_ == 0) return static_cast<std::size_t>(VANTRO::split_fields(line, fields));
  fields.clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A blank line ends the data, as it does in white-space separated files.
  if (line.find_first_not_of(" \t\v\f") == std::string_view::npos) return 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(separator_, start);
    if (end == std::string_view::npos) {
      fields.push_back(line.substr(start));
      break;
    }
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields.size();
}

void CohortRows::apply_in_full(Field field, std::string_view text) {
  const bool missing = is_missing(text);
  switch (field) {
    case Field::rsid: snp_.rsid.assign(text.data(), text.size()); return;
    case Field::info: snp_.info = missing ? -1.0 : numbers::read_double(text); return;
    case Field::n:
      snp_.n = missing ? std::numeric_limits<double>::quiet_NaN() : numbers::read_double(text);
      return;
    case Field::eaf:
      snp_.eaf = missing ? std::numeric_limits<double>::quiet_NaN() : numbers::read_double(text);
      return;
    case Field::test: other_test_ = text != additive_test_; return;
    default: break;
  }
  // Every other field is needed to place or combine the row.
  if (missing) {
    snp_.incomplete = true;
    return;
  }
  switch (field) {
    case Field::chromosome:
      if (text != last_chromosome_) {
        last_chromosome_.assign(text.data(), text.size());
        last_code_ = run_.chromosomes.code(text);
      }
      snp_.chromosome = last_code_;
      break;
    case Field::pos: snp_.pos = numbers::read_int64(text); break;
    case Field::allele_A: snp_.allele_A_text.assign(text.data(), text.size()); break;
    case Field::allele_B: snp_.allele_B_text.assign(text.data(), text.size()); break;
    case Field::ref: ref_.assign(text.data(), text.size()); break;
    case Field::alt: alt_.assign(text.data(), text.size()); break;
    case Field::beta: snp_.beta = numbers::read_double(text); break;
    case Field::odds_ratio: snp_.beta = std::log(numbers::read_double(text)); break;
    case Field::se: snp_.se = numbers::read_double(text); break;
    case Field::P_value: snp_.P_value = numbers::read_double(text); break;
    case Field::log10p: snp_.P_value = std::pow(10.0, -numbers::read_double(text)); break;
    default: apply(field, text, snp_); break;
  }
}

CohortSNP* CohortRows::next(LineSource& source, ReadScratch& scratch) {
  std::vector<std::string_view>& fields = scratch.fields;
  std::string_view line;
  while (true) {
    if (!source.next(line)) return nullptr;
    const std::size_t count =
        in_full_ ? split_in_full(line, fields) : static_cast<std::size_t>(VANTRO::split_fields(line, fields));
    if (count == 0) return nullptr;
    ++row_;
    // A line longer than the reader's piece comes in pieces, each read as a row.
    const bool piece_cut = line.size() == LineSource::kMaxPiece && line.back() != '\n';
    const bool cut = cut_ || piece_cut;
    cut_ = piece_cut;
    if (fields.size() != columns_) column_count_error(fields.size(), cut);
    if (!in_full_) {
      for (const auto& action : actions_) apply(static_cast<Field>(action.second), fields[action.first], snp_);
      return &snp_;
    }
    snp_.incomplete = false;
    other_test_ = false;
    for (const auto& action : actions_) apply_in_full(static_cast<Field>(action.second), fields[action.first]);
    if (other_test_) {
      ++other_tests_;
      continue;
    }
    to_upper(snp_.allele_B_text);
    if (other_allele_from_ref_alt_) {
      // The coded allele is one of REF and ALT; the other allele is the other one.
      to_upper(ref_);
      to_upper(alt_);
      snp_.allele_A_text = snp_.allele_B_text == ref_ ? alt_ : ref_;
    }
    to_upper(snp_.allele_A_text);
    snp_.allele_A = snp_.allele_A_text.empty() ? kMissingAllele : snp_.allele_A_text[0];
    snp_.allele_B = snp_.allele_B_text.empty() ? kMissingAllele : snp_.allele_B_text[0];
    return &snp_;
  }
}

std::size_t CohortRows::column_of(Field field) const {
  for (const auto& [column, f] : actions_) {
    if (f == static_cast<int>(field)) return column;
  }
  return SIZE_MAX;
}

void CohortRows::column_count_error(std::size_t fields, bool cut) const {
  std::string cause = "row " + std::to_string(row_) + " of " + file_name_ + " has " + std::to_string(fields) +
                      " fields where the header has " + std::to_string(columns_);
  if (cut) {
    cause += "; its line is longer than " + std::to_string(LineSource::kMaxPiece) +
             " bytes and is read in pieces of that length";
  }
  throw BadFile(count_message_ + std::to_string(row_), cause);
}

namespace {

// Reads every row of an open cohort into its table; now and then calls
// checkpoint(rows read), which says whether the cohort is still wanted.
template <typename Usable, typename Checkpoint>
std::int64_t read_rows(const VANTRO& run, CohortTable& table, LineSource& source, CohortRows& rows,
                       std::vector<std::int32_t>& rsid_hits, ReadScratch& scratch, Usable usable,
                       Checkpoint checkpoint) {
  while (CohortSNP* snp = rows.next(source, scratch)) {
    if (usable(*snp) && run.filter_data(*snp, rsid_hits)) table.insert(*snp);
    if ((rows.rows_read() & kWantedCheck) == 0 && !checkpoint(rows.rows_read())) throw Abandoned{};
  }
  return rows.rows_read();
}

}  // namespace

CohortStream::CohortStream(const VANTRO& run, std::size_t index, bool held)
    : run_(run), index_(index), held_(held), table_(run.snptest_flag, run.row_keys()) {
  if (run.rsid_flag) rsid_hits.assign(run.rsids.size(), 0);
}

void CohortStream::open(ReadScratch& scratch) {
  const std::string& file = run_.cohort_files[index_];
  const TabixRegion* region = run_.tabix_region(index_);
  source_ = region != nullptr ? std::make_unique<LineSource>(file, *region) : std::make_unique<LineSource>(file);
  if (read_cap != 0) source_->cap_buffers(read_cap);
  rows_ = std::make_unique<CohortRows>(run_, run_.cohort_layouts[index_], *source_, run_.cohort_files[index_],
                                       warnings, scratch);
}

void CohortStream::note_progress(std::int64_t rows) {
  rows_seen.store(static_cast<std::uint64_t>(rows), std::memory_order_relaxed);
  bytes_seen.store(source_->compressed_bytes_read(), std::memory_order_relaxed);
}

void CohortStream::close_at_end() {
  rows_read = rows_->rows_read();
  note_progress(rows_read);
  trailing_garbage = source_->trailing_garbage();
  finished_ = true;
  source_.reset();  // release the file and its buffers at once
  rows_.reset();
}

bool CohortStream::produce(RowBlock& block, ReadScratch& scratch, const std::function<bool()>& wanted) {
  if (ended_) return false;
  if (held_ && !loaded_) load(scratch, wanted);
  if (!error) {
    try {
      const bool made = held_ ? serve_block(block) : stream_block(block, scratch, wanted);
      if (made) return true;
    } catch (...) {
      fail();
    }
  }
  ended_ = true;
  return false;
}

void CohortStream::load(ReadScratch& scratch, const std::function<bool()>& wanted) {
  try {
    load_whole(scratch, wanted);
  } catch (...) {
    fail();
  }
  loaded_ = true;
}

void CohortStream::fail() {
  try {
    throw;
  } catch (const Abandoned&) {
    error = std::make_exception_ptr(BadFile("abandoned"));
  } catch (...) {
    error = std::current_exception();
  }
  source_.reset();
  rows_.reset();
}

void CohortStream::append(RowBlock& block, const CohortSNP& snp) const {
  // A row read is not yet aligned: its flipped and reversed marks are clear.
  CohortTable::Entry e = CohortTable::entry_of(snp);
  e.rsid_ref = static_cast<std::uint32_t>(block.rsids.size());
  block.rsids.append(snp.rsid.data(), snp.rsid.size());
  block.rsids.push_back('\0');
  e.alleles_ref = static_cast<std::uint32_t>(block.rsids.size());
  if (run_.read_in_full) {
    block.rsids.append(snp.allele_A_text).push_back('\0');
    block.rsids.append(snp.allele_B_text).push_back('\0');
  }
  block.entries.push_back(e);
  if (run_.snptest_flag) block.genotypes.push_back(CohortTable::Genotypes{snp.all_AA, snp.all_AB, snp.all_BB});
}

bool CohortStream::holds_variant(const RowBlock& block, const CohortSNP& snp) const {
  if (!run_.variant_aware) return true;  // one variant per key
  for (std::size_t i = block.entries.size(); i-- > 0;) {
    const CohortTable::Entry& e = block.entries[i];
    if (e.chromosome != snp.chromosome || e.pos != snp.pos) break;
    const AllelePair held = allele_pair_at(block.rsids.data() + e.alleles_ref);
    if (match_alleles(held.a, held.b, snp.allele_A_text, snp.allele_B_text) != AlleleMatch::none) return true;
  }
  return false;
}

bool CohortStream::usable(CohortSNP& snp) const {
  if (snp.incomplete) return false;
  if (run_.per_row_n_flag && run_.method == 3 && std::isnan(snp.n)) {
    snp.n = run_.cohort_sample_size(index_);
    return !std::isnan(snp.n);
  }
  return true;
}

bool CohortStream::stream_block(RowBlock& block, ReadScratch& scratch, const std::function<bool()>& wanted) {
  if (finished_ && !pending_) return false;
  if (!source_ && !finished_) open(scratch);
  block.clear();
  block.full_alleles = run_.read_in_full;
  const CohortTable::Keys keys = run_.row_keys();
  if (pending_) {
    // Kept when the last block was full: it starts a key of its own.
    pending_ = false;
    append(block, rows_->current());
    ++used;
  }
  while (!finished_) {
    CohortSNP* snp = rows_->next(*source_, scratch);
    if (snp == nullptr) {
      close_at_end();
      break;
    }
    if ((rows_->rows_read() & kWantedCheck) == 0) {
      note_progress(rows_->rows_read());
      if (!wanted()) throw Abandoned{};
    }
    if (!usable(*snp) || !run_.filter_data(*snp, rsid_hits)) continue;
    const int order = any_kept_ ? keys.compare(snp->chromosome, snp->pos, last_chromosome_, last_pos_) : 1;
    if (order < 0) {
      // Out of order: this cohort must be read whole and sorted.
      unsorted = true;
      source_.reset();
      rows_.reset();
      return false;
    }
    if (order == 0) {
      // The first row of a variant wins; the rows of one key stay in one block.
      if (holds_variant(block, *snp)) continue;
    } else if (block.entries.size() >= block_rows || block.rsids.size() >= kBlockTextLimit) {
      any_kept_ = true;
      last_chromosome_ = snp->chromosome;
      last_pos_ = snp->pos;
      pending_ = true;
      break;
    }
    any_kept_ = true;
    last_chromosome_ = snp->chromosome;
    last_pos_ = snp->pos;
    append(block, *snp);
    ++used;
  }
  return !block.entries.empty();
}

void CohortStream::load_whole(ReadScratch& scratch, const std::function<bool()>& wanted) {
  open(scratch);
  read_rows(run_, table_, *source_, *rows_, rsid_hits, scratch, [&](CohortSNP& snp) { return usable(snp); },
            [&](std::int64_t rows) {
              note_progress(rows);
              return wanted();
            });
  close_at_end();
  table_.finish();
  used = static_cast<std::int64_t>(table_.size());
  loaded_ = true;
}

bool CohortStream::serve_block(RowBlock& block) {
  block.clear();
  block.full_alleles = run_.read_in_full;
  const CohortTable::Keys keys = run_.row_keys();
  for (; served_ < table_.size(); ++served_) {
    CohortTable::Entry e = table_[served_];
    // A full block ends where a key ends.
    if ((block.entries.size() >= block_rows || block.rsids.size() >= kBlockTextLimit) &&
        keys.compare(e, block.entries.back()) != 0) {
      break;
    }
    const std::string_view rsid = table_.rsid(e);
    e.rsid_ref = static_cast<std::uint32_t>(block.rsids.size());
    block.rsids.append(rsid.data(), rsid.size());
    block.rsids.push_back('\0');
    e.alleles_ref = static_cast<std::uint32_t>(block.rsids.size());
    if (const char* alleles = table_.alleles(table_[served_])) {
      const AllelePair pair = allele_pair_at(alleles);
      block.rsids.append(pair.a).push_back('\0');
      block.rsids.append(pair.b).push_back('\0');
    }
    block.entries.push_back(e);
    if (run_.snptest_flag) block.genotypes.push_back(table_.genotypes(served_));
  }
  return !block.entries.empty();
}

void VANTRO::printINFO(std::int64_t rows_read, int cohort, std::int64_t used, const std::string& file_name) {
  const double percentage = static_cast<double>(used) / static_cast<double>(rows_read) * 100.0;
  std::cout << "Cohort " << cohort << ": " << file_name << ", " << used << " out of " << rows_read << " ("
            << std::setprecision(4) << percentage << "%) "
            << "SNPs are used (threshold >= " << threshold << ")" << std::endl;
}

void VANTRO::report_cohort(const CohortStream& cohort) {
  const std::string& file = cohort_files[cohort.index()];
  for (const std::string& w : cohort.warnings) std::cerr << w << std::endl;
  if (cohort.trailing_garbage) std::cerr << LineSource::trailing_garbage_warning(file) << std::endl;
  if (cohort.error) std::rethrow_exception(cohort.error);
  // An empty file, a header alone, or rows that all fail the filter: the
  // cohort adds nothing, which the summary line alone does not make plain.
  if (cohort.used == 0) {
    if (strict_flag) throw BadFile("ERROR! No row of " + file + " is used.");
    std::cerr << "WARNING! No row of " << file << " is used." << std::endl;
  }
  printINFO(cohort.rows_read, static_cast<int>(cohort.index() + 1), cohort.used, file);
  if (log_) {
    log_->record("cohort\t" + std::to_string(cohort.index() + 1) + "\t" + file + "\trows_read=" +
                 std::to_string(cohort.rows_read) + "\tused=" + std::to_string(cohort.used) + "\t" +
                 lambda_note(cohort.index()));
  }
  if (rsid_flag) {
    for (std::size_t r = 0; r < rsids.size(); ++r) found_counters[r] += cohort.rsid_hits[r] > 0 ? 1 : 0;
  }
}

void VANTRO::read_data() {
  std::cout << "Reading the data ..." << std::endl;
  std::cout << "==> " << number_cohort << " cohorts being used: " << std::endl;
  if (rsid_flag) found_counters.assign(rsids.size(), 0);
  cohort_tables.reserve(cohort_files.size());

  // Every cohort is read whole, on every core, and reported strictly in
  // command-line order, so the console and the failure reported are those of
  // a one-by-one run; cohorts after a failed one are abandoned.
  const std::size_t n = cohort_files.size();
  std::vector<std::unique_ptr<CohortStream>> cohorts;
  for (std::size_t k = 0; k < n; ++k) cohorts.push_back(std::make_unique<CohortStream>(*this, k, true));
  std::vector<ReadScratch> scratch(std::min(worker_count(), n + 1));
  std::vector<char> loaded(n, 0);
  OrderedLanes<char, ReadScratch> lanes(n, 1, scratch, [&](std::size_t k, char&, ReadScratch& s) {
    if (loaded[k]) return false;
    loaded[k] = 1;
    cohorts[k]->load(s, [&] { return lanes.wanted(k); });
    // The cohorts after a failed one will never be reported: stop reading them.
    if (cohorts[k]->error) lanes.close_from(k + 1);
    return true;
  });
  lanes.start(scratch.size() - 1);
  for (std::size_t k = 0; k < n; ++k) {
    char done = 0;
    lanes.next(k, done);
    report_cohort(*cohorts[k]);
    cohort_tables.push_back(cohorts[k]->take_table());
  }

  if (rsid_flag) print_missing_SNP();
}
