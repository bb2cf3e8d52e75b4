#include "manual.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>

#include "combine/method.h"
#include "read/layouts.h"

namespace {

// The options that the usage text tells, in its own fixed words, and --help
// therefore leaves out: the page tells them in full.
struct UsageOption {
  const char* name;
  const char* value;
  const char* text;
};
constexpr UsageOption kUsageOptions[] = {
    {"--cohort", "FILEs",
     "The cohort files, in order (required, unless --manifest gives them). The list goes on over every "
     "argument that names an existing file and does not begin with -; it ends at the first other argument "
     "that contains a -."},
    {"--method", "1|2|3",
     "The combining method (required): 1, inverse-variance weighting, fixed-effects model; 2, "
     "inverse-variance weighting, random-effects model (DerSimonian-Laird between-cohort variance); 3, z "
     "statistics weighted by the square root of the sample size (Stouffer)."},
    {"--output", "FILE", "The results file (required; replaced if it exists, and only once the run succeeds)."},
    {"--snptest", nullptr,
     "Read the cohort files in the SNPTEST layout; adds the coded_af column for methods 1 and 2."},
    {"--sample-size", "NUMBERs",
     "One sample size per cohort, each a whole number of at least 1. Method 3 weights by them; the "
     "GWAS-SSF results, the filters on sizes and the frequency checks use them too."},
    {"--threshold", "NUMBER",
     "Keep rows whose imputation quality is at least NUMBER (default 0.5); a quality of exactly -1 (a "
     "genotyped SNP) always passes."},
    {"--rsid", "RSIDs",
     "Keep only rows carrying these rsids; every listed rsid must pass the filter in every cohort, or the "
     "run stops."},
    {"--interval", "LOWER UPPER", "Keep only rows with LOWER <= position <= UPPER (ignored with --rsid)."},
    {"--top-snp", "K", "Write only the K SNPs with the smallest P-values, in ascending P-value."},
};

const UsageOption* usage_option(const std::string& name) {
  for (const UsageOption& option : kUsageOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// --help's text on one line: its line breaks only wrap it.
std::string unwrapped(const std::string& text) {
  std::string out;
  for (const char c : text) out.push_back(c == '\n' ? ' ' : c);
  return out;
}

// An item's tag: the name in bold, the value's name in italics.
std::string item_tag(const std::string& name, const std::string& value) {
  std::string tag = "\\fB" + roff_text(name) + "\\fR";
  if (!value.empty()) tag += " \\fI" + roff_text(value) + "\\fR";
  return tag;
}

std::vector<std::string> words(const std::string& list, const std::string& separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(separator, start), list.size());
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + separator.size();
  }
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& word : list) out += (out.empty() ? "" : " ") + word;
  return out;
}

}  // namespace

std::string roff_text(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      // An option's name: every dash of it a minus sign.
      out += "\\-\\-";
      for (i += 2; i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-'); ++i) {
        if (text[i] == '-') {
          out += "\\-";
        } else {
          out.push_back(text[i]);
        }
      }
      --i;
    } else if (c == '-' && (i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '[' ||
                            text[i - 1] == '(')) {
      out += "\\-";  // an option's or a number's sign
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string manual_page(const std::vector<OptionEntry>& options, const std::string& version) {
  std::string page;
  page += ".TH VANTRO 1 \"\" \"vantro " + roff_text(version) + "\" \"User Commands\"\n";
  page += ".nh\n.SH NAME\nvantro \\- meta\\-analysis of genome\\-wide association studies\n";
  page += ".SH SYNOPSIS\n";
  page +=
      ".B vantro\n\\fB\\-\\-cohort\\fR \\fIFILE\\fR... \\fB\\-\\-method\\fR \\fB1\\fR|\\fB2\\fR|\\fB3\\fR "
      "\\fB\\-\\-output\\fR \\fIFILE\\fR [\\fIOPTION\\fR]...\n.br\n";
  page +=
      ".B vantro\n\\fB\\-\\-manifest\\fR \\fILIST\\fR \\fB\\-\\-method\\fR \\fB1\\fR|\\fB2\\fR|\\fB3\\fR "
      "\\fB\\-\\-output\\fR \\fIFILE\\fR [\\fIOPTION\\fR]...\n.br\n";
  page += ".B vantro\n[\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR]\n";
  page += ".SH DESCRIPTION\n";
  page += roff_text(
              "vantro combines the summary statistics of genome-wide association studies from many cohorts "
              "into one meta-analysis. It reads one summary file per cohort, plain or gzip, keeps the rows "
              "that pass the quality test and the selections, lines the cohorts up by position (or by "
              "chromosome, position and alleles in the other tools' layouts), aligns every cohort's alleles "
              "to the first cohort that holds the variant (swapped alleles and strand flips), combines them "
              "and writes one results file.") +
          "\n.PP\n";
  page += roff_text(
              "Without arguments vantro prints its usage text; --help adds the options below; --version, "
              "given alone, prints the version. An option that would do nothing in the run, --version "
              "among others, stops it before anything is read.") +
          "\n";
  page += ".SH OPTIONS\n";
  std::vector<std::string> values_told;
  for (const OptionEntry& option : options) {
    std::string value = option.value;
    std::string text = unwrapped(option.help);
    if (text.empty()) {
      if (const UsageOption* usage = usage_option(option.name)) {
        if (usage->value != nullptr) value = usage->value;
        text = usage->text;
      }
    }
    if (text.empty()) {
      // Told on the line of an option before it, whose value names it.
      bool told = false;
      for (const std::string& before : values_told) told = told || before.find(option.name) != std::string::npos;
      if (told) continue;
      throw std::logic_error("the manual has nothing to tell of " + option.name);
    }
    values_told.push_back(value);
    page += ".TP\n" + item_tag(option.name, value) + "\n" + roff_text(text) + "\n";
  }
  page += ".SH \"EXIT STATUS\"\n";
  page += roff_text(
              "0 after the usage text, --help, --version and a complete run; 1 when the run stops with an "
              "error, which is printed on standard error after \"Exiting: \" (preceded, where the system "
              "gave one, by its reason on a line \"Cause: \"). A run that fails leaves no results file, and "
              "an earlier results file of the same name as it was.") +
          "\n";
  page += ".SH \"SEE ALSO\"\n";
  page += roff_text(
              "vantro-plot --help (Manhattan, QQ, forest and cohort QC plots of the results) and "
              "vantro-report --help (an HTML report of a run); the README of the source, which tells every "
              "layout, results column and run-log record.") +
          "\n";
  return page;
}

std::string bash_completion(const std::vector<OptionEntry>& options) {
  std::vector<std::string> names{"--help"};
  std::vector<std::string> file_options, bare_value_options;
  std::string results_layouts;  // --layout's value is the one layout it takes
  for (const OptionEntry& option : options) {
    names.push_back(option.name);
    if (option.name == "--layout") results_layouts = option.value;
    if (option.takes_files) {
      file_options.push_back(option.name);
    } else if (option.takes_value) {
      bare_value_options.push_back(option.name);
    }
  }
  std::vector<std::string> methods;
  for (std::int64_t number = 1; method_numbered(number); ++number) methods.push_back(std::to_string(number));
  const auto alternatives = [](std::vector<std::string> list) {
    std::string out;
    for (const std::string& word : list) out += (out.empty() ? "" : "|") + word;
    return out;
  };
  std::string script;
  script += "# bash completion of vantro's options, made by its build from the option table.\n";
  script += "_vantro() {\n";
  script += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\n";
  script += "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n";
  script += "  case $prev in\n";
  script += "    --method) COMPREPLY=($(compgen -W \"" + joined(methods) + "\" -- \"$cur\")); return ;;\n";
  script += "    --format) COMPREPLY=($(compgen -W \"" + joined(words(layout_names(), ", ")) +
            "\" -- \"$cur\")); return ;;\n";
  script += "    --layout) COMPREPLY=($(compgen -W \"" + results_layouts + "\" -- \"$cur\")); return ;;\n";
  script += "    " + alternatives(file_options) + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  // A number or a text of the user's: nothing to offer.
  std::vector<std::string> bare;
  for (const std::string& name : bare_value_options) {
    if (name != "--method" && name != "--format" && name != "--layout") bare.push_back(name);
  }
  script += "    " + alternatives(bare) + ") COMPREPLY=(); return ;;\n";
  script += "  esac\n";
  script += "  if [[ $cur == -* ]]; then\n";
  script += "    COMPREPLY=($(compgen -W \"" + joined(names) + "\" -- \"$cur\"))\n";
  script += "  else\n";
  script += "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
  script += "  fi\n";
  script += "}\n";
  script += "complete -o filenames -F _vantro vantro\n";
  return script;
}
