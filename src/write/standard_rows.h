// The standard results layout.
#pragma once

#include <string>
#include <string_view>

#include "base/snp_records.h"
#include "write/results_columns.h"
#include "write/results_layout.h"

std::string standard_header(const ResultsLayout& layout);
// What the layout's columns read beside each result.
columns::Reads standard_reads(const ResultsLayout& layout);
void write_standard_row(const ResultsLayout& layout, std::string& out, const MetaSNP& snp,
                        const CohortEstimate* cohort_row, const std::string_view* p_texts = nullptr);
