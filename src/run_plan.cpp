#include "run_plan.h"

#include <algorithm>
#include <limits>

#include "base/bad_file.h"
#include "base/processors.h"
#include "base/sample_size.h"
#include "io/line_source.h"
#include "read/cohort_rows.h"
#include "read/layouts.h"

namespace {

// A cohort's sample size, NaN where none is given: the effective size of the
// cohort list's cases and controls, else its sample_size or --sample-size.
double sample_size_of(const Parameter& options, std::size_t cohort) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto count = [&](const std::vector<std::int64_t>& counts) {
    return cohort < counts.size() && counts[cohort] > 0 ? static_cast<double>(counts[cohort]) : nan;
  };
  return cohort_sample_size(count(options.cohort_cases), count(options.cohort_controls), count(options.sample_sizes));
}

bool named_gz(const std::string& file) { return file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0; }

}  // namespace

RunPlan::RunPlan(const Parameter& options) {
  const std::size_t n = options.cohort_files.size();
  settle_layouts(options);
  keys = RowKeys{chromosome_column ? &chromosomes : nullptr, variant_aware, modern_layouts};

  filter.threshold = options.threshold;
  filter.min_maf_given = options.min_maf_flag;
  filter.min_maf = options.min_maf;
  filter.min_mac_given = options.min_mac_flag;
  filter.min_mac = options.min_mac;
  filter.rsid_given = options.rsid_flag;
  filter.rsid_count = options.rsids.size();
  for (std::size_t r = 0; r < options.rsids.size(); ++r) filter.rsid_entries[options.rsids[r]].push_back(r);
  filter.interval_given = options.interval_given;
  if (options.interval_given) {
    filter.interval_lower = options.interval[0];
    filter.interval_upper = options.interval[1];
  }
  if (options.region_given) settle_region_reads(options);

  for (std::size_t k = 0; k < n; ++k) {
    ReadSettings& cohort = cohorts[k];
    cohort.tabix = k < tabix_regions_.size() && tabix_regions_[k] ? &*tabix_regions_[k] : nullptr;
    cohort.filter = &filter;
    cohort.keys = keys;
    cohort.fill_row_n = options.per_row_n_flag && traits_of(options.method).weighs_by_sample_size;
    cohort.sample_size = sample_size_of(options, k);
  }

  combining.method = options.method;
  combining.cohorts = n;
  if (options.lambda_flag) combining.lambdas.assign(options.lambdas.begin(), options.lambdas.begin() + n);
  for (std::size_t k = 0; k < n; ++k) combining.sample_sizes.push_back(sample_size_of(options, k));
  combining.per_row_n = options.per_row_n_flag;
  combining.snptest = options.snptest_flag;
  if (options.min_cohorts_flag) variant_filter.min_cohorts = options.min_cohorts;
  variant_filter.min_n_given = options.min_n_flag;
  variant_filter.min_n = options.min_n;
  combining.frequency_summary = options.freq_summary_flag;
  combining.overlap = options.overlap_matrix;  // --sample-overlap's is estimated by the run
  if (options.palindromic_given) palindromic_band = options.palindromic_band;
  if (options.max_freq_diff_given) max_freq_diff = options.max_freq_diff;
  qc_table = !options.log_file.empty() && asks_quality_checks(options);

  results.ssf = options.results_layout == "ssf";
  results.method = options.method;
  results.snptest = options.snptest_flag;
  results.chromosome_column = chromosome_column;
  results.alleles_in_full = modern_layouts;
  results.per_cohort_p = options.per_cohort_p_flag;
  results.per_cohort_effects = options.per_cohort_effects_flag;
  results.frequency_summary = options.freq_summary_flag;
  results.leave_one_out = options.leave_one_out_flag;
  results.cohorts = n;
  results.chromosomes = &chromosomes;
  last_identity = traits_of(options.method).named_after_last_cohort && !results.ssf;

  // GWAS-SSF results named .gz are bgzip-compressed, and indexed for tabix
  // unless they are a top-SNP report, whose rows are not in position order.
  if (results.ssf && named_gz(options.output_file)) {
    packing = options.top_snp_flag ? ResultsFile::Packing::bgzf : ResultsFile::Packing::bgzf_indexed;
  }
  if (options.threads > 0) {
    workers = static_cast<std::size_t>(options.threads);
  } else {
    const std::size_t cores = usable_processors();
    workers = cores == 0 ? 1 : cores;
  }
  // With one thread the main one does everything. Else the compressors take
  // half the workers, the odd one included: the main thread, which merges,
  // combines, indexes and writes, sets the pace once they keep up (10 x 1M
  // GWAS-SSF cohorts written as .gz run as fast as with N compressors beside
  // N - 1 readers on 2, 3, 4 and 8 cores; one compressor fewer is 6% slower
  // on 3 cores, 38% on 4), and more than the processors compress nothing sooner.
  readers = workers > 1 ? workers : 0;
  compressors = 0;
  if (packing != ResultsFile::Packing::plain && readers > 0) {
    const std::size_t processors = usable_processors();
    compressors = (readers + 1) / 2;
    if (processors > 0) compressors = std::min(compressors, processors);
  }
  merge_readers = readers - compressors;
}

void RunPlan::settle_layouts(const Parameter& options) {
  const std::vector<std::pair<Field, std::string>> shared_map =
      options.column_map_flag ? parse_column_map(options.column_map) : std::vector<std::pair<Field, std::string>>{};
  modern_layouts = options.column_map_flag || !options.format_name.empty();
  for (const std::string& name : options.cohort_formats) modern_layouts = modern_layouts || !name.empty();
  for (const std::string& map : options.cohort_column_maps) modern_layouts = modern_layouts || !map.empty();
  const std::vector<std::string>& files = options.cohort_files;
  for (std::size_t k = 0; k < files.size(); ++k) {
    // A cohort's own map (the cohort list's) replaces --columns.
    const std::string& name = options.format_of(k);
    const Layout& layout = options.snptest_flag ? snptest_layout()
                           : name.empty()       ? standard_layout()
                                                : *find_layout(name);
    ReadSettings cohort;
    cohort.file = files[k];
    if (options.has_own_columns(k)) {
      // Checked when the list was read: a malformed map has stopped the run there.
      const std::string line = ", line " + std::to_string(options.cohort_list_lines[k]);
      const auto map =
          parse_column_map(options.cohort_column_maps[k], "Cohort list " + options.manifest_file + line + ": columns");
      cohort.layout = apply_column_map(layout, map, "cohort list " + options.manifest_file + line);
    } else {
      cohort.layout = apply_column_map(layout, shared_map);
    }
    cohort.rules =
        ReadRules{modern_layouts, options.snptest_flag, options.strict_flag, &chromosomes, options.case_control_n_flag};
    cohorts.push_back(std::move(cohort));
  }
  // Cohorts are lined up by chromosome and position, or by position alone:
  // never some one way and some the other.
  chromosome_column = cohorts.front().layout.reads_chromosome;
  for (std::size_t k = 1; k < cohorts.size(); ++k) {
    if (cohorts[k].layout.reads_chromosome != chromosome_column) {
      const std::size_t without = chromosome_column ? k : 0;
      throw BadFile("ERROR! Cohort " + files[without] + " is read without chromosomes (" +
                    cohorts[without].layout.echo +
                    " layout), where other cohorts have them: map its chromosome column with --columns "
                    "chromosome=COLUMN, or give every cohort the same layout.");
    }
  }
  variant_aware = chromosome_column && !options.by_position_flag;
  if (options.results_layout == "ssf" && !chromosome_column) {
    throw BadFile(
        "ERROR! Parameter [ --layout ] ssf writes chromosomes, and the cohorts are read without them: read them "
        "with --format, or map their chromosome column with --columns chromosome=COLUMN.");
  }
}

void RunPlan::settle_region_reads(const Parameter& options) {
  if (!chromosome_column) {
    throw BadFile(
        "ERROR! Parameter [ --region ] selects rows by chromosome, and the cohorts are read without them: read them "
        "with --format, or map their chromosome column with --columns chromosome=COLUMN.");
  }
  filter.region_given = true;
  filter.region_code = chromosomes.code(options.region_chromosome);
  filter.region_start = options.region_start;
  filter.region_end = options.region_end;
  tabix_regions_.assign(cohorts.size(), std::nullopt);
  for (std::size_t k = 0; k < cohorts.size(); ++k) {
    const std::string& file = cohorts[k].file;
    TabixProbe probe = probe_tabix(
        file, [&](std::string_view name) { return chromosomes.code(name) == filter.region_code; }, options.region_start,
        options.region_end);
    if (!probe.usable) {
      if (std::find(notes.begin(), notes.end(), probe.note) == notes.end()) notes.push_back(probe.note);
      continue;
    }
    // An index built on other columns would hand back other rows than the
    // ones on the chromosome and in the stretch, and silently miss some.
    ReadScratch scratch;
    std::vector<std::string> warnings;
    LineSource source(file);
    std::size_t chromosome = SIZE_MAX, pos = SIZE_MAX;
    try {
      const CohortRows header(cohorts[k].layout, cohorts[k].rules, source, file, warnings, scratch);
      chromosome = header.column_of(Field::chromosome);
      pos = header.column_of(Field::pos);
    } catch (const BadFile&) {
      // A header that cannot be read is reported when the cohort's turn comes.
    }
    const TabixRegion& region = probe.region;
    if (chromosome != SIZE_MAX && pos != SIZE_MAX &&
        (chromosome + 1 != static_cast<std::size_t>(region.sequence_column) ||
         pos + 1 != static_cast<std::size_t>(region.begin_column))) {
      throw BadFile("ERROR! Parameter [ --region ]: the tabix index " + region.index + " is built on columns " +
                    std::to_string(region.sequence_column) + " and " + std::to_string(region.begin_column) +
                    ", where " + file + " has its chromosome in column " + std::to_string(chromosome + 1) +
                    " and its position in column " + std::to_string(pos + 1) + ": index it with tabix -s " +
                    std::to_string(chromosome + 1) + " -b " + std::to_string(pos + 1) + " -e " +
                    std::to_string(pos + 1) + ".");
    }
    tabix_regions_[k] = std::move(probe.region);
  }
}
