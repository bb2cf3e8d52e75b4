// The values behind the cohorts' QC figures, as the run computed them
// (--qc-table): one row per cohort row that reaches combining, after the row
// filters and the allele alignment, in the merge's order. Tab-separated,
// #NA where a value is missing, GWAS-SSF's names where it has them:
//
//   chromosome base_pair_location cohort rsid effect_allele other_allele beta
//   standard_error p_value effect_allele_frequency n
//   effect_allele_frequency_centre used
//
// The effect and other allele are the result's: the reference cohort's
// allele_B and allele_A, to which every row is aligned; beta and the
// frequency are the row's, aligned to them. The standard error and P are the
// row's as read, before any genomic control, so that the reported P can be
// set against beta/se. n is the row's own size, else its cohort's. The
// centre is what the frequency check compared the row's frequency with (the
// other holding cohorts' weighted median). used is 1 where the row went into its
// variant's result (written, or with --top-snp ranked among the rest), 0
// where it was left out for its frequency or its variant is not written
// (--min-cohorts, --min-n, or every row left out). A cohort without a
// standard error, which gives only a z, has neither beta nor standard_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/chromosome.h"
#include "base/snp_records.h"
#include "io/results_file.h"
#include "write/results_buffer.h"

class QcTable {
 public:
  // Writes the header at once. `chromosomes` names the rows' chromosomes;
  // null where the cohorts are read without them (#NA).
  // `z_only`, where not null, marks per cohort (nonzero) those without a
  // standard error, as far as they are known when a row of theirs comes.
  QcTable(ResultsFile& file, std::size_t cohorts, const Chromosomes* chromosomes,
          const std::vector<char>* z_only = nullptr);

  // One variant: `rows` as aligned (entry null where a cohort lacks it),
  // `combined` the rows combined (`rows`, or a copy without those left out),
  // `written` whether its result is written, `centres` per cohort the
  // frequency check's (NaN where none), or null where no check was made.
  void add(std::int32_t chromosome, std::int64_t pos, const KeyRow* rows, const KeyRow* combined, bool written,
           const double* centres);

  // Writes what is left and throws the first write error met. The file is
  // left to commit.
  void finish();

 private:
  std::size_t cohorts_;
  const Chromosomes* chromosomes_;
  const std::vector<char>* z_only_;
  ResultsBuffer output_;
};

// How a QC table named `file` is packed: BGZF for a name ending in .gz,
// indexed for tabix where its rows carry chromosomes; else plain.
ResultsFile::Packing qc_table_packing(const std::string& file, bool chromosomes);
