// A cohort file as a stream of its kept rows in key order, block by block.
#include "read/cohort_stream.h"

#include <cmath>

#include "base/allele_match.h"
#include "base/bad_file.h"
#include "base/diagnostics.h"
#include "base/sample_size.h"

namespace {

// Thrown inside a reader to abandon a cohort whose result will not be reported.
struct Abandoned {};

// How often (in rows) a long read asks whether its cohort is still wanted.
constexpr std::int64_t kWantedCheck = 0xFFFF;
// A block ends early once its rsids and alleles fill this much, so that
// their offsets stay far within 32 bits whatever their length.
constexpr std::size_t kBlockTextLimit = std::size_t{64} << 20;

// Reads every row of an open cohort into its table, the rows that keep()
// says; now and then calls checkpoint(rows read), which says whether the
// cohort is still wanted.
template <typename Keep, typename Checkpoint>
std::int64_t read_rows(CohortTable& table, LineSource& source, CohortRows& rows, ReadScratch& scratch, Keep keep,
                       Checkpoint checkpoint) {
  while (CohortSNP* snp = rows.next(source, scratch)) {
    if (keep(*snp)) table.insert(*snp);
    if ((rows.rows_read() & kWantedCheck) == 0 && !checkpoint(rows.rows_read())) throw Abandoned{};
  }
  return rows.rows_read();
}

}  // namespace

CohortStream::CohortStream(const ReadSettings& settings, std::size_t index, bool held)
    : settings_(settings),
      index_(index),
      held_(held),
      title_{index, settings.file, settings.title.name},
      named_file_(title_.named_file()),
      table_(settings.rules.snptest, settings.keys) {
  if (settings.filter->rsid_given) rsid_hits.assign(settings.filter->rsid_count, 0);
}

void CohortStream::open(ReadScratch& scratch) {
  const std::string& file = settings_.file;
  source_ = settings_.tabix != nullptr ? std::make_unique<LineSource>(file, *settings_.tabix)
                                       : std::make_unique<LineSource>(file);
  if (read_cap != 0) source_->cap_buffers(read_cap);
  rows_ = std::make_unique<CohortRows>(settings_.layout, settings_.rules, *source_, named_file_, warnings, scratch);
  if (rows_->gives_z_only() && !settings_.z_combined) {
    throw BadFile("ERROR! " + settings_.title.sentence() + " gives no standard error: only method 3 (--method 3) " +
                  "can use it, from its " + (rows_->reads_z() ? "z" : "P-value and the direction of its effect") + ".");
  }
  z_only_.store(rows_->gives_z_only(), std::memory_order_release);
  const std::string& results = rows_->meta_analysis_columns();
  if (!results.empty()) {
    const std::string text = settings_.title.sentence() + " is a meta-analysis result (its header has " + results +
                             "), whose cohorts may be given beside it: a meta-analysis of meta-analyses is fine; give "
                             "each cohort once";
    Diagnostics(settings_.rules.strict, &warnings).warn(text);
    logged_warnings.push_back(text);
  }
}

void CohortStream::note_progress(std::int64_t rows) {
  rows_seen.store(static_cast<std::uint64_t>(rows), std::memory_order_relaxed);
  bytes_seen.store(source_->compressed_bytes_read(), std::memory_order_relaxed);
}

void CohortStream::close_at_end() {
  rows_read = rows_->rows_read();
  note_progress(rows_read);
  trailing_garbage = source_->trailing_garbage();
  read_as_missing = rows_->fields_read_as_missing();
  rows_->tell_fields_read_as_missing(settings_.title.sentence());
  // Told once for the cohort (with --strict, its first such row has stopped the run).
  const Diagnostics diagnostics(settings_.rules.strict, &warnings);
  if (lone_counts_ == 1) {
    diagnostics.warn(named_file_ + ": row " + std::to_string(first_lone_count_) +
                     " gives only one of the case and control counts; it is not used for its sample size");
  } else if (lone_counts_ > 1) {
    diagnostics.warn(named_file_ + ": " + std::to_string(lone_counts_) +
                     " rows give only one of the case and control counts (the first: row " +
                     std::to_string(first_lone_count_) + "); it is not used for their sample size");
  }
  finished_ = true;
  source_.reset();  // release the file and its buffers at once
  rows_.reset();
}

bool CohortStream::produce(RowBlock& block, ReadScratch& scratch, const std::function<bool()>& wanted) {
  if (ended_) return false;
  if (replaying_) {
    try {
      if (replayed_ < spooled_.size()) {
        spool_->get(spooled_[replayed_++], block);
        // The pass that read the rows kept no sample: the merge's checks take it here.
        if (rsid_sample != nullptr) {
          for (const CohortEntry& e : block.entries) {
            rsid_sample->add(std::string_view(block.texts.data() + e.rsid_ref), e.chromosome, e.pos);
          }
        }
        return true;
      }
    } catch (...) {
      fail();
    }
    ended_ = true;
    return false;
  }
  if (held_ && !table_read_) read_whole(scratch, wanted);
  if (!error) {
    try {
      const bool made = held_ ? serve_block(block) : stream_block(block, scratch, wanted);
      BlockSpool::Place place;
      if (made && spool_ != nullptr && !held_ && spool_->put(block, place)) spooled_.push_back(place);
      if (made) return true;
    } catch (...) {
      fail();
    }
  }
  ended_ = true;
  return false;
}

void CohortStream::replay() {
  ended_ = false;
  served_ = 0;
  replaying_ = !held_;
  replayed_ = 0;
}

void CohortStream::read_whole(ReadScratch& scratch, const std::function<bool()>& wanted) {
  try {
    fill_table(scratch, wanted);
  } catch (...) {
    fail();
  }
  table_read_ = true;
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

void CohortStream::add_row(RowBlock& block, const CohortSNP& snp) const {
  // A row read is not yet aligned: its flipped and reversed marks are clear.
  CohortEntry e = entry_of(snp);
  // NUL-terminated texts; a single base, the usual allele, goes in byte-wise.
  auto put = [&](std::string_view text) {
    if (text.size() == 1) {
      block.texts.push_back(text[0]);
    } else {
      block.texts.append(text.data(), text.size());
    }
    block.texts.push_back('\0');
  };
  block.put_rsid(e, snp.P_text, snp.rsid);
  e.alleles_ref = static_cast<std::uint32_t>(block.texts.size());
  if (settings_.rules.modern_layouts) {
    put(snp.allele_A_text);
    put(snp.allele_B_text);
  }
  block.entries.push_back(e);
  if (settings_.rules.snptest) block.genotypes.push_back(Genotypes{snp.all_AA, snp.all_AB, snp.all_BB});
}

bool CohortStream::holds_variant(const RowBlock& block, const CohortSNP& snp) const {
  if (!settings_.keys.by_alleles) return true;  // one variant per key
  const AllelePair pair{snp.allele_A_text, snp.allele_B_text};
  return key_variants_.find(pair, [&](std::size_t i) { return allele_pair_at(block.alleles(i)); }) !=
         VariantIndex::kNone;
}

void CohortStream::keep_row(RowBlock& block, const CohortSNP& snp, bool new_key) {
  add_row(block, snp);
  ++used;
  if (rsid_sample != nullptr) rsid_sample->add(snp.rsid, snp.chromosome, snp.pos);
  if (!settings_.keys.by_alleles) return;
  if (new_key) key_variants_.start_key();
  key_variants_.add(block.entries.size() - 1, AllelePair{snp.allele_A_text, snp.allele_B_text},
                    [&](std::size_t i) { return allele_pair_at(block.alleles(i)); });
}

bool CohortStream::place_by_rsid(CohortSNP& snp) {
  const MarkerPositions::Place place = settings_.placement->find(snp.rsid);
  if (place.found == MarkerPositions::Found::placed) {
    snp.chromosome = place.chromosome;
    snp.pos = place.pos;
    return true;
  }
  ++unplaced;
  note_unusable(snp, RowProblem{Field::rsid, place.found == MarkerPositions::Found::several ? RowFault::placed_twice
                                                                                            : RowFault::not_placed});
  return false;
}

bool CohortStream::usable(CohortSNP& snp) {
  // A row must have its place before the stretch or the filters can judge it.
  if (settings_.placement != nullptr && !place_by_rsid(snp)) return false;
  const RowProblem problem = rows_->problem();
  const bool placed = !problem || (problem.field != Field::pos && problem.field != Field::chromosome);
  if (placed && settings_.filter->selects_stretch() && settings_.filter->in_stretch(snp)) ++rows_in_stretch;
  if (snp.incomplete) {
    note_unusable(snp, problem);
    return false;
  }
  // A total N is not the effective N of a case/control study: the cohort
  // list's counts give every row's size (the row's own counts still first).
  if (settings_.size_from_counts) snp.n = std::numeric_limits<double>::quiet_NaN();
  if (settings_.rules.case_control_n) {
    // A single count (cases without controls, or the reverse) gives no
    // effective size: the row's size is then its N, or its cohort's.
    if (std::isnan(snp.n_cases) != std::isnan(snp.n_controls)) note_lone_count();
    snp.n = row_sample_size(snp.n_cases, snp.n_controls, snp.n, settings_.sample_size);
  } else {
    snp.n = row_sample_size(snp.n, settings_.sample_size);  // no counts are read
  }
  if (settings_.fill_row_n) {
    // The weight is the square root of the size: none for a size of 0 or less.
    if (std::isnan(snp.n)) {
      note_unusable(snp, RowProblem{Field::n, RowFault::missing});
      return false;
    }
    if (!(snp.n > 0.0) || !std::isfinite(snp.n)) {
      note_unusable(snp, RowProblem{Field::n, snp.n > 0.0 ? RowFault::not_finite : RowFault::not_positive});
      return false;
    }
  }
  return true;
}

bool CohortStream::passes_filter(const CohortSNP& snp) {
  switch (settings_.filter->judge(snp, snp.n, rsid_hits)) {
    case RowVerdict::kept: return true;
    case RowVerdict::quality: ++failed_quality; return false;
    case RowVerdict::maf: ++below_min_maf; return false;
    case RowVerdict::mac: ++below_min_mac; return false;
    case RowVerdict::not_selected: return false;
  }
  return false;
}

void CohortStream::note_lone_count() {
  // With --strict the first such row stops the run; otherwise the cohort's
  // end tells them all at once, so a row's words are made only to stop it
  // (a cohort may have such rows by the million).
  const Diagnostics diagnostics(settings_.rules.strict, &warnings);
  if (diagnostics.strict()) {
    diagnostics.stop_if_strict(named_file_ + ": row " + std::to_string(rows_->row()) +
                               " gives only one of the case and control counts");
  }
  if (lone_counts_++ == 0) first_lone_count_ = rows_->row();
}

void CohortStream::note_unusable(const CohortSNP& snp, RowProblem problem) {
  ++unusable;
  if (unusable_rows.size() < kUnusedListed)
    unusable_rows.push_back(UnusedRow{rows_->row(), std::string(snp.rsid), problem});
}

bool CohortStream::stream_block(RowBlock& block, ReadScratch& scratch, const std::function<bool()>& wanted) {
  if (finished_ && !pending_) return false;
  if (!source_ && !finished_) open(scratch);
  block.drop_rows();
  block.full_alleles = settings_.rules.modern_layouts;
  block.p_texts = true;
  const RowKeys& keys = settings_.keys;
  if (pending_) {
    // Kept when the last block was full: it starts a key of its own.
    pending_ = false;
    keep_row(block, rows_->current(), true);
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
    if (!usable(*snp) || !passes_filter(*snp)) continue;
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
    } else if (block.entries.size() >= block_rows || block.texts.size() >= kBlockTextLimit) {
      any_kept_ = true;
      last_chromosome_ = snp->chromosome;
      last_pos_ = snp->pos;
      pending_ = true;
      break;
    }
    any_kept_ = true;
    last_chromosome_ = snp->chromosome;
    last_pos_ = snp->pos;
    keep_row(block, *snp, order != 0);
  }
  return !block.entries.empty();
}

void CohortStream::fill_table(ReadScratch& scratch, const std::function<bool()>& wanted) {
  open(scratch);
  read_rows(
      table_, *source_, *rows_, scratch, [&](CohortSNP& snp) { return usable(snp) && passes_filter(snp); },
      [&](std::int64_t rows) {
        note_progress(rows);
        return wanted();
      });
  close_at_end();
  table_.finish();
  used = static_cast<std::int64_t>(table_.size());
  table_read_ = true;
}

bool CohortStream::serve_block(RowBlock& block) {
  block.drop_rows();
  block.full_alleles = settings_.rules.modern_layouts;
  block.p_texts = true;
  const RowKeys& keys = settings_.keys;
  for (; served_ < table_.size(); ++served_) {
    CohortEntry e = table_[served_];
    // A full block ends where a key ends.
    if ((block.entries.size() >= block_rows || block.texts.size() >= kBlockTextLimit) &&
        keys.compare(e, block.entries.back()) != 0) {
      break;
    }
    const std::string_view rsid = table_.rsid(e);
    if (rsid_sample != nullptr) rsid_sample->add(rsid, e.chromosome, e.pos);
    block.put_rsid(e, table_.p_text(rsid), rsid);
    e.alleles_ref = static_cast<std::uint32_t>(block.texts.size());
    if (const char* alleles = table_.alleles(table_[served_])) {
      const AllelePair pair = allele_pair_at(alleles);
      block.texts.append(pair.a).push_back('\0');
      block.texts.append(pair.b).push_back('\0');
    }
    block.entries.push_back(e);
    if (settings_.rules.snptest) block.genotypes.push_back(table_.genotypes(served_));
  }
  return !block.entries.empty();
}
