// Fields as the GWAS-SSF layout writes them, shared by every tab-separated
// file the run writes in it: #NA where a value is missing, reals as printf's
// %g, a whole sample size in full, chromosomes as 1-25 (X 23, Y 24, MT 25).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "base/chromosome.h"
#include "base/numbers.h"
#include "write/field_text.h"

namespace ssf_fields {

constexpr const char* kMissing = "#NA";

inline void append_real(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append(kMissing);
  } else {
    char text[numbers::kMaxFormatted];
    out.append(text, numbers::format_general(text, value));
  }
}

// Below 2^53 every whole number is a double, and a sum of whole numbers is exact.
constexpr double kExactWhole = 9007199254740992.0;

// %g would round a sample size of a million or more (1,634,568 as 1.63457e+06).
inline void append_size(std::string& out, double n) {
  if (std::fabs(n) < kExactWhole && n == std::trunc(n)) {
    char text[numbers::kMaxFormatted];
    out.append(text, numbers::format_int64(text, static_cast<std::int64_t>(n)));
  } else {
    append_real(out, n);
  }
}

// The standard numbers the sex chromosomes and the mitochondrion; another
// name is written as read, as one field.
inline void append_chromosome(std::string& out, const Chromosomes& chromosomes, std::int32_t code) {
  if (code >= 1 && code <= Chromosomes::kMT) {
    char text[numbers::kMaxFormatted];
    out.append(text, numbers::format_int64(text, code));
  } else {
    const std::size_t from = out.size();
    chromosomes.append_name(out, code);
    field_text::make_one_field(out, from, kMissing);
  }
}

}  // namespace ssf_fields
