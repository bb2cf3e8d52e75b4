// The merge of cohort streams: the union of every cohort's keys, each SNP's
// rows aligned to the first cohort holding it (or grouped into variants by
// their alleles), repeats, cohorts found out of order, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "merge/allele_alignment.h"
#include "merge/cohort_merge.h"
#include "processors.h"
#include "run_helpers.h"

namespace {

using testsupport::ScratchDir;

const std::string kHeader = "rsid pos allele_A allele_B beta se P_value info\n";

std::string row(const std::string& rsid, int pos, const std::string& alleles) {
  return rsid + " " + std::to_string(pos) + " " + alleles.substr(0, 1) + " " + alleles.substr(2, 1) +
         " 0.1 0.1 0.5 0.9\n";
}

// One cohort's row of a SNP handed on by the merge.
struct Seen {
  std::string rsid;
  std::string alleles;  // "A/B"
  bool flipped = false;
  bool reversed = false;
  bool operator==(const Seen& o) const {
    return rsid == o.rsid && alleles == o.alleles && flipped == o.flipped && reversed == o.reversed;
  }
};

struct Snp {
  std::string chromosome;
  std::int64_t pos = 0;
  std::vector<Seen> rows;  // per cohort; rsid "" where absent
};

struct Merged {
  MergeOutcome outcome;
  std::vector<Snp> snps;
  std::string trace;
  std::vector<std::string> removed;
  std::vector<std::unique_ptr<CohortStream>> streams;

  std::vector<std::int64_t> positions() const {
    std::vector<std::int64_t> out;
    for (const Snp& s : snps) out.push_back(s.pos);
    return out;
  }
};

// The SNP the merge hands on, as the tests compare it.
Snp snp_of(const RunPlan& plan, std::int32_t chromosome, std::int64_t pos, const KeyRow* rows) {
  Snp snp{plan.chromosome_column ? plan.chromosomes.name(chromosome) : "", pos, {}};
  for (std::size_t k = 0; k < plan.cohorts.size(); ++k) {
    Seen seen;
    if (rows[k].entry != nullptr) {
      const AllelePair pair = alleles_of(rows[k]);
      seen = Seen{rows[k].rsid, std::string(pair.a) + "/" + std::string(pair.b), rows[k].entry->flipped,
                  rows[k].entry->reversed};
    }
    snp.rows.push_back(seen);
  }
  return snp;
}

// Merges the plan's cohorts once, each held or streamed as `held` says (all
// streamed when empty).
Merged merge(const testsupport::Planned& planned, std::vector<char> held = {}) {
  const RunPlan& plan = *planned.plan;
  const std::size_t n = plan.cohorts.size();
  if (held.empty()) held.assign(n, 0);
  Merged m;
  for (std::size_t k = 0; k < n; ++k) m.streams.push_back(std::make_unique<CohortStream>(plan.cohorts[k], k, held[k]));
  std::ostringstream trace;
  testsupport::RemovedRecords removed(plan.chromosome_names());
  MergeSettings settings{plan.keys, plan.last_identity, 1, AlignmentNotes{&trace, removed.notes()}};
  m.outcome = merge_cohorts(m.streams, settings, [&](std::int32_t chromosome, std::int64_t pos, const KeyRow* rows) {
    m.snps.push_back(snp_of(plan, chromosome, pos, rows));
  });
  m.trace = trace.str();
  m.removed = removed.records();
  return m;
}

// Cohorts in the standard layout, each given as its rows.
testsupport::Planned plan_of(ScratchDir& dir, const std::vector<std::string>& cohorts,
                             std::vector<std::string> options = {}) {
  std::vector<std::string> args = {"--cohort"};
  for (std::size_t k = 0; k < cohorts.size(); ++k) {
    args.push_back(dir.write("c" + std::to_string(k) + ".txt", kHeader + cohorts[k]));
  }
  args.insert(args.end(), {"--method", "1", "--output", dir.file("unused.txt")});
  args.insert(args.end(), options.begin(), options.end());
  return testsupport::make_plan(args);
}

// Without --threads a run takes a worker per processor it may use: a job
// given two cores of a large node starts two, not one per core of the node.
TEST(RunPlanThreads, DefaultIsTheProcessorsTheRunMayUse) {
  ScratchDir dir;
  EXPECT_EQ(plan_of(dir, {row("rs1", 100, "A/G")}).plan->workers, testsupport::count_of(testsupport::own_processors()));
  EXPECT_EQ(plan_of(dir, {row("rs1", 100, "A/G")}, {"--threads", "3"}).plan->workers, 3u);
  std::size_t on_one = 0;
  {
    testsupport::OnOneProcessor pinned;
    on_one = plan_of(dir, {row("rs1", 100, "A/G")}).plan->workers;
  }
  EXPECT_EQ(on_one, 1u);
}

// --threads is one budget: the main thread and that many more. Reading takes
// them all until results are written; a .gz results file's compressors take
// half of them, the odd one included, and the merge reads on the rest; a
// .gz QC table beside it leaves a quarter to reading and takes half the
// rest, the odd one included. No more compressors than processors; one
// thread does everything.
TEST(RunPlanThreads, OneBudgetSharedByReadersAndCompressors) {
  ScratchDir dir;
  const std::string cohort =
      "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\n"
      "1\t100\tA\tG\t0.1\t0.1\t0.5\n";
  // Two files: one file given twice stops the run.
  const std::string ssf = dir.write("c.tsv", cohort);
  const std::string ssf_2 = dir.write("c2.tsv", cohort);
  const std::size_t processors = testsupport::count_of(testsupport::own_processors());
  const struct {
    const char* threads;
    const char* output;
    const char* qc_table;  // "": none
    std::size_t readers, merge_readers, compressors, qc_compressors;
  } cases[] = {
      {"1", "out.tsv", "", 0, 0, 0, 0},
      {"1", "out.tsv.gz", "qc.tsv.gz", 0, 0, 0, 0},
      {"2", "out.tsv", "", 2, 2, 0, 0},
      {"2", "out.tsv.gz", "", 2, 1, 1, 0},
      {"3", "out.tsv.gz", "", 3, 1, 2, 0},
      {"8", "out.tsv", "", 8, 8, 0, 0},
      {"8", "out.tsv.gz", "", 8, 4, 4, 0},
      {"2", "out.tsv", "qc.tsv.gz", 2, 1, 0, 1},
      {"2", "out.tsv.gz", "qc.tsv", 2, 1, 1, 0},
      {"2", "out.tsv.gz", "qc.tsv.gz", 2, 1, 0, 1},
      {"4", "out.tsv.gz", "qc.tsv.gz", 4, 1, 1, 2},
      {"8", "out.tsv.gz", "qc.tsv.gz", 8, 2, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("--threads ") + c.threads + " --output " + c.output + " --qc-table " + c.qc_table);
    std::vector<std::string> args = {"--cohort", ssf, ssf_2,       "--format", "ssf",      "--layout",        "ssf",
                                     "--method", "1", "--threads", c.threads,  "--output", dir.file(c.output)};
    if (*c.qc_table != '\0') args.insert(args.end(), {"--qc-table", dir.file(c.qc_table)});
    const testsupport::Planned planned = testsupport::make_plan(args);
    const RunPlan& plan = *planned.plan;
    EXPECT_EQ(plan.readers, c.readers);
    const std::size_t share = c.compressors + c.qc_compressors;
    if (share <= processors) {
      EXPECT_EQ(plan.compressors, c.compressors);
      EXPECT_EQ(plan.qc_compressors, c.qc_compressors);
      EXPECT_EQ(plan.merge_readers, c.merge_readers);
    } else {
      // Fewer processors than the share: the compressors are as many as they.
      EXPECT_EQ(plan.compressors + plan.qc_compressors, processors);
      EXPECT_EQ(plan.merge_readers, c.readers - processors);
    }
  }
  // On one processor (this thread's), one compressor beside seven readers.
  testsupport::OnOneProcessor pinned;
  const testsupport::Planned planned =
      testsupport::make_plan({"--cohort", ssf, ssf_2, "--format", "ssf", "--layout", "ssf", "--method", "1",
                              "--threads", "8", "--output", dir.file("out.tsv.gz")});
  EXPECT_EQ(planned.plan->compressors, 1u);
  EXPECT_EQ(planned.plan->merge_readers, 7u);
}

TEST(Alignment, OutcomesAgainstAReference) {
  const struct {
    std::string reference;
    std::string checked;
    const char* outcome;
  } cases[] = {
      {"A/C", "A/C", "same"},     {"A/C", "T/G", "flipped"}, {"A/C", "C/A", "reversed"}, {"A/C", "G/T", "reversed"},
      {"A/C", "A/G", "removed"},  {"A/C", "a/c", "same"},    {"A/T", "T/A", "reversed"}, {"C/G", "G/C", "reversed"},
      {"I/D", "D/I", "reversed"}, {"I/D", "I/I", "removed"}, {"A/G", "T/C", "flipped"},  {"A/C", "C/C", "removed"},
  };
  for (const auto& c : cases) {
    CohortEntry entries[2] = {};
    entries[0].allele_A = c.reference[0];
    entries[0].allele_B = c.reference[2];
    entries[1].allele_A = c.checked[0];
    entries[1].allele_B = c.checked[2];
    entries[1].reversed = true;  // marks left from elsewhere are cleared
    KeyRow rows[2] = {KeyRow{&entries[0], nullptr, "ref", nullptr, {}}, KeyRow{&entries[1], nullptr, "x", nullptr, {}}};
    AlignmentCounts counts;
    const bool kept = check_alleles_across_cohorts(rows, 2, counts, AlignmentNotes{});
    const std::string outcome = !kept                 ? "removed"
                                : entries[1].flipped  ? "flipped"
                                : entries[1].reversed ? "reversed"
                                                      : "same";
    EXPECT_EQ(outcome, c.outcome) << c.reference << " vs " << c.checked;
    EXPECT_EQ(counts.flipped + counts.reversed + counts.removed, outcome == "same" ? 0 : 1);
    EXPECT_FALSE(entries[0].flipped || entries[0].reversed);
  }
}

TEST(Merge, MarksRowsAndDropsIrreconcilableSnps) {
  // Reference A/C in cohort 1; each position shows one outcome in cohort 2
  // (alleles are compared in upper case: a/c is A/C).
  const std::vector<std::string> outcomes = {"A/C", "T/G", "C/A", "G/T", "A/G", "a/c"};
  std::string first, second;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    first += row("rs" + std::to_string(i), 100 * static_cast<int>(i + 1), "A/C");
    second += row("rs" + std::to_string(i), 100 * static_cast<int>(i + 1), outcomes[i]);
  }
  ScratchDir dir;
  const Merged m = merge(plan_of(dir, {first, second}));
  EXPECT_EQ(m.outcome.union_size, 6u);
  EXPECT_EQ(m.outcome.counts.flipped, 1);
  EXPECT_EQ(m.outcome.counts.reversed, 2);
  EXPECT_EQ(m.outcome.counts.removed, 1);
  EXPECT_EQ(m.positions(), (std::vector<std::int64_t>{100, 200, 300, 400, 600}));
  EXPECT_EQ(m.snps[0].rows[1], (Seen{"rs0", "A/C", false, false}));
  EXPECT_EQ(m.snps[1].rows[1], (Seen{"rs1", "T/G", true, false}));
  EXPECT_EQ(m.snps[2].rows[1], (Seen{"rs2", "C/A", false, true}));
  EXPECT_EQ(m.snps[3].rows[1], (Seen{"rs3", "G/T", false, true}));
  EXPECT_EQ(m.snps[4].rows[1], (Seen{"rs5", "a/c", false, false}));
}

TEST(Merge, ReferenceFromTheFirstHoldingCohortAndTheTrace) {
  // Position 100 is absent from cohort 1: cohort 2 is its reference, yet the
  // mismatch line still names "(Cohort 1)". Position 200 flips in cohort 2
  // and cannot be reconciled in cohort 3: the flip still counts.
  ScratchDir dir;
  const Merged m = merge(plan_of(dir, {row("rs2", 200, "A/C"), row("x100", 100, "A/C") + row("rs2", 200, "T/G"),
                                       row("y100", 100, "C/A") + row("rs2", 200, "A/T")}));
  EXPECT_EQ(m.trace,
            "y100: alleles C/A (Cohort 3) != A/C (Cohort 1): alleles reversed.\n"
            "rs2: alleles T/G (Cohort 2) != A/C (Cohort 1): alleles flipped.\n"
            "rs2: alleles A/T (Cohort 3) != A/C (Cohort 1): SNP removed.\n");
  EXPECT_EQ(m.outcome.union_size, 2u);
  EXPECT_EQ(m.outcome.counts.flipped, 1);
  EXPECT_EQ(m.outcome.counts.reversed, 1);
  EXPECT_EQ(m.outcome.counts.removed, 1);
  ASSERT_EQ(m.positions(), (std::vector<std::int64_t>{100}));
  EXPECT_EQ(m.snps[0].rows[0], Seen{});
  EXPECT_EQ(m.snps[0].rows[1], (Seen{"x100", "A/C", false, false}));  // the reference is never marked
  EXPECT_EQ(m.snps[0].rows[2], (Seen{"y100", "C/A", false, true}));
  // What the run log records of the SNP removed.
  EXPECT_EQ(m.removed, (std::vector<std::string>{
                           "rs2\t.\t200\t3\tA/T\tA/C (cohort 1)\talleles match the reference neither as they are, "
                           "strand-flipped nor swapped"}));
}

TEST(Merge, RemovalsSideBySideAndLast) {
  std::string first, second;
  const int n = 6;
  for (int i = 1; i <= n; ++i) first += row("rs" + std::to_string(i), i, "A/C");
  // Positions 2, 3 and the last one cannot be reconciled.
  for (int i = 1; i <= n; ++i) second += row("rs" + std::to_string(i), i, (i == 2 || i == 3 || i == n) ? "A/G" : "C/A");
  ScratchDir dir;
  const Merged m = merge(plan_of(dir, {first, second}));
  EXPECT_EQ(m.positions(), (std::vector<std::int64_t>{1, 4, 5}));
  EXPECT_EQ(m.outcome.union_size, 6u);
  EXPECT_EQ(m.outcome.counts.reversed, 3);
  EXPECT_EQ(m.outcome.counts.removed, 3);
}

TEST(Merge, CohortsAfterAnIrreconcilableOneAreNeitherCheckedNorCounted) {
  // Cohort 3 would be a flip of cohort 1, but cohort 2 already removed the SNP.
  ScratchDir dir;
  const Merged m = merge(plan_of(dir, {row("rs1", 100, "A/G"), row("rs1", 100, "A/C"), row("rs1", 100, "T/C")}));
  EXPECT_EQ(m.outcome.counts.flipped, 0);
  EXPECT_EQ(m.outcome.counts.reversed, 0);
  EXPECT_EQ(m.outcome.counts.removed, 1);
  EXPECT_TRUE(m.snps.empty());
}

TEST(Merge, UnionOfEveryCohortsPositions) {
  ScratchDir dir;
  const Merged m =
      merge(plan_of(dir, {row("a", 5, "A/C") + row("b", 50, "A/C"), "",
                          row("c", 1, "A/C") + row("d", 50, "A/C") + row("e", 70, "A/C"), row("f", 30, "A/C")}));
  EXPECT_EQ(m.positions(), (std::vector<std::int64_t>{1, 5, 30, 50, 70}));
  EXPECT_EQ(m.outcome.union_size, 5u);
  EXPECT_EQ(m.snps[3].rows[0].rsid, "b");
  EXPECT_EQ(m.snps[3].rows[2].rsid, "d");

  const Merged empty = merge(plan_of(dir, {"", ""}));
  EXPECT_EQ(empty.outcome.union_size, 0u);
  EXPECT_TRUE(empty.snps.empty());
  EXPECT_EQ(empty.outcome.failed, SIZE_MAX);
}

TEST(Merge, TheFirstRowOfARepeatedPositionWinsStreamedOrHeld) {
  ScratchDir dir;
  const std::string cohort = row("a", 10, "A/C") + row("first", 20, "A/C") + row("second", 20, "G/T") +
                             row("third", 20, "A/C") + row("b", 30, "A/C");
  for (const char held : {0, 1}) {
    const Merged m = merge(plan_of(dir, {cohort, row("x", 20, "A/C")}), {held, held});
    EXPECT_EQ(m.positions(), (std::vector<std::int64_t>{10, 20, 30})) << int(held);
    EXPECT_EQ(m.snps[1].rows[0].rsid, "first") << int(held);
    EXPECT_EQ(m.streams[0]->used, 3) << int(held);
    EXPECT_EQ(m.streams[0]->rows_read, 5) << int(held);
  }
}

TEST(Merge, ACohortOutOfOrderIsFoundAndMergesWhenHeld) {
  ScratchDir dir;
  const testsupport::Planned planned =
      plan_of(dir, {row("a", 10, "A/C") + row("b", 20, "A/C"), row("y", 20, "A/C") + row("x", 10, "A/C")});
  const Merged streamed = merge(planned);
  EXPECT_EQ(streamed.outcome.unsorted, (std::vector<std::size_t>{1}));
  EXPECT_EQ(streamed.outcome.failed, SIZE_MAX);

  const Merged held = merge(planned, {0, 1});
  EXPECT_TRUE(held.outcome.unsorted.empty());
  EXPECT_EQ(held.positions(), (std::vector<std::int64_t>{10, 20}));
  EXPECT_EQ(held.snps[0].rows[1].rsid, "x");
}

TEST(Merge, VariantsAtOnePositionAreGroupedByTheirAlleles) {
  ScratchDir dir;
  const std::string header =
      "chromosome\tbase_pair_location\teffect_allele\tother_allele\tbeta\tstandard_error\t"
      "p_value\trsid\n";
  auto ssf = [&](const std::string& name, const std::string& rows) { return dir.write(name, header + rows); };
  // Cohort 1 has two variants at 1:100 and one at 2:100; cohort 2 has both of
  // the first swapped, in the other order, and a third variant there.
  const std::string a = ssf("a.tsv",
                            "1\t100\tG\tA\t0.1\t0.1\t0.5\trs1\n"
                            "1\t100\tC\tA\t0.1\t0.1\t0.5\trs2\n"
                            "2\t100\tT\tC\t0.1\t0.1\t0.5\trs9\n");
  const std::string b = ssf("b.tsv",
                            "1\t100\tA\tC\t0.1\t0.1\t0.5\tb2\n"
                            "1\t100\tT\tA\t0.1\t0.1\t0.5\tb3\n"
                            "1\t100\tA\tG\t0.1\t0.1\t0.5\tb1\n");
  const Merged m = merge(testsupport::make_plan(
      {"--cohort", a, b, "--format", "ssf", "--method", "1", "--output", dir.file("unused.txt")}));
  ASSERT_EQ(m.snps.size(), 4u);
  // Ordered by the alleles written (the first holding cohort's, other allele
  // first): A/C, A/G, then b's own A/T; then chromosome 2.
  EXPECT_EQ(m.snps[0].rows[0], (Seen{"rs2", "A/C", false, false}));
  EXPECT_EQ(m.snps[0].rows[1], (Seen{"b2", "C/A", false, true}));
  EXPECT_EQ(m.snps[1].rows[0], (Seen{"rs1", "A/G", false, false}));
  EXPECT_EQ(m.snps[1].rows[1], (Seen{"b1", "G/A", false, true}));
  EXPECT_EQ(m.snps[2].rows[0], Seen{});
  EXPECT_EQ(m.snps[2].rows[1], (Seen{"b3", "A/T", false, false}));
  EXPECT_EQ(m.snps[3].chromosome, "2");
  EXPECT_EQ(m.outcome.union_size, 4u);
  EXPECT_EQ(m.outcome.counts.reversed, 2);
  EXPECT_EQ(m.outcome.counts.removed, 0);
}

TEST(Merge, AFailedCohortStopsTheMergeAfterTheOnesBeforeItAreRead) {
  ScratchDir dir;
  std::string body;
  // Many blocks, so that the failure is found long before this cohort's end.
  for (int i = 1; i <= 50000; ++i) body += row("rs" + std::to_string(i), i, "A/C");
  const std::string good = dir.write("good.txt", kHeader + body);
  const std::string bad = dir.write("bad.txt", kHeader + row("rs1", 1, "A/C") + "rs2 2 A C 0.1\n");
  const std::string after = dir.write("after.txt", kHeader + body);
  const Merged m = merge(
      testsupport::make_plan({"--cohort", good, bad, after, "--method", "1", "--output", dir.file("unused.txt")}));
  EXPECT_EQ(m.outcome.failed, 1u);
  EXPECT_TRUE(m.outcome.unsorted.empty());
  ASSERT_TRUE(m.streams[1]->error);
  // The cohort before the failed one is read to its end for its report.
  EXPECT_EQ(m.streams[0]->rows_read, 50000);
  EXPECT_EQ(m.streams[0]->used, 50000);
}

}  // namespace

namespace {

// A pass before the merge puts each block it reads aside; the merge over the
// same streams replayed from the spool hands on every SNP and alignment as
// the first merge did, a held cohort's table served again, and the counts of
// the first reading kept.
TEST(MergeReplay, StreamsReplayedFromTheSpoolMergeAsRead) {
  ScratchDir dir;
  std::string a, b;
  for (int i = 0; i < 20000; ++i) {
    a += row("rs" + std::to_string(i), 100 + 3 * i, i % 7 ? "A/G" : "G/A");
    if (i % 3) b += row("rs" + std::to_string(i), 100 + 2 * i, i % 5 ? "C/T" : "G/A");
  }
  const testsupport::Planned planned = plan_of(dir, {a, b, a});
  const RunPlan& plan = *planned.plan;
  const std::vector<char> held = {0, 0, 1};
  Merged first = merge(planned, held);
  ASSERT_EQ(first.outcome.failed, SIZE_MAX);

  BlockSpool spool;
  std::vector<std::unique_ptr<CohortStream>> streams;
  for (std::size_t k = 0; k < 3; ++k) {
    streams.push_back(std::make_unique<CohortStream>(plan.cohorts[k], k, held[k]));
    streams.back()->spool_to(&spool);
  }
  const auto visit_all = [&plan](std::vector<Snp>& into) {
    return [&plan, &into](std::int32_t chromosome, std::int64_t pos, const KeyRow* rows) {
      into.push_back(snp_of(plan, chromosome, pos, rows));
    };
  };
  MergeSettings settings{plan.keys, plan.last_identity, 2, AlignmentNotes{}};
  // Told on the readers' threads.
  std::atomic<std::size_t> blocks{0};
  settings.rows_read = [&blocks](std::size_t, const RowBlock&) { ++blocks; };
  std::vector<Snp> read, replayed;
  merge_cohorts(streams, settings, visit_all(read));
  EXPECT_GT(blocks.load(), 4u);  // the streamed cohorts come in several blocks
  EXPECT_FALSE(spool.failed());
  const std::int64_t used = streams[0]->used;
  for (auto& stream : streams) stream->replay();
  settings.rows_read = nullptr;
  const MergeOutcome again = merge_cohorts(streams, settings, visit_all(replayed));
  EXPECT_EQ(again.failed, SIZE_MAX);
  EXPECT_EQ(again.union_size, first.outcome.union_size);
  ASSERT_EQ(read.size(), first.snps.size());
  ASSERT_EQ(replayed.size(), first.snps.size());
  for (std::size_t i = 0; i < first.snps.size(); ++i) {
    EXPECT_EQ(replayed[i].pos, first.snps[i].pos);
    EXPECT_TRUE(replayed[i].rows == first.snps[i].rows) << "at " << first.snps[i].pos;
  }
  EXPECT_EQ(streams[0]->used, used);
  EXPECT_EQ(used, 20000);
}

}  // namespace
