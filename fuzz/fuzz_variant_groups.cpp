// Grouping the rows at one key into variants (merge/variant_groups.h) on any
// rows: the hashed grouping must equal the first, quadratic one (kept in
// tests/support/variant_groups_reference.h) in its groups, each cohort's
// row and marks, and the order of the variants, by the first holding
// cohort's pair and by the last's. The input makes the rows:
//   byte 0      the number of cohorts, 1 to 4
//   then rows, each a byte R and the letters of its alleles:
//     R = 0xff  the key ends: the next rows are another key's, after this
//               one's in the same blocks (as the merge sees a block), and
//               grouped by the same object, as the merge keeps it
//     else      cohort R % cohorts; allele A of (R >> 2) & 3 letters and
//               allele B of (R >> 4) & 3 letters (none: an empty allele),
//               one byte each, mostly bases so that pairs often match
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "merge/variant_groups.h"
#include "variant_groups_reference.h"

namespace {

constexpr char kLetters[] = "ACGTACGTNa*";

std::string letters(const std::uint8_t*& at, const std::uint8_t* end, unsigned count) {
  std::string out;
  for (; count > 0 && at < end; --count, ++at) out.push_back(kLetters[*at % (sizeof kLetters - 1)]);
  return out;
}

void describe(const testsupport::Grouped& grouped, const char* name) {
  std::fprintf(stderr, "%s:", name);
  for (const auto& variant : grouped) {
    std::fprintf(stderr, " [");
    for (const auto& r : variant) {
      if (r.row == SIZE_MAX) {
        std::fprintf(stderr, " -");
      } else {
        std::fprintf(stderr, " %zu%s%s", r.row, r.flipped ? "f" : "", r.reversed ? "s" : "");
      }
    }
    std::fprintf(stderr, " ]");
  }
  std::fprintf(stderr, "\n");
}

void check_key(VariantGroups& groups, std::vector<RowBlock>& block, const std::vector<std::size_t>& at,
               const std::vector<std::size_t>& stop) {
  for (bool last_identity : {false, true}) {
    bool counts_agree = false;
    const testsupport::Grouped hashed =
        testsupport::hashed_grouping(groups, block, at, stop, last_identity, counts_agree);
    const testsupport::Grouped reference = testsupport::reference_grouping(block, at, stop, last_identity);
    if (hashed != reference || !counts_agree) {
      std::fprintf(stderr, "the grouping differs from the reference (order by the %s holding cohort)%s\n",
                   last_identity ? "last" : "first", counts_agree ? "" : "; its counts differ from its marks");
      describe(hashed, "hashed");
      describe(reference, "reference");
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cohorts = 1 + data[0] % 4;
  const std::uint8_t* at_byte = data + 1;
  const std::uint8_t* end = data + size;
  std::vector<RowBlock> block(cohorts);
  std::vector<std::size_t> at(cohorts, 0), stop(cohorts, 0);
  VariantGroups groups(cohorts);
  while (at_byte < end) {
    const std::uint8_t r = *at_byte++;
    if (r == 0xff) {
      check_key(groups, block, at, stop);
      at = stop;
      continue;
    }
    const std::string a = letters(at_byte, end, (r >> 2) & 3u);
    const std::string b = letters(at_byte, end, (r >> 4) & 3u);
    const std::size_t k = r % cohorts;
    testsupport::add_alleles(block[k], a, b);
    stop[k] = block[k].entries.size();
  }
  check_key(groups, block, at, stop);
  return 0;
}
