#include "options/parameter.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "base/bad_file.h"
#include "base/cohort_title.h"
#include "base/diagnostics.h"
#include "base/numbers.h"
#include "io/results_file.h"
#include "options/cohort_list.h"
#include "options/option_table.h"
#include "options/overlap_matrix.h"
#include "read/layouts.h"

namespace {

using Values = std::vector<std::string>;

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

// The command line as the walk reads it: the options, and the lists that
// become each cohort's record once every argument is read (a list may come
// before --cohort, and --sample-size is read with the method).
struct CommandLine {
  Parameter p;
  std::vector<std::string> cohort_files;
  std::vector<std::int64_t> sample_sizes;
  std::vector<double> lambdas;
};

using Walk = OptionWalk<CommandLine>;
using Apply = void (*)(CommandLine&, const Values&, const Walk&);

void read_threshold(CommandLine& c, const Values& v, const Walk&) { c.p.threshold = real_number("--threshold", v[0]); }

void read_method(CommandLine& c, const Values& v, const Walk& walk) {
  // Anything but a whole 1, 2 or 3 is refused with the method's own message.
  const auto value = numbers::parse_whole(v[0]);
  const std::optional<Method> method = value ? method_numbered(*value) : std::nullopt;
  if (!method) throw BadFile("The value of method must be in between 1 and 3.\n");
  c.p.method = *method;
  // Every method reads the sample sizes given anywhere on the line, here,
  // each time the method is given (a later reading replaces an earlier one):
  // method 3 weights by them, and they give the GWAS-SSF n and the frequency
  // weights of the others.
  c.sample_sizes.clear();
  for (const std::string& size : walk.values_everywhere("--sample-size")) {
    c.sample_sizes.push_back(count_number("--sample-size", size, std::numeric_limits<std::int64_t>::max()));
  }
}

void add_cohorts(CommandLine& c, const Values& v, const Walk&) {
  c.cohort_files.insert(c.cohort_files.end(), v.begin(), v.end());
}

void select_rsids(CommandLine& c, const Values& v, const Walk&) {
  c.p.rsids.insert(c.p.rsids.end(), v.begin(), v.end());
  c.p.rsid_flag = true;
}

void select_interval(CommandLine& c, const Values& v, const Walk&) {
  std::vector<std::int64_t>& interval = c.p.interval;
  for (const std::string& bound : v) interval.push_back(whole_number("--interval", bound));
  if (interval.size() != 2) throw BadFile("Only two bouds are in need\n");
  if (interval[0] > interval[1]) {
    throw BadFile("ERROR! Parameter [ --interval ] has its lower bound " + std::to_string(interval[0]) +
                  " above its upper bound " + std::to_string(interval[1]) + ".");
  }
  c.p.interval_given = true;
}

void read_top_snp(CommandLine& c, const Values& v, const Walk&) {
  c.p.top_snp = whole_number("--top-snp", v[0]);
  c.p.top_snp_flag = true;
}

void add_lambdas(CommandLine& c, const Values& v, const Walk&) {
  for (const std::string& lambda : v) c.lambdas.push_back(positive_real_number("--lambda", lambda));
  c.p.lambda_flag = true;
}

void read_threads(CommandLine& c, const Values& v, const Walk&) {
  c.p.threads = static_cast<std::int32_t>(count_number("--threads", v[0], std::numeric_limits<std::int32_t>::max()));
}

// The sizes are read with the method (read_method).
void sizes_read_with_method(CommandLine&, const Values&, const Walk&) {}

void read_format(CommandLine& c, const Values& v, const Walk&) {
  c.p.reading.format_name = v[0];
  if (find_layout(v[0]) == nullptr) {
    throw BadFile("ERROR! Parameter [ --format ] names no known layout: \"" + v[0] + "\" (known: " + layout_names() +
                  ").");
  }
}

void read_column_map(CommandLine& c, const Values& v, const Walk&) {
  parse_column_map(v[0]);  // refuses a malformed map before anything is read
  c.p.reading.column_map = v[0];
}

void read_results_layout(CommandLine& c, const Values& v, const Walk&) {
  if (v[0] != "ssf" && v[0] != "standard") {
    throw BadFile("ERROR! Parameter [ --layout ] names no known results layout: \"" + v[0] +
                  "\" (known: standard, ssf).");
  }
  c.p.output.results_layout = v[0] == "standard" ? std::string() : v[0];
}

// A minor allele's frequency is at most one half.
void read_min_maf(CommandLine& c, const Values& v, const Walk&) {
  c.p.filters.min_maf = real_number_within("--min-maf", v[0], 0.0, 0.5, "a real number from 0 to 0.5");
}

void read_min_mac(CommandLine& c, const Values& v, const Walk&) {
  c.p.filters.min_mac = real_number_from_zero("--min-mac", v[0]);
}

void read_min_cohorts(CommandLine& c, const Values& v, const Walk&) {
  c.p.filters.min_cohorts =
      static_cast<std::int32_t>(count_number("--min-cohorts", v[0], std::numeric_limits<std::int32_t>::max()));
}

void read_min_n(CommandLine& c, const Values& v, const Walk&) {
  c.p.filters.min_n = real_number_from_zero("--min-n", v[0]);
}

void read_region(CommandLine& c, const Values& v, const Walk&) {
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
  c.p.region = RegionOptions{text.substr(0, colon), *start, *end};
}

// A difference between two allele frequencies.
void read_max_freq_diff(CommandLine& c, const Values& v, const Walk&) {
  c.p.filters.max_freq_diff = real_number_within("--max-freq-diff", v[0], 0.0, 1.0, "a real number from 0 to 1");
}

// A minor-allele frequency below which an A/T or C/G SNP's strand shows.
void read_palindromic_band(CommandLine& c, const Values& v, const Walk&) {
  const auto value = numbers::parse_real(v[0]);
  if (!value || !(*value > 0.0) || !(*value < 0.5)) {
    refuse("--palindromic-by-frequency", "a real number above 0 and below 0.5", v[0]);
  }
  c.p.filters.palindromic_band = *value;
}

void read_overlap_z_cutoff(CommandLine& c, const Values& v, const Walk&) {
  c.p.overlap.z_cutoff = positive_real_number("--overlap-z-cutoff", v[0]);
}

// The options that keep their one value as given, or only switch something on.
constexpr Apply kOutput = [](CommandLine& c, const Values& v, const Walk&) { c.p.output_file = v[0]; };
constexpr Apply kSnptest = [](CommandLine& c, const Values&, const Walk&) { c.p.snptest_flag = true; };
constexpr Apply kDebug = [](CommandLine& c, const Values&, const Walk&) { c.p.debug_flag = true; };
constexpr Apply kByPosition = [](CommandLine& c, const Values&, const Walk&) { c.p.reading.by_position = true; };
constexpr Apply kPerRowN = [](CommandLine& c, const Values&, const Walk&) { c.p.reading.per_row_n = true; };
constexpr Apply kCaseControlN = [](CommandLine& c, const Values&, const Walk&) { c.p.reading.case_control_n = true; };
constexpr Apply kManifest = [](CommandLine& c, const Values& v, const Walk&) {
  c.p.cohort_list = CohortListOptions{v[0]};
};
constexpr Apply kPerCohortP = [](CommandLine& c, const Values&, const Walk&) { c.p.output.per_cohort_p = true; };
constexpr Apply kPerCohortEffects = [](CommandLine& c, const Values&, const Walk&) {
  c.p.output.per_cohort_effects = true;
};
constexpr Apply kFreqSummary = [](CommandLine& c, const Values&, const Walk&) { c.p.output.freq_summary = true; };
constexpr Apply kLeaveOneOut = [](CommandLine& c, const Values&, const Walk&) { c.p.output.leave_one_out = true; };
constexpr Apply kWithFixedEffects = [](CommandLine& c, const Values&, const Walk&) {
  c.p.output.with_fixed_effects = true;
};
constexpr Apply kOddsRatios = [](CommandLine& c, const Values&, const Walk&) { c.p.output.odds_ratios = true; };
constexpr Apply kLog = [](CommandLine& c, const Values& v, const Walk&) { c.p.output.log_file = v[0]; };
constexpr Apply kQcTable = [](CommandLine& c, const Values& v, const Walk&) { c.p.output.qc_table_file = v[0]; };
constexpr Apply kStrict = [](CommandLine& c, const Values&, const Walk&) { c.p.strict = true; };
constexpr Apply kGenomicControl = [](CommandLine& c, const Values&, const Walk&) {
  c.p.genomic_control.cohorts = true;
};
constexpr Apply kMetaGc = [](CommandLine& c, const Values&, const Walk&) { c.p.genomic_control.meta = true; };
constexpr Apply kSampleOverlap = [](CommandLine& c, const Values&, const Walk&) { c.p.overlap.estimate = true; };
constexpr Apply kCatalogMetadata = [](CommandLine& c, const Values& v, const Walk&) {
  c.p.output.catalog_metadata_file = v[0];
};
constexpr Apply kStandardisedEffects = [](CommandLine& c, const Values&, const Walk&) {
  c.p.output.standardised_effects = true;
};
constexpr Apply kPiece = [](CommandLine& c, const Values& v, const Walk&) { c.p.output.piece_file = v[0]; };
constexpr Apply kGather = [](CommandLine& c, const Values& v, const Walk&) {
  c.p.output.gather_files.insert(c.p.output.gather_files.end(), v.begin(), v.end());
};
constexpr Apply kOverlapMatrix = [](CommandLine& c, const Values& v, const Walk&) { c.p.overlap.matrix_file = v[0]; };
constexpr Apply kMatchByRsid = [](CommandLine& c, const Values&, const Walk&) { c.p.reading.match_by_rsid = true; };
constexpr Apply kMarkerPositions = [](CommandLine& c, const Values& v, const Walk&) {
  c.p.reading.marker_positions_file = v[0];
};
constexpr Apply kSaveEstimates = [](CommandLine& c, const Values& v, const Walk&) { c.p.estimates.save_file = v[0]; };
constexpr Apply kUseEstimates = [](CommandLine& c, const Values& v, const Walk&) { c.p.estimates.use_file = v[0]; };
// --version alone is told by the entry point; beside a run it does nothing.
constexpr Apply kVersion = [](CommandLine&, const Values&, const Walk&) {};

constexpr Apply kMetaRegression = [](CommandLine& c, const Values&, const Walk&) { c.p.meta_regression.on = true; };

// The axes of the meta-regression: at least one.
void read_axes(CommandLine& c, const Values& v, const Walk&) {
  const std::int64_t axes = count_number("--axes", v[0], std::numeric_limits<std::int32_t>::max());
  if (axes < 1) refuse("--axes", "a whole number from 1", v[0]);
  c.p.meta_regression.axes = static_cast<std::int32_t>(axes);
}

// Where one argument names several options, they apply in this order, and
// the first that refuses its value gives the error. The original command
// line's options (all but --threads of the first twelve) are also named by
// an argument that contains their name; the others only by their name
// alone, so that their order matters only to --help, which lists them in
// it (after the usage text, which tells the original ones).
// clang-format off
const Option<CommandLine> kOptions[] = {
    // name               takes              apply                  whole argument, --help
    {"--output",          Takes::one_file,   kOutput,               false},
    {"--snptest",         Takes::nothing,    kSnptest,              false},
    {"--threshold",       Takes::one_value,  read_threshold,        false},
    {"--method",          Takes::one_value,  read_method,           false},
    {"--cohort",          Takes::file_list,  add_cohorts,           false},
    {"--rsid",            Takes::value_list, select_rsids,          false},
    {"--interval",        Takes::value_list, select_interval,       false},
    {"--top-snp",         Takes::one_value,  read_top_snp,          false},
    {"--lambda",          Takes::value_list, add_lambdas,           false, "NUMBERs",
     "Genomic-control inflation factor of each cohort"},
    {"--threads",         Takes::one_value,  read_threads,          true, "NUMBER",
     "Threads to use (default: one per core)"},
    {"--debug",           Takes::nothing,    kDebug,                false, nullptr,
     "Trace every stage"},
    {"--sample-size",     Takes::value_list, sizes_read_with_method, false},
    {"--format",          Takes::one_value,  read_format,           true, "NAME",
     "Layout of the cohort files: {layouts}"},
    {"--columns",         Takes::one_value,  read_column_map,       true, "FIELD=COLUMN,...",
     "Column names to read, over the layout's own: fields rsid, pos,\n"
     "allele_A, allele_B (the coded allele), beta, se, P_value, info,\n"
     "chromosome, n, eaf, log10p, or (an odds ratio); for a cohort without\n"
     "se, z or direction (the effect's sign)"},
    {"--by-position",     Takes::nothing,    kByPosition,           true, nullptr,
     "Match variants by (chromosome,) position alone, as the standard\n"
     "layout does, not by their alleles too"},
    {"--per-row-n",       Takes::nothing,    kPerRowN,              true, nullptr,
     "Method 3: weight each cohort by the sample size of its row"},
    {"--manifest",        Takes::one_value,  kManifest,             true, "FILE",
     "Cohort list file, in place of --cohort: tab-separated, columns\n"
     "path, and optionally sample_size, lambda, format, columns (a\n"
     "column map replacing --columns), n_cases, n_controls, match\n"
     "(position, or rsid to place the cohort by rsid), name (told beside\n"
     "the cohort's number)"},
    {"--region",          Takes::one_value,  read_region,           true, "CHR:START-END",
     "Only the rows on chromosome CHR from START to END (both included),\n"
     "read through each file's tabix index where it has one"},
    {"--layout",          Takes::one_value,  read_results_layout,   true, "ssf",
     "Write the results in the GWAS-SSF layout (tab-separated; a .gz\n"
     "name gives bgzip with a tabix index)"},
    {"--per-cohort-p",    Takes::nothing,    kPerCohortP,           true, nullptr,
     "With --layout ssf, add each cohort's P-value"},
    {"--genomic-control", Takes::nothing,    kGenomicControl,       true, nullptr,
     "Estimate each cohort's lambda and correct its SEs when above 1"},
    {"--meta-gc",         Takes::nothing,    kMetaGc,               true, nullptr,
     "Correct the meta-analysis result by its own lambda too"},
    {"--sample-overlap",  Takes::nothing,    kSampleOverlap,        true, nullptr,
     "Estimate the correlation that shared samples give each pair of\n"
     "cohorts (from variants with |z| < 1.96) and combine with it"},
    {"--overlap-z-cutoff", Takes::one_value, read_overlap_z_cutoff, true, "C",
     "With --sample-overlap, estimate from the variants with |z| < C"},
    {"--overlap-matrix",  Takes::one_value,  kOverlapMatrix,        true, "FILE",
     "Combine with the correlations given in FILE (tab-separated)"},
    {"--log",             Takes::one_file,   kLog,                  true, "FILE",
     "Write a run log"},
    {"--qc-table",        Takes::one_file,   kQcTable,              true, "FILE",
     "Write the values behind the cohorts' QC plots: one row per cohort\n"
     "row combined (a .gz name gives bgzip)"},
    {"--strict",          Takes::nothing,    kStrict,               true, nullptr,
     "Stop where a run would go on with a warning"},
    {"--case-control-n",  Takes::nothing,    kCaseControlN,         true, nullptr,
     "Read each row's case and control counts (SAIGE, REGENIE): its\n"
     "sample size is then their effective size 4/(1/cases + 1/controls)"},
    {"--per-cohort-effects", Takes::nothing, kPerCohortEffects,     true, nullptr,
     "With --layout ssf, add each cohort's aligned effect and SE"},
    {"--freq-summary",    Takes::nothing,    kFreqSummary,          true, nullptr,
     "With --layout ssf, add the SE, least and most of the cohorts'\n"
     "effect-allele frequencies"},
    {"--max-freq-diff",   Takes::one_value,  read_max_freq_diff,    true, "D",
     "Leave out a cohort's row whose frequency differs by more than D\n"
     "from the other cohorts' median"},
    {"--palindromic-by-frequency", Takes::one_value, read_palindromic_band, true, "F",
     "Align A/T and C/G SNPs by frequency; remove those with a\n"
     "frequency within [F, 1 - F]"},
    // --min-mac shares --min-maf's line.
    {"--min-maf",         Takes::one_value,  read_min_maf,          true, "X, [--min-mac] X",
     "Leave out rows whose minor-allele frequency, or count, is below X"},
    {"--min-mac",         Takes::one_value,  read_min_mac,          true},
    {"--min-cohorts",     Takes::one_value,  read_min_cohorts,      true, "K",
     "Write only variants held by at least K cohorts"},
    {"--min-n",           Takes::one_value,  read_min_n,            true, "X",
     "Write only variants whose summed sample size is at least X"},
    {"--leave-one-out",   Takes::nothing,    kLeaveOneOut,          true, nullptr,
     "With --layout ssf, add for each cohort the result combined without it"},
    {"--with-fixed-effects", Takes::nothing, kWithFixedEffects,     true, nullptr,
     "With --method 2 and --layout ssf, add the fixed-effects result"},
    {"--odds-ratios",     Takes::nothing,    kOddsRatios,           true, nullptr,
     "With --layout ssf and --method 1 or 2, add the odds ratio, and give\n"
     "ci_lower and ci_upper as its 95% interval"},
    {"--match-by-rsid",   Takes::nothing,    kMatchByRsid,          true, nullptr,
     "Place the rows of every --cohort where --marker-positions places\n"
     "their rsids, not by their own positions"},
    {"--marker-positions", Takes::one_value, kMarkerPositions,      true, "FILE",
     "Where rsids are placed, for cohorts placed by rsid: columns rsid,\n"
     "chromosome, position (named by a header), or a PLINK .bim"},
    {"--save-estimates",  Takes::one_file,   kSaveEstimates,        true, "FILE",
     "Write the estimates of --genomic-control and --sample-overlap to\n"
     "FILE and stop, in place of --output"},
    {"--use-estimates",   Takes::one_value,  kUseEstimates,         true, "FILE",
     "Combine with the estimates that --save-estimates wrote to FILE, in\n"
     "place of --genomic-control and --sample-overlap"},
    {"--piece",           Takes::one_file,   kPiece,                true, "FILE",
     "In place of --output, hand this stretch's results to --gather: at\n"
     "full precision, with the chi-square of every SNP"},
    {"--gather",          Takes::file_list,  kGather,               true, "FILEs",
     "Write the pieces (--piece) of stretches given in genome order as one\n"
     "run over them all writes its results (--meta-gc, --top-snp too)"},
    {"--catalog-metadata", Takes::one_value, kCatalogMetadata,      true, "FILE",
     "With --layout ssf and a .gz output, write the GWAS Catalog's\n"
     "metadata beside it (OUTPUT-meta.yaml) from the study FILE and the\n"
     "run, and n as a whole number"},
    {"--standardised-effects", Takes::nothing, kStandardisedEffects, true, nullptr,
     "With --method 3 and --layout ssf, write beta and standard_error on\n"
     "the standardised scale, from z, n and the allele frequency"},
    {"--version",         Takes::nothing,    kVersion,              true, nullptr,
     "Print the version and exit (given alone)"},
    {"--meta-regression", Takes::nothing,    kMetaRegression,       true, nullptr,
     "With --method 1 and --layout ssf, regress each variant's effects on\n"
     "the cohorts' axes of genetic variation, from their allele frequencies"},
    {"--axes",            Takes::one_value,  read_axes,             true, "T",
     "The number of axes of --meta-regression (4 unless given; at most the\n"
     "number of cohorts less 2)"},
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
  refuse_together("--format", !p.reading.format_name.empty() && p.snptest_flag, "--snptest");
  // Two selections of rows would leave unclear which one is meant.
  refuse_together("--region", p.region && p.interval_given, "--interval");
  refuse_together("--region", p.region && p.rsid_flag, "--rsid");
  refuse_together("--overlap-matrix", !p.overlap.matrix_file.empty() && p.overlap.estimate, "--sample-overlap");
  // Estimates taken from a file are not estimated again, nor written again.
  const bool saving = !p.estimates.save_file.empty(), using_file = !p.estimates.use_file.empty();
  refuse_together("--use-estimates", using_file && p.genomic_control.cohorts, "--genomic-control");
  refuse_together("--use-estimates", using_file && p.overlap.estimate, "--sample-overlap");
  refuse_together("--save-estimates", saving && using_file, "--use-estimates");
  // A piece stands in for the results file; a gather reads no cohort.
  const bool piece = !p.output.piece_file.empty(), gather = !p.output.gather_files.empty();
  refuse_together("--piece", piece && !p.output_file.empty(), "--output");
  refuse_together("--piece", piece && gather, "--gather");
  refuse_together("--piece", piece && saving, "--save-estimates");
  // The pieces were read and estimated by their own runs.
  for (const auto& [option, given] : {std::pair<const char*, bool>{"--region", p.region.has_value()},
                                      {"--interval", p.interval_given},
                                      {"--rsid", p.rsid_flag},
                                      {"--qc-table", !p.output.qc_table_file.empty()},
                                      {"--genomic-control", p.genomic_control.cohorts},
                                      {"--sample-overlap", p.overlap.estimate},
                                      {"--save-estimates", saving},
                                      {"--use-estimates", using_file}}) {
    refuse_together("--gather", gather && given, option);
  }
  // Random effects have no correlated form here.
  for (const auto& [option, given] : {std::pair<const char*, bool>{"--sample-overlap", p.overlap.estimate},
                                      {"--overlap-matrix", !p.overlap.matrix_file.empty()}}) {
    if (given && !traits_of(p.method).takes_correlation) {
      throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] takes --method 1 or 3, not --method " +
                    std::to_string(number_of(p.method)) + ".");
    }
  }
}

// The list file names the cohorts and their settings: the same given again on
// the command line could only disagree with it.
void check_cohort_list_alone(const CommandLine& c, const Walk& walk, const std::vector<std::string>& args) {
  const bool cohort_given = given_alone(args, "--cohort") || !c.cohort_files.empty();
  refuse_together("--manifest", cohort_given, "--cohort");
  refuse_together("--manifest", walk.given("--sample-size"), "--sample-size");
  refuse_together("--manifest", c.p.lambda_flag, "--lambda");
  refuse_together("--manifest", c.p.reading.match_by_rsid, "--match-by-rsid");
}

// The required options, in the order of their names; the cohort list file
// stands in for --cohort.
void check_required(const Parameter& p, const std::vector<std::string>& args) {
  const bool listed = p.cohort_list.has_value();
  // The estimates file is the run's one output.
  refuse_together("--save-estimates", !p.estimates.save_file.empty() && !p.output_file.empty(), "--output");
  for (const auto& [name, stood_in_for] :
       {std::pair<const char*, bool>{"--cohort", listed},
        {"--method", false},
        {"--output", !p.estimates.save_file.empty() || !p.output.piece_file.empty()}}) {
    if (!stood_in_for && !given_alone(args, name)) {
      throw BadFile(std::string("ERROR! Parameter [ ") + name + " ] is in need.");
    }
  }
}

// Each cohort's record: the cohort list's row, or its file on the command
// line with its place in --sample-size and --lambda.
void settle_cohorts(CommandLine& c, std::vector<std::string>& warnings) {
  Parameter& p = c.p;
  if (p.cohort_list) {
    CohortList list = read_cohort_list(p.cohort_list->file, p.snptest_flag, Diagnostics(p.strict, &warnings));
    p.lambda_flag = list.has_lambda_column;
    p.cohort_list->lambda_column = list.has_lambda_column;
    p.cohort_list->columns_column = list.has_columns_column;
    p.cohort_list->case_control_columns = list.has_case_control_columns;
    p.cohorts = std::move(list.cohorts);
    return;
  }
  for (std::size_t k = 0; k < c.cohort_files.size(); ++k) {
    CohortOptions cohort;
    cohort.path = c.cohort_files[k];
    if (k < c.sample_sizes.size()) cohort.sample_size = c.sample_sizes[k];
    if (p.lambda_flag && k < c.lambdas.size()) cohort.lambda = c.lambdas[k];
    cohort.placed_by_rsid = p.reading.match_by_rsid;
    p.cohorts.push_back(std::move(cohort));
  }
}

std::string one_per_cohort(const char* option, std::size_t given, std::size_t cohorts) {
  return std::string("ERROR! Parameter [ ") + option + " ] needs one value per cohort: " + std::to_string(given) +
         " given for " + std::to_string(cohorts) + " cohorts.";
}

void check_sample_sizes(const CommandLine& c, bool sizes_given) {
  const Parameter& p = c.p;
  const std::size_t n = p.cohorts.size();
  if (!traits_of(p.method).weighs_by_sample_size) {
    // Not needed, but where given they must cover every cohort.
    if (sizes_given && c.sample_sizes.size() < n)
      throw BadFile(one_per_cohort("--sample-size", c.sample_sizes.size(), n));
    return;
  }
  if (p.cohort_list) {
    for (std::size_t k = 0; !p.reading.per_row_n && k < n; ++k) {
      // Cases and controls give a size too (listed in pairs only).
      if (p.cohorts[k].sample_size || p.cohorts[k].n_cases) continue;
      throw BadFile("ERROR! Cohort list " + p.cohort_list->file + " gives no sample_size for " +
                    CohortTitle{k, p.cohorts[k].path, p.cohorts[k].name}.named_file() +
                    ", which method 3 needs (or weight by each row's N with --per-row-n).");
    }
    return;
  }
  // Weighting by each row's N needs no sizes, but sizes given must cover every cohort.
  if ((!p.reading.per_row_n || !c.sample_sizes.empty()) && c.sample_sizes.size() < n) {
    throw BadFile(one_per_cohort("--sample-size", c.sample_sizes.size(), n));
  }
}

// The regression on T axes needs T + 2 cohorts: T + 1 coefficients and a
// residual.
void check_axes(const Parameter& p) {
  if (!p.meta_regression.on) return;
  const std::size_t n = p.cohorts.size();
  const std::int32_t axes = p.meta_regression.axes_or_default();
  if (static_cast<std::size_t>(axes) + 2 > n) {
    throw BadFile("ERROR! Parameter [ --meta-regression ] places the cohorts on " + std::to_string(axes) +
                  " axes, which needs at least " + std::to_string(axes + 2) + " cohorts, and the run has " +
                  std::to_string(n) + " (at most --axes " +
                  (n >= 3 ? std::to_string(n - 2) : std::string("1, with 3 cohorts")) + ").");
  }
}

// Later stages index these lists by cohort; refuse short ones here.
void check_per_cohort_lists(const CommandLine& c, const Walk& walk) {
  const Parameter& p = c.p;
  const std::size_t n = p.cohorts.size();
  if (n == 0) throw BadFile("ERROR! Parameter [ --cohort ] names no file.");
  check_sample_sizes(c, walk.given("--sample-size"));
  if (p.lambda_flag && !p.cohort_list && c.lambdas.size() < n) {
    throw BadFile(one_per_cohort("--lambda", c.lambdas.size(), n));
  }
  // Cohorts placed by rsid need a reference: a file, or a cohort placed by position.
  const bool all_by_rsid = std::all_of(p.cohorts.begin(), p.cohorts.end(),
                                       [](const CohortOptions& cohort) { return cohort.placed_by_rsid; });
  if (all_by_rsid && p.reading.marker_positions_file.empty()) {
    throw BadFile(
        "ERROR! Every cohort is placed by rsid, and none by position to place their rsids: give the rsids' "
        "positions with --marker-positions FILE.");
  }
  // More cohorts than the run has would leave no variant to write.
  if (p.filters.min_cohorts && static_cast<std::size_t>(*p.filters.min_cohorts) > n) {
    throw BadFile("ERROR! Parameter [ --min-cohorts ] asks for " + std::to_string(*p.filters.min_cohorts) +
                  " cohorts, and the run has " + std::to_string(n) + ".");
  }
  check_axes(p);
}

// Whether some cohort is read in full (another tool's layout, or a column
// map), which alone gives a row's frequency and sample size.
bool reads_some_cohort_in_full(const Parameter& p) {
  if (p.reading.column_map || !p.reading.format_name.empty()) return true;
  return std::any_of(p.cohorts.begin(), p.cohorts.end(),
                     [](const CohortOptions& c) { return !c.format.empty() || !c.columns.empty(); });
}

// Whether a sample size may be known anywhere: given per cohort, or read from rows.
bool sample_sizes_known(const Parameter& p) {
  return reads_some_cohort_in_full(p) || (p.cohort_list && p.cohort_list->case_control_columns) ||
         std::any_of(p.cohorts.begin(), p.cohorts.end(),
                     [](const CohortOptions& c) { return c.sample_size.has_value(); });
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
  for (std::size_t k = 0; k < p.cohorts.size(); ++k) {
    if (!p.format_of(k).empty() || maps_frequency(p.columns_of(k))) return true;
  }
  return false;
}

// Whether every cohort has a column map of its own, which --columns then gives none.
bool every_cohort_mapped(const Parameter& p) {
  for (std::size_t k = 0; k < p.cohorts.size(); ++k) {
    if (!p.has_own_columns(k)) return false;
  }
  return true;
}

// Whether some cohort is read in a layout whose rows give case and control counts.
bool counts_in_some_layout(const Parameter& p) {
  for (std::size_t k = 0; k < p.cohorts.size(); ++k) {
    const std::string& name = p.format_of(k);
    if (!name.empty() && reads_case_control_counts(*find_layout(name))) return true;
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
  const auto refuse_idle = [&](const char* option, bool idle, const std::string& need) {
    const std::size_t at = idle ? walk.first_place(option) : 0;
    if (at != 0 && (place == 0 || at < place)) {
      place = at;
      cause = std::string(option) + " needs " + need;
    }
  };
  const OutputOptions& output = p.output;
  const FilterOptions& filters = p.filters;
  const bool ssf = output.results_layout == "ssf";
  refuse_idle("--per-cohort-p", output.per_cohort_p && !ssf, "--layout ssf");
  refuse_idle("--per-row-n", p.reading.per_row_n && !traits_of(p.method).weighs_by_sample_size, "--method 3");
  refuse_idle("--per-cohort-effects", output.per_cohort_effects && !ssf, "--layout ssf");
  refuse_idle("--leave-one-out", output.leave_one_out && !ssf, "--layout ssf");
  refuse_idle("--with-fixed-effects", output.with_fixed_effects && (!ssf || p.method != Method::random_effects),
              "--method 2 and --layout ssf");
  // --meta-gc corrects the random-effects result by its own factor, which is
  // not the fixed-effects result's.
  refuse_idle("--with-fixed-effects", output.with_fixed_effects && p.genomic_control.meta,
              "a run without --meta-gc (its factor is the random-effects result's)");
  refuse_idle("--odds-ratios", output.odds_ratios && (!ssf || !traits_of(p.method).inverse_variance),
              "--layout ssf and --method 1 or 2");
  // The standard and SNPTEST layouts give no allele frequency: every row would pass.
  const bool frequencies = reads_frequencies(p);
  const char* need_frequencies = "allele frequencies: cohorts read with --format, or --columns eaf=COLUMN";
  refuse_idle("--min-maf", filters.min_maf && !frequencies, need_frequencies);
  refuse_idle("--min-mac", filters.min_mac && !frequencies, need_frequencies);
  refuse_idle("--min-n", filters.min_n && !sample_sizes_known(p),
              "sample sizes (--sample-size, or cohorts read in full)");
  refuse_idle("--freq-summary", output.freq_summary && !ssf, "--layout ssf");
  refuse_idle("--catalog-metadata",
              !output.catalog_metadata_file.empty() && (!ssf || !ResultsFile::named_gz(p.output_file)),
              "--layout ssf and a results file named .gz (--output)");
  refuse_idle("--standardised-effects", output.standardised_effects && (!ssf || traits_of(p.method).inverse_variance),
              "--layout ssf and --method 3");
  refuse_idle("--max-freq-diff", filters.max_freq_diff && !frequencies, need_frequencies);
  refuse_idle("--palindromic-by-frequency", filters.palindromic_band && !frequencies, need_frequencies);
  refuse_idle("--columns", p.reading.column_map && every_cohort_mapped(p),
              "a cohort without its own columns in the cohort list");
  refuse_idle("--overlap-z-cutoff", p.overlap.z_cutoff && !p.overlap.estimate && p.estimates.use_file.empty(),
              "--sample-overlap");
  refuse_idle("--case-control-n", p.reading.case_control_n && !counts_in_some_layout(p),
              "--format " + case_control_layout_names());
  const bool some_by_rsid =
      std::any_of(p.cohorts.begin(), p.cohorts.end(), [](const CohortOptions& c) { return c.placed_by_rsid; });
  refuse_idle("--marker-positions", !p.reading.marker_positions_file.empty() && !some_by_rsid,
              "a cohort placed by rsid: --match-by-rsid, or the cohort list's match rsid");
  refuse_idle(
      "--save-estimates",
      !p.estimates.save_file.empty() && !p.genomic_control.cohorts && !p.overlap.estimate && !p.meta_regression.on,
      "--genomic-control or --sample-overlap");
  refuse_idle("--meta-regression",
              p.meta_regression.on && ((!ssf && p.estimates.save_file.empty()) || p.method != Method::fixed_effects),
              "--method 1 and --layout ssf");
  refuse_idle("--meta-regression", p.meta_regression.on && !frequencies, need_frequencies);
  refuse_idle("--axes", p.meta_regression.axes && !p.meta_regression.on, "--meta-regression");
  if (p.meta_regression.on) {
    // What is not carried beside the regression's results: each cohort's
    // columns, the result without each cohort, the result's own factor.
    for (const auto& [option, given] : {std::pair<const char*, bool>{"--per-cohort-p", output.per_cohort_p},
                                        {"--per-cohort-effects", output.per_cohort_effects},
                                        {"--freq-summary", output.freq_summary},
                                        {"--leave-one-out", output.leave_one_out},
                                        {"--meta-gc", p.genomic_control.meta}}) {
      refuse_idle(option, given, "a run without --meta-regression");
    }
  }
  if (!p.estimates.save_file.empty()) {
    // What shapes or selects the results only, which such a run does not write.
    const char* no_results = "results (--output), which --save-estimates does not write";
    for (const auto& [option, given] : {std::pair<const char*, bool>{"--top-snp", p.top_snp_flag},
                                        {"--layout", !output.results_layout.empty()},
                                        {"--meta-gc", p.genomic_control.meta},
                                        {"--overlap-matrix", !p.overlap.matrix_file.empty()},
                                        {"--min-cohorts", filters.min_cohorts.has_value()},
                                        {"--min-n", filters.min_n.has_value()},
                                        {"--qc-table", !output.qc_table_file.empty()}}) {
      refuse_idle(option, given, no_results);
    }
  }
  refuse_idle("--version", walk.given("--version"), "no other argument");
  if (place != 0) throw BadFile("ERROR! Argument [ " + p.arguments[place] + " ] is not used.", cause);
}

// Methods 1 and 2 weight by no sample size: only the GWAS-SSF results and
// the filters on sizes use them (n, the weights of the allele frequency, a
// row's minor-allele count, a variant's summed size).
void check_sample_sizes_used(const Parameter& p, const Walk& walk, std::vector<std::string>& warnings) {
  // The frequency checks weigh each cohort's frequency by its sample size;
  // the QC table writes each row's.
  const bool weighs_frequencies = p.filters.max_freq_diff || (!p.output.log_file.empty() && asks_quality_checks(p));
  if (!walk.given("--sample-size") || traits_of(p.method).weighs_by_sample_size || p.output.results_layout == "ssf" ||
      weighs_frequencies || !p.output.qc_table_file.empty()) {
    return;
  }
  if (p.filters.min_mac || p.filters.min_n) return;
  Diagnostics(p.strict, &warnings).warn("--sample-size is not used in this run");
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
  const FilterOptions& f = p.filters;
  return p.output.freq_summary || f.max_freq_diff || f.palindromic_band || p.output.per_cohort_effects || f.min_maf ||
         f.min_mac || f.min_cohorts || f.min_n || p.reading.case_control_n;
}

Parameter read_parameters(const std::vector<std::string>& args, std::vector<std::string>& warnings) {
  CommandLine c;
  Parameter& p = c.p;
  p.arguments = args;
  Walk walk(kOptions, args);
  walk.apply(c);
  check_combinations(p);
  if (p.cohort_list) check_cohort_list_alone(c, walk, args);
  check_required(p, args);
  settle_cohorts(c, warnings);
  check_per_cohort_lists(c, walk);
  check_outputs_replace_no_input(p);
  refuse_unused(p, walk);
  if (!p.overlap.matrix_file.empty()) {
    std::vector<std::string> paths;
    std::vector<std::string> names;
    for (const CohortOptions& cohort : p.cohorts) {
      paths.push_back(cohort.path);
      names.push_back(cohort.name);
    }
    p.overlap.matrix = read_overlap_matrix(p.overlap.matrix_file, paths, names);
  }
  check_sample_sizes_used(p, walk, warnings);
  return std::move(c.p);
}

namespace {

// An option's --help text; the layouts are the layout table's.
std::string help_text(const Option<CommandLine>& option) {
  constexpr std::string_view kLayouts = "{layouts}";
  std::string text = option.help;
  const std::size_t at = text.find(kLayouts);
  if (at != std::string::npos) text.replace(at, kLayouts.size(), help_wrapped(layouts_help(), at));
  return text;
}

}  // namespace

std::string options_help() {
  std::string help;
  for (const Option<CommandLine>& option : kOptions) {
    if (option.help == nullptr) continue;
    help += help_lines(option.name, option.value, help_text(option));
  }
  return help;
}

std::vector<OptionEntry> option_entries() {
  std::vector<OptionEntry> entries;
  for (const Option<CommandLine>& option : kOptions) {
    OptionEntry entry;
    entry.name = option.name;
    if (option.value != nullptr) entry.value = option.value;
    if (option.help != nullptr) entry.help = help_text(option);
    entry.takes_value = option.takes != Takes::nothing;
    entry.takes_files = option.takes == Takes::one_file || option.takes == Takes::file_list || entry.value == "FILE";
    entries.push_back(std::move(entry));
  }
  return entries;
}

void check_outputs_replace_no_input(const Parameter& p) {
  const std::string manifest = p.cohort_list ? p.cohort_list->file : std::string();
  // The results file and the run log would each replace the input they name.
  for (const auto& [option, file] : {std::pair<const char*, const std::string*>{"--output", &p.output_file},
                                     {"--log", &p.output.log_file},
                                     {"--qc-table", &p.output.qc_table_file},
                                     {"--save-estimates", &p.estimates.save_file},
                                     {"--piece", &p.output.piece_file}}) {
    struct stat output, input;
    if (!stat_of(*file, output)) continue;  // not there yet: no input
    for (const CohortOptions& cohort : p.cohorts) {
      if (stat_of(cohort.path, input) && same_inode(input, output)) {
        throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] names the cohort file " + cohort.path + ".");
      }
    }
    if (stat_of(manifest, input) && same_inode(input, output)) {
      throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] names the cohort list file " + manifest + ".");
    }
    if (stat_of(p.reading.marker_positions_file, input) && same_inode(input, output)) {
      throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] names the marker positions file " +
                    p.reading.marker_positions_file + ".");
    }
    if (stat_of(p.overlap.matrix_file, input) && same_inode(input, output)) {
      throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] names the overlap matrix file " +
                    p.overlap.matrix_file + ".");
    }
    for (const std::string& piece : p.output.gather_files) {
      if (stat_of(piece, input) && same_inode(input, output)) {
        throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] names the piece " + piece + ".");
      }
    }
  }
  // Renamed over the log, the results would leave no log; a failed run's log
  // would replace earlier results.
  if (!p.output.log_file.empty() && one_output(p.output.log_file, p.output_file)) {
    throw BadFile("ERROR! Parameter [ --log ] names the results file " + p.output_file + ".");
  }
  // Each is written whole and put in place: one file cannot be two of them.
  const std::string& qc_table = p.output.qc_table_file;
  if (!qc_table.empty()) {
    if (one_output(qc_table, p.output_file)) {
      throw BadFile("ERROR! Parameter [ --qc-table ] names the results file " + p.output_file + ".");
    }
    if (!p.output.log_file.empty() && one_output(qc_table, p.output.log_file)) {
      throw BadFile("ERROR! Parameter [ --qc-table ] names the run log " + p.output.log_file + ".");
    }
  }
}
