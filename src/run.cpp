#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <thread>

#include "run.h"
#include "base/numbers.h"
#include "io/results_file.h"
#include "io/run_log.h"

VANTRO::VANTRO(const Parameter& options) : Parameter(options) {
  std::cout << parameter_echo(*this);
  std::cout.flush();
  number_cohort = static_cast<std::int32_t>(cohort_files.size());
  settle_layouts();
  if (region_given) settle_region_reads();
  for (std::size_t r = 0; r < rsids.size(); ++r) rsid_entries_[rsids[r]].push_back(r);
  if (debug_flag) std::cout << "number_cohort = " << number_cohort << std::endl;
}

VANTRO::~VANTRO() = default;

void VANTRO::meta_run() {
  // The log is written even when the run fails, with the reason.
  std::unique_ptr<RunLog> log;
  if (!log_file.empty()) {
    log = std::make_unique<RunLog>(log_file);
    log->start(arguments, cohort_files, output_file);
  }
  log_ = log.get();
  struct ForgetLog {
    RunLog*& log;
    ~ForgetLog() { log = nullptr; }
  } forget_log{log_};
  try {
    run_stages();
  } catch (const std::exception& e) {
    if (log) log->finish(std::string("failed: ") + e.what());
    throw;
  }
  if (log) log->finish("done");
}

void VANTRO::run_stages() {
  // A results file that cannot be created stops the run before anything is
  // read. Results go to a temporary file that only a finished run renames
  // over the target.
  // GWAS-SSF results named .gz are bgzip-compressed, and indexed for tabix
  // unless they are a top-SNP report, whose rows are not in position order.
  const bool bgzip = ssf_results() && output_file.size() > 3 &&
                     output_file.compare(output_file.size() - 3, 3, ".gz") == 0;
  ResultsFile out(output_file, !bgzip ? ResultsFile::Packing::plain
                               : top_snp_flag ? ResultsFile::Packing::bgzf
                                              : ResultsFile::Packing::bgzf_indexed);
  results_ = &out;
  struct Forget {
    ResultsFile*& file;
    ~Forget() { file = nullptr; }
  } forget{results_};
  // A trace follows the stages, SNP by SNP: a traced run keeps them, holding
  // every cohort whole. Every other run is one streamed pass.
  if (debug_flag && !read_in_full && !genomic_control_flag && !meta_gc_flag && log_file.empty()) {
    read_data();
    meta_analysis();
    write_data();
  } else {
    stream_run();
  }
}

void VANTRO::settle_layouts() {
  const std::vector<std::pair<Field, std::string>> map =
      column_map_flag ? parse_column_map(column_map) : std::vector<std::pair<Field, std::string>>{};
  read_in_full = column_map_flag || !format_name.empty();
  for (const std::string& name : cohort_formats) read_in_full = read_in_full || !name.empty();
  cohort_layouts.clear();
  for (std::size_t k = 0; k < cohort_files.size(); ++k) {
    const std::string& name = k < cohort_formats.size() && !cohort_formats[k].empty() ? cohort_formats[k] : format_name;
    const Layout& layout = snptest_flag ? snptest_layout() : name.empty() ? standard_layout() : *find_layout(name);
    cohort_layouts.push_back(apply_column_map(layout, map));
  }
  // Cohorts are lined up by chromosome and position, or by position alone:
  // never some one way and some the other.
  chromosome_column = cohort_layouts.front().reads_chromosome;
  for (std::size_t k = 1; k < cohort_layouts.size(); ++k) {
    if (cohort_layouts[k].reads_chromosome != chromosome_column) {
      const std::size_t without = chromosome_column ? k : 0;
      throw BadFile("ERROR! Cohort " + cohort_files[without] + " is read without chromosomes (" +
                    cohort_layouts[without].echo + " layout), where other cohorts have them: map its chromosome "
                    "column with --columns chromosome=COLUMN, or give every cohort the same layout.");
    }
  }
  variant_aware = chromosome_column && !by_position_flag;
  if (ssf_results() && !chromosome_column) {
    throw BadFile(
        "ERROR! Parameter [ --layout ] ssf writes chromosomes, and the cohorts are read without them: read them "
        "with --format, or map their chromosome column with --columns chromosome=COLUMN.");
  }
}

void VANTRO::settle_region_reads() {
  if (!chromosome_column) {
    throw BadFile(
        "ERROR! Parameter [ --region ] selects rows by chromosome, and the cohorts are read without them: read them "
        "with --format, or map their chromosome column with --columns chromosome=COLUMN.");
  }
  region_code = chromosomes.code(region_chromosome);
  tabix_regions_.assign(cohort_files.size(), std::nullopt);
  std::vector<std::string> notes;
  for (std::size_t k = 0; k < cohort_files.size(); ++k) {
    const std::string& file = cohort_files[k];
    TabixProbe probe = probe_tabix(
        file, [&](std::string_view name) { return chromosomes.code(name) == region_code; }, region_start,
        region_end);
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
      const CohortRows header(*this, cohort_layouts[k], source, file, warnings, scratch);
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
  for (const std::string& note : notes) std::cerr << note << std::endl;
}

double VANTRO::cohort_sample_size(std::size_t cohort) const {
  return cohort < sample_sizes.size() && sample_sizes[cohort] > 0 ? static_cast<double>(sample_sizes[cohort])
                                                                  : std::numeric_limits<double>::quiet_NaN();
}

void VANTRO::meta_analysis() {
  create_union_list();
  if (method == 1 || method == 2) inverse_variance_method();
  if (method == 3) combine_z_score();
}

std::size_t VANTRO::worker_count() const {
  if (threads > 0) return static_cast<std::size_t>(threads);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

void VANTRO::combine_each_snp() {
  const std::size_t n = cohort_tables.size();
  CohortCursors cursors(cohort_tables);
  std::vector<HeldRow> rows(n);
  CombineScratch scratch;
  result_table.reserve(union_list.size());
  cohort_P_values.reserve(union_list.size() * n);
  for (const std::int64_t pos : union_list) {
    cursors.find_all(pos, rows.data());
    cohort_P_values.resize(cohort_P_values.size() + n, -1.0);
    combine_SNP(pos, rows.data(), cohort_P_values.data() + cohort_P_values.size() - n, working_snp, scratch);
    result_table.push_back(working_snp);
  }
}
