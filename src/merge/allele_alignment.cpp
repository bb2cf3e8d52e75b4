#include "merge/allele_alignment.h"

#include "base/allele_match.h"
#include "io/run_log.h"

bool check_alleles_across_cohorts(const KeyRow* rows, std::size_t cohorts, AlignmentCounts& counts,
                                  const AlignmentNotes& notes) {
  AllelePair reference;
  std::size_t reference_cohort = 0;
  bool have_reference = false;
  for (std::size_t i = 0; i < cohorts; ++i) {
    if (rows[i].entry == nullptr) continue;
    CohortEntry& entry = *rows[i].entry;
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
      if (notes.removed) {
        // Texts read from the cohort files are escaped as the run log writes every field.
        notes.removed->push_back(
            escape_log_field(rows[i].rsid) + "\t" +
            (notes.chromosomes ? escape_log_field(notes.chromosomes->name(entry.chromosome)) : std::string(".")) +
            "\t" + std::to_string(entry.pos) + "\t" + std::to_string(i + 1) + "\t" +
            escape_log_field(std::string(b.a) + "/" + std::string(b.b)) + "\t" +
            escape_log_field(std::string(reference.a) + "/" + std::string(reference.b)) + " (cohort " +
            std::to_string(reference_cohort + 1) +
            ")\talleles match the reference neither as they are, strand-flipped nor swapped");
      }
      ++counts.removed;
      return false;
    }
  }
  return true;
}
