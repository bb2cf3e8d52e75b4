#include "options/parameter.h"

#include <sys/stat.h>

#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "base/bad_file.h"
#include "options/cohort_list.h"
#include "read/layouts.h"
#include "base/numbers.h"

namespace {

bool contains(const std::string& arg, const char* name) { return arg.find(name) != std::string::npos; }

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

// Walks the arguments once, applying the option table; remembers which
// arguments were taken as options or values so the rest can be reported.
class OptionWalk {
 public:
  explicit OptionWalk(const std::vector<std::string>& args) : args_(args), used_(args.size(), false) {}

  // The single value after the option at i; refusing to read past the list.
  const std::string& value(std::size_t i, const char* name) {
    if (i + 1 >= args_.size()) {
      throw BadFile(std::string("ERROR! Parameter [ ") + name + " ] needs a value.");
    }
    used_[i + 1] = true;
    return args_[i + 1];
  }

  // The arguments after i up to the first one that holds a "-" (a following
  // option, but also a negative number or a file name with a dash).
  template <typename Append>
  void value_list(std::size_t i, Append append) {
    for (std::size_t j = i + 1; j < args_.size() && args_[j].find('-') == std::string::npos; ++j) {
      used_[j] = true;
      append(args_[j]);
    }
  }

  void mark(std::size_t i) { used_[i] = true; }
  bool used(std::size_t i) const { return used_[i]; }

 private:
  const std::vector<std::string>& args_;
  std::vector<bool> used_;
};



void read_chromosome_region(Parameter& p, const std::string& text) {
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


// The cohorts and their settings as the list file gives them.
void read_manifest(Parameter& p) {
  const CohortList list = read_cohort_list(p.manifest_file, p.snptest_flag);
  p.lambda_flag = list.has_lambda_column;
  for (const ListedCohort& cohort : list.cohorts) {
    p.cohort_files.push_back(cohort.path);
    p.sample_sizes.push_back(cohort.sample_size);
    p.lambdas.push_back(cohort.lambda);
    p.lambda_given.push_back(cohort.lambda_given ? 1 : 0);
    p.cohort_formats.push_back(cohort.format);
  }
}

}  // namespace

Parameter read_parameters(const std::vector<std::string>& args, std::vector<std::string>& warnings) {
  Parameter p;
  std::map<std::string, int> required_options{{"--cohort", 0}, {"--method", 0}, {"--output", 0}};
  p.arguments = args;
  OptionWalk walk(args);
  bool given_sample_size = false;
  const std::size_t count = args.size();

  auto read_sample_sizes = [&] {
    for (std::size_t j = 1; j < count; ++j) {
      if (!contains(args[j], "--sample-size")) continue;
      walk.value_list(j, [&](const std::string& v) {
        p.sample_sizes.push_back(count_number("--sample-size", v, std::numeric_limits<std::int64_t>::max()));
      });
          }
  };

  for (std::size_t i = 1; i < count; ++i) {
    const std::string& arg = args[i];
    bool option = false;
    if (contains(arg, "--output")) {
      option = true;
      p.output_file = walk.value(i, "--output");
      required_options[arg] = 1;
    }
    if (contains(arg, "--snptest")) {
      option = true;
      p.snptest_flag = true;
    }
    if (contains(arg, "--threshold")) {
      option = true;
      p.threshold = real_number("--threshold", walk.value(i, "--threshold"));
    }
    if (contains(arg, "--method")) {
      option = true;
      // Anything but a whole 1, 2 or 3 is refused below with the p.method's own message.
      const auto value = numbers::parse_whole(walk.value(i, "--method"));
      p.method = value && *value >= 1 && *value <= 3 ? static_cast<std::int32_t>(*value) : 0;
      if (p.method == 3) read_sample_sizes();
      if (p.method < 1 || p.method > 3) throw BadFile("The value of method must be in between 1 and 3.\n");
      required_options[arg] = 1;
    }
    if (contains(arg, "--cohort")) {
      option = true;
      walk.value_list(i, [&](const std::string& v) { p.cohort_files.push_back(v); });
      required_options[arg] = 1;
    }
    if (contains(arg, "--rsid")) {
      option = true;
      walk.value_list(i, [&](const std::string& v) { p.rsids.push_back(v); });
      p.rsid_flag = true;
    }
    if (contains(arg, "--interval")) {
      option = true;
      walk.value_list(i, [&](const std::string& v) { p.interval.push_back(whole_number("--interval", v)); });
      if (p.interval.size() != 2) throw BadFile("Only two bouds are in need\n");
      if (p.interval[0] > p.interval[1]) {
        throw BadFile("ERROR! Parameter [ --interval ] has its lower bound " + std::to_string(p.interval[0]) +
                      " above its upper bound " + std::to_string(p.interval[1]) + ".");
      }
      p.interval_given = true;
    }
    if (contains(arg, "--top-snp")) {
      option = true;
      p.top_snp = whole_number("--top-snp", walk.value(i, "--top-snp"));
      p.top_snp_flag = true;
    }
    if (contains(arg, "--lambda")) {
      option = true;
      walk.value_list(i, [&](const std::string& v) { p.lambdas.push_back(positive_real_number("--lambda", v)); });
      p.lambda_flag = true;
    }
    if (contains(arg, "--debug")) {
      option = true;
      p.debug_flag = true;
    }
    if (contains(arg, "--threads")) {
      option = true;
      p.threads = static_cast<std::int32_t>(
          count_number("--threads", walk.value(i, "--threads"), std::numeric_limits<std::int32_t>::max()));
    }
    if (contains(arg, "--sample-size")) {
      // Its values are read with the p.method; with methods 1 and 2 they are not needed.
      option = true;
      walk.value_list(i, [](const std::string&) {});
      given_sample_size = true;
    }
    if (contains(arg, "--format")) {
      option = true;
      p.format_name = walk.value(i, "--format");
      if (find_layout(p.format_name) == nullptr) {
        throw BadFile("ERROR! Parameter [ --format ] names no known layout: \"" + p.format_name +
                      "\" (known: " + layout_names() + ").");
      }
    }
    if (contains(arg, "--columns")) {
      option = true;
      p.column_map = walk.value(i, "--columns");
      parse_column_map(p.column_map);  // refuses a malformed map before anything is read
      p.column_map_flag = true;
    }
    if (contains(arg, "--by-position")) {
      option = true;
      p.by_position_flag = true;
    }
    if (contains(arg, "--per-row-n")) {
      option = true;
      p.per_row_n_flag = true;
    }
    if (contains(arg, "--layout")) {
      option = true;
      p.results_layout = walk.value(i, "--layout");
      if (p.results_layout != "ssf" && p.results_layout != "standard") {
        throw BadFile("ERROR! Parameter [ --layout ] names no known results layout: \"" + p.results_layout +
                      "\" (known: standard, ssf).");
      }
      if (p.results_layout == "standard") p.results_layout.clear();
    }
    if (contains(arg, "--per-cohort-p")) {
      option = true;
      p.per_cohort_p_flag = true;
    }
    if (contains(arg, "--log")) {
      option = true;
      p.log_file = walk.value(i, "--log");
    }
    if (contains(arg, "--genomic-control")) {
      option = true;
      p.genomic_control_flag = true;
    }
    if (contains(arg, "--meta-gc")) {
      option = true;
      p.meta_gc_flag = true;
    }
    if (contains(arg, "--strict")) {
      option = true;
      p.strict_flag = true;
    }
    if (contains(arg, "--manifest")) {
      option = true;
      p.manifest_file = walk.value(i, "--manifest");
    }
    if (contains(arg, "--region")) {
      option = true;
      read_chromosome_region(p, walk.value(i, "--region"));
    }
    if (option) walk.mark(i);
  }

  // A cohort file with a "-" in its name ends the --cohort list; say so rather
  // than leave it out of the meta-analysis without a word.
  for (std::size_t i = 1; i < count; ++i) {
    if (walk.used(i)) continue;
    if (p.strict_flag) throw BadFile("ERROR! Argument [ " + args[i] + " ] is not used.");
    warnings.push_back("WARNING! Argument [ " + args[i] + " ] is not used.");
  }

  if (!p.format_name.empty() && p.snptest_flag) {
    throw BadFile("ERROR! Parameter [ --format ] cannot be given together with [ --snptest ].");
  }
  // Two selections of rows would leave unclear which one is meant.
  for (const auto& [given, name] : {std::pair<bool, const char*>{p.interval_given, "--interval"}, {p.rsid_flag, "--rsid"}}) {
    if (p.region_given && given) {
      throw BadFile(std::string("ERROR! Parameter [ --region ] cannot be given together with [ ") + name + " ].");
    }
  }
  if (!p.manifest_file.empty()) {
    // The list file names the cohorts and their settings: the same given
    // again on the command line could only disagree with it.
    const bool cohort_given = required_options["--cohort"] != 0 || !p.cohort_files.empty();
    for (const auto& [given, name] : {std::pair<bool, const char*>{cohort_given, "--cohort"},
                                      {given_sample_size, "--sample-size"},
                                      {p.lambda_flag, "--lambda"}}) {
      if (given) {
        throw BadFile(std::string("ERROR! Parameter [ --manifest ] cannot be given together with [ ") + name + " ].");
      }
    }
    required_options["--cohort"] = 1;
  }

  for (const auto& [name, seen] : required_options) {
    if (seen == 0) throw BadFile("ERROR! Parameter [ " + name + " ] is in need.");
  }
  if (!p.manifest_file.empty()) read_manifest(p);

  // Later stages index these lists by cohort; refuse short ones here.
  if (p.cohort_files.empty()) throw BadFile("ERROR! Parameter [ --cohort ] names no file.");
  if (!p.manifest_file.empty()) {
    if (p.method == 3 && !p.per_row_n_flag) {
      for (std::size_t k = 0; k < p.cohort_files.size(); ++k) {
        if (p.sample_sizes[k] == 0) {
          throw BadFile("ERROR! Cohort list " + p.manifest_file + " gives no sample_size for " + p.cohort_files[k] +
                        ", which method 3 needs (or weight by each row's N with --per-row-n).");
        }
      }
    }
  } else if (p.method == 3 && (!p.per_row_n_flag || !p.sample_sizes.empty()) && p.sample_sizes.size() < p.cohort_files.size()) {
    throw BadFile(
        "ERROR! Parameter [ --sample-size ] needs one value per cohort: " + std::to_string(p.sample_sizes.size()) +
        " given for " + std::to_string(p.cohort_files.size()) + " cohorts.");
  }
  if (p.lambda_flag && p.lambdas.size() < p.cohort_files.size()) {
    throw BadFile("ERROR! Parameter [ --lambda ] needs one value per cohort: " + std::to_string(p.lambdas.size()) +
                  " given for " + std::to_string(p.cohort_files.size()) + " cohorts.");
  }

  if (p.lambda_given.empty()) p.lambda_given.assign(p.cohort_files.size(), p.lambda_flag ? 1 : 0);
  check_output_is_not_a_cohort(p);
  return p;
}

void check_output_is_not_a_cohort(const Parameter& p) {
  // The results file and the run log would each replace the cohort they name.
  for (const auto& [option, file] : {std::pair<const char*, const std::string*>{"--output", &p.output_file},
                                     {"--log", &p.log_file}}) {
    struct stat output;
    if (file->empty() || ::stat(file->c_str(), &output) != 0) continue;
    for (const std::string& cohort : p.cohort_files) {
      struct stat input;
      if (::stat(cohort.c_str(), &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
        throw BadFile(std::string("ERROR! Parameter [ ") + option + " ] names the cohort file " + cohort + ".");
      }
    }
  }
}
