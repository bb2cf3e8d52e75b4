// The header and the rows of the results file, in the run's layout.
#pragma once

#include <string>
#include <string_view>

#include "base/snp_records.h"
#include "write/results_columns.h"
#include "write/results_layout.h"

std::string results_header(const ResultsLayout& layout);
// Appends the SNP's row; cohort_row holds what each cohort gives it, and
// p_texts (where given) each cohort's P as the row prints it, or empty.
void write_row(const ResultsLayout& layout, std::string& out, const MetaSNP& snp, const CohortEstimate* cohort_row,
               const std::string_view* p_texts = nullptr);
// What the layout's columns read of the estimates carried beside each
// result: what a result held back before it is written must keep.
columns::Reads estimates_read(const ResultsLayout& layout);
