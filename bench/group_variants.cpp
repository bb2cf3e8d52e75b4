// Times the grouping of every cohort's rows at one key into variants
// (merge/variant_groups.h) as the merge calls it (form, in_order, rows_of),
// on three workloads:
//   one_key_indels  N rows at one position in cohort 1, each a variant of its
//                   own (an indel), and the same N in cohort 2, swapped and in
//                   the other order: a column map pointing `pos` at a
//                   constant column of an indel-rich file
//   one_key_snps    N single-base rows at one position in each of 2 cohorts:
//                   a few variants, most rows passed over as repeats
//   usual_keys      K cohorts x M positions, one row each per position, about
//                   10% swapped, 1% complemented and 0.5% with a third allele,
//                   in blocks of 8,192 positions: the keys of a usual run
// For each: the median seconds of R repeats, and a checksum of the grouping
// (every variant in order, each cohort's row and marks) that the builds of
// any two revisions must share. It uses the class's public calls only (and
// the tests' helper that makes rows), so bench/variant_grouping.sh builds it
// against an earlier revision too.
//   group_variants [--rows N] [--positions M] [--cohorts K] [--repeat R]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "merge/variant_groups.h"
#include "variant_groups_reference.h"

namespace {

// Keys of a workload: each cohort's block, and each key's rows [at, stop).
struct Workload {
  std::vector<RowBlock> block;
  std::vector<std::vector<std::size_t>> at, stop;  // [key][cohort]
  std::size_t passes = 1;                          // the keys are grouped this many times over
};

std::string indel(std::size_t i) {
  static const char kBases[] = "ACGT";
  std::string allele = "A";
  for (std::size_t j = i; j > 0; j /= 4) allele.push_back(kBases[j % 4]);
  return allele + "C";
}

Workload one_key_indels(std::size_t rows) {
  Workload w;
  w.block.resize(2);
  for (std::size_t i = 0; i < rows; ++i) testsupport::add_alleles(w.block[0], "A", indel(i));
  for (std::size_t i = rows; i-- > 0;) testsupport::add_alleles(w.block[1], indel(i), "A");
  w.at = {{0, 0}};
  w.stop = {{rows, rows}};
  return w;
}

const char* const kPairs[][2] = {{"A", "G"}, {"C", "T"}, {"A", "C"}, {"G", "T"}, {"A", "T"}, {"C", "G"}};

Workload one_key_snps(std::size_t rows) {
  Workload w;
  w.block.resize(2);
  std::mt19937 random(7);
  for (RowBlock& b : w.block) {
    for (std::size_t i = 0; i < rows; ++i) {
      const auto& pair = kPairs[random() % 6];
      testsupport::add_alleles(b, pair[0], pair[1]);
    }
  }
  w.at = {{0, 0}};
  w.stop = {{rows, rows}};
  return w;
}

char complement(char c) { return c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C'; }

Workload usual_keys(std::size_t cohorts, std::size_t positions) {
  constexpr std::size_t kBlockKeys = 8192;
  const std::size_t keys = std::min(positions, kBlockKeys);
  Workload w;
  w.block.resize(cohorts);
  w.passes = (positions + keys - 1) / keys;
  std::mt19937 random(11);
  std::vector<std::string> a(keys), b(keys);
  for (std::size_t p = 0; p < keys; ++p) {
    const auto& pair = kPairs[random() % 4];  // never A/T or C/G, as the cohort generator does
    a[p] = pair[0];
    b[p] = pair[1];
  }
  for (std::size_t p = 0; p < keys; ++p) {
    std::vector<std::size_t> at(cohorts), stop(cohorts);
    for (std::size_t k = 0; k < cohorts; ++k) {
      at[k] = w.block[k].entries.size();
      std::string x = a[p], y = b[p];
      const unsigned draw = random() % 1000;
      if (draw < 100) std::swap(x, y);
      if (draw >= 100 && draw < 110) x = std::string(1, complement(x[0])), y = std::string(1, complement(y[0]));
      if (draw >= 110 && draw < 115) y = x + "T";  // another variant at the position
      testsupport::add_alleles(w.block[k], x, y);
      stop[k] = w.block[k].entries.size();
    }
    w.at.push_back(at);
    w.stop.push_back(stop);
  }
  return w;
}

// Groups every key of the workload once; returns the checksum.
std::uint64_t group(VariantGroups& groups, Workload& w) {
  std::vector<KeyRow> rows(w.block.size());
  AlignmentCounts counts;
  std::uint64_t sum = 0;
  for (std::size_t pass = 0; pass < w.passes; ++pass) {
    for (std::size_t key = 0; key < w.at.size(); ++key) {
      groups.form(w.block, w.at[key], w.stop[key]);
      for (std::size_t v : groups.in_order(false)) {
        groups.rows_of(v, w.block, rows.data(), counts);
        for (std::size_t k = 0; k < rows.size(); ++k) {
          const std::uint64_t row =
              rows[k].entry == nullptr ? 0 : static_cast<std::uint64_t>(rows[k].entry - w.block[k].entries.data()) + 1;
          const std::uint64_t marks =
              rows[k].entry == nullptr ? 0 : (rows[k].entry->flipped ? 2u : 0u) + (rows[k].entry->reversed ? 1u : 0u);
          sum = sum * 1000003u + row * 4 + marks;
        }
      }
    }
  }
  return sum + static_cast<std::uint64_t>(counts.flipped * 7 + counts.reversed);
}

void time_workload(const char* name, Workload w, std::size_t repeat) {
  std::vector<double> seconds;
  std::uint64_t checksum = 0;
  for (std::size_t r = 0; r < repeat; ++r) {
    VariantGroups groups(w.block.size());
    const auto start = std::chrono::steady_clock::now();
    checksum = group(groups, w);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%-16s %10.4f s  checksum %016llx\n", name, seconds[seconds.size() / 2],
              static_cast<unsigned long long>(checksum));
  std::fflush(stdout);
}

std::size_t number_after(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "group_variants: %s needs a number\n", argv[i]);
    std::exit(2);
  }
  return std::strtoull(argv[++i], nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rows = 20000, positions = 1000000, cohorts = 10, repeat = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) {
      rows = number_after(i, argc, argv);
    } else if (std::strcmp(argv[i], "--positions") == 0) {
      positions = number_after(i, argc, argv);
    } else if (std::strcmp(argv[i], "--cohorts") == 0) {
      cohorts = number_after(i, argc, argv);
    } else if (std::strcmp(argv[i], "--repeat") == 0) {
      repeat = number_after(i, argc, argv);
    } else {
      std::fprintf(stderr, "usage: group_variants [--rows N] [--positions M] [--cohorts K] [--repeat R]\n");
      return 2;
    }
  }
  if (rows == 0 || positions == 0 || cohorts == 0 || repeat == 0) {
    std::fprintf(stderr, "group_variants: every number must be at least 1\n");
    return 2;
  }
  time_workload("one_key_indels", one_key_indels(rows), repeat);
  time_workload("one_key_snps", one_key_snps(rows), repeat);
  time_workload("usual_keys", usual_keys(cohorts, positions), repeat);
  return 0;
}
