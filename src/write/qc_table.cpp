#include "write/qc_table.h"

#include <limits>

#include "base/numbers.h"
#include "combine/row_values.h"
#include "write/field_text.h"
#include "write/ssf_fields.h"

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

constexpr const char* kHeader =
    "chromosome\tbase_pair_location\tcohort\trsid\teffect_allele\tother_allele\tbeta\tstandard_error\tp_value\t"
    "effect_allele_frequency\tn\teffect_allele_frequency_centre\tused\n";

}  // namespace

QcTable::QcTable(ResultsFile& file, std::size_t cohorts, const Chromosomes* chromosomes,
                 const std::vector<char>* z_only)
    : cohorts_(cohorts), chromosomes_(chromosomes), z_only_(z_only), output_(file) {
  output_.pending_text() = kHeader;
}

void QcTable::add(std::int32_t chromosome, std::int64_t pos, const KeyRow* rows, const KeyRow* combined, bool written,
                  const double* centres) {
  std::string& out = output_.pending_text();
  const KeyRow* reference = rows;
  while (reference->entry == nullptr) ++reference;
  const AllelePair alleles = alleles_of(*reference);
  char text[numbers::kMaxFormatted];
  // The fields every row of the variant shares, written once and copied.
  const std::size_t shared_from = out.size();
  if (chromosomes_ != nullptr) {
    ssf_fields::append_chromosome(out, *chromosomes_, chromosome);
  } else {
    out.append(ssf_fields::kMissing);
  }
  out.push_back('\t');
  out.append(text, numbers::format_int64(text, pos));
  out.push_back('\t');
  const std::size_t shared_size = out.size() - shared_from;
  bool first = true;
  for (std::size_t k = 0; k < cohorts_; ++k) {
    const CohortEntry* e = rows[k].entry;
    if (e == nullptr) continue;
    if (!first) out.append(out, shared_from, shared_size);
    first = false;
    out.append(text, numbers::format_int64(text, static_cast<std::int64_t>(k + 1)));
    out.push_back('\t');
    field_text::put_field(out, rows[k].rsid, ssf_fields::kMissing);
    out.push_back('\t');
    field_text::put_field(out, alleles.b, ssf_fields::kMissing);
    out.push_back('\t');
    field_text::put_field(out, alleles.a, ssf_fields::kMissing);
    out.push_back('\t');
    // A row without a standard error carries its z as beta.
    const bool z_only = z_only_ != nullptr && (*z_only_)[k] != 0;
    ssf_fields::append_real(out, z_only ? kNone : aligned_beta(*e));
    out.push_back('\t');
    ssf_fields::append_real(out, z_only ? kNone : e->se);
    out.push_back('\t');
    ssf_fields::append_real(out, e->P_value);
    out.push_back('\t');
    ssf_fields::append_real(out, aligned_frequency(*e));
    out.push_back('\t');
    ssf_fields::append_size(out, e->n);
    out.push_back('\t');
    ssf_fields::append_real(out, centres != nullptr ? centres[k] : std::numeric_limits<double>::quiet_NaN());
    out.push_back('\t');
    out.push_back(written && combined[k].entry != nullptr ? '1' : '0');
    out.push_back('\n');
  }
  output_.write_out_when_full();
}

void QcTable::finish() {
  output_.write_out();
  output_.rethrow_error();
}

ResultsFile::Packing qc_table_packing(const std::string& file, bool chromosomes) {
  if (!ResultsFile::named_gz(file)) return ResultsFile::Packing::plain;
  return chromosomes ? ResultsFile::Packing::bgzf_indexed : ResultsFile::Packing::bgzf;
}
