// The header and the rows of the results file, in the run's layout.
#pragma once

#include <string>

#include "base/snp_records.h"
#include "write/results_layout.h"

std::string results_header(const ResultsLayout& layout);
// Appends the SNP's row; cohort_p holds each cohort's P-value, -1 where it
// lacks the SNP.
void write_row(const ResultsLayout& layout, std::string& out, const MetaSNP& snp, const double* cohort_p);
