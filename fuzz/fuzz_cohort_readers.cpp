// The cohort readers on any file content, in every layout: a cohort streamed,
// the same cohort held, and a plain model of a held cohort (the row reader
// and the row filter into an ordered map where the first row of a variant
// wins). The first input byte picks the reading settings, the rest is the file:
//   bit 0       --snptest (the standard layouts only)
//   bits 1-2    no selection, --interval 150 300, --rsid rs1 rs3 rs1, or both
//   bit 3       --threshold 0 (else the default), so rows without info pass
//   bits 4-6    the layout: 0 standard (or SNPTEST), 1 GWAS-SSF, 2 REGENIE,
//               3 PLINK 2, 4 SAIGE, 5 BOLT-LMM, 6 a column map over the
//               standard layout (CHR, BP, EA, NEA), 7 GWAS-SSF with a column
//               map (ID for the rsid, OR for the odds ratio)
//   bit 7       variants keyed by position alone (--by-position)
// For each input:
//  - the held cohort ends as the model does: both with the same error
//    (message and reason), or both read whole with the same rows (every
//    field, rsid, alleles and genotype counts), row counts, --rsid hits and
//    trailing-bytes mark;
//  - streaming finds the cohort out of order exactly when its kept rows, in
//    file order and before any bad row, go down in key order;
//  - otherwise the streamed cohort ends as the held one, with the same rows
//    and counts;
//  - all three give the same warnings (a cohort streamed until found out of
//    order, the first of them), the same count of rows that cannot be used
//    and the same first rows of them listed (row, rsid, reason), and the
//    same count of rows in the --interval stretch; keys never go down in
//    what either cohort hands out (and repeat only between variants told
//    apart by their alleles), and every error is a BadFile.
// The model holds the row rules that the reader must keep: a row it hands
// out as usable has a finite effect, a positive finite standard error or one
// that fails the quality test, 1/se^2 and (beta/se)^2 within 1e150, a P in
// [0, 1], a position of 0 or more, alleles and chromosome without white
// space, a chromosome that is one of 1-22, X, Y, MT, and in the standard and
// SNPTEST layouts alleles of one character; a row marked as not usable
// carries its reason. In other tools' layouts the sizes, frequencies and
// qualities are read wholly: the model reads each field by the grammar of a
// real itself (strtod for its value) and knows which are missing (NA and the
// like: no count) and which are read as missing (not wholly a number, a size
// of 0 or less, a frequency outside [0, 1]: counted, and the cohort warned
// of once); every reader must give the same values and the same count.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/allele_match.h"
#include "base/bad_file.h"
#include "base/diagnostics.h"
#include "base/sample_size.h"
#include "io/line_source.h"
#include "read/cohort_rows.h"
#include "read/cohort_stream.h"
#include "read/layouts.h"

namespace {

std::string scratch_dir;
std::string cohort_path;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "cohort readers: %s\n", what);
  std::abort();
}

// One handed-out row, as the merge sees it.
struct Row {
  CohortEntry entry;
  std::string rsid;
  std::string alleles;  // "A\0B" where kept in full
  bool has_genotypes = false;
  Genotypes genotypes;
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_row(const Row& a, const Row& b) {
  const CohortEntry& x = a.entry;
  const CohortEntry& y = b.entry;
  return x.pos == y.pos && x.chromosome == y.chromosome && same_bits(x.beta, y.beta) && same_bits(x.se, y.se) &&
         same_bits(x.P_value, y.P_value) && same_bits(x.n, y.n) && same_bits(x.eaf, y.eaf) &&
         x.allele_A == y.allele_A && x.allele_B == y.allele_B && x.flipped == y.flipped && x.reversed == y.reversed &&
         a.rsid == b.rsid && a.alleles == b.alleles && a.has_genotypes == b.has_genotypes &&
         same_bits(a.genotypes.all_AA, b.genotypes.all_AA) && same_bits(a.genotypes.all_AB, b.genotypes.all_AB) &&
         same_bits(a.genotypes.all_BB, b.genotypes.all_BB);
}

struct Outcome {
  std::vector<Row> rows;
  bool finished = false;
  bool unsorted = false;  // streamed: found out of order; model: kept rows go down in key order
  bool failed = false;
  std::string message;
  std::string cause;
  std::int64_t rows_read = 0;
  std::int64_t used = 0;
  std::vector<std::string> warnings;
  std::vector<std::int32_t> rsid_hits;
  bool trailing = false;
  std::int64_t unusable = 0;
  std::vector<std::string> unusable_rows;  // "row rsid reason", the first CohortStream::kUnusedListed
  std::int64_t in_stretch = 0;
  std::int64_t read_as_missing = 0;
};

std::string unusable_text(std::int64_t row, const std::string& rsid, RowProblem problem) {
  return std::to_string(row) + " " + rsid + " " + describe(problem);
}

bool holds_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The row rules: what a row handed out as usable must be.
void check_usable(const CohortSNP& snp, const ReadSettings& s) {
  if (!std::isfinite(snp.beta)) fail("a usable row's effect is not finite");
  if (!std::isfinite(snp.se)) fail("a usable row's standard error is not finite");
  if (snp.se > 0 && (!(1 / (snp.se * snp.se) <= 1e150) || !((snp.beta / snp.se) * (snp.beta / snp.se) <= 1e150)))
    fail("a usable row's weight or statistic is beyond what a sum holds");
  if (!(snp.P_value >= 0 && snp.P_value <= 1)) fail("a usable row's P is outside [0, 1]");
  if (snp.pos < 0) fail("a usable row's position is negative");
  if (s.rules.modern_layouts && (holds_space(snp.allele_A_text) || holds_space(snp.allele_B_text)))
    fail("a usable row's alleles hold white space");
  if (s.rules.modern_layouts && s.layout.reads_chromosome && !Chromosomes::is_chromosome(snp.chromosome))
    fail("a usable row is on no chromosome of 1-22, X, Y, MT");
}

// The missing marks of other tools' layouts: empty, NA, #NA, nan in any case
// with an optional sign.
bool missing_mark(std::string_view text) {
  if (text.empty() || text == "NA" || text == "#NA") return true;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' && (text[2] | 0x20) == 'n';
}

// A field wholly a real: white space around it aside, an optional sign,
// digits with at most one point, an optional exponent; or inf or infinity
// in any case with an optional sign. `exact` is false where strtod's value
// is out of range and the readers may round otherwise.
bool whole_real(std::string_view text, double& value, bool& exact) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string t(text);
  exact = true;
  std::size_t i = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  std::string word = t.substr(i);
  for (char& c : word) c = static_cast<char>(c | 0x20);
  if (word == "inf" || word == "infinity") {
    value = t[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    const std::size_t exponent = j;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
    if (j > exponent) i = j;  // else "1e" is 1 followed by a stray e
  }
  if (i != t.size()) return false;
  errno = 0;
  value = std::strtod(t.c_str(), nullptr);
  exact = errno == 0;
  return true;
}

// Checks a usable row's wholly-read fields against the model; counts those
// read as missing.
void check_wholly_read(const CohortSNP& snp, const CohortRows& rows, const std::vector<std::string_view>& fields,
                       std::int64_t& read_as_missing) {
  const Field kWholly[] = {Field::n, Field::eaf, Field::info};
  for (const Field field : kWholly) {
    const std::size_t column = rows.column_of(field);
    if (column == SIZE_MAX) continue;
    const std::string_view text = fields[column];
    const double got = field == Field::n ? snp.n : field == Field::eaf ? snp.eaf : snp.info;
    const double none = field == Field::info ? -1.0 : std::nan("");
    double value = 0.0;
    bool exact = true;
    double expected = none;
    if (!missing_mark(text)) {
      const bool real = whole_real(text, value, exact);
      const bool fits = real && (field == Field::n     ? std::isfinite(value) && value > 0
                                 : field == Field::eaf ? value >= 0 && value <= 1
                                                       : std::isfinite(value));
      if (!exact) {
        // Beyond the range strtod rounds as it may: the reader's own call.
        if (field == Field::info ? got == -1.0 : std::isnan(got)) ++read_as_missing;
        continue;
      }
      if (fits) {
        expected = value;
      } else {
        ++read_as_missing;
      }
    }
    if (!same_bits(got, expected) && !(std::isnan(got) && std::isnan(expected)))
      fail("a wholly-read field differs from the model's reading");
  }
}

void note_error(Outcome& outcome, const std::exception_ptr& error) {
  outcome.failed = true;
  try {
    std::rethrow_exception(error);
  } catch (const BadFile& bad) {
    outcome.message = bad.what();
    outcome.cause = bad.cause;
  } catch (const std::exception& other) {
    std::fprintf(stderr, "cohort readers: not a BadFile: %s\n", other.what());
    std::abort();
  } catch (...) {
    fail("an error that is no std::exception");
  }
}

// The reading settings an input's first byte picks, and what they point to.
struct Reading {
  Chromosomes chromosomes;
  RowFilter filter;
  ReadSettings settings;
};

std::unique_ptr<Reading> make_reading(std::uint8_t options) {
  static const char* const kLayouts[] = {"standard", "ssf", "regenie", "plink2", "saige", "bolt", "standard", "ssf"};
  static const char* const kMaps[] = {
      "", "", "", "", "", "", "chromosome=CHR,pos=BP,allele_B=EA,allele_A=NEA", "rsid=ID,or=OR"};
  const unsigned layout = (options >> 4) & 7;
  auto reading = std::make_unique<Reading>();
  RowFilter& filter = reading->filter;
  filter.threshold = (options & 8) ? 0.0 : 0.5;
  if (options & 2) {
    filter.interval_given = true;
    filter.interval_lower = 150;
    filter.interval_upper = 300;
  }
  if (options & 4) {
    filter.rsid_given = true;
    filter.rsid_count = 3;
    filter.rsid_entries["rs1"] = {0, 2};
    filter.rsid_entries["rs3"] = {1};
  }
  const bool modern = layout != 0;
  const bool snptest = !modern && (options & 1);
  const Layout& base = snptest ? snptest_layout() : layout == 0 ? standard_layout() : *find_layout(kLayouts[layout]);
  ReadSettings& s = reading->settings;
  s.file = cohort_path;
  s.layout = apply_column_map(
      base, *kMaps[layout] == '\0' ? std::vector<std::pair<Field, std::string>>{} : parse_column_map(kMaps[layout]));
  s.rules = ReadRules{modern, snptest, false, &reading->chromosomes};
  // Method 3 takes a cohort without standard errors from its z; the others refuse it.
  s.z_combined = modern && (options & 1) != 0;  // the bit gives SNPTEST only to the standard layout
  s.filter = &filter;
  const bool chromosomes = s.layout.reads_chromosome;
  s.keys = RowKeys{chromosomes ? &reading->chromosomes : nullptr, chromosomes && !(options & 128), modern};
  return reading;
}

Row row_of(const KeyRow& held) {
  Row row{*held.entry, held.rsid, "", held.genotypes != nullptr, {}};
  if (held.alleles != nullptr) {
    const AllelePair pair = allele_pair_at(held.alleles);
    row.alleles = std::string(pair.a) + '\0' + std::string(pair.b);
  }
  if (held.genotypes != nullptr) row.genotypes = *held.genotypes;
  return row;
}

// What a held cohort should hand out, without the cohort table: rows kept in
// file order, the first of each variant, then ordered by key (stable).
Outcome read_model(const Reading& reading) {
  const ReadSettings& s = reading.settings;
  const RowKeys& keys = s.keys;
  Outcome outcome;
  if (s.filter->rsid_given) outcome.rsid_hits.assign(s.filter->rsid_count, 0);
  std::vector<Row> kept;
  bool any_kept = false;
  std::int32_t highest_chromosome = 0;
  std::int64_t highest_pos = 0;
  try {
    LineSource source(s.file);
    ReadScratch scratch;
    CohortRows rows(s.layout, s.rules, source, s.file, outcome.warnings, scratch);
    if (rows.gives_z_only() && !s.z_combined) {
      throw BadFile("ERROR! " + s.title.sentence() +
                    " gives no standard error: only method 3 (--method 3) can use it, from its " +
                    (rows.reads_z() ? "z" : "P-value and the direction of its effect") + ".");
    }
    if (!rows.meta_analysis_columns().empty()) {
      Diagnostics(s.rules.strict, &outcome.warnings)
          .warn(s.title.sentence() + " is a meta-analysis result (its header has " + rows.meta_analysis_columns() +
                "), whose cohorts may be given beside it: a meta-analysis of meta-analyses is fine; give each cohort "
                "once");
    }
    while (const CohortSNP* snp = rows.next(source, scratch)) {
      const RowProblem problem = rows.problem();
      if (s.rules.modern_layouts) check_wholly_read(*snp, rows, scratch.fields, outcome.read_as_missing);
      if (!s.rules.modern_layouts && !snp->incomplete) {
        for (const Field allele : {Field::allele_A, Field::allele_B}) {
          const std::size_t column = rows.column_of(allele);
          if (column != SIZE_MAX && scratch.fields[column].size() != 1)
            fail("a usable row's allele has more than one character in a layout that keeps one");
        }
      }
      if (static_cast<bool>(problem) != snp->incomplete) fail("a row's problem and its incomplete mark differ");
      const bool placed = !problem || (problem.field != Field::pos && problem.field != Field::chromosome);
      if (placed && s.filter->selects_stretch() && s.filter->in_stretch(*snp)) ++outcome.in_stretch;
      if (snp->incomplete) {
        if (describe(problem).empty()) fail("a row not usable has no reason");
        if (outcome.unusable_rows.size() < CohortStream::kUnusedListed)
          outcome.unusable_rows.push_back(unusable_text(rows.row(), std::string(snp->rsid), problem));
        ++outcome.unusable;
        continue;
      }
      check_usable(*snp, s);
      if (s.filter->judge(*snp, row_sample_size(snp->n_cases, snp->n_controls, snp->n, s.sample_size),
                          outcome.rsid_hits) != RowVerdict::kept)
        continue;
      const int order = any_kept ? keys.compare(snp->chromosome, snp->pos, highest_chromosome, highest_pos) : 1;
      if (order < 0) outcome.unsorted = true;
      if (order > 0) {
        highest_chromosome = snp->chromosome;
        highest_pos = snp->pos;
      }
      any_kept = true;
      bool repeat = false;
      for (const Row& k : kept) {
        if (keys.compare(k.entry.chromosome, k.entry.pos, snp->chromosome, snp->pos) != 0) continue;
        if (!keys.by_alleles) {
          repeat = true;
          break;
        }
        const std::size_t a = k.alleles.find('\0');
        if (match_alleles(std::string_view(k.alleles).substr(0, a), std::string_view(k.alleles).substr(a + 1),
                          snp->allele_A_text, snp->allele_B_text) != AlleleMatch::none) {
          repeat = true;
          break;
        }
      }
      if (repeat) continue;
      Row row{entry_of(*snp), std::string(snp->rsid), "", s.rules.snptest, {}};
      if (s.rules.modern_layouts)
        row.alleles = std::string(snp->allele_A_text) + '\0' + std::string(snp->allele_B_text);
      if (s.rules.snptest) row.genotypes = Genotypes{snp->all_AA, snp->all_AB, snp->all_BB};
      kept.push_back(std::move(row));
    }
    if (rows.fields_read_as_missing() != outcome.read_as_missing)
      fail("the fields read as missing are not those the model counts");
    rows.tell_fields_read_as_missing(s.title.sentence());
    outcome.finished = true;
    outcome.rows_read = rows.rows_read();
    outcome.used = static_cast<std::int64_t>(kept.size());
    outcome.trailing = source.trailing_garbage();
  } catch (...) {
    note_error(outcome, std::current_exception());
    return outcome;
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const Row& a, const Row& b) { return keys.compare(a.entry, b.entry) < 0; });
  outcome.rows = std::move(kept);
  return outcome;
}

Outcome read_cohort(const Reading& reading, bool held) {
  const ReadSettings& s = reading.settings;
  CohortStream stream(s, 0, held);
  RowBlock block;
  ReadScratch scratch;
  Outcome outcome;
  while (stream.produce(block, scratch, [] { return true; })) {
    if (block.entries.empty()) fail("a block handed out holds no row");
    if (block.genotypes.size() != (s.rules.snptest ? block.entries.size() : 0))
      fail("a block's genotype counts do not match its rows");
    for (std::size_t i = 0; i < block.entries.size(); ++i) {
      if (block.entries[i].rsid_ref >= block.texts.size()) fail("an rsid lies outside its block");
      Row row = row_of(block.row(i));
      if (!outcome.rows.empty()) {
        const int order = s.keys.compare(outcome.rows.back().entry, row.entry);
        if (order > 0 || (order == 0 && !s.keys.by_alleles))
          fail(held ? "held rows do not ascend in key order" : "streamed rows do not ascend in key order");
      }
      outcome.rows.push_back(std::move(row));
    }
  }
  outcome.unsorted = stream.unsorted;
  if (stream.error) note_error(outcome, stream.error);
  outcome.finished = !outcome.unsorted && !outcome.failed;
  if (outcome.unsorted && outcome.failed) fail("a cohort ends both out of order and failed");
  outcome.rows_read = stream.rows_read;
  outcome.used = stream.used;
  outcome.warnings = stream.warnings;
  outcome.rsid_hits = stream.rsid_hits;
  outcome.trailing = stream.trailing_garbage;
  outcome.unusable = stream.unusable;
  for (const UnusedRow& u : stream.unusable_rows)
    outcome.unusable_rows.push_back(unusable_text(u.row, u.rsid, u.problem));
  outcome.in_stretch = stream.rows_in_stretch;
  outcome.read_as_missing = stream.read_as_missing;
  return outcome;
}

bool same_rows(const std::vector<Row>& a, const std::vector<Row>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_row(a[i], b[i])) return false;
  }
  return true;
}

// Two reads of one cohort that neither found out of order end alike.
void same_ending(const Outcome& a, const Outcome& b, const char* which) {
  auto differ = [which](const char* what) {
    std::fprintf(stderr, "cohort readers: %s: %s\n", which, what);
    std::abort();
  };
  if (a.failed != b.failed) differ("one fails, the other is read whole");
  if (a.failed) {
    if (a.message != b.message) differ("the errors' messages differ");
    if (a.cause != b.cause) differ("the errors' reasons differ");
    return;
  }
  if (!same_rows(a.rows, b.rows)) differ("the rows differ");
  if (a.rows_read != b.rows_read) differ("the rows read differ");
  if (a.used != b.used || a.used != static_cast<std::int64_t>(a.rows.size())) differ("the rows used differ");
  if (a.rsid_hits != b.rsid_hits) differ("the --rsid hits differ");
  if (a.trailing != b.trailing) differ("the trailing-bytes marks differ");
  if (a.warnings != b.warnings) differ("the warnings differ");
  if (a.unusable != b.unusable) differ("the counts of rows not usable differ");
  if (a.unusable_rows != b.unusable_rows) differ("the rows not usable listed differ");
  if (a.in_stretch != b.in_stretch) differ("the rows in the stretch differ");
  if (a.read_as_missing != b.read_as_missing) differ("the counts of fields read as missing differ");
}

bool starts_with(const std::vector<std::string>& all, const std::vector<std::string>& first) {
  return first.size() <= all.size() && std::equal(first.begin(), first.end(), all.begin());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string pattern = base + "/fuzz_cohort_readers_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) fail("cannot make a scratch folder");
  scratch_dir = pattern;
  cohort_path = scratch_dir + "/cohort";
  std::atexit([] {
    unlink(cohort_path.c_str());
    rmdir(scratch_dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  {
    const int fd = open(cohort_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::size_t length = size - 1;
    if (fd < 0 || write(fd, data + 1, length) != static_cast<ssize_t>(length) || close(fd) != 0)
      fail("cannot write the cohort file");
  }
  const std::unique_ptr<Reading> reading = make_reading(data[0]);
  const Outcome streamed = read_cohort(*reading, false);
  const Outcome held = read_cohort(*reading, true);
  const Outcome model = read_model(*reading);

  if (held.unsorted) fail("a held cohort ends as out of order");
  // A cohort found out of order stops being streamed: its warnings so far.
  if (!starts_with(held.warnings, streamed.warnings) || model.warnings != held.warnings) fail("the warnings differ");
  same_ending(held, model, "the held cohort and the model");
  if (streamed.unsorted != model.unsorted)
    fail(streamed.unsorted ? "streaming finds rows out of order that are not" : "streaming misses rows out of order");
  if (!streamed.unsorted) same_ending(streamed, held, "the streamed and the held cohort");
  return 0;
}
