#include "merge/allele_alignment.h"

#include <algorithm>
#include <cmath>

#include "base/allele_match.h"

namespace {

void note_removed(const AlignmentNotes& notes, const KeyRow& row, std::size_t cohort, const AllelePair& reference,
                  std::size_t reference_cohort, RemovalReason reason, double frequency = 0.0, double band = 0.0) {
  if (notes.removed) notes.removed(RemovedVariant{&row, cohort, reference, reference_cohort, reason, frequency, band});
}

}  // namespace

bool check_alleles_across_cohorts(const KeyRow* rows, std::size_t cohorts, AlignmentCounts& counts,
                                  const AlignmentNotes& notes) {
  AllelePair reference;
  char reference_room[2], room[2];
  std::size_t reference_cohort = 0;
  bool have_reference = false;
  for (std::size_t i = 0; i < cohorts; ++i) {
    if (rows[i].entry == nullptr) continue;
    CohortEntry& entry = *rows[i].entry;
    if (!have_reference) {
      have_reference = true;
      reference = compared_alleles(rows[i], reference_room);
      reference_cohort = i;
      entry.reversed = false;
      continue;
    }
    entry.flipped = false;
    entry.reversed = false;
    const AllelePair b = compared_alleles(rows[i], room);
    const AlleleMatch match = match_alleles(reference.a, reference.b, b.a, b.b);
    if (match == AlleleMatch::same) continue;
    // The trace names the reference "Cohort 1" whichever cohort it is.
    if (notes.trace) {
      *notes.trace << rows[i].rsid << ": alleles " << b.a << "/" << b.b << " (Cohort " << i + 1 << ")"
                   << " != " << reference.a << "/" << reference.b << " (Cohort 1)";
    }
    if (match == AlleleMatch::flipped) {
      if (notes.trace) *notes.trace << ": alleles flipped.\n";
      entry.flipped = true;
      ++counts.flipped;
    } else if (match == AlleleMatch::swapped || match == AlleleMatch::flipped_swapped) {
      if (notes.trace) *notes.trace << ": alleles reversed.\n";
      entry.reversed = true;
      ++counts.reversed;
    } else {
      if (notes.trace) *notes.trace << ": SNP removed.\n";
      note_removed(notes, rows[i], i, reference, reference_cohort, RemovalReason::alleles);
      ++counts.removed;
      return false;
    }
  }
  return true;
}

bool align_palindromic_by_frequency(const KeyRow* rows, std::size_t cohorts, double band, AlignmentCounts& counts,
                                    const AlignmentNotes& notes) {
  std::size_t reference_cohort = 0;
  while (reference_cohort < cohorts && rows[reference_cohort].entry == nullptr) ++reference_cohort;
  if (reference_cohort == cohorts) return true;
  char room[2];
  const AllelePair reference = compared_alleles(rows[reference_cohort], room);
  if (!strand_ambiguous(reference.a, reference.b)) return true;
  counts.palindromic_aligned.resize(std::max(counts.palindromic_aligned.size(), cohorts), 0);
  counts.palindromic_removed.resize(std::max(counts.palindromic_removed.size(), cohorts), 0);
  // A frequency near 0.5 is much the same on either strand.
  for (std::size_t i = reference_cohort; i < cohorts; ++i) {
    if (rows[i].entry == nullptr) continue;
    const double f = rows[i].entry->eaf;
    if (!(std::min(f, 1.0 - f) >= band)) continue;
    if (notes.trace) *notes.trace << rows[i].rsid << ": frequency " << f << " (Cohort " << i + 1 << "): SNP removed.\n";
    note_removed(notes, rows[i], i, reference, reference_cohort, RemovalReason::palindromic_frequency, f, band);
    for (std::size_t k = reference_cohort; k < cohorts; ++k) {
      if (rows[k].entry != nullptr) ++counts.palindromic_removed[k];
    }
    ++counts.removed;
    return false;
  }
  const double reference_f = rows[reference_cohort].entry->eaf;
  if (std::isnan(reference_f)) return true;
  for (std::size_t i = reference_cohort + 1; i < cohorts; ++i) {
    if (rows[i].entry == nullptr || std::isnan(rows[i].entry->eaf)) continue;
    CohortEntry& entry = *rows[i].entry;
    // Its alleles took it as it is or swapped; its frequency now tells.
    const bool swapped = (entry.eaf < 0.5) != (reference_f < 0.5);
    if (entry.reversed) --counts.reversed;
    entry.flipped = entry.reversed && !swapped;
    entry.reversed = swapped;
    if (entry.flipped) ++counts.flipped;
    if (entry.reversed) ++counts.reversed;
    ++counts.palindromic_aligned[i];
    if (notes.trace) {
      *notes.trace << rows[i].rsid << ": frequency " << entry.eaf << " (Cohort " << i + 1 << ") against " << reference_f
                   << " (Cohort " << reference_cohort + 1 << ")"
                   << (entry.reversed  ? ": alleles reversed.\n"
                       : entry.flipped ? ": alleles flipped.\n"
                                       : ": alleles as they are.\n");
    }
  }
  return true;
}
