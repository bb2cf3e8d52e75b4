#include "options/parameter.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "options/cohort_list.h"
#include "options/option_table.h"
#include "options/overlap_matrix.h"
#include "read/layouts.h"

namespace {

using Values = std::vector<std::string>;
using Walk = OptionWalk<Parameter>;

// An option value must be wholly a number of the option's kind: read by its
// longest numeric prefix, abc would be a threshold of 0 and 1.5e6 a bound of
// 1, and the run would go on with values nobody gave.
[[noreturn]] void refuse(const char* name, const char* kind, const std::string& text) {
  throw BadFile(std::string("ERROR! Parameter [ ") + name + " ] takes " + kind + ", not \"" + text + "\".");
}

std::int64_t whole_number(const char* name, const std::string& text) {
  if (const auto value = numbers::parse_whole(text)) return *value;
  refuse(name, "a whole number", text);
}

// A count of something: cohort members, worker threads.
std::int64_t count_number(const char* name, const std::string& text, std::int64_t most) {
  const auto value = numbers::parse_whole(text);
  if (value && *value >= 1 && *value <= most) return *value;
  refuse(name, "a whole number of at least 1", text);
}

double real_number(const char* name, const std::string& text) {
  if (const auto value = numbers::parse_real(text)) return *value;
  refuse(name, "a finite real number", text);
}

double positive_real_number(const char* name, const std::string& text) {
  const auto value = numbers::parse_real(text);
  if (value && *value > 0) return *value;
  refuse(name, "a finite positive real number", text);
}

// A real from `least` to `most`, both included; `kind` says so in the refusal.
double real_number_within(const char* name, const std::string& text, double least, double most, const char* kind) {
  const auto value = numbers::parse_real(text);
  if (value && *value >= least && *value <= most) return *value;
  refuse(name, kind, text);
}

double real_number_from_zero(const char* name, const std::string& text) {
  const auto value = numbers::parse_real(text);
  if (value && *value >= 0) return *value;
  refuse(name, "a finite real number of at least 0", text);
}

// How the options apply their values: a switch, a text kept as given, or a
// reading of its own.
template <bool Parameter::*flag>
void turn_on(Parameter& p, const Values&, const Walk&) {
  p.*flag = true;
}

template <std::string Parameter::*text>
void keep(Parameter& p, const Values& v, const Walk&) {
  p.*text = v[0];
}

void read_threshold(Parameter& p, const Values& v, const Walk&) { p.threshold = real_number("--threshold", v[0]); }

void read_method(Parameter& p, const Values& v, const Walk& walk) {
  // Anything but a whole 1, 2 or 3 is refused with the method's own message.
  const auto value = numbers::parse_whole(v[0]);
  const std::optional<Method> method = value ? method_numbered(*value) : std::nullopt;
  if (!method) throw BadFile("The value of method must be in between 1 and 3.\n");
  p.method = *method;
  // Every method reads the sample sizes given anywhere on the line, here,
  // each time the method is given (a later reading replaces an earlier one):
  // method 3 weights by them, and they give the GWAS-SSF n and the frequency
  // weights of the others.
  p.sample_sizes.clear();
  for (const std::string& size : walk.values_everywhere("--sample-size")) {
    p.sample_sizes.push_back(count_number("--sample-size", size, std::numeric_limits<std::int64_t>::max()));
  }
}

void add_cohorts(Parameter& p, const Values& v, const Walk&) {
  p.cohort_files.insert(p.cohort_files.end(), v.begin(), v.end());
}

void select_rsids(Parameter& p, const Values& v, const Walk&) {
  p.rsids.insert(p.rsids.end(), v.begin(), v.end());
  p.rsid_flag = true;
}

void select_interval(Parameter& p, const Values& v, const Walk&) {
  for (const std::string& bound : v) p.interval.push_back(whole_number("--interval", bound));
  if (p.interval.size() != 2) throw BadFile("Only two bouds are in need\n");
  if (p.interval[0] > p.interval[1]) {
    throw BadFile("ERROR! Parameter [ --interval ] has its lower bound " + std::to_string(p.interval[0]) +
                  " above its upper bound " + std::to_string(p.interval[1]) + ".");
  }
  p.interval_given = true;
}

void read_top_snp(Parameter& p, const Values& v, const Walk&) {
  p.top_snp = whole_number("--top-snp", v[0]);
  p.top_snp_flag = true;
}

void add_lambdas(Parameter& p, const Values& v, const Walk&) {
  for (const std::string& lambda : v) p.lambdas.push_back(positive_real_number("--lambda", lambda));
  p.lambda_flag = true;
}

void read_threads(Parameter& p, const Values& v, const Walk&) {
  p.threads = static_cast<std::int32_t>(count_number("--threads", v[0], std::numeric_limits<std::int32_t>::max()));
}

// The sizes are read with the method (read_method).
void sizes_read_with_method(Parameter&, const Values&, const Walk&) {}

void read_format(Parameter& p, const Values& v, const Walk&) {
  p.format_name = v[0];
  if (find_layout(p.format_name) == nullptr) {
    throw BadFile("ERROR! Parameter [ --format ] names no known layout: \"" + p.format_name +
                  "\" (known: " + layout_names() + ").");
  }
}

void read_column_map(Parameter& p, const Values& v, const Walk&) {
  p.column_map = v[0];
  parse_column_map(p.column_map);  // refuses a malformed map before anything is read
  p.column_map_flag = true;
}

void read_results_layout(Parameter& p, const Values& v, const Walk&) {
  p.results_layout = v[0];
  if (p.results_layout != "ssf" && p.results_layout != "standard") {
    throw BadFile("ERROR! Parameter [ --layout ] names no known results layout: \"" + p.results_layout +
                  "\" (known: standard, ssf).");
  }
  if (p.results_layout == "standard") p.results_layout.clear();
}

// A minor allele's frequency is at most one half.
void read_min_maf(Parameter& p, const Values& v, const Walk&) {
  p.min_maf = real_number_within("--min-maf", v[0], 0.0, 0.5, "a real number from 0 to 0.5");
  p.min_maf_flag = true;
}

void read_min_mac(Parameter& p, const Values& v, const Walk&) {
  p.min_mac = real_number_from_zero("--min-mac", v[0]);
  p.min_mac_flag = true;
}

void read_min_cohorts(Parameter& p, const Values& v, const Walk&) {
  p.min_cohorts =
      static_cast<std::int32_t>(count_number("--min-cohorts", v[0], std::numeric_limits<std::int32_t>::max()));
  p.min_cohorts_flag = true;
}

void read_min_n(Parameter& p, const Values& v, const Walk&) {
  p.min_n = real_number_from_zero("--min-n", v[0]);
  p.min_n_flag = true;
}

void read_region(Parameter& p, const Values& v, const Walk&) {
  const std::string& text = v[0];
  // The chromosome is everything before the last colon, so that a contig
  // name with a colon of its own stays whole.
  const std::size_t colon = text.rfind(':');
  const std::size_t dash = colon == std::string::npos ? std::string::npos : text.find('-', colon + 1);
  std::optional<std::int64_t> start, end;
  if (colon != 0 && dash != std::string::npos) {
    start = numbers::parse_whole(std::string_view(text).substr(colon + 1, dash - colon - 1));
    end = numbers::parse_whole(std::string_view(text).substr(dash + 1));
  }
  if (!start || !end || *start < 1 || *start > *end) {
    throw BadFile("ERROR! Parameter [ --region ] takes CHR:START-END, whole numbers with 1 <= START <= END, not \"" +
                  text + "\".");
  }
  p.region_chromosome = text.substr(0, colon);
  p.region_start = *start;
  p.region_end = *end;
  p.region_given = true;
}

// A difference between two allele frequencies.
void read_max_freq_diff(Parameter& p, const Values& v, const Walk&) {
  p.max_freq_diff = real_number_within("--max-freq-diff", v[0], 0.0, 1.0, "a real number from 0 to 1");
  p.max_freq_diff_given = true;
}

// A minor-allele frequency below which an A/T or C/G SNP's strand shows.
void read_palindromic_band(Parameter& p, const Values& v, const Walk&) {
  const auto value = numbers::parse_real(v[0]);
  if (!value || !(*value > 0.0) || !(*value < 0.5)) {
    refuse("--palindromic-by-frequency", "a real number above 0 and below 0.5", v[0]);
  }
  p.palindromic_band = *value;
  p.palindromic_given = true;
}

void read_overlap_z_cutoff(Parameter& p, const Values& v, const Walk&) {
  p.overlap_z_cutoff = positive_real_number("--overlap-z-cutoff", v[0]);
  p.overlap_z_cutoff_given = true;
}

// Where one argument names several options, they apply in this order, and
// the first that refuses its value gives the error. The first eleven are
// also named by an argument that contains their name; the others only by
// their name alone.
// clang-format off
const Option<Parameter> kOptions[] = {
    // name               takes              apply                                      whole argument
    {"--output",          Takes::one_file,   keep<&Parameter::output_file>,             false},
    {"--snptest",         Takes::nothing,    turn_on<&Parameter::snptest_flag>,         false},
    {"--threshold",       Takes::one_value,  read_threshold,                            false},
    {"--method",          Takes::one_value,  read_method,                               false},
    {"--cohort",          Takes::file_list,  add_cohorts,                               false},
    {"--rsid",            Takes::value_list, select_rsids,                              false},
    {"--interval",        Takes::value_list, select_interval,                           false},
    {"--top-snp",         Takes::one_value,  read_top_snp,                              false},
    {"--lambda",          Takes::value_list, add_lambdas,                               false},
    {"--debug",           Takes::nothing,    turn_on<&Parameter::debug_flag>,           false},
    {"--threads",         Takes::one_value,  read_threads,                              true},
    {"--sample-size",     Takes::value_list, sizes_read_with_method,                    false},
    {"--format",          Takes::one_value,  read_format,                               true},
    {"--columns",         Takes::one_value,  read_column_map,                           true},
    {"--by-position",     Takes::nothing,    turn_on<&Parameter::by_position_flag>,     true},
    {"--per-row-n",       Takes::nothing,    turn_on<&Parameter::per_row_n_flag>,       true},
    {"--layout",          Takes::one_value,  read_results_layout,                       true},
    {"--per-cohort-p",    Takes::nothing,    turn_on<&Parameter::per_cohort_p_flag>,    true},
    {"--log",             Takes::one_file,   keep<&Parameter::log_file>,                true},
    {"--genomic-control", Takes::nothing,    turn_on<&Parameter::genomic_control_flag>, true},
    {"--meta-gc",         Takes::nothing,    turn_on<&Parameter::meta_gc_flag>,         true},
    {"--strict",          Takes::nothing,    turn_on<&Parameter::strict_flag>,          true},
    {"--manifest",        Takes::one_value,  keep<&Parameter::manifest_file>,           true},
    {"--region",          Takes::one_value,  read_region,                               true},
    {"--per-cohort-effects", Takes::nothing, turn_on<&Parameter::per_cohort_effects_flag>, true},
    {"--min-maf",         Takes::one_value,  read_min_maf,                              true},
    {"--min-mac",         Takes::one_value,  read_min_mac,                              true},
    {"--min-cohorts",     Takes::one_value,  read_min_cohorts,                          true},
    {"--min-n",           Takes::one_value,  read_min_n,                                true},
    {"--freq-summary",             Takes::nothing,   turn_on<&Parameter::freq_summary_flag>, true},
    {"--max-freq-diff",            Takes::one_value, read_max_freq_diff,                     true},
    {"--palindromic-by-frequency", Takes::one_value, read_palindromic_band,                  true},
    {"--case-control-n",  Takes::nothing,    turn_on<&Parameter::case_control_n_flag>,  true},
    {"--sample-overlap",  Takes::nothing,    turn_on<&Parameter::sample_overlap_flag>,  true},
    {"--overlap-z-cutoff", Takes::one_value, read_overlap_z_cutoff,                     true},
    {"--overlap-matrix",  Takes::one_value,  keep<&Parameter::overlap_matrix_file>,     true},
    {"--leave-one-out",   Takes::nothing,    turn_on<&Parameter::leave_one_out_flag>,   true},
    {"--qc-table",        Takes::one_file,   keep<&Parameter::qc_table_file>,           true},
};
// clang-format on

// A required option counts as given only where an argument is its name alone:
// "--outputs o" sets the output but leaves --output missing.
bool given_alone(const std::vector<std::string>& args, const char* name) {
  return std::find(args.begin() + 1, args.end(), name) != args.end();
}

void refuse_together(const char* option, bool given, const char* other) {
  if (!given) return;
  throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] cannot be given together with [ " + other + " ].");
}

void check_combinations(const Parameter& p) {
  refuse_together("--format", !p.format_name.empty() && p.snptest_flag, "--snptest");
  // Two selections of rows would leave unclear which one is meant.
  refuse_together("--region", p.region_given && p.interval_given, "--interval");
  refuse_together("--region", p.region_given && p.rsid_flag, "--rsid");
  refuse_together("--overlap-matrix", !p.overlap_matrix_file.empty() && p.sample_overlap_flag, "--sample-overlap");
  // Random effects have no correlated form here.
  for (const auto& [option, given] : {std::pair<const char*, bool>{"--sample-overlap", p.sample_overlap_flag},
                                      {"--overlap-matrix", !p.overlap_matrix_file.empty()}}) {
    if (given && !traits_of(p.method).takes_correlation) {
      throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] takes --method 1 or 3, not --method " +
                    std::to_string(number_of(p.method)) + ".");
    }
  }
}

// The list file names the cohorts and their settings: the same given again on
// the command line could only disagree with it.
void check_cohort_list_alone(const Parameter& p, const Walk& walk, const std::vector<std::string>& args) {
  const bool cohort_given = given_alone(args, "--cohort") || !p.cohort_files.empty();
  refuse_together("--manifest", cohort_given, "--cohort");
  refuse_together("--manifest", walk.given("--sample-size"), "--sample-size");
  refuse_together("--manifest", p.lambda_flag, "--lambda");
}

// The required options, in the order of their names; the cohort list file
// stands in for --cohort.
void check_required(const Parameter& p, const std::vector<std::string>& args) {
  const bool listed = !p.manifest_file.empty();
  for (const auto& [name, stood_in_for] :
       {std::pair<const char*, bool>{"--cohort", listed}, {"--method", false}, {"--output", false}}) {
    if (!stood_in_for && !given_alone(args, name)) {
      throw BadFile(std::string("ERROR! Parameter [ ") + name + " ] is in need.");
    }
  }
}

void add_listed_cohorts(Parameter& p, std::vector<std::string>& warnings) {
  const CohortList list = read_cohort_list(p.manifest_file, p.snptest_flag, p.strict_flag, warnings);
  p.lambda_flag = list.has_lambda_column;
  p.listed_column_maps = list.has_columns_column;
  p.listed_case_control = list.has_case_control_columns;
  for (const ListedCohort& cohort : list.cohorts) {
    p.cohort_files.push_back(cohort.path);
    p.sample_sizes.push_back(cohort.sample_size);
    p.lambdas.push_back(cohort.lambda);
    p.lambda_given.push_back(cohort.lambda_given ? 1 : 0);
    p.cohort_formats.push_back(cohort.format);
    p.cohort_column_maps.push_back(cohort.columns);
    p.cohort_list_lines.push_back(cohort.line);
    p.cohort_cases.push_back(cohort.n_cases);
    p.cohort_controls.push_back(cohort.n_controls);
  }
}

std::string one_per_cohort(const char* option, std::size_t given, std::size_t cohorts) {
  return std::string("ERROR! Parameter [ ") + option + " ] needs one value per cohort: " + std::to_string(given) +
         " given for " + std::to_string(cohorts) + " cohorts.";
}

void check_sample_sizes(const Parameter& p, bool sizes_given) {
  if (!traits_of(p.method).weighs_by_sample_size) {
    // Not needed, but where given they must cover every cohort.
    if (sizes_given && p.sample_sizes.size() < p.cohort_files.size()) {
      throw BadFile(one_per_cohort("--sample-size", p.sample_sizes.size(), p.cohort_files.size()));
    }
    return;
  }
  if (!p.manifest_file.empty()) {
    for (std::size_t k = 0; !p.per_row_n_flag && k < p.cohort_files.size(); ++k) {
      // Cases and controls give a size too (listed in pairs only).
      if (p.sample_sizes[k] != 0 || p.cohort_cases[k] != 0) continue;
      throw BadFile("ERROR! Cohort list " + p.manifest_file + " gives no sample_size for " + p.cohort_files[k] +
                    ", which method 3 needs (or weight by each row's N with --per-row-n).");
    }
    return;
  }
  // Weighting by each row's N needs no sizes, but sizes given must cover every cohort.
  if ((!p.per_row_n_flag || !p.sample_sizes.empty()) && p.sample_sizes.size() < p.cohort_files.size()) {
    throw BadFile(one_per_cohort("--sample-size", p.sample_sizes.size(), p.cohort_files.size()));
  }
}

// Later stages index these lists by cohort; refuse short ones here.
void check_per_cohort_lists(const Parameter& p, const Walk& walk) {
  if (p.cohort_files.empty()) throw BadFile("ERROR! Parameter [ --cohort ] names no file.");
  check_sample_sizes(p, walk.given("--sample-size"));
  if (p.lambda_flag && p.lambdas.size() < p.cohort_files.size()) {
    throw BadFile(one_per_cohort("--lambda", p.lambdas.size(), p.cohort_files.size()));
  }
  // More cohorts than the run has would leave no variant to write.
  if (p.min_cohorts_flag && static_cast<std::size_t>(p.min_cohorts) > p.cohort_files.size()) {
    throw BadFile("ERROR! Parameter [ --min-cohorts ] asks for " + std::to_string(p.min_cohorts) +
                  " cohorts, and the run has " + std::to_string(p.cohort_files.size()) + ".");
  }
}

// Whether some cohort is read in full (another tool's layout, or a column
// map), which alone gives a row's frequency and sample size.
bool reads_some_cohort_in_full(const Parameter& p) {
  const auto given = [](const std::string& text) { return !text.empty(); };
  if (p.column_map_flag || !p.format_name.empty()) return true;
  return std::any_of(p.cohort_formats.begin(), p.cohort_formats.end(), given) ||
         std::any_of(p.cohort_column_maps.begin(), p.cohort_column_maps.end(), given);
}

// Whether a sample size may be known anywhere: given per cohort, or read from rows.
bool sample_sizes_known(const Parameter& p) {
  return reads_some_cohort_in_full(p) || p.listed_case_control ||
         std::any_of(p.sample_sizes.begin(), p.sample_sizes.end(), [](std::int64_t size) { return size > 0; });
}

// Whether some cohort is read with its allele frequencies: every other
// tool's layout has them, the standard and SNPTEST layouts only by a map.
bool reads_frequencies(const Parameter& p) {
  const auto maps_frequency = [](const std::string& map) {
    if (map.empty()) return false;
    for (const auto& [field, column] : parse_column_map(map)) {
      if (field == Field::eaf) return true;
    }
    return false;
  };
  for (std::size_t k = 0; k < p.cohort_files.size(); ++k) {
    if (!p.format_of(k).empty() || maps_frequency(p.columns_of(k))) return true;
  }
  return false;
}

// Whether every cohort has a column map of its own, which --columns then gives none.
bool every_cohort_mapped(const Parameter& p) {
  for (std::size_t k = 0; k < p.cohort_files.size(); ++k) {
    if (!p.has_own_columns(k)) return false;
  }
  return true;
}

// Whether some cohort is read in a layout whose rows give case and control
// counts: SAIGE's and REGENIE's.
bool counts_in_some_layout(const Parameter& p) {
  const auto counts = [](const std::string& layout) { return layout == "saige" || layout == "regenie"; };
  for (std::size_t k = 0; k < p.cohort_files.size(); ++k) {
    if (counts(p.format_of(k))) return true;
  }
  return false;
}

// An argument that no option takes, or an option that does nothing in this
// run, leaves the run other than the command line says: the first of them,
// in command-line order, stops it.
void refuse_unused(const Parameter& p, const Walk& walk) {
  std::size_t place = 0;
  std::string cause;
  const std::vector<std::size_t> not_taken = walk.not_taken();
  if (!not_taken.empty()) {
    place = not_taken.front();
    cause = walk.why_not_taken(place);
  }
  const auto refuse_idle = [&](const char* option, bool idle, const char* need) {
    const std::size_t at = idle ? walk.first_place(option) : 0;
    if (at != 0 && (place == 0 || at < place)) {
      place = at;
      cause = std::string(option) + " needs " + need;
    }
  };
  refuse_idle("--per-cohort-p", p.per_cohort_p_flag && p.results_layout != "ssf", "--layout ssf");
  refuse_idle("--per-row-n", p.per_row_n_flag && !traits_of(p.method).weighs_by_sample_size, "--method 3");
  refuse_idle("--per-cohort-effects", p.per_cohort_effects_flag && p.results_layout != "ssf", "--layout ssf");
  refuse_idle("--leave-one-out", p.leave_one_out_flag && p.results_layout != "ssf", "--layout ssf");
  // The standard and SNPTEST layouts give no allele frequency: every row would pass.
  const bool frequencies = reads_frequencies(p);
  const char* need_frequencies = "allele frequencies: cohorts read with --format, or --columns eaf=COLUMN";
  refuse_idle("--min-maf", p.min_maf_flag && !frequencies, need_frequencies);
  refuse_idle("--min-mac", p.min_mac_flag && !frequencies, need_frequencies);
  refuse_idle("--min-n", p.min_n_flag && !sample_sizes_known(p),
              "sample sizes (--sample-size, or cohorts read in full)");
  refuse_idle("--freq-summary", p.freq_summary_flag && p.results_layout != "ssf", "--layout ssf");
  refuse_idle("--max-freq-diff", p.max_freq_diff_given && !frequencies, need_frequencies);
  refuse_idle("--palindromic-by-frequency", p.palindromic_given && !frequencies, need_frequencies);
  refuse_idle("--columns", p.column_map_flag && every_cohort_mapped(p),
              "a cohort without its own columns in the cohort list");
  refuse_idle("--overlap-z-cutoff", p.overlap_z_cutoff_given && !p.sample_overlap_flag, "--sample-overlap");
  refuse_idle("--case-control-n", p.case_control_n_flag && !counts_in_some_layout(p), "--format saige or regenie");
  if (place != 0) throw BadFile("ERROR! Argument [ " + p.arguments[place] + " ] is not used.", cause);
}

// Methods 1 and 2 weight by no sample size: only the GWAS-SSF results and
// the filters on sizes use them (n, the weights of the allele frequency, a
// row's minor-allele count, a variant's summed size).
void check_sample_sizes_used(const Parameter& p, const Walk& walk, std::vector<std::string>& warnings) {
  // The frequency checks weigh each cohort's frequency by its sample size;
  // the QC table writes each row's.
  const bool weighs_frequencies = p.max_freq_diff_given || (!p.log_file.empty() && asks_quality_checks(p));
  if (!walk.given("--sample-size") || traits_of(p.method).weighs_by_sample_size || p.results_layout == "ssf" ||
      weighs_frequencies || !p.qc_table_file.empty())
    return;
  if (p.min_mac_flag || p.min_n_flag) return;
  if (p.strict_flag) throw BadFile("ERROR! --sample-size is not used in this run.");
  warnings.push_back("WARNING! --sample-size is not used in this run.");
}

bool stat_of(const std::string& path, struct stat& file) { return !path.empty() && ::stat(path.c_str(), &file) == 0; }

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether two outputs would be written to one file: one that exists, or one
// yet to be made named twice (out.txt and ./out.txt: one name in one
// folder). A character device (/dev/null, a terminal) keeps nothing that
// either could lose.
bool one_output(const std::string& a, const std::string& b) {
  struct stat x, y;
  const bool x_exists = stat_of(a, x), y_exists = stat_of(b, y);
  if (x_exists || y_exists) return x_exists && y_exists && same_inode(x, y) && !S_ISCHR(x.st_mode);
  const std::size_t slash_a = a.rfind('/'), slash_b = b.rfind('/');
  const std::string name_a = a.substr(slash_a + 1), name_b = b.substr(slash_b + 1);
  const std::string folder_a = slash_a == std::string::npos ? "." : a.substr(0, slash_a + 1);
  const std::string folder_b = slash_b == std::string::npos ? "." : b.substr(0, slash_b + 1);
  return name_a == name_b && stat_of(folder_a, x) && stat_of(folder_b, y) && same_inode(x, y);
}

}  // namespace

bool asks_quality_checks(const Parameter& p) {
  return p.freq_summary_flag || p.max_freq_diff_given || p.palindromic_given || p.per_cohort_effects_flag ||
         p.min_maf_flag || p.min_mac_flag || p.min_cohorts_flag || p.min_n_flag || p.case_control_n_flag;
}

Parameter read_parameters(const std::vector<std::string>& args, std::vector<std::string>& warnings) {
  Parameter p;
  p.arguments = args;
  Walk walk(kOptions, args);
  walk.apply(p);
  check_combinations(p);
  if (!p.manifest_file.empty()) check_cohort_list_alone(p, walk, args);
  check_required(p, args);
  if (!p.manifest_file.empty()) add_listed_cohorts(p, warnings);
  check_per_cohort_lists(p, walk);
  if (p.lambda_given.empty()) p.lambda_given.assign(p.cohort_files.size(), p.lambda_flag ? 1 : 0);
  check_outputs_replace_no_input(p);
  refuse_unused(p, walk);
  if (!p.overlap_matrix_file.empty()) p.overlap_matrix = read_overlap_matrix(p.overlap_matrix_file, p.cohort_files);
  check_sample_sizes_used(p, walk, warnings);
  return p;
}

void check_outputs_replace_no_input(const Parameter& p) {
  // The results file and the run log would each replace the input they name.
  for (const auto& [option, file] : {std::pair<const char*, const std::string*>{"--output", &p.output_file},
                                     {"--log", &p.log_file},
                                     {"--qc-table", &p.qc_table_file}}) {
    struct stat output, input;
    if (!stat_of(*file, output)) continue;  // not there yet: no input
    for (const std::string& cohort : p.cohort_files) {
      if (stat_of(cohort, input) && same_inode(input, output)) {
        throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] names the cohort file " + cohort + ".");
      }
    }
    if (stat_of(p.manifest_file, input) && same_inode(input, output)) {
      throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] names the cohort list file " + p.manifest_file +
                    ".");
    }
    if (stat_of(p.overlap_matrix_file, input) && same_inode(input, output)) {
      throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] names the overlap matrix file " +
                    p.overlap_matrix_file + ".");
    }
  }
  // Renamed over the log, the results would leave no log; a failed run's log
  // would replace earlier results.
  if (!p.log_file.empty() && one_output(p.log_file, p.output_file)) {
    throw BadFile("ERROR! Parameter [ --log ] names the results file " + p.output_file + ".");
  }
  // Each is written whole and put in place: one file cannot be two of them.
  if (!p.qc_table_file.empty()) {
    if (one_output(p.qc_table_file, p.output_file)) {
      throw BadFile("ERROR! Parameter [ --qc-table ] names the results file " + p.output_file + ".");
    }
    if (!p.log_file.empty() && one_output(p.qc_table_file, p.log_file)) {
      throw BadFile("ERROR! Parameter [ --qc-table ] names the run log " + p.log_file + ".");
    }
  }
}
