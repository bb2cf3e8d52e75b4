#include "run_plan.h"

#include <algorithm>
#include <limits>

#include "base/bad_file.h"
#include "base/processors.h"
#include "base/sample_size.h"
#include "io/line_source.h"
#include "merge/cohort_checks.h"
#include "read/cohort_rows.h"
#include "read/layouts.h"
#include "version.h"
#include "write/qc_table.h"

namespace {

// A cohort's sample size, NaN where none is given: the effective size of the
// cohort list's cases and controls, else its sample_size or --sample-size.
double sample_size_of(const CohortOptions& cohort) {
  const auto count = [](const std::optional<std::int64_t>& n) {
    return n ? static_cast<double>(*n) : std::numeric_limits<double>::quiet_NaN();
  };
  return cohort_sample_size(count(cohort.n_cases), count(cohort.n_controls), count(cohort.sample_size));
}

}  // namespace

RunPlan::RunPlan(const Parameter& options)
    : arguments(options.arguments),
      cohort_list(options.cohort_list),
      given_cohorts(options.cohorts),
      output_file(options.output.piece_file.empty() ? options.output_file : options.output.piece_file),
      gather_files(options.output.gather_files),
      log_file(options.output.log_file),
      debug(options.debug_flag),
      report{options.threshold, options.strict, options.genomic_control.cohorts, options.rsid_flag, options.rsids} {
  const std::size_t n = options.cohorts.size();
  const MethodTraits method = traits_of(options.method);
  settle_layouts(options);
  keys = RowKeys{chromosome_names(), variant_aware, modern_layouts};

  const FilterOptions& filters = options.filters;
  filter.threshold = options.threshold;
  filter.min_maf_given = filters.min_maf.has_value();
  filter.min_maf = filters.min_maf.value_or(0.0);
  filter.min_mac_given = filters.min_mac.has_value();
  filter.min_mac = filters.min_mac.value_or(0.0);
  filter.rsid_given = options.rsid_flag;
  filter.rsid_count = options.rsids.size();
  for (std::size_t r = 0; r < options.rsids.size(); ++r) filter.rsid_entries[options.rsids[r]].push_back(r);
  filter.interval_given = options.interval_given;
  if (options.interval_given) {
    filter.interval_lower = options.interval[0];
    filter.interval_upper = options.interval[1];
  }
  if (options.region) settle_region_reads(*options.region);

  for (std::size_t k = 0; k < n; ++k) {
    ReadSettings& cohort = cohorts[k];
    cohort.tabix = k < tabix_regions_.size() && tabix_regions_[k] ? &*tabix_regions_[k] : nullptr;
    cohort.filter = &filter;
    cohort.keys = keys;
    cohort.fill_row_n = options.reading.per_row_n && method.weighs_by_sample_size;
    cohort.z_combined = !method.inverse_variance;
    cohort.sample_size = sample_size_of(options.cohorts[k]);
    cohort.size_from_counts = options.cohorts[k].n_cases && options.cohorts[k].n_controls;
    combining.sample_sizes.push_back(cohort.sample_size);
  }

  estimate_lambdas = options.genomic_control.cohorts;
  meta_gc = options.genomic_control.meta;
  for (const CohortOptions& cohort : options.cohorts) {
    lambdas.push_back(CohortLambda{cohort.lambda, estimate_lambdas});
  }
  const OverlapOptions& overlap = options.overlap;
  estimate_overlap = overlap.estimate;
  overlap_z_cutoff = overlap.cutoff();
  overlap_matrix_file = overlap.matrix_file;
  save_estimates_file = options.estimates.save_file;
  if (options.meta_regression.on)
    meta_regression_axes = static_cast<std::size_t>(options.meta_regression.axes_or_default());
  if (!save_estimates_file.empty() || !options.estimates.use_file.empty()) estimates = estimates_basis(options);
  if (!options.estimates.use_file.empty()) {
    const std::string& file = options.estimates.use_file;
    given_estimates = load_estimates(file);
    check_estimates_match(file, *given_estimates, estimates);
    if (given_estimates->sample_overlap && !overlap_matrix_file.empty()) {
      throw BadFile("ERROR! Parameter [ --overlap-matrix ] cannot be given together with [ --use-estimates ] " + file +
                    ", which holds the cohorts' overlap.");
    }
    check_given_axes(file, *given_estimates, meta_regression_axes);
    // Its factors are told as estimates are.
    report.genomic_control = given_estimates->genomic_control;
    for (CohortLambda& lambda : lambdas) lambda.estimated = given_estimates->genomic_control;
  }

  combining.method = options.method;
  combining.cohorts = n;
  // Where some cohort has a factor, the others are taken as they are (1),
  // so that the list holds one per cohort.
  if (std::any_of(lambdas.begin(), lambdas.end(), [](const CohortLambda& lambda) { return lambda.given; })) {
    for (const CohortLambda& lambda : lambdas) combining.lambdas.push_back(lambda.applied());
  }
  combining.per_row_n = options.reading.per_row_n;
  combining.snptest = options.snptest_flag;
  if (filters.min_cohorts) variant_filter.min_cohorts = *filters.min_cohorts;
  variant_filter.min_n_given = filters.min_n.has_value();
  variant_filter.min_n = filters.min_n.value_or(0.0);
  combining.frequency_summary = options.output.freq_summary;
  combining.fixed_effects_too = options.output.with_fixed_effects;
  combining.overlap = overlap.matrix;  // --sample-overlap's is estimated by the run
  palindromic_band = filters.palindromic_band.value_or(0.0);
  if (filters.max_freq_diff) max_freq_diff = *filters.max_freq_diff;
  log_quality_table = !log_file.empty() && asks_quality_checks(options);
  qc_table_file = options.output.qc_table_file;

  const OutputOptions& output = options.output;
  results.ssf = output.results_layout == "ssf";
  results.method = options.method;
  results.snptest = options.snptest_flag;
  results.chromosome_column = chromosome_column;
  results.alleles_in_full = modern_layouts;
  results.per_cohort_p = output.per_cohort_p;
  results.per_cohort_effects = output.per_cohort_effects;
  results.frequency_summary = output.freq_summary;
  results.leave_one_out = output.leave_one_out;
  results.fixed_effects = output.with_fixed_effects;
  results.odds_ratios = output.odds_ratios;
  results.whole_n = !output.catalog_metadata_file.empty();
  results.standardised_effects = output.standardised_effects;
  if (!output.catalog_metadata_file.empty()) settle_catalog(options);
  results.regression_axes = meta_regression_axes;
  results.cohorts = n;
  results.chromosomes = &chromosomes;
  last_identity = method.named_after_last_cohort && !results.ssf;

  // GWAS-SSF results named .gz are bgzip-compressed, and indexed for tabix
  // unless they are a top-SNP report, whose rows are not in position order.
  if (results.ssf && ResultsFile::named_gz(options.output_file)) {
    packing = options.top_snp_flag ? ResultsFile::Packing::bgzf : ResultsFile::Packing::bgzf_indexed;
  }
  // The result's own factor is estimated for --meta-gc, and for the run log.
  sinking = SinkSettings{options.top_snp_flag, options.top_snp, !log_file.empty() || meta_gc, meta_gc,
                         !options.output.piece_file.empty()};
  if (options.threads) {
    workers = static_cast<std::size_t>(*options.threads);
  } else {
    const std::size_t cores = usable_processors();
    workers = cores == 0 ? 1 : cores;
  }
  // With one thread the main one does everything. Else the compressors of
  // a .gz results file take half the workers, the odd one included: the main
  // thread, which merges, combines, indexes and writes, sets the pace once
  // they keep up (10 x 1M GWAS-SSF cohorts written as .gz run as fast as with
  // N compressors beside N - 1 readers on 2, 3, 4 and 8 cores; one
  // compressor fewer is 6% slower on 3 cores, 38% on 4). A .gz QC table
  // beside it, four times its text, leaves a quarter of them to reading (at
  // least one) and takes half the rest, the odd one included (on 4 cores,
  // 3.32 s with one reader against 4.01 s with two). More compressors than
  // processors compress nothing sooner.
  readers = workers > 1 ? workers : 0;
  if (!qc_table_file.empty()) qc_packing = qc_table_packing(qc_table_file, chromosome_column);
  const bool results_packed = packing != ResultsFile::Packing::plain;
  const bool qc_packed = qc_packing != ResultsFile::Packing::plain;
  std::size_t packing_share = 0;
  if (readers > 0 && (results_packed || qc_packed)) {
    packing_share = results_packed && qc_packed ? readers - std::max<std::size_t>(1, readers / 4) : (readers + 1) / 2;
    const std::size_t processors = usable_processors();
    if (processors > 0) packing_share = std::min(packing_share, processors);
  }
  compressors = results_packed ? (qc_packed ? packing_share / 2 : packing_share) : 0;
  qc_compressors = packing_share - compressors;
  merge_readers = readers - compressors - qc_compressors;
}

std::vector<std::string> RunPlan::cohort_files() const {
  std::vector<std::string> files;
  for (const ReadSettings& cohort : cohorts) files.push_back(cohort.file);
  return files;
}

std::vector<CohortTitle> RunPlan::cohort_titles() const {
  std::vector<CohortTitle> titles;
  for (const ReadSettings& cohort : cohorts) titles.push_back(cohort.title);
  return titles;
}

void RunPlan::settle_layouts(const Parameter& options) {
  const std::vector<std::pair<Field, std::string>> shared_map = options.reading.column_map
                                                                    ? parse_column_map(*options.reading.column_map)
                                                                    : std::vector<std::pair<Field, std::string>>{};
  modern_layouts = options.reading.column_map || !options.reading.format_name.empty();
  for (const CohortOptions& cohort : options.cohorts) {
    modern_layouts = modern_layouts || !cohort.format.empty() || !cohort.columns.empty();
  }
  // Cohorts all placed by rsid take the chromosomes of the marker positions,
  // which only the other tools' layouts line up by.
  const auto by_rsid = [](const CohortOptions& cohort) { return cohort.placed_by_rsid; };
  places_by_rsid = std::any_of(options.cohorts.begin(), options.cohorts.end(), by_rsid);
  const bool all_by_rsid = std::all_of(options.cohorts.begin(), options.cohorts.end(), by_rsid);
  marker_positions_file = options.reading.marker_positions_file;
  modern_layouts = modern_layouts || all_by_rsid;
  const std::vector<CohortOptions>& given = options.cohorts;
  for (std::size_t k = 0; k < given.size(); ++k) {
    // A cohort's own map (the cohort list's) replaces --columns.
    const std::string& name = options.format_of(k);
    const Layout& layout = options.snptest_flag ? snptest_layout()
                           : name.empty()       ? standard_layout()
                                                : *find_layout(name);
    ReadSettings cohort;
    cohort.file = given[k].path;
    cohort.title = CohortTitle{k, given[k].path, given[k].name};
    report.names_logged = report.names_logged || !given[k].name.empty();
    if (options.has_own_columns(k)) {
      // Checked when the list was read: a malformed map has stopped the run there.
      const std::string& list = options.cohort_list->file;
      const std::string line = ", line " + std::to_string(given[k].list_line);
      const auto map = parse_column_map(given[k].columns, "Cohort list " + list + line + ": columns");
      cohort.layout = apply_column_map(layout, map, "cohort list " + list + line);
    } else {
      cohort.layout = apply_column_map(layout, shared_map);
    }
    if (given[k].placed_by_rsid) cohort.layout = placed_by_rsid(cohort.layout);
    cohort.rules =
        ReadRules{modern_layouts, options.snptest_flag, options.strict, &chromosomes, options.reading.case_control_n};
    cohorts.push_back(std::move(cohort));
  }
  // A layout without positions (LDSC's munged files) serves a cohort placed
  // by rsid, or one whose file's positions are mapped.
  for (const ReadSettings& cohort : cohorts) {
    const auto& rules = cohort.layout.rules;
    if (!cohort.layout.placed_by_rsid &&
        std::none_of(rules.begin(), rules.end(), [](const ColumnRule& rule) { return rule.field == Field::pos; })) {
      throw BadFile("ERROR! " + cohort.title.sentence() + " is read in the " + cohort.layout.echo +
                    " layout, which has no positions: place it by rsid (--match-by-rsid, or match rsid in the "
                    "cohort list), or map its position (and chromosome) columns with --columns pos=COLUMN.");
    }
  }
  // A cohort placed by rsid takes its positions from the reference: no other build to find.
  for (ReadSettings& cohort : cohorts) cohort.compares_coordinates = !cohort.layout.placed_by_rsid;
  refuse_cohorts_given_twice(cohorts);
  // Cohorts are lined up by chromosome and position, or by position alone:
  // never some one way and some the other.
  // Cohorts placed by rsid take the reference's chromosomes, where it has them.
  std::size_t first = 0;
  while (first < cohorts.size() && cohorts[first].layout.placed_by_rsid) ++first;
  chromosome_column = first == cohorts.size() || cohorts[first].layout.reads_chromosome;
  for (std::size_t k = first + 1; k < cohorts.size(); ++k) {
    if (cohorts[k].layout.placed_by_rsid) continue;
    if (cohorts[k].layout.reads_chromosome != chromosome_column) {
      const std::size_t without = chromosome_column ? k : first;
      const CohortTitle& title = cohorts[without].title;
      throw BadFile("ERROR! " + (title.name.empty() ? "Cohort " + title.file : title.sentence()) +
                    " is read without chromosomes (" + cohorts[without].layout.echo +
                    " layout), where other cohorts have them: map its chromosome column with --columns "
                    "chromosome=COLUMN, or give every cohort the same layout.");
    }
  }
  if (places_by_rsid && !chromosome_column && !marker_positions_file.empty()) {
    throw BadFile("ERROR! Parameter [ --marker-positions ] places rsids by chromosome and position, and cohort " +
                  given[first].path +
                  " is read without chromosomes: map its chromosome column with --columns chromosome=COLUMN, or "
                  "read it with --format.");
  }
  variant_aware = chromosome_column && !options.reading.by_position;
  if (options.output.results_layout == "ssf" && !chromosome_column) {
    throw BadFile(
        "ERROR! Parameter [ --layout ] ssf writes chromosomes, and the cohorts are read without them: read them "
        "with --format, or map their chromosome column with --columns chromosome=COLUMN.");
  }
}

void RunPlan::settle_region_reads(const RegionOptions& region) {
  if (!chromosome_column) {
    throw BadFile(
        "ERROR! Parameter [ --region ] selects rows by chromosome, and the cohorts are read without them: read them "
        "with --format, or map their chromosome column with --columns chromosome=COLUMN.");
  }
  filter.region_given = true;
  filter.region_code = chromosomes.code(region.chromosome);
  filter.region_start = region.start;
  filter.region_end = region.end;
  tabix_regions_.assign(cohorts.size(), std::nullopt);
  for (std::size_t k = 0; k < cohorts.size(); ++k) {
    // An index of a cohort placed by rsid is one of its own positions, not of the reference's.
    if (cohorts[k].layout.placed_by_rsid) continue;
    const std::string& file = cohorts[k].file;
    TabixProbe probe = probe_tabix(
        file, [&](std::string_view name) { return chromosomes.code(name) == filter.region_code; },
        [&](std::string_view name) { return Chromosomes::is_chromosome(chromosomes.code(name)); }, region.start,
        region.end);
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
    bool tab_separated = true;
    try {
      const CohortRows header(cohorts[k].layout, cohorts[k].rules, source, file, warnings, scratch);
      chromosome = header.column_of(Field::chromosome);
      pos = header.column_of(Field::pos);
      tab_separated = header.separator() == '\t';
    } catch (const BadFile&) {
      // A header that cannot be read is reported when the cohort's turn comes.
    }
    const TabixRegion& index = probe.region;
    // tabix splits records at tabs alone: the index of a file separated
    // otherwise names no chromosome, and would read no row.
    if (!tab_separated) {
      notes.push_back(file + " is not tab-separated, so its tabix index " + index.index +
                      " is not used; it is read in full.");
      continue;
    }
    if (chromosome != SIZE_MAX && pos != SIZE_MAX &&
        (chromosome + 1 != static_cast<std::size_t>(index.sequence_column) ||
         pos + 1 != static_cast<std::size_t>(index.begin_column))) {
      throw BadFile("ERROR! Parameter [ --region ]: the tabix index " + index.index + " is built on columns " +
                    std::to_string(index.sequence_column) + " and " + std::to_string(index.begin_column) + ", where " +
                    file + " has its chromosome in column " + std::to_string(chromosome + 1) +
                    " and its position in column " + std::to_string(pos + 1) + ": index it with tabix -s " +
                    std::to_string(chromosome + 1) + " -b " + std::to_string(pos + 1) + " -e " +
                    std::to_string(pos + 1) + ".");
    }
    // An index that names nothing (built skipping every row, say) would read
    // no row of a file that has them.
    if (!probe.names_chromosomes) {
      notes.push_back("the tabix index " + index.index + " names no chromosome; " + file + " is read in full.");
      continue;
    }
    tabix_regions_[k] = std::move(probe.region);
  }
}

void RunPlan::settle_catalog(const Parameter& options) {
  catalog_study = read_catalog_study(options.output.catalog_metadata_file);
  catalog_run.software = "vantro " VANTRO_VERSION;
  catalog_run.method = "method " + std::to_string(number_of(options.method)) + ": " + traits_of(options.method).echo;
  if (options.output.standardised_effects) catalog_run.method += "; beta and standard_error on the standardised scale";
  catalog_run.sorted = !options.top_snp_flag;
  for (const CohortOptions& cohort : options.cohorts) {
    catalog_run.cohorts.push_back({cohort.path, cohort.name, cohort.sample_size.value_or(-1)});
  }
}
