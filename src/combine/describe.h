// What a combined SNP says of the cohorts behind it, beyond its estimate: the
// variant it names, and (for the GWAS-SSF results) its summed sample size,
// pooled frequency, number of cohorts and direction of effect.
#pragma once

#include <cstdint>

#include "base/snp_records.h"
#include "combine/combine_settings.h"

// Where cohorts are read in a modern layout: the result's chromosome and
// alleles as written, from the first holding cohort, or the last where
// `last_identity` (method 3's standard results). With `named_by_rsid` (the
// GWAS-SSF results) the rsid comes from the same cohort.
void name_variant(const KeyRow* rows, std::size_t cohorts, bool last_identity, bool named_by_rsid,
                  std::int32_t chromosome, MetaSNP& snp);

// The sample size, coded-allele frequency, number of cohorts and direction
// of effect of a combined SNP, from its aligned rows; with
// `frequency_summary`, the spread of the frequencies too.
void describe_cohorts(const CombineSettings& settings, const KeyRow* rows, MetaSNP& snp);

// The spread of the holding cohorts' frequencies of the result's effect
// allele, over those that give one: their standard deviation around their
// mean (both weighted by each row's sample size where every such row has one,
// else plain; NaN for fewer than two), the smallest and the largest (NaN for
// none).
void describe_frequencies(const CombineSettings& settings, const KeyRow* rows, MetaSNP& snp);
