// Aligning each cohort's alleles to those of the first cohort holding the SNP.
#include <iostream>

#include "base/allele_match.h"
#include "run.h"
#include "io/run_log.h"

int VANTRO::check_alleles_flipped(char a1, char a2, char b1, char b2) const {
  // An A/T or C/G SNP swapped looks like its own complement: take it as reversed.
  if (a1 == b2 || a2 == b1) return 0;
  const char c1 = complement_base(a1), c2 = complement_base(a2);
  return (c1 != 0 && b1 == c1 && c2 != 0 && b2 == c2) ? 1 : 0;
}

int VANTRO::check_alleles_reversed(char a1, char a2, char b1, char b2) const {
  if (a1 == b2 && a2 == b1) return 1;
  const char c1 = complement_base(a1), c2 = complement_base(a2);
  return (c2 != 0 && b1 == c2 && c1 != 0 && b2 == c1) ? 1 : 0;
}

AllelePair VANTRO::alleles_of(const HeldRow& row) {
  if (row.alleles != nullptr) return allele_pair_at(row.alleles);
  return AllelePair{std::string_view(&row.entry->allele_A, 1), std::string_view(&row.entry->allele_B, 1)};
}

void VANTRO::check_alleles_across_cohorts(const HeldRow* rows, std::int64_t& flipped, std::int64_t& reversed,
                                          std::int64_t& removed) const {
  // rows holds, per cohort, its row at the position under the check.
  AllelePair reference;
  std::size_t reference_cohort = 0;
  bool have_reference = false;
  for (std::size_t i = 0; i < cohort_files.size(); ++i) {
    if (rows[i].entry == nullptr) continue;
    CohortTable::Entry& entry = *rows[i].entry;
    if (!have_reference) {
      have_reference = true;
      reference = alleles_of(rows[i]);
      reference_cohort = i;
      entry.reversed = false;
      continue;
    }
    entry.flipped = false;
    entry.reversed = false;
    const AllelePair b = alleles_of(rows[i]);
    const AlleleMatch match = match_alleles(reference.a, reference.b, b.a, b.b);
    if (match == AlleleMatch::same) continue;
    if (debug_flag) {
      std::cout << rows[i].rsid << ": alleles " << b.a << "/" << b.b << " (Cohort " << i + 1 << ")"
                << " != " << reference.a << "/" << reference.b << " (Cohort 1)";
    }
    if (match == AlleleMatch::flipped) {
      if (debug_flag) std::cout << ": alleles flipped." << std::endl;
      entry.flipped = true;
      ++flipped;
    } else if (match == AlleleMatch::swapped || match == AlleleMatch::flipped_swapped) {
      if (debug_flag) std::cout << ": alleles reversed." << std::endl;
      entry.reversed = true;
      ++reversed;
    } else {
      if (debug_flag) std::cout << ": SNP removed." << std::endl;
      if (log_) {
        log_->removed(std::string(rows[i].rsid) + "\t" + (chromosome_column ? chromosomes.name(entry.chromosome) : ".") +
                      "\t" + std::to_string(entry.pos) + "\t" + std::to_string(i + 1) + "\t" + std::string(b.a) +
                      "/" + std::string(b.b) + "\t" + std::string(reference.a) + "/" + std::string(reference.b) +
                      " (cohort " + std::to_string(reference_cohort + 1) +
                      ")\talleles match the reference neither as they are, strand-flipped nor swapped");
      }
      ++removed;
      return;
    }
  }
}

void VANTRO::count_alleles() {
  std::int64_t flipped = 0, reversed = 0, removed = 0;
  CohortCursors cursors(cohort_tables);
  std::vector<HeldRow> rows(cohort_tables.size());
  // Irreconcilable SNPs are dropped by compacting the list as it is walked,
  // never by moving its tail once per removal.
  std::size_t kept = 0;
  for (union_cursor = 0; union_cursor < union_list.size(); ++union_cursor) {
    const std::int64_t pos = union_list[union_cursor];
    cursors.find_all(pos, rows.data());
    const std::int64_t removed_before = removed;
    check_alleles_across_cohorts(rows.data(), flipped, reversed, removed);
    if (removed == removed_before) union_list[kept++] = pos;
  }
  union_list.resize(kept);
  union_cursor = 0;
  print_alignment_counts(flipped, reversed, removed);
  check_some_snp_left(union_list.size());
}

void VANTRO::check_some_snp_left(std::uint64_t left) const {
  if (strict_flag && left == 0) {
    throw BadFile("ERROR! No SNP is left to combine: the union list is empty, or every SNP in it was removed.");
  }
}

void VANTRO::print_alignment_counts(std::int64_t flipped, std::int64_t reversed, std::int64_t removed) const {
  std::cout << flipped << " SNPs are flipped!" << std::endl;
  std::cout << reversed << " SNPs are reversed!" << std::endl;
  std::cout << removed << " SNPs are removed!" << std::endl;
  if (log_) {
    log_->record("alignment\tflipped=" + std::to_string(flipped) + "\treversed=" + std::to_string(reversed) +
                 "\tremoved=" + std::to_string(removed));
  }
  std::cout << std::endl;
}
