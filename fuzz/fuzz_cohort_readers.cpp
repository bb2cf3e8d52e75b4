// The cohort readers of both layouts on any file content: a cohort streamed,
// the same cohort held, and a plain model of a held cohort (the row reader
// and the row filter into an ordered map where the first row at a position
// wins). The first input byte picks the run's options, the rest is the file:
//   bit 0       --snptest
//   bits 1-2    no selection, --interval 150 300, --rsid rs1 rs3 rs1, or both
//   bit 3       --threshold 0 (else the default), so rows without info pass
// For each input:
//  - the held cohort ends as the model does: both with the same error
//    (message and reason), or both read whole with the same rows (every
//    field, rsid and genotype counts), row counts, --rsid hits and
//    trailing-bytes mark;
//  - streaming finds the cohort out of order exactly when its kept rows, in
//    file order and before any bad row, go down in position;
//  - otherwise the streamed cohort ends as the held one, with the same rows
//    and counts;
//  - all three give the same header warnings, positions strictly ascend in
//    what either cohort hands out, and every error is a BadFile.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "base/bad_file.h"
#include "read/cohort_stream.h"
#include "io/line_source.h"
#include "run.h"

namespace {

std::string scratch_dir;
std::string cohort_path;

// Swallows the parameter echo.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
NullBuffer null_buffer;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "cohort readers: %s\n", what);
  std::abort();
}

// One handed-out row, as the merge sees it.
struct Row {
  CohortTable::Entry entry;
  std::string rsid;
  bool has_genotypes = false;
  CohortTable::Genotypes genotypes;
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_row(const Row& a, const Row& b) {
  const CohortTable::Entry& x = a.entry;
  const CohortTable::Entry& y = b.entry;
  return x.pos == y.pos && same_bits(x.beta, y.beta) && same_bits(x.se, y.se) && same_bits(x.P_value, y.P_value) &&
         x.allele_A == y.allele_A && x.allele_B == y.allele_B && x.flipped == y.flipped && x.reversed == y.reversed &&
         a.rsid == b.rsid && a.has_genotypes == b.has_genotypes && same_bits(a.genotypes.all_AA, b.genotypes.all_AA) &&
         same_bits(a.genotypes.all_AB, b.genotypes.all_AB) && same_bits(a.genotypes.all_BB, b.genotypes.all_BB);
}

struct Outcome {
  std::vector<Row> rows;
  bool finished = false;
  bool unsorted = false;  // streamed: found out of order; model: kept rows go down in position
  bool failed = false;
  std::string message;
  std::string cause;
  std::int64_t rows_read = 0;
  std::int64_t used = 0;
  std::vector<std::string> warnings;
  std::vector<std::int32_t> rsid_hits;
  bool trailing = false;
};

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

// What a held cohort should hand out, without the cohort table.
Outcome read_model(const VANTRO& run) {
  Outcome outcome;
  if (run.rsid_flag) outcome.rsid_hits.assign(run.rsids.size(), 0);
  std::map<std::int64_t, Row> kept;
  bool any_kept = false;
  std::int64_t highest = 0;
  try {
    const std::string& file = run.cohort_files[0];
    LineSource source(file);
    ReadScratch scratch;
    CohortRows rows(run, run.cohort_layouts[0], source, file, outcome.warnings, scratch);
    while (const CohortSNP* snp = rows.next(source, scratch)) {
      if (!run.filter_data(*snp, outcome.rsid_hits)) continue;
      if (any_kept && snp->pos < highest) outcome.unsorted = true;
      if (!any_kept || snp->pos > highest) highest = snp->pos;
      any_kept = true;
      const CohortTable::Entry entry = CohortTable::entry_of(*snp);
      Row row{entry, snp->rsid, run.snptest_flag, {}};
      if (run.snptest_flag) row.genotypes = CohortTable::Genotypes{snp->all_AA, snp->all_AB, snp->all_BB};
      kept.emplace(snp->pos, std::move(row));
    }
    outcome.finished = true;
    outcome.rows_read = rows.rows_read();
    outcome.used = static_cast<std::int64_t>(kept.size());
    outcome.trailing = source.trailing_garbage();
  } catch (...) {
    note_error(outcome, std::current_exception());
    return outcome;
  }
  for (auto& at : kept) outcome.rows.push_back(std::move(at.second));
  return outcome;
}

Outcome read_cohort(const VANTRO& run, bool held) {
  CohortStream stream(run, 0, held);
  RowBlock block;
  ReadScratch scratch;
  Outcome outcome;
  while (stream.produce(block, scratch, [] { return true; })) {
    if (block.entries.empty()) fail("a block handed out holds no row");
    if (block.genotypes.size() != (run.snptest_flag ? block.entries.size() : 0))
      fail("a block's genotype counts do not match its rows");
    for (std::size_t i = 0; i < block.entries.size(); ++i) {
      const HeldRow held_row = block.row(i);
      if (block.entries[i].rsid_ref >= block.rsids.size()) fail("an rsid lies outside its block");
      Row row{*held_row.entry, held_row.rsid, held_row.genotypes != nullptr, {}};
      if (held_row.genotypes != nullptr) row.genotypes = *held_row.genotypes;
      if (!outcome.rows.empty() && row.entry.pos <= outcome.rows.back().entry.pos)
        fail(held ? "held rows do not strictly ascend in position"
                  : "streamed rows do not strictly ascend in position");
      outcome.rows.push_back(std::move(row));
    }
  }
  outcome.finished = stream.finished();
  outcome.unsorted = stream.unsorted;
  if (stream.error) note_error(outcome, stream.error);
  if (outcome.finished + outcome.unsorted + outcome.failed != 1)
    fail("a cohort ends neither finished, out of order nor failed, or as more than one");
  outcome.rows_read = stream.rows_read;
  outcome.used = stream.used;
  outcome.warnings = stream.warnings;
  outcome.rsid_hits = stream.rsid_hits;
  outcome.trailing = stream.trailing_garbage;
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
}

std::unique_ptr<VANTRO> make_run(std::uint8_t options) {
  std::vector<std::string> args{"vantro", "--cohort", cohort_path, "--method", "1", "--output", "unused.txt"};
  if (options & 1) args.push_back("--snptest");
  if (options & 2) args.insert(args.end(), {"--interval", "150", "300"});
  if (options & 4) args.insert(args.end(), {"--rsid", "rs1", "rs3", "rs1"});
  if (options & 8) args.insert(args.end(), {"--threshold", "0"});
  try {
    std::vector<std::string> warnings;
    return std::make_unique<VANTRO>(read_parameters(args, warnings));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cohort readers: the run's options are refused: %s\n", error.what());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cout.rdbuf(&null_buffer);
  // A --cohort list ends at the first argument holding a dash.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (base.find('-') != std::string::npos) base = "/tmp";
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
  const std::unique_ptr<VANTRO> run = make_run(data[0]);
  const Outcome streamed = read_cohort(*run, false);
  const Outcome held = read_cohort(*run, true);
  const Outcome model = read_model(*run);

  if (held.unsorted) fail("a held cohort ends as out of order");
  if (streamed.warnings != held.warnings || model.warnings != held.warnings) fail("the header warnings differ");
  same_ending(held, model, "the held cohort and the model");
  if (streamed.unsorted != model.unsorted)
    fail(streamed.unsorted ? "streaming finds rows out of order that are not" : "streaming misses rows out of order");
  if (!streamed.unsorted) same_ending(streamed, held, "the streamed and the held cohort");
  return 0;
}
