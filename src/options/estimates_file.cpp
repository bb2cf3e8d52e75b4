#include "options/estimates_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <tuple>

#include "base/bad_file.h"
#include "base/numbers.h"
#include "io/results_file.h"

namespace {

constexpr char kFirstLine[] = "#vantro estimates";
constexpr char kCohortHeader[] =
    "#cohort\tnumber\tpath\tname\tbytes\tformat\tcolumns\tmatch\tsample_size\tn_cases\tn_controls\tlambda_"
    "given\tlambda\t"
    "lambda_variants";
constexpr char kOverlapHeader[] = "#overlap\tcohort_1\tcohort_2\trho\tr\tvariants";
constexpr char kAxesHeader[] = "#axes\taxes\tvariants";
constexpr char kAxisHeader[] = "#axis\taxis\tshare";

// A value to full precision: %.17g reads back as the same double.
std::string exact_text(double value) { return numbers::significant_text(value, 17); }

std::string or_none(const std::optional<double>& value) { return value ? exact_text(*value) : "none"; }
std::string or_none(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string("none");
}
std::string or_dot(const std::string& text) { return text.empty() ? std::string(".") : text; }

std::string file_bytes(const std::string& path) {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return ".";
  return std::to_string(static_cast<std::int64_t>(file.st_size));
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

struct Place {
  const std::string& file;
  std::size_t line;
  [[noreturn]] void fail(const std::string& what) const {
    throw BadFile("ERROR! Estimates file " + file + ", line " + std::to_string(line) + ": " + what + ".");
  }
  double real(const std::string& text) const {
    if (text == "nan") return std::nan("");
    const std::optional<double> value = numbers::parse_real(text);
    if (!value) fail("\"" + text + "\" is not a number");
    return *value;
  }
  std::uint64_t count(const std::string& text) const {
    const std::optional<std::int64_t> value = numbers::parse_whole(text);
    if (!value || *value < 0) fail("\"" + text + "\" is not a count");
    return static_cast<std::uint64_t>(*value);
  }
};

std::string yes_no(bool value) { return value ? "yes" : "no"; }

}  // namespace

SavedEstimates estimates_basis(const Parameter& options) {
  SavedEstimates basis;
  basis.genomic_control = options.genomic_control.cohorts;
  basis.sample_overlap = options.overlap.estimate;
  basis.ancestry_axes = options.meta_regression.on;
  const FilterOptions& filters = options.filters;
  const ReadingOptions& reading = options.reading;
  basis.settings = {
      {"method", std::to_string(number_of(options.method))},
      {"snptest", yes_no(options.snptest_flag)},
      {"threshold", exact_text(options.threshold)},
      {"min_maf", or_none(filters.min_maf)},
      {"min_mac", or_none(filters.min_mac)},
      {"max_freq_diff", or_none(filters.max_freq_diff)},
      {"palindromic_by_frequency", or_none(filters.palindromic_band)},
      {"by_position", yes_no(reading.by_position)},
      {"per_row_n", yes_no(reading.per_row_n)},
      {"case_control_n", yes_no(reading.case_control_n)},
  };
  // The cutoff shapes the correlations alone.
  if (options.overlap.estimate || !options.estimates.use_file.empty()) {
    basis.settings.emplace_back("overlap_z_cutoff", exact_text(options.overlap.cutoff()));
  }
  if (options.region) {
    basis.rows = "--region " + options.region->chromosome + ":" + std::to_string(options.region->start) + "-" +
                 std::to_string(options.region->end);
  } else if (options.interval_given) {
    basis.rows = "--interval " + std::to_string(options.interval[0]) + " " + std::to_string(options.interval[1]);
  } else if (options.rsid_flag) {
    basis.rows = "--rsid (" + std::to_string(options.rsids.size()) + " rsids)";
  }
  for (std::size_t k = 0; k < options.cohorts.size(); ++k) {
    const CohortOptions& given = options.cohorts[k];
    EstimatesCohort cohort;
    cohort.path = given.path;
    cohort.name = or_dot(given.name);
    cohort.bytes = file_bytes(given.path);
    cohort.format = or_dot(options.format_of(k));
    cohort.columns = or_dot(options.columns_of(k));
    cohort.match = given.placed_by_rsid ? "rsid" : "position";
    cohort.sample_size = or_none(given.sample_size);
    cohort.n_cases = or_none(given.n_cases);
    cohort.n_controls = or_none(given.n_controls);
    cohort.lambda_given = or_none(given.lambda);
    basis.cohorts.push_back(std::move(cohort));
  }
  return basis;
}

void save_estimates(const std::string& file, const SavedEstimates& estimates) {
  std::string text = std::string(kFirstLine) + "\n";
  std::string kinds;
  if (estimates.genomic_control) kinds = "genomic_control";
  if (estimates.sample_overlap) kinds += kinds.empty() ? "sample_overlap" : ",sample_overlap";
  if (estimates.ancestry_axes) kinds += kinds.empty() ? "ancestry_axes" : ",ancestry_axes";
  text += "estimates\t" + kinds + "\n";
  for (const auto& [name, value] : estimates.settings) text += "setting\t" + name + "\t" + value + "\n";
  text += "rows\t" + estimates.rows + "\n";
  text += std::string(kCohortHeader) + "\n";
  for (std::size_t k = 0; k < estimates.cohorts.size(); ++k) {
    const EstimatesCohort& c = estimates.cohorts[k];
    text += "cohort\t" + std::to_string(k + 1) + "\t" + c.path + "\t" + c.name + "\t" + c.bytes + "\t" + c.format +
            "\t" + c.columns + "\t" + c.match + "\t" + c.sample_size + "\t" + c.n_cases + "\t" + c.n_controls + "\t" +
            c.lambda_given + "\t" + exact_text(c.lambda) + "\t" + std::to_string(c.lambda_variants) + "\n";
  }
  if (estimates.overlap) {
    const OverlapMatrix& m = *estimates.overlap;
    text += std::string(kOverlapHeader) + "\n";
    for (std::size_t i = 0; i < m.cohorts; ++i) {
      for (std::size_t j = i; j < m.cohorts; ++j) {
        const std::size_t at = i * m.cohorts + j;
        text += "overlap\t" + std::to_string(i + 1) + "\t" + std::to_string(j + 1) + "\t" + exact_text(m.rho[at]) +
                "\t" + exact_text(m.r[at]) + "\t" + std::to_string(m.variants[at]) + "\n";
      }
    }
  }
  if (estimates.axes) {
    const AncestryAxes& a = *estimates.axes;
    text += std::string(kAxesHeader) + "\naxes\t" + std::to_string(a.axes) + "\t" + std::to_string(a.variants) + "\n";
    text += std::string(kAxisHeader) + "\n";
    for (std::size_t t = 0; t < a.axes; ++t) {
      text += "axis\t" + std::to_string(t + 1) + "\t" + exact_text(a.share[t]) + "\n";
    }
    text += "#placement\tcohort";
    for (std::size_t t = 0; t < a.axes; ++t) text += "\taxis_" + std::to_string(t + 1);
    text += "\n";
    for (std::size_t k = 0; k < a.cohorts; ++k) {
      text += "placement\t" + std::to_string(k + 1);
      for (std::size_t t = 0; t < a.axes; ++t) text += "\t" + exact_text(a.at(k, t));
      text += "\n";
    }
  }
  ResultsFile out(file);
  out.write(text);
  out.commit();
}

SavedEstimates load_estimates(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw BadFile("ERROR! Estimates file " + file + " cannot be read.");
  SavedEstimates saved;
  std::string line;
  std::size_t number = 0;
  bool kinds_read = false;
  std::vector<std::vector<std::string>> overlaps;
  std::vector<std::size_t> overlap_lines;
  std::vector<std::vector<std::string>> placements;
  std::vector<std::size_t> placement_lines;
  std::vector<double> shares;
  while (std::getline(in, line)) {
    const Place at{file, ++number};
    if (number == 1 && line != kFirstLine)
      at.fail("not an estimates file (it begins \"" + std::string(kFirstLine) + "\")");
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = split_tabs(line);
    const std::string& kind = f[0];
    if (kind == "estimates" && f.size() == 2) {
      for (const std::string& k : split_tabs(f[1])) {
        saved.genomic_control = saved.genomic_control || k.find("genomic_control") != std::string::npos;
        saved.sample_overlap = saved.sample_overlap || k.find("sample_overlap") != std::string::npos;
        saved.ancestry_axes = saved.ancestry_axes || k.find("ancestry_axes") != std::string::npos;
      }
      kinds_read = true;
    } else if (kind == "setting" && f.size() == 3) {
      saved.settings.emplace_back(f[1], f[2]);
    } else if (kind == "rows" && f.size() == 2) {
      saved.rows = f[1];
    } else if (kind == "cohort" && f.size() == 14) {
      if (at.count(f[1]) != saved.cohorts.size() + 1) at.fail("cohort " + f[1] + " is out of order");
      EstimatesCohort c{f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], at.real(f[12]), at.count(f[13])};
      saved.cohorts.push_back(std::move(c));
    } else if (kind == "axes" && f.size() == 3) {
      saved.axes = AncestryAxes{};
      saved.axes->axes = at.count(f[1]);
      saved.axes->variants = at.count(f[2]);
    } else if (kind == "axis" && f.size() == 3 && saved.axes) {
      if (at.count(f[1]) != shares.size() + 1) at.fail("axis " + f[1] + " is out of order");
      shares.push_back(at.real(f[2]));
    } else if (kind == "placement" && saved.axes && f.size() == 2 + saved.axes->axes) {
      placements.push_back(f);
      placement_lines.push_back(number);
    } else if (kind == "overlap" && f.size() == 6) {
      overlaps.push_back(f);
      overlap_lines.push_back(number);
    } else {
      at.fail("\"" + kind + "\" with " + std::to_string(f.size()) + " fields is not a line of an estimates file");
    }
  }
  if (number == 0) throw BadFile("ERROR! Estimates file " + file + " is empty.");
  if (!kinds_read) throw BadFile("ERROR! Estimates file " + file + " says not which estimates it holds.");
  const std::size_t n = saved.cohorts.size();
  if (saved.sample_overlap) {
    OverlapMatrix m;
    m.cohorts = n;
    m.rho.assign(n * n, std::nan(""));
    m.r.assign(n * n, std::nan(""));
    m.variants.assign(n * n, 0);
    std::vector<char> seen(n * n, 0);
    for (std::size_t o = 0; o < overlaps.size(); ++o) {
      const Place at{file, overlap_lines[o]};
      const std::vector<std::string>& f = overlaps[o];
      const std::uint64_t i = at.count(f[1]), j = at.count(f[2]);
      if (i < 1 || j < i || j > n) at.fail("no pair of cohorts " + f[1] + " and " + f[2]);
      for (const std::size_t place : {(i - 1) * n + (j - 1), (j - 1) * n + (i - 1)}) {
        m.rho[place] = at.real(f[3]);
        m.r[place] = at.real(f[4]);
        m.variants[place] = at.count(f[5]);
        seen[place] = 1;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i; j < n; ++j) {
        if (!seen[i * n + j]) {
          throw BadFile("ERROR! Estimates file " + file + " has no overlap of cohorts " + std::to_string(i + 1) +
                        " and " + std::to_string(j + 1) + ".");
        }
      }
    }
    saved.overlap = std::move(m);
  }
  if (saved.ancestry_axes) {
    if (!saved.axes) throw BadFile("ERROR! Estimates file " + file + " gives no axes.");
    AncestryAxes& a = *saved.axes;
    if (shares.size() != a.axes) {
      throw BadFile("ERROR! Estimates file " + file + " gives the share of " + std::to_string(shares.size()) +
                    " axes of " + std::to_string(a.axes) + ".");
    }
    a.share = shares;
    a.cohorts = n;
    a.coordinates.assign(n * a.axes, std::nan(""));
    std::vector<char> placed(n, 0);
    for (std::size_t o = 0; o < placements.size(); ++o) {
      const Place at{file, placement_lines[o]};
      const std::vector<std::string>& f = placements[o];
      const std::uint64_t k = at.count(f[1]);
      if (k < 1 || k > n) at.fail("no cohort " + f[1]);
      for (std::size_t t = 0; t < a.axes; ++t) a.coordinates[(k - 1) * a.axes + t] = at.real(f[2 + t]);
      placed[k - 1] = 1;
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (!placed[k]) {
        throw BadFile("ERROR! Estimates file " + file + " does not place cohort " + std::to_string(k + 1) +
                      " on the axes.");
      }
    }
  }
  for (const auto& [name, value] : saved.settings) {
    if (name == "overlap_z_cutoff" && saved.overlap) saved.overlap->cutoff = Place{file, 0}.real(value);
  }
  return saved;
}

void check_estimates_match(const std::string& file, const SavedEstimates& saved, const SavedEstimates& basis) {
  const std::string start = "ERROR! Estimates file " + file + " ";
  const auto differ = [&](const std::string& what) { throw BadFile(start + what + "."); };
  for (const auto& [name, before] : saved.settings) {
    if (name == "overlap_z_cutoff" && !saved.sample_overlap) continue;
    const std::string& key = name;  // a lambda may not capture a structured binding in C++17
    const auto now = std::find_if(basis.settings.begin(), basis.settings.end(),
                                  [&](const auto& setting) { return setting.first == key; });
    if (now == basis.settings.end()) differ("was made with " + name + " " + before + ", which this run does not know");
    if (now->second != before) differ("was made with " + name + " " + before + "; this run has " + now->second);
  }
  for (const auto& [name, now] : basis.settings) {
    const std::string& key = name;
    const bool known = std::any_of(saved.settings.begin(), saved.settings.end(),
                                   [&](const auto& setting) { return setting.first == key; });
    if (!known && (name != "overlap_z_cutoff" || saved.sample_overlap)) differ("gives no " + name);
  }
  if (saved.cohorts.size() != basis.cohorts.size()) {
    differ("holds " + std::to_string(saved.cohorts.size()) + " cohorts; this run has " +
           std::to_string(basis.cohorts.size()));
  }
  for (std::size_t k = 0; k < basis.cohorts.size(); ++k) {
    const EstimatesCohort& was = saved.cohorts[k];
    const EstimatesCohort& is = basis.cohorts[k];
    const std::string cohort = "cohort " + std::to_string(k + 1);
    if (was.path != is.path) differ("has " + was.path + " as " + cohort + "; this run has " + is.path);
    for (const auto& [name, before, now] :
         {std::tuple<const char*, const std::string&, const std::string&>{"bytes", was.bytes, is.bytes},
          {"format", was.format, is.format},
          {"columns", was.columns, is.columns},
          {"match", was.match, is.match},
          {"sample_size", was.sample_size, is.sample_size},
          {"n_cases", was.n_cases, is.n_cases},
          {"n_controls", was.n_controls, is.n_controls},
          {"lambda_given", was.lambda_given, is.lambda_given}}) {
      // A factor given replaces the estimate, as beside --genomic-control;
      // only the overlap's truncation was shaped by it.
      if (before != now && (std::string(name) != "lambda_given" || saved.sample_overlap)) {
        differ("was made with " + std::string(name) + " " + before + " for " + cohort + " (" + is.path +
               "); this run has " + now);
      }
    }
  }
}

void check_given_axes(const std::string& file, const SavedEstimates& saved, std::size_t axes) {
  if (axes == 0) return;
  if (!saved.axes) {
    throw BadFile("ERROR! Estimates file " + file +
                  " holds no axes of genetic variation, which --meta-regression needs.");
  }
  // The first axes of a scaling onto more are those of a scaling onto fewer.
  if (saved.axes->axes < axes) {
    throw BadFile("ERROR! Estimates file " + file + " places the cohorts on " + std::to_string(saved.axes->axes) +
                  " axes; this run asks for " + std::to_string(axes) + ".");
  }
}

AncestryAxes first_axes(const AncestryAxes& given, std::size_t axes) {
  AncestryAxes kept;
  kept.cohorts = given.cohorts;
  kept.axes = axes;
  kept.variants = given.variants;
  kept.share.assign(given.share.begin(), given.share.begin() + static_cast<std::ptrdiff_t>(axes));
  for (std::size_t k = 0; k < given.cohorts; ++k) {
    for (std::size_t t = 0; t < axes; ++t) kept.coordinates.push_back(given.at(k, t));
  }
  return kept;
}
