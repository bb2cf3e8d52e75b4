// The GWAS-SSF results layout.
#pragma once

#include <string>
#include <string_view>

#include "base/snp_records.h"
#include "write/results_columns.h"
#include "write/results_layout.h"

std::string ssf_header(const ResultsLayout& layout);
// What the layout's columns read beside each result.
columns::Reads ssf_reads(const ResultsLayout& layout);
void write_ssf_row(const ResultsLayout& layout, std::string& out, const MetaSNP& snp, const CohortEstimate* cohort_row,
                   const std::string_view* p_texts = nullptr);
