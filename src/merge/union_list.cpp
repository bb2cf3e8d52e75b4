// The SNPs the run works on: every position held by any cohort.
#include <algorithm>
#include <iostream>
#include <iterator>

#include "run.h"
#include "io/run_log.h"

namespace {

void print_cohort_entries(const CohortTable& table, int cohort) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::cout << "cohort " << cohort << " rsid =  " << table.rsid(table[i]) << " pos = " << table[i].pos << std::endl;
  }
}

}  // namespace

void VANTRO::create_union_list() {
  union_list.clear();
  if (!cohort_tables.empty()) {
    const CohortTable& first = cohort_tables[0];
    union_list.reserve(first.size());
    for (std::size_t i = 0; i < first.size(); ++i) union_list.push_back(first[i].pos);
    if (debug_flag) print_cohort_entries(first, 1);
  }
  // Each further cohort is merged in linear time into a second buffer sized
  // from the inputs (so no union is too large for it); the two buffers then
  // swap roles, and keep their room for the next merge.
  std::vector<std::int64_t> merged;
  for (std::size_t c = 1; c < cohort_tables.size(); ++c) {
    const CohortTable& table = cohort_tables[c];
    if (debug_flag) print_cohort_entries(table, static_cast<int>(c + 1));
    merged.clear();
    if (merged.capacity() < union_list.size() + table.size()) {
      // Grow with room to spare: later cohorts mostly add a few positions.
      merged.reserve((union_list.size() + table.size()) * 5 / 4);
    }
    std::size_t i = 0, j = 0;
    while (i < union_list.size() && j < table.size()) {
      const std::int64_t a = union_list[i], b = table[j].pos;
      if (a < b) {
        merged.push_back(a);
        ++i;
      } else if (b < a) {
        merged.push_back(b);
        ++j;
      } else {
        merged.push_back(a);
        ++i;
        ++j;
      }
    }
    merged.insert(merged.end(), union_list.begin() + static_cast<std::ptrdiff_t>(i), union_list.end());
    for (; j < table.size(); ++j) merged.push_back(table[j].pos);
    union_list.swap(merged);
  }

  print_union_size(union_list.size());
  count_alleles();
}

void VANTRO::print_union_size(std::size_t size) const {
  std::cout << std::endl;
  std::cout << "There are " << size << " SNPs in the union list." << std::endl;
  if (log_) log_->record("union\t" + std::to_string(size));
}

void VANTRO::print_missing_SNP() {
  // found_counters holds, per listed rsid, the number of cohorts in which a row
  // carrying it passed the quality filter.
  for (std::size_t r = 0; r < rsids.size(); ++r) {
    if (found_counters[r] < number_cohort) throw BadFile("OOPS! " + rsids[r] + " is not contained in all cohorts.");
  }
}
