// The command-line grammar: recognition by substring (the first eleven
// options) or by the name alone, never by a file's name; value lists that end
// at an argument with a "-" (but the cohort list goes on over existing
// files); the option table and its order; the checks and their messages,
// arguments not used and outputs that would replace an input last; the echo,
// and the cohort list file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/bad_file.h"
#include "options/cohort_list.h"
#include "options/option_table.h"
#include "options/parameter.h"
#include "run_helpers.h"

namespace {

std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), "vantro");
  return args;
}

// Each cohort's file, size and factor, as the run takes them from its record.
std::vector<std::string> paths_of(const Parameter& p) {
  std::vector<std::string> paths;
  for (const CohortOptions& cohort : p.cohorts) paths.push_back(cohort.path);
  return paths;
}

std::vector<std::int64_t> sizes_of(const Parameter& p) {
  std::vector<std::int64_t> sizes;
  for (const CohortOptions& cohort : p.cohorts) {
    if (cohort.sample_size) sizes.push_back(*cohort.sample_size);
  }
  return sizes;
}

std::vector<double> lambdas_of(const Parameter& p) {
  std::vector<double> lambdas;
  for (const CohortOptions& cohort : p.cohorts) {
    if (cohort.lambda) lambdas.push_back(*cohort.lambda);
  }
  return lambdas;
}

struct Parsed {
  Parameter p;
  std::string echo;
  std::string warnings;  // as main prints them, a line each
};

Parsed parse(std::vector<std::string> args) {
  std::vector<std::string> warnings;
  Parsed result{read_parameters(with_program(std::move(args)), warnings), "", ""};
  result.echo = parameter_echo(result.p);
  for (const std::string& w : warnings) result.warnings += w + "\n";
  return result;
}

// The message of the BadFile that reading raises.
std::string error_of(std::vector<std::string> args) {
  std::vector<std::string> warnings;
  try {
    read_parameters(with_program(std::move(args)), warnings);
  } catch (const BadFile& e) {
    return e.what();
  }
  return "(no error)";
}

// What main prints for a refused command line: the cause, where there is
// one, on a line before the message.
std::string report_of(std::vector<std::string> args) {
  std::vector<std::string> warnings;
  try {
    read_parameters(with_program(std::move(args)), warnings);
  } catch (const BadFile& e) {
    return (e.cause.empty() ? "" : "Cause: " + e.cause + "\n") + e.what();
  }
  return "(no error)";
}

std::string not_used(const std::string& argument, const std::string& cause) {
  return "Cause: " + cause + "\nERROR! Argument [ " + argument + " ] is not used.";
}

// Works in a folder for its lifetime, so that arguments name its files as a
// user in it would.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) != nullptr) before_ = buffer;
    EXPECT_EQ(chdir(folder.c_str()), 0) << folder;
  }
  ~InFolder() { EXPECT_EQ(chdir(before_.c_str()), 0) << before_; }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::string before_;
};

const std::vector<std::string> kRequired = {"--cohort", "a.txt", "--method", "1", "--output", "out.txt"};

std::vector<std::string> required_plus(std::vector<std::string> extra) {
  std::vector<std::string> args = kRequired;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(Parameter, DefaultsAndEchoOfAPlainRun) {
  const Parsed parsed = parse(kRequired);
  const Parameter& p = parsed.p;
  EXPECT_EQ(paths_of(p), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(p.method, Method::fixed_effects);
  EXPECT_EQ(p.output_file, "out.txt");
  EXPECT_EQ(p.threshold, 0.5);
  EXPECT_FALSE(p.snptest_flag || p.rsid_flag || p.interval_given || p.top_snp_flag || p.lambda_flag || p.debug_flag);
  EXPECT_EQ(parsed.echo,
            "\n"
            "         VANTRO v1.3 (beta)\n"
            "===================================\n"
            "\n"
            "==> Standard output used\n"
            "==> Method being used: inverse-variance method (fixed effects model)\n"
            "==> OUTPUT: out.txt\n"
            "\n");
  EXPECT_EQ(parsed.warnings, "");
}

TEST(Parameter, EchoOfEveryOptionalLine) {
  Parsed parsed = parse({"--snptest", "--cohort", "a.txt", "b.txt", "--method", "2", "--rsid", "rs1", "rs22",
                         "--interval", "100", "200", "--output", "res.txt"});
  EXPECT_EQ(parsed.echo,
            "\n"
            "         VANTRO v1.3 (beta)\n"
            "===================================\n"
            "\n"
            "==> SNPTEST output used\n"
            "==> Method being used: inverse-variance method (random effects model)\n"
            "==> Selected SNPs:         rs1\n"
            "        rs22\n"
            "\n"
            "==> Selected Region:  [ 100 , 200 ]  \n"
            "\n"
            "==> OUTPUT: res.txt\n"
            "\n");
}

TEST(Parameter, EchoOfMethodThreeAndAnEmptyRsidList) {
  Parsed parsed = parse({"--cohort", "a.txt", "--method", "3", "--sample-size", "10", "--rsid", "--output", "o"});
  EXPECT_NE(parsed.echo.find("==> Method being used: combining z-statistics method\n"), std::string::npos);
  // With no identifier the list's closing break ends the header line.
  EXPECT_NE(parsed.echo.find("==> Selected SNPs: \n==> OUTPUT: o\n"), std::string::npos);
}

TEST(Parameter, ARegionIsOneChromosomeFromStartToEnd) {
  struct Case {
    std::string value, chromosome;
    std::int64_t start, end;
  };
  // The chromosome is everything before the last colon (a contig's name may hold one).
  const std::vector<Case> cases = {{"chr1:100-200", "chr1", 100, 200},
                                   {"X:1-1", "X", 1, 1},
                                   {"HLA-A*01:01:5-9223372036854775807", "HLA-A*01:01", 5, INT64_MAX}};
  for (const Case& c : cases) {
    const Parsed parsed = parse(required_plus({"--region", c.value}));
    const Parameter& p = parsed.p;
    ASSERT_TRUE(p.region.has_value());
    EXPECT_FALSE(p.interval_given);
    EXPECT_EQ(p.region->chromosome, c.chromosome);
    EXPECT_EQ(p.region->start, c.start);
    EXPECT_EQ(p.region->end, c.end);
    EXPECT_NE(parsed.echo.find("==> Selected Region: " + c.value + "\n\n==> OUTPUT: out.txt\n"), std::string::npos)
        << parsed.echo;
    EXPECT_EQ(parsed.warnings, "");
  }
}

TEST(Parameter, OptionsAreRecognisedBySubstring) {
  const Parameter p = parse(required_plus({"x--debug", "--snptest-please"})).p;
  EXPECT_TRUE(p.debug_flag);
  EXPECT_TRUE(p.snptest_flag);
}

// The options beyond the first eleven are named only by their name alone;
// and no option by an argument that names an existing file or the file that
// --output or --log writes, unless it begins with "-".
TEST(Parameter, ANameThatHoldsAnOptionsNameNamesItOnlyWhereTheRulesSay) {
  testsupport::ScratchDir dir;
  const InFolder in(dir.path());
  const char* const files[] = {"a.txt",         "a--log.txt",         "x--genomic-control.txt", "x--meta-gc.txt",
                               "x--strict.txt", "x--by-position.txt", "x--per-row-n.txt",       "x--per-cohort-p.txt",
                               "x--debug.txt",  "x--snptest.txt",     "x--threshold.txt",       "c.txt"};
  for (const char* file : files) dir.write(file, "");
  // What the line sets: cohorts, output, log, --debug and --snptest; and
  // whether it leaves every other switch off and the threshold as it is.
  const auto state = [](const Parameter& p) {
    std::string text;
    for (const std::string& cohort : paths_of(p)) text += cohort + " ";
    text += "output=" + p.output_file + " log=" + p.output.log_file + (p.debug_flag ? " debug" : "") +
            (p.snptest_flag ? " snptest" : "") +
            (p.output.qc_table_file.empty() ? "" : " qc=" + p.output.qc_table_file);
    const bool others = p.genomic_control.cohorts || p.genomic_control.meta || p.strict || p.reading.by_position ||
                        p.reading.per_row_n || p.output.per_cohort_p || p.threshold != 0.5;
    return others ? text + " and more" : text;
  };
  const std::vector<std::string> required = {"--method", "1", "--output", "o", "--cohort"};
  const auto line = [&](std::vector<std::string> more) {
    more.insert(more.begin(), required.begin(), required.end());
    return more;
  };
  const struct {
    std::vector<std::string> args;
    std::string state;
  } cases[] = {
      // Existing files in the cohort list: cohorts, whatever option they hold.
      {line({"a.txt", "a--log.txt", "c.txt"}), "a.txt a--log.txt c.txt output=o log="},
      {line({"x--genomic-control.txt", "x--meta-gc.txt", "x--strict.txt", "x--by-position.txt"}),
       "x--genomic-control.txt x--meta-gc.txt x--strict.txt x--by-position.txt output=o log="},
      {line({"x--per-row-n.txt", "x--per-cohort-p.txt", "x--debug.txt", "x--snptest.txt", "x--threshold.txt"}),
       "x--per-row-n.txt x--per-cohort-p.txt x--debug.txt x--snptest.txt x--threshold.txt output=o log="},
      // The files the run writes, not there yet.
      {line({"a.txt", "--output", "o--debug.txt", "--log", "l--snptest--threshold.txt"}),
       "a.txt output=o--debug.txt log=l--snptest--threshold.txt"},
      {line({"a.txt", "--qc-table", "q--debug--log.txt"}), "a.txt output=o log= qc=q--debug--log.txt"},
      // The first eleven keep their substring otherwise: no file x--debug,
      // and a value of --output that begins with "-".
      {line({"a.txt", "x--debug"}), "a.txt output=o log= debug"},
      {line({"a.txt", "--output", "--snptest"}), "a.txt output=--snptest log= snptest"},
      {line({"a.txt", "--output", "-x--debug"}), "a.txt output=-x--debug log= debug"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(state(parsed.p), c.state) << testing::PrintToString(c.args);
    EXPECT_EQ(parsed.warnings, "");
  }
  // Inside an argument that is no file, an option beyond the eleven is no
  // option: the argument is not used.
  for (const std::string argument : {"y--log.txt",
                                     "y--genomic-control.txt",
                                     "y--meta-gc",
                                     "y--strict",
                                     "y--by-position",
                                     "y--per-row-n",
                                     "y--per-cohort-p",
                                     "--strict-mode",
                                     "--threads2",
                                     "y--format",
                                     "y--columns",
                                     "y--layout",
                                     "y--manifest",
                                     "y--region",
                                     "y--per-cohort-effects",
                                     "y--min-maf",
                                     "y--min-mac",
                                     "y--min-cohorts",
                                     "y--min-n",
                                     "y--leave-one-out",
                                     "y--qc-table"}) {
    const std::string cause = argument[0] == '-' ? "no option of that name" : "--output takes one value";
    EXPECT_EQ(report_of(required_plus({argument, "ssf"})), not_used(argument, cause));
  }
}

// The --cohort list goes on over existing files whatever their names hold; a
// name with a "-" that is no file, or one that begins with "-", ends it. The
// other lists keep their rule.
TEST(Parameter, TheCohortListTakesExistingFilesWithADash) {
  testsupport::ScratchDir dir;
  const InFolder in(dir.path());
  ASSERT_EQ(mkdir("ukb-eur", 0700), 0);
  for (const char* file : {"a.txt", "fin-gen.txt", "c.txt", "ukb-eur/a.txt", "-b.txt"}) dir.write(file, "");
  const std::string absolute = dir.file("ukb-eur/a.txt");
  const std::string list_end = "the list of --cohort ends at an argument that contains '-'";
  const struct {
    std::vector<std::string> cohorts;
    std::vector<std::string> taken;  // empty: refused
    std::string report;
  } cases[] = {
      {{"a.txt", "fin-gen.txt", "c.txt"}, {"a.txt", "fin-gen.txt", "c.txt"}, ""},
      {{absolute, "ukb-eur/a.txt"}, {absolute, "ukb-eur/a.txt"}, ""},
      {{"a.txt", "fin-gen.tsv", "c.txt"}, {}, not_used("fin-gen.tsv", list_end)},  // no such file
      {{"a.txt", "-b.txt"}, {}, not_used("-b.txt", "no option of that name")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--method", "1", "--output", "o", "--cohort"};
    args.insert(args.end(), c.cohorts.begin(), c.cohorts.end());
    if (c.taken.empty()) {
      EXPECT_EQ(report_of(args), c.report) << testing::PrintToString(args);
    } else {
      EXPECT_EQ(paths_of(parse(args).p), c.taken) << testing::PrintToString(args);
    }
  }
  // An existing file still ends the other lists.
  EXPECT_EQ(report_of(required_plus({"--rsid", "rs1", "fin-gen.txt"})),
            not_used("fin-gen.txt", "the list of --rsid ends at an argument that contains '-'"));
  EXPECT_EQ(report_of(required_plus({"--lambda", "1.1", "fin-gen.txt"})),
            not_used("fin-gen.txt", "the list of --lambda ends at an argument that contains '-'"));
}

// The first argument that is neither an option, nor a value an option took,
// nor a cohort, nor an option that does something in this run stops the run,
// with its cause; after every other check.
TEST(Parameter, AnArgumentNotUsedStopsTheRunWithItsCause) {
  const std::string frequencies = "allele frequencies: cohorts read with --format, or --columns eaf=COLUMN";
  const struct {
    std::vector<std::string> args;
    std::string report;
  } cases[] = {
      {required_plus({"--genomic-contol"}), not_used("--genomic-contol", "no option of that name")},
      {required_plus({"-h"}), not_used("-h", "no option of that name")},
      {required_plus({"--threshold=0.3"}), not_used("--threshold=0.3", "write the value apart: --threshold 0.3")},
      {required_plus({"--format=ssf"}), not_used("--format=ssf", "write the value apart: --format ssf")},
      {required_plus({"--cohort=b.txt"}), not_used("--cohort=b.txt", "write the value apart: --cohort b.txt")},
      {required_plus({"--debug=1"}), not_used("--debug=1", "--debug takes no value")},
      {required_plus({"--strict=yes"}), not_used("--strict=yes", "--strict takes no value")},
      // Arguments left after a list ended, also past switches.
      {required_plus({"--rsid", "rs1", "--debug", "rs2"}),
       not_used("rs2", "the list of --rsid ends at an argument that contains '-'")},
      {{"--cohort", "a.txt", "--snptest", "--debug", "c.txt", "--method", "1", "--output", "o"},
       not_used("c.txt", "the list of --cohort ends at an argument that contains '-'")},
      {required_plus({"--rsid", "rs-1"}), not_used("rs-1", "the list of --rsid ends at an argument that contains '-'")},
      {required_plus({"--sample-size", "10", "-20"}),
       not_used("-20", "no option of that name")},  // a negative number is no list member
      // After a single value, or a switch.
      {required_plus({"extra"}), not_used("extra", "--output takes one value")},
      {required_plus({"--output", "--debug", "extra"}), not_used("extra", "--output takes one value")},
      {required_plus({"--method", "2", "--top-snp", "5", "6"}), not_used("6", "--top-snp takes one value")},
      {required_plus({"--debug", "extra"}), not_used("extra", "--debug takes no value")},
      {{"stray", "--cohort", "a", "--method", "1", "--output", "o"}, not_used("stray", "no option comes before it")},
      // The first in command-line order.
      {required_plus({"x-1", "--genomic-contol"}), not_used("x-1", "--output takes one value")},
      // Every other check comes first.
      {{"stray", "--cohort", "a", "--method", "1"}, "ERROR! Parameter [ --output ] is in need."},
      {{"--cohort", "a", "--method=1", "--output", "o"}, "ERROR! Parameter [ --method ] is in need."},
      {required_plus({"stray", "--threshold", "abc"}),
       "ERROR! Parameter [ --threshold ] takes a finite real number, not \"abc\"."},
      {required_plus({"--genomic-contol", "--region", "1:1-2", "--interval", "1", "2"}),
       "ERROR! Parameter [ --region ] cannot be given together with [ --interval ]."},
      {{"--cohort", "a", "b", "--method", "3", "--sample-size", "1", "x-y", "--output", "o"},
       "ERROR! Parameter [ --sample-size ] needs one value per cohort: 1 given for 2 cohorts."},
      // A repeated option is used: the later value wins.
      {required_plus({"--format", "ssf", "--format", "regenie", "--layout", "ssf", "--layout", "standard"}),
       "(no error)"},
      // An option that does nothing in this run, naming what it needs; in
      // command-line order with the arguments that no option takes.
      {required_plus({"--per-cohort-p"}), not_used("--per-cohort-p", "--per-cohort-p needs --layout ssf")},
      {required_plus({"--per-cohort-p", "--layout", "ssf"}), "(no error)"},
      {required_plus({"--layout", "ssf", "--per-cohort-p", "--layout", "standard"}),
       not_used("--per-cohort-p", "--per-cohort-p needs --layout ssf")},
      {required_plus({"--per-row-n"}), not_used("--per-row-n", "--per-row-n needs --method 3")},
      {{"--cohort", "a", "--method", "2", "--per-row-n", "--output", "o"},
       not_used("--per-row-n", "--per-row-n needs --method 3")},
      {{"--cohort", "a", "--method", "3", "--per-row-n", "--output", "o"}, "(no error)"},
      {required_plus({"--per-row-n", "--per-cohort-p", "--genomic-contol"}),
       not_used("--per-row-n", "--per-row-n needs --method 3")},
      {required_plus({"--genomic-contol", "--per-cohort-p", "--per-row-n"}),
       not_used("--genomic-contol", "no option of that name")},
      {required_plus({"--per-cohort-p", "--per-cohort-p", "--per-row-n"}),
       not_used("--per-cohort-p", "--per-cohort-p needs --layout ssf")},
      {required_plus({"--per-cohort-effects"}),
       not_used("--per-cohort-effects", "--per-cohort-effects needs --layout ssf")},
      {required_plus({"--layout", "ssf", "--per-cohort-effects"}), "(no error)"},
      {required_plus({"--leave-one-out"}), not_used("--leave-one-out", "--leave-one-out needs --layout ssf")},
      {required_plus({"--layout", "ssf", "--leave-one-out"}), "(no error)"},
      // Filters on what the standard layout never gives: every row, or
      // every variant, would pass.
      {required_plus({"--min-maf", "0.01"}), not_used("--min-maf", "--min-maf needs " + frequencies)},
      {required_plus({"--min-mac", "5"}), not_used("--min-mac", "--min-mac needs " + frequencies)},
      {required_plus({"--min-maf", "0.01", "--format", "ssf"}), "(no error)"},
      {required_plus({"--min-mac", "5", "--columns", "eaf=FRQ"}), "(no error)"},
      {required_plus({"--min-n", "100"}),
       not_used("--min-n", "--min-n needs sample sizes (--sample-size, or cohorts read in full)")},
      {required_plus({"--min-n", "100", "--format", "regenie"}), "(no error)"},
      {required_plus({"--min-n", "100", "--sample-size", "10"}), "(no error)"},
      {required_plus({"--min-cohorts", "1"}), "(no error)"},
      // Rows' case and control counts are read only in the layouts that write them.
      {required_plus({"--case-control-n"}),
       not_used("--case-control-n", "--case-control-n needs --format saige or regenie")},
      {required_plus({"--case-control-n", "--format", "ssf"}),
       not_used("--case-control-n", "--case-control-n needs --format saige or regenie")},
      {required_plus({"--format", "saige", "--case-control-n"}), "(no error)"},
      {required_plus({"--case-control-n", "--format", "regenie"}), "(no error)"},
      {required_plus({"--case-control-n", "--format", "regenie", "--format", "bolt"}),
       not_used("--case-control-n", "--case-control-n needs --format saige or regenie")},
      {required_plus({"x--case-control-n"}), not_used("x--case-control-n", "--output takes one value")},
      // --interval with --rsid keeps its rule: ignored.
      {required_plus({"--rsid", "rs1", "--interval", "1", "2"}), "(no error)"},
      // The frequencies' spread needs the GWAS-SSF results; the other
      // frequency checks need cohorts read with their frequencies.
      {required_plus({"--freq-summary"}), not_used("--freq-summary", "--freq-summary needs --layout ssf")},
      {required_plus({"--freq-summary", "--format", "ssf", "--layout", "ssf"}), "(no error)"},
      {required_plus({"--max-freq-diff", "0.2"}), not_used("--max-freq-diff", "--max-freq-diff needs " + frequencies)},
      {required_plus({"--palindromic-by-frequency", "0.4"}),
       not_used("--palindromic-by-frequency", "--palindromic-by-frequency needs " + frequencies)},
      {required_plus({"--columns", "pos=BP", "--max-freq-diff", "0.2"}),
       not_used("--max-freq-diff", "--max-freq-diff needs " + frequencies)},
      {required_plus({"--columns", "eaf=AF", "--max-freq-diff", "0.2", "--palindromic-by-frequency", "0.4"}),
       "(no error)"},
      {required_plus({"--format", "regenie", "--max-freq-diff", "0.2", "--palindromic-by-frequency", "0.4"}),
       "(no error)"},
  };
  for (const auto& c : cases) EXPECT_EQ(report_of(c.args), c.report) << testing::PrintToString(c.args);
}

// A frequency's difference is from 0 to 1; an A/T or C/G SNP's band lies
// strictly between 0 and 0.5.
TEST(Parameter, FrequencyChecksTakeTheirLimits) {
  const Parameter p = parse(required_plus({"--format", "ssf", "--max-freq-diff", "0", "--palindromic-by-frequency",
                                           "0.4", "--max-freq-diff", "1", "--layout", "ssf", "--freq-summary"}))
                          .p;
  EXPECT_TRUE(p.filters.max_freq_diff && p.filters.palindromic_band && p.output.freq_summary);
  EXPECT_EQ(p.filters.max_freq_diff, 1.0);
  EXPECT_EQ(p.filters.palindromic_band, 0.4);
  EXPECT_EQ(
      parse(required_plus({"--format", "ssf", "--palindromic-by-frequency", "0.4999"})).p.filters.palindromic_band,
      0.4999);
  const Parameter none = parse(kRequired).p;
  EXPECT_FALSE(none.filters.max_freq_diff || none.filters.palindromic_band || none.output.freq_summary);
  EXPECT_FALSE(asks_quality_checks(none));
  EXPECT_TRUE(asks_quality_checks(p));
  for (const std::string text : {"-0.1", "1.5", "abc", "nan", "", "0.2x", "inf"}) {
    EXPECT_EQ(error_of(required_plus({"--format", "ssf", "--max-freq-diff", text})),
              "ERROR! Parameter [ --max-freq-diff ] takes a real number from 0 to 1, not \"" + text + "\".");
  }
  for (const std::string text : {"0", "0.5", "0.6", "-0.1", "abc", "nan", "1e-400"}) {
    EXPECT_EQ(error_of(required_plus({"--format", "ssf", "--palindromic-by-frequency", text})),
              "ERROR! Parameter [ --palindromic-by-frequency ] takes a real number above 0 and below 0.5, not \"" +
                  text + "\".");
  }
}

TEST(Parameter, ValueListEndsAtAnArgumentWithADash) {
  // No file b-2.txt: the list ends there, and the files left out stop the run.
  EXPECT_EQ(report_of({"--cohort", "a.txt", "b-2.txt", "c.txt", "--method", "1", "--output", "o"}),
            not_used("b-2.txt", "the list of --cohort ends at an argument that contains '-'"));
  const Parameter p = parse({"--cohort", "a.txt", "--rsid", "rs1", "rs2", "--method", "1", "--output", "o"}).p;
  EXPECT_EQ(paths_of(p), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(p.rsids, (std::vector<std::string>{"rs1", "rs2"}));
}

TEST(Parameter, LaterSingleValuesReplaceEarlierOnes) {
  const Parameter p =
      parse(required_plus({"--output", "second.txt", "--threshold", "0.3", "--threshold", "0.8", "--top-snp", "5"})).p;
  EXPECT_EQ(p.output_file, "second.txt");
  EXPECT_EQ(p.threshold, 0.8);
  EXPECT_TRUE(p.top_snp_flag);
  EXPECT_EQ(p.top_snp, 5);
}

TEST(Parameter, NumbersGivenWholeAreTaken) {
  const Parameter p = parse({"--cohort",      "a",     "b",         "--method",  "+3",   "--output", "o",  //
                             "--threshold",   "-0.25", "--top-snp", "-2",                                  //
                             "--sample-size", "1000",  "0020",      "--lambda",  "1.05", ".5E1",           //
                             "--interval",    "100",   "100",       "--threads", "+2"})
                          .p;
  EXPECT_EQ(p.method, Method::z_score);
  EXPECT_EQ(p.threshold, -0.25);
  EXPECT_EQ(p.top_snp, -2);  // no SNP at all: the header alone
  EXPECT_EQ(sizes_of(p), (std::vector<std::int64_t>{1000, 20}));
  EXPECT_EQ(lambdas_of(p), (std::vector<double>{1.05, 5.0}));
  EXPECT_EQ(p.interval, (std::vector<std::int64_t>{100, 100}));  // a region of one position
  EXPECT_TRUE(p.interval_given);
  EXPECT_EQ(p.threads, 2);
}

TEST(Parameter, NumbersAtTheEdgesOfTheirKind) {
  struct Case {
    std::vector<std::string> extra;
    double threshold;
    std::vector<std::int64_t> region;
    std::optional<std::int32_t> threads;
  };
  const std::vector<Case> cases = {
      {{"--threshold", "1e-400"}, 0.0, {}, std::nullopt},  // underflows to 0, a finite real
      {{"--threshold", "+.5"}, 0.5, {}, std::nullopt},
      {{"--threshold", "7."}, 7.0, {}, std::nullopt},
      {{"--threshold", "1.7976931348623157e308"}, 1.7976931348623157e308, {}, std::nullopt},
      {{"--interval", "+0", "9223372036854775807"}, 0.5, {0, INT64_MAX}, std::nullopt},
      {{"--threads", "2147483647"}, 0.5, {}, INT32_MAX},
  };
  for (const Case& c : cases) {
    const Parameter p = parse(required_plus(c.extra)).p;
    EXPECT_EQ(p.threshold, c.threshold) << testing::PrintToString(c.extra);
    EXPECT_EQ(p.interval, c.region) << testing::PrintToString(c.extra);
    EXPECT_EQ(p.threads, c.threads) << testing::PrintToString(c.extra);
  }
}

// The filters' bounds at the edges of what they take: each given exactly.
TEST(Parameter, FilterBoundsAtTheEdgesOfTheirKind) {
  const struct {
    std::vector<std::string> extra;
    double min_maf, min_mac, min_n;
    std::int32_t min_cohorts;
  } cases[] = {
      {{"--min-maf", "0", "--min-mac", "0", "--min-n", "0", "--min-cohorts", "1"}, 0, 0, 0, 1},
      {{"--min-maf", "0.5", "--min-mac", "1e300", "--min-n", "1.5e6", "--min-cohorts", "+2"}, 0.5, 1e300, 1.5e6, 2},
      {{"--min-maf", ".01", "--min-mac", "2.5", "--min-n", "12000", "--min-cohorts", "2"}, 0.01, 2.5, 12000, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--cohort", "a", "b", "--method", "1", "--output", "o", "--format", "ssf"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Parameter p = parse(args).p;
    const FilterOptions& f = p.filters;
    EXPECT_TRUE(f.min_maf && f.min_mac && f.min_n && f.min_cohorts);
    EXPECT_EQ(f.min_maf, c.min_maf);
    EXPECT_EQ(f.min_mac, c.min_mac);
    EXPECT_EQ(f.min_n, c.min_n);
    EXPECT_EQ(f.min_cohorts, c.min_cohorts);
  }
  const FilterOptions& plain = parse(kRequired).p.filters;
  EXPECT_FALSE(plain.min_maf || plain.min_mac || plain.min_n || plain.min_cohorts);
}

// A value that only begins like a number, or is no number of the option's
// kind, stops the run before anything is read or echoed.
TEST(Parameter, ValuesThatAreNotWhollyANumberOfTheirKindAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string method = "The value of method must be in between 1 and 3.\n";
  const auto three = [](std::vector<std::string> sizes) {
    std::vector<std::string> args = {"--cohort", "a", "--method", "3", "--output", "o", "--sample-size"};
    args.insert(args.end(), sizes.begin(), sizes.end());
    return args;
  };
  const auto real = [](const std::string& text) {
    return "ERROR! Parameter [ --threshold ] takes a finite real number, not \"" + text + "\".";
  };
  std::vector<Case> cases;
  for (const std::string text :
       {"abc", "nan",   "NaN",    "inf",    "-inf", "Infinity", "NA", "",    " 0.5", "0.5 ", "0.5x",
        "0,5", "1e400", "-1e400", "0x1p-1", "1e",   "1e+",      ".",  "+-1", "e5",   "1.2.3"}) {
    cases.push_back({required_plus({"--threshold", text}), real(text)});
  }
  const std::vector<Case> more = {
      {required_plus({"--interval", "1.5e6", "1.9e6"}),
       "ERROR! Parameter [ --interval ] takes a whole number, not \"1.5e6\"."},
      {required_plus({"--interval", "100", "200.0"}),
       "ERROR! Parameter [ --interval ] takes a whole number, not \"200.0\"."},
      {required_plus({"--interval", "abc", "5"}), "ERROR! Parameter [ --interval ] takes a whole number, not \"abc\"."},
      {required_plus({"--interval", "1", "99999999999999999999"}),
       "ERROR! Parameter [ --interval ] takes a whole number, not \"99999999999999999999\"."},
      {required_plus({"--top-snp", "abc"}), "ERROR! Parameter [ --top-snp ] takes a whole number, not \"abc\"."},
      {required_plus({"--top-snp", "1e5"}), "ERROR! Parameter [ --top-snp ] takes a whole number, not \"1e5\"."},
      {required_plus({"--top-snp", "10.0"}), "ERROR! Parameter [ --top-snp ] takes a whole number, not \"10.0\"."},
      {required_plus({"--top-snp", ""}), "ERROR! Parameter [ --top-snp ] takes a whole number, not \"\"."},
      {required_plus({"--top-snp", "+"}), "ERROR! Parameter [ --top-snp ] takes a whole number, not \"+\"."},
      {required_plus({"--threads", "0"}),
       "ERROR! Parameter [ --threads ] takes a whole number of at least 1, not \"0\"."},
      {required_plus({"--threads", "-2"}),
       "ERROR! Parameter [ --threads ] takes a whole number of at least 1, not \"-2\"."},
      {required_plus({"--threads", "two"}),
       "ERROR! Parameter [ --threads ] takes a whole number of at least 1, not \"two\"."},
      {required_plus({"--threads", "2147483648"}),
       "ERROR! Parameter [ --threads ] takes a whole number of at least 1, not \"2147483648\"."},
      {three({"0"}), "ERROR! Parameter [ --sample-size ] takes a whole number of at least 1, not \"0\"."},
      {three({"abc"}), "ERROR! Parameter [ --sample-size ] takes a whole number of at least 1, not \"abc\"."},
      {three({"1500.5"}), "ERROR! Parameter [ --sample-size ] takes a whole number of at least 1, not \"1500.5\"."},
      {three({"1e5"}), "ERROR! Parameter [ --sample-size ] takes a whole number of at least 1, not \"1e5\"."},
      {required_plus({"--lambda", "0"}),
       "ERROR! Parameter [ --lambda ] takes a finite positive real number, not \"0\"."},
      {required_plus({"--lambda", "0.0e5"}),
       "ERROR! Parameter [ --lambda ] takes a finite positive real number, not \"0.0e5\"."},
      {required_plus({"--lambda", "abc"}),
       "ERROR! Parameter [ --lambda ] takes a finite positive real number, not \"abc\"."},
      {required_plus({"--lambda", "NA"}),
       "ERROR! Parameter [ --lambda ] takes a finite positive real number, not \"NA\"."},
      {required_plus({"--lambda", "inf"}),
       "ERROR! Parameter [ --lambda ] takes a finite positive real number, not \"inf\"."},
      {required_plus({"--lambda", "1e400"}),
       "ERROR! Parameter [ --lambda ] takes a finite positive real number, not \"1e400\"."},
      {required_plus({"--min-maf", "0.51"}),
       "ERROR! Parameter [ --min-maf ] takes a real number from 0 to 0.5, not \"0.51\"."},
      {required_plus({"--min-maf", "-0.01"}),
       "ERROR! Parameter [ --min-maf ] takes a real number from 0 to 0.5, not \"-0.01\"."},
      {required_plus({"--min-maf", "nan"}),
       "ERROR! Parameter [ --min-maf ] takes a real number from 0 to 0.5, not \"nan\"."},
      {required_plus({"--min-maf", "1%"}),
       "ERROR! Parameter [ --min-maf ] takes a real number from 0 to 0.5, not \"1%\"."},
      {required_plus({"--min-mac", "-1"}),
       "ERROR! Parameter [ --min-mac ] takes a finite real number of at least 0, not \"-1\"."},
      {required_plus({"--min-mac", "inf"}),
       "ERROR! Parameter [ --min-mac ] takes a finite real number of at least 0, not \"inf\"."},
      {required_plus({"--min-n", "-5"}),
       "ERROR! Parameter [ --min-n ] takes a finite real number of at least 0, not \"-5\"."},
      {required_plus({"--min-n", "1e400"}),
       "ERROR! Parameter [ --min-n ] takes a finite real number of at least 0, not \"1e400\"."},
      {required_plus({"--min-cohorts", "0"}),
       "ERROR! Parameter [ --min-cohorts ] takes a whole number of at least 1, not \"0\"."},
      {required_plus({"--min-cohorts", "1.5"}),
       "ERROR! Parameter [ --min-cohorts ] takes a whole number of at least 1, not \"1.5\"."},
      // More cohorts than the run has would leave nothing to write.
      {{"--cohort", "a", "b", "--method", "1", "--output", "o", "--min-cohorts", "3"},
       "ERROR! Parameter [ --min-cohorts ] asks for 3 cohorts, and the run has 2."},
      // The method keeps its own message for every value that is not a whole 1, 2 or 3.
      {{"--cohort", "a", "--method", "2abc", "--output", "o"}, method},
      {{"--cohort", "a", "--method", "1.0", "--output", "o"}, method},
      {{"--cohort", "a", "--method", " 1", "--output", "o"}, method},
      {{"--cohort", "a", "--method", "4294967297", "--output", "o"}, method},
      // A bad value ends parsing where it stands, before the missing-option check.
      {{"--threshold", "abc"}, real("abc")},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.args), c.message) << testing::PrintToString(c.args);
  }
}

// Every method reads the sizes; only method 3 and the GWAS-SSF results use
// them, and a run that does not is told so (stopped, with --strict).
TEST(Parameter, SampleSizesAreReadForEveryMethod) {
  const std::string warning = "WARNING! --sample-size is not used in this run.\n";
  const struct {
    std::vector<std::string> more;
    std::string warnings;
  } cases[] = {
      {{"--method", "3"}, ""},
      {{"--method", "1"}, warning},
      {{"--method", "2"}, warning},
      {{"--method", "1", "--layout", "ssf"}, ""},
      {{"--method", "2", "--layout", "ssf"}, ""},
      {{"--method", "1", "--layout", "ssf", "--layout", "standard"}, warning},
      // A row's minor-allele count and a variant's summed size use them.
      {{"--method", "1", "--min-n", "5"}, ""},
      {{"--method", "2", "--min-mac", "5", "--format", "ssf"}, ""},
      {{"--method", "1", "--min-maf", "0.1", "--format", "ssf"}, warning},
      // The frequency checks weigh each frequency by its sample size: those
      // that leave rows out, and those the run log's table reports.
      {{"--method", "1", "--format", "ssf", "--max-freq-diff", "0.2"}, ""},
      {{"--method", "1", "--format", "ssf", "--palindromic-by-frequency", "0.4", "--log", "run.log"}, ""},
      {{"--method", "1", "--format", "ssf", "--palindromic-by-frequency", "0.4"}, warning},
      {{"--method", "1", "--format", "ssf", "--log", "run.log"}, warning},
      // The QC table writes each row's size, its cohort's where it has none.
      {{"--method", "1", "--qc-table", "qc.tsv"}, ""},
  };
  for (bool before : {true, false}) {
    for (const auto& c : cases) {
      std::vector<std::string> args = {"--cohort", "a", "b", "--output", "o"};
      const std::vector<std::string> sizes = {"--sample-size", "1000", "2000"};
      args.insert(before ? args.begin() : args.end(), sizes.begin(), sizes.end());
      args.insert(args.end(), c.more.begin(), c.more.end());
      const Parsed parsed = parse(args);
      EXPECT_EQ(sizes_of(parsed.p), (std::vector<std::int64_t>{1000, 2000})) << testing::PrintToString(args);
      EXPECT_EQ(parsed.warnings, c.warnings) << testing::PrintToString(args);
      args.push_back("--strict");
      EXPECT_EQ(error_of(args), c.warnings.empty() ? "(no error)" : "ERROR! --sample-size is not used in this run.")
          << testing::PrintToString(args);
    }
  }
  // Checked as for method 3: one whole size of at least 1 per cohort.
  for (const char* method : {"1", "2"}) {
    EXPECT_EQ(error_of({"--cohort", "a", "b", "--method", method, "--sample-size", "10", "--output", "o"}),
              "ERROR! Parameter [ --sample-size ] needs one value per cohort: 1 given for 2 cohorts.");
    EXPECT_EQ(error_of({"--cohort", "a", "b", "--method", method, "--sample-size", "--output", "o"}),
              "ERROR! Parameter [ --sample-size ] needs one value per cohort: 0 given for 2 cohorts.");
    EXPECT_EQ(error_of({"--cohort", "a", "--method", method, "--sample-size", "1e3", "--output", "o"}),
              "ERROR! Parameter [ --sample-size ] takes a whole number of at least 1, not \"1e3\".");
    // Without sizes, no method but 3 asks for them.
    const Parsed without = parse({"--cohort", "a", "b", "--method", method, "--output", "o", "--strict"});
    EXPECT_TRUE(sizes_of(without.p).empty());
    EXPECT_EQ(without.warnings, "");
  }
}

TEST(Parameter, AnArgumentThatOnlyContainsARequiredNameDoesNotMarkIt) {
  // "--outputs" takes the value but leaves "--output" itself unmarked.
  EXPECT_EQ(error_of({"--cohort", "a", "--method", "1", "--outputs", "o"}),
            "ERROR! Parameter [ --output ] is in need.");
}

TEST(Parameter, ErrorsAndTheirMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--debug"}, "ERROR! Parameter [ --cohort ] is in need."},
      {{"word"}, "ERROR! Parameter [ --cohort ] is in need."},
      {{"--cohort", "a", "--output", "o"}, "ERROR! Parameter [ --method ] is in need."},
      {{"--cohort", "a", "--method", "1"}, "ERROR! Parameter [ --output ] is in need."},
      {{"--cohort", "a", "--method", "0", "--output", "o"}, "The value of method must be in between 1 and 3.\n"},
      {{"--cohort", "a", "--method", "7", "--output", "o"}, "The value of method must be in between 1 and 3.\n"},
      {{"--cohort", "a", "--method", "NA", "--output", "o"}, "The value of method must be in between 1 and 3.\n"},
      // A method error ends parsing before the missing-option check.
      {{"--method", "9"}, "The value of method must be in between 1 and 3.\n"},
      {required_plus({"--interval", "5"}), "Only two bouds are in need\n"},
      {required_plus({"--interval", "--debug"}), "Only two bouds are in need\n"},
      {required_plus({"--interval", "1", "2", "3"}), "Only two bouds are in need\n"},
      {required_plus({"--interval", "1", "2", "--interval", "3", "4"}), "Only two bouds are in need\n"},
      {required_plus({"--interval", "200", "100"}),
       "ERROR! Parameter [ --interval ] has its lower bound 200 above its upper bound 100."},
      {required_plus({"--region", "1:100"}),
       "ERROR! Parameter [ --region ] takes CHR:START-END, whole numbers with 1 <= START <= END, not \"1:100\"."},
      {required_plus({"--region", "1:0-10"}),
       "ERROR! Parameter [ --region ] takes CHR:START-END, whole numbers with 1 <= START <= END, not \"1:0-10\"."},
      {required_plus({"--region", "1:20-10"}),
       "ERROR! Parameter [ --region ] takes CHR:START-END, whole numbers with 1 <= START <= END, not \"1:20-10\"."},
      {required_plus({"--region", ":1-10"}),
       "ERROR! Parameter [ --region ] takes CHR:START-END, whole numbers with 1 <= START <= END, not \":1-10\"."},
      {required_plus({"--region", "1:1e3-2e3"}),
       "ERROR! Parameter [ --region ] takes CHR:START-END, whole numbers with 1 <= START <= END, not \"1:1e3-2e3\"."},
      {required_plus({"--region"}), "ERROR! Parameter [ --region ] needs a value."},
      {required_plus({"--region", "1:1-2", "--interval", "1", "2"}),
       "ERROR! Parameter [ --region ] cannot be given together with [ --interval ]."},
      {required_plus({"--rsid", "rs1", "--region", "1:1-2"}),
       "ERROR! Parameter [ --region ] cannot be given together with [ --rsid ]."},
      // A single value given last: never read past the arguments.
      {{"--cohort", "a", "--method", "1", "--output"}, "ERROR! Parameter [ --output ] needs a value."},
      {required_plus({"--threshold"}), "ERROR! Parameter [ --threshold ] needs a value."},
      {{"--cohort", "a", "--output", "o", "--method"}, "ERROR! Parameter [ --method ] needs a value."},
      {required_plus({"--top-snp"}), "ERROR! Parameter [ --top-snp ] needs a value."},
      // Lists that later stages index by cohort must be long enough.
      {{"--cohort", "--method", "1", "--output", "o"}, "ERROR! Parameter [ --cohort ] names no file."},
      {{"--cohort", "a", "b", "--method", "3", "--sample-size", "10", "--output", "o"},
       "ERROR! Parameter [ --sample-size ] needs one value per cohort: 1 given for 2 cohorts."},
      {{"--cohort", "a", "b", "--method", "3", "--output", "o"},
       "ERROR! Parameter [ --sample-size ] needs one value per cohort: 0 given for 2 cohorts."},
      {{"--cohort", "a", "b", "--method", "1", "--lambda", "1.1", "--output", "o"},
       "ERROR! Parameter [ --lambda ] needs one value per cohort: 1 given for 2 cohorts."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.args), c.message) << testing::PrintToString(c.args);
  }
}

TEST(Parameter, ASingleValueIsTheNextArgumentWhateverItIs) {
  // The value "--debug" is also an argument that names --debug.
  const Parsed parsed = parse({"--cohort", "a", "--method", "1", "--output", "--debug"});
  EXPECT_EQ(parsed.p.output_file, "--debug");
  EXPECT_TRUE(parsed.p.debug_flag);
  EXPECT_EQ(parsed.warnings, "");
}

// One argument may name several options: they apply in the table's order,
// whatever their order within the argument, and the first refusal is the error.
TEST(Parameter, AnArgumentNamingSeveralOptionsAppliesThemInTheTablesOrder) {
  const std::string threshold = "ERROR! Parameter [ --threshold ] takes a finite real number, not \"abc\".";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {required_plus({"--threshold--top-snp", "abc"}), threshold},
      {required_plus({"--top-snp--threshold", "abc"}), threshold},
      {required_plus({"--lambda--interval", "0"}), "Only two bouds are in need\n"},
      {required_plus({"--threads--lambda", "0"}),
       "ERROR! Parameter [ --lambda ] takes a finite positive real number, not \"0\"."},
      {{"--interval--method", "5", "--cohort", "a", "--output", "o"},
       "The value of method must be in between 1 and 3.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.args), c.message) << testing::PrintToString(c.args);
}

// The method reads every --sample-size list where it is read: a size's error
// comes before those of options that follow the method, and a second
// --method reads the sizes again, in place of the first reading: one size
// read twice is not a size for each of two cohorts.
TEST(Parameter, SampleSizesAreReadWhereTheMethodIs) {
  const std::string size_error = "ERROR! Parameter [ --sample-size ] takes a whole number of at least 1, not \"0\".";
  const std::string threshold_error = "ERROR! Parameter [ --threshold ] takes a finite real number, not \"x\".";
  EXPECT_EQ(error_of({"--cohort", "a", "--output", "o", "--method", "3", "--threshold", "x", "--sample-size", "0"}),
            size_error);
  EXPECT_EQ(error_of({"--cohort", "a", "--output", "o", "--threshold", "x", "--method", "3", "--sample-size", "0"}),
            threshold_error);
  EXPECT_EQ(error_of({"--cohort", "a", "b", "--sample-size", "10", "--method", "3", "--output", "o", "--method", "3"}),
            "ERROR! Parameter [ --sample-size ] needs one value per cohort: 1 given for 2 cohorts.");
  EXPECT_EQ(error_of({"--cohort", "a", "b", "--sample-size", "10", "--method", "1", "--output", "o", "--method", "2",
                      "--layout", "ssf"}),
            "ERROR! Parameter [ --sample-size ] needs one value per cohort: 1 given for 2 cohorts.");
  EXPECT_EQ(sizes_of(parse({"--cohort", "a", "b", "--sample-size", "10", "20", "--method", "1", "--output", "o",
                            "--method", "3"})
                         .p),
            (std::vector<std::int64_t>{10, 20}));
}

// A cohort's own column map in the cohort list counts as --columns does for
// the options that need rows read in full, frequencies or sizes: only its
// own map, which replaces --columns, can give that cohort a frequency.
TEST(Parameter, ListedColumnMapsAndCountsServeTheChecksThatNeedThem) {
  testsupport::ScratchDir dir;
  const std::string frequencies = "allele frequencies: cohorts read with --format, or --columns eaf=COLUMN";
  const std::string mapped = dir.write("mapped.tsv", "path\tcolumns\na.txt\tpos=BP,eaf=AF\nb.txt\t\n");
  const std::string unmapped = dir.write("unmapped.tsv", "path\tcolumns\na.txt\tpos=BP\nb.txt\tpos=BP\n");
  const std::string counted = dir.write("counted.tsv", "path\tn_cases\tn_controls\na.txt\t100\t300\n");
  const auto run = [](const std::string& list, std::vector<std::string> more) {
    std::vector<std::string> args = {"--manifest", list, "--method", "1", "--output", "o"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const struct {
    std::vector<std::string> args;
    std::string report;
  } cases[] = {
      {run(mapped, {"--max-freq-diff", "0.2", "--min-maf", "0.01"}), "(no error)"},
      {run(unmapped, {"--max-freq-diff", "0.2"}), not_used("--max-freq-diff", "--max-freq-diff needs " + frequencies)},
      // A cohort's own map without eaf is not made up for by --columns eaf=.
      {run(unmapped, {"--columns", "eaf=AF", "--palindromic-by-frequency", "0.4"}),
       not_used("--columns", "--columns needs a cohort without its own columns in the cohort list")},
      {run(mapped, {"--columns", "eaf=AF", "--min-mac", "5"}), "(no error)"},
      {run(unmapped, {"--min-n", "10"}), "(no error)"},
      {run(counted, {"--min-n", "10"}), "(no error)"},
  };
  for (const auto& c : cases) EXPECT_EQ(report_of(c.args), c.report) << testing::PrintToString(c.args);
}

// The command line is read in silence: main prints the warnings, the run the echo.
TEST(Parameter, ReadingPrintsNothing) {
  testsupport::ScratchDir dir;
  const std::string list = dir.write("list.tsv", "path\tlambda\na.txt\tx\n");
  const struct {
    std::vector<std::string> args;
    std::size_t warnings;
  } cases[] = {
      {kRequired, 0},
      {required_plus({"--sample-size", "10"}), 1},
      {required_plus({"--sample-size", "10", "unused"}), 0},  // refused after the other checks
      {required_plus({"unused", "--threshold", "abc"}), 0},   // refused during the walk
      {{"unused", "--method", "1", "--output", "o"}, 0},      // refused after it
      {{"--manifest", list, "--method", "1", "--output", "o"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      read_parameters(with_program(c.args), warnings);
    } catch (const BadFile&) {
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << testing::PrintToString(c.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << testing::PrintToString(c.args);
    EXPECT_EQ(warnings.size(), c.warnings) << testing::PrintToString(c.args);
  }
}

// A results file written over a cohort file would destroy the input: the run
// is refused whatever path reaches the same file.
TEST(Parameter, AnOutputThatIsACohortFileIsRefused) {
  testsupport::ScratchDir dir;
  const std::string plain = dir.write("a.txt", "rsid pos\n");
  const std::string gz = dir.write_gz("b.txt.gz", "rsid pos\n");
  const std::string other = dir.write("c.txt", "an older run\n");
  ASSERT_EQ(symlink(plain.c_str(), dir.file("link.txt").c_str()), 0);
  ASSERT_EQ(link(gz.c_str(), dir.file("hard.txt.gz").c_str()), 0);
  const std::string directory_name = dir.path().substr(dir.path().rfind('/') + 1);
  struct Case {
    std::string output;
    std::string message;  // empty when the run goes on
  };
  const std::vector<Case> cases = {
      {plain, "ERROR! Parameter [ --output ] names the cohort file " + plain + "."},
      {dir.path() + "/./a.txt", "ERROR! Parameter [ --output ] names the cohort file " + plain + "."},
      {dir.path() + "/../" + directory_name + "/a.txt",
       "ERROR! Parameter [ --output ] names the cohort file " + plain + "."},
      {dir.file("link.txt"), "ERROR! Parameter [ --output ] names the cohort file " + plain + "."},
      {gz, "ERROR! Parameter [ --output ] names the cohort file " + gz + "."},
      {dir.file("hard.txt.gz"), "ERROR! Parameter [ --output ] names the cohort file " + gz + "."},
      {dir.file("new.txt"), ""},  // not there yet: no cohort
      {other, ""},                // replaced, as any earlier results file is
      {dir.file("b.txt"), ""},    // the name of the cohort without .gz is another file
  };
  for (const Case& c : cases) {
    const std::string message = error_of({"--cohort", plain, gz, "--method", "1", "--output", c.output});
    EXPECT_EQ(message, c.message.empty() ? "(no error)" : c.message) << c.output;
  }
}

// No run writes over one of its inputs, nor the results and the log over
// each other: the cohort list file, a file it names, and the file --output
// and --log both name, existing or not, by any path.
TEST(Parameter, OutputsThatWouldReplaceAnInputOrEachOtherAreRefused) {
  testsupport::ScratchDir dir;
  const InFolder in(dir.path());
  const std::string list = dir.write("list.tsv", "path\nlisted.txt\n");
  dir.write("listed.txt", "rsid pos\n");
  dir.write("earlier.txt", "an earlier run\n");
  ASSERT_EQ(symlink("earlier.txt", "link.txt"), 0);
  ASSERT_EQ(mkdir("sub", 0700), 0);
  const auto manifest = [](const std::string& output, const std::string& log) {
    std::vector<std::string> args = {"--manifest", "list.tsv", "--method", "1", "--output", output};
    if (!log.empty()) args.insert(args.end(), {"--log", log});
    return args;
  };
  const auto cohort = [](const std::string& output, const std::string& log) {
    return std::vector<std::string>{"--cohort", "listed.txt", "--method", "1", "--output", output, "--log", log};
  };
  const auto table = [](const std::vector<std::string>& before, const std::string& qc) {
    std::vector<std::string> args = before;
    args.insert(args.end(), {"--qc-table", qc});
    return args;
  };
  const struct {
    std::vector<std::string> args;
    std::string message;  // empty: the run goes on
  } cases[] = {
      {manifest("list.tsv", ""), "ERROR! Parameter [ --output ] names the cohort list file list.tsv."},
      {manifest("./list.tsv", ""), "ERROR! Parameter [ --output ] names the cohort list file list.tsv."},
      {manifest("out.txt", list), "ERROR! Parameter [ --log ] names the cohort list file list.tsv."},
      {manifest("out.txt", "./listed.txt"), "ERROR! Parameter [ --log ] names the cohort file listed.txt."},
      {manifest("listed.txt", "run.log"), "ERROR! Parameter [ --output ] names the cohort file listed.txt."},
      // One file for both, not there yet or there, by any path.
      {cohort("out.txt", "out.txt"), "ERROR! Parameter [ --log ] names the results file out.txt."},
      {cohort("out.txt", "./out.txt"), "ERROR! Parameter [ --log ] names the results file out.txt."},
      {cohort("sub/out.txt", "sub/../sub/out.txt"), "ERROR! Parameter [ --log ] names the results file sub/out.txt."},
      {cohort(dir.file("out.txt"), "out.txt"),
       "ERROR! Parameter [ --log ] names the results file " + dir.file("out.txt") + "."},
      {cohort("earlier.txt", "link.txt"), "ERROR! Parameter [ --log ] names the results file earlier.txt."},
      {cohort("earlier.txt", "earlier.txt"), "ERROR! Parameter [ --log ] names the results file earlier.txt."},
      // Other files, and a device that keeps nothing.
      {cohort("out.txt", "sub/out.txt"), ""},
      {cohort("out.txt", "out.txt.log"), ""},
      {cohort("earlier.txt", "run.log"), ""},
      {cohort("/dev/null", "/dev/null"), ""},
      {manifest("out.txt", "run.log"), ""},
      // The QC table is a third output, by the same rules.
      {table(manifest("out.txt", ""), "./list.tsv"),
       "ERROR! Parameter [ --qc-table ] names the cohort list file list.tsv."},
      {table(manifest("out.txt", ""), "listed.txt"),
       "ERROR! Parameter [ --qc-table ] names the cohort file listed.txt."},
      {table(cohort("out.txt", "run.log"), "./out.txt"),
       "ERROR! Parameter [ --qc-table ] names the results file out.txt."},
      {table(cohort("earlier.txt", "run.log"), "link.txt"),
       "ERROR! Parameter [ --qc-table ] names the results file earlier.txt."},
      {table(cohort("out.txt", "run.log"), "sub/../run.log"),
       "ERROR! Parameter [ --qc-table ] names the run log run.log."},
      {table(cohort("out.txt", "run.log"), "qc.tsv"), ""},
      {table(manifest("out.txt", ""), "qc.tsv.gz"), ""},
      {table(cohort("out.txt", "run.log"), "/dev/null"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.args), c.message.empty() ? "(no error)" : c.message) << testing::PrintToString(c.args);
  }
}

TEST(Parameter, ExtraSampleSizesAndFactorsAreAccepted) {
  const Parameter p =
      parse({"--cohort", "a", "--method", "3", "--sample-size", "10", "20", "--lambda", "1", "2", "--output", "o"}).p;
  // The cohort takes the first of each; the rest stop nothing.
  ASSERT_EQ(p.cohorts.size(), 1u);
  EXPECT_EQ(p.cohorts[0].sample_size, 10);
  EXPECT_EQ(p.cohorts[0].lambda, 1.0);
}

// The whole-argument flag, on a table of the test's own: such an option is
// named by its name alone, and so are the values read for it elsewhere.
TEST(OptionTable, AWholeArgumentOptionIsNamedByItsNameAlone) {
  using Log = std::vector<std::string>;
  using Walk = OptionWalk<Log>;
  // Each option notes itself; --list also its values, those of every --list, and whether --flag is given.
  auto flag = [](Log& log, const std::vector<std::string>&, const Walk&) { log.push_back("flag"); };
  auto any = [](Log& log, const std::vector<std::string>&, const Walk&) { log.push_back("any"); };
  auto list = [](Log& log, const std::vector<std::string>& values, const Walk& walk) {
    std::string line = "list";
    for (const std::string& v : values) line += " " + v;
    for (const std::string& v : walk.values_everywhere("--list")) line += " all:" + v;
    log.push_back(line + (walk.given("--flag") ? " flag" : ""));
  };
  const Option<Log> table[] = {
      {"--flag", Takes::nothing, flag, true},
      {"--list", Takes::value_list, list, true},
      {"--any", Takes::nothing, any, false},
  };
  const struct {
    std::vector<std::string> args;
    Log applied;
    std::vector<std::string> not_taken;
  } cases[] = {
      {{"--flag"}, {"flag"}, {}},
      {{"x--flag", "--flags", "--flag=1"}, {}, {"x--flag", "--flags", "--flag=1"}},
      {{"x--any--flag"}, {"any"}, {}},
      {{"--list", "a", "b", "--flag"}, {"list a b all:a all:b flag", "flag"}, {}},
      {{"--lists", "a", "--list", "b", "x--list", "c"}, {"list b all:b"}, {"--lists", "a", "x--list", "c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = with_program(c.args);
    Walk walk(table, args);
    Log applied;
    walk.apply(applied);
    EXPECT_EQ(applied, c.applied) << testing::PrintToString(c.args);
    std::vector<std::string> not_taken;
    for (const std::size_t at : walk.not_taken()) not_taken.push_back(args[at]);
    EXPECT_EQ(not_taken, c.not_taken) << testing::PrintToString(c.args);
  }
}

// The cohort list file read on its own: columns in any order, an empty field
// gives nothing, blank lines are passed over, and a Windows line end is left
// out of the last field.
TEST(CohortList, GivesEachRowsSettings) {
  testsupport::ScratchDir dir;
  const std::string file = dir.write("list.tsv",
                                     "lambda\tformat\tpath\tsample_size\r\n"
                                     "1.05\tssf\tone-a.tsv\t1000\r\n"
                                     "\r\n"
                                     "\t\ttwo.tsv\t\r\n"
                                     "\n"
                                     "0.5\tregenie\tthree.tsv\t7\n");
  std::vector<std::string> warnings;
  const CohortList list = read_cohort_list(file, false, Diagnostics(false, &warnings));
  EXPECT_TRUE(list.has_lambda_column);
  EXPECT_TRUE(warnings.empty());
  struct Row {
    std::string path;
    std::optional<std::int64_t> sample_size;
    std::optional<double> lambda;
    std::string format;
  };
  const std::vector<Row> rows = {
      {"one-a.tsv", 1000, 1.05, "ssf"}, {"two.tsv", std::nullopt, std::nullopt, ""}, {"three.tsv", 7, 0.5, "regenie"}};
  ASSERT_EQ(list.cohorts.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(list.cohorts[k].path, rows[k].path);
    EXPECT_EQ(list.cohorts[k].sample_size, rows[k].sample_size) << rows[k].path;
    EXPECT_EQ(list.cohorts[k].lambda, rows[k].lambda) << rows[k].path;
    EXPECT_EQ(list.cohorts[k].format, rows[k].format) << rows[k].path;
  }
  EXPECT_FALSE(read_cohort_list(dir.write("paths.tsv", "path\na.tsv\n"), false, Diagnostics(false, &warnings))
                   .has_lambda_column);
}

TEST(CohortList, FaultsNameTheFileAndTheLine) {
  testsupport::ScratchDir dir;
  struct Case {
    std::string content;
    bool snptest;
    std::string message;  // after "ERROR! Cohort list FILE"; empty when the list is accepted
  };
  const std::vector<Case> cases = {
      {"", false, " is empty: it needs a header naming its columns."},
      {"path\tsample_size\tpath\n", false, ", line 1: the column \"path\" is given twice."},
      {"path\tweight\n", false,
       ", line 1: the column \"weight\" is not one of path, sample_size, lambda, format, columns, n_cases, "
       "n_controls, match, name."},
      {"path\tn_cases\tn_cases\n", false, ", line 1: the column \"n_cases\" is given twice."},
      {"lambda\n1.1\n", false, ", line 1: the header has no column \"path\"."},
      // Blank lines are passed over but counted.
      {"path\tlambda\na\t1\n\nb\n", false, ", line 4: it has 1 fields where the header has 2."},
      {"path\tlambda\n\t1.1\n", false, ", line 2: it gives no path."},
      {"path\tlambda\na\t-1\n", false, ", line 2: lambda takes a finite positive real number, not \"-1\"."},
      {"path\tsample_size\na\t0\n", false, ", line 2: sample_size takes a whole number of at least 1, not \"0\"."},
      {"path\tformat\r\na\tvcf\r\n", false,
       ", line 2: format names no known layout: \"vcf\" (known: standard, ssf, regenie, plink2, saige, bolt, ldsc)."},
      {"path\tformat\na\tssf\n", true, ", line 2: a format cannot be given together with [ --snptest ]."},
      {"path\tformat\na\t\n", true, ""},  // an empty field gives no format
      // A column map is checked as --columns is, and named by the list's line.
      {"path\tcolumns\na\tpos=BP\nb\tpos=BP,CHR\n", false,
       ", line 3: columns takes FIELD=COLUMN pairs separated by commas, not \"CHR\"."},
      {"path\tcolumns\na\tposition=BP\n", false,
       ", line 2: columns names the field \"position\", which is not one of: rsid pos allele_A allele_B beta se "
       "P_value info chromosome n eaf log10p or z direction."},
      {"path\tcolumns\na\tbeta=B,or=OR\n", false,
       ", line 2: columns names the field \"beta\" twice: beta=B and or=OR (beta = ln(or))."},
      {"path\tn_cases\tn_controls\na\t0\t10\n", false,
       ", line 2: n_cases takes a whole number of at least 1, not \"0\"."},
      {"path\tn_cases\tn_controls\na\t10\t2.5\n", false,
       ", line 2: n_controls takes a whole number of at least 1, not \"2.5\"."},
      // A name stands beside the cohort's number: its own, and in one word.
      {"path\tname\na\tEUR\nb\tEAS\nc\t\nd\tEUR\n", false,
       ", line 5: the name \"EUR\" is given at line 2 too: each cohort's name is its own."},
      {"path\tname\na\tUK Biobank\n", false, ", line 2: a name holds no white space, not \"UK Biobank\"."},
      {"path\tname\na\tUKB\vx\n", false, ", line 2: a name holds no white space, not \"UKB\vx\"."},
      {"path\tname\na\tEUR\nb\t\nc\t\n", false, ""},  // cohorts without a name need none of their own
  };
  for (const Case& c : cases) {
    const std::string file = dir.write("list.tsv", c.content);
    std::string message;
    try {
      std::vector<std::string> warnings;
      read_cohort_list(file, c.snptest, Diagnostics(false, &warnings));
    } catch (const BadFile& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message.empty() ? "" : "ERROR! Cohort list " + file + c.message) << c.content;
  }
}

// A cohort's own column map and its cases and controls, each where its row
// gives them, with the row's line for later messages; the header's columns
// say what the list gives at all.
TEST(CohortList, GivesColumnMapsAndCaseControlCounts) {
  testsupport::ScratchDir dir;
  const std::string file = dir.write("list.tsv",
                                     "n_controls\tpath\tcolumns\tn_cases\n"
                                     "3000\tone.tsv\tchromosome=CHR,pos=BP\t1000\n"
                                     "\n"
                                     "\ttwo.tsv\t\t\n"
                                     "12\tthree.tsv\tchromosome=chrom\t+7\n");
  std::vector<std::string> warnings;
  const CohortList list = read_cohort_list(file, false, Diagnostics(false, &warnings));
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(list.has_columns_column);
  EXPECT_TRUE(list.has_case_control_columns);
  EXPECT_FALSE(list.has_lambda_column);
  struct Row {
    std::string path;
    std::string columns;
    std::optional<std::int64_t> n_cases;
    std::optional<std::int64_t> n_controls;
    std::size_t line;
  };
  const std::vector<Row> rows = {{"one.tsv", "chromosome=CHR,pos=BP", 1000, 3000, 2},
                                 {"two.tsv", "", std::nullopt, std::nullopt, 4},
                                 {"three.tsv", "chromosome=chrom", 7, 12, 5}};
  ASSERT_EQ(list.cohorts.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(list.cohorts[k].path, rows[k].path);
    EXPECT_EQ(list.cohorts[k].columns, rows[k].columns) << rows[k].path;
    EXPECT_EQ(list.cohorts[k].n_cases, rows[k].n_cases) << rows[k].path;
    EXPECT_EQ(list.cohorts[k].n_controls, rows[k].n_controls) << rows[k].path;
    EXPECT_EQ(list.cohorts[k].list_line, rows[k].line) << rows[k].path;
    EXPECT_FALSE(list.cohorts[k].sample_size) << rows[k].path;
  }
  const CohortList plain =
      read_cohort_list(dir.write("paths.tsv", "path\tn_controls\na.tsv\t\n"), false, Diagnostics(false, &warnings));
  EXPECT_FALSE(plain.has_columns_column);
  EXPECT_TRUE(plain.has_case_control_columns);
  EXPECT_FALSE(
      read_cohort_list(dir.write("paths.tsv", "path\tcolumns\na.tsv\tn=N\n"), false, Diagnostics(false, &warnings))
          .has_case_control_columns);
}

// Cases without controls (or the reverse) give no effective size: the count
// is not used, with a warning naming the line, or stops the run with --strict.
TEST(CohortList, ACountWithoutItsPartnerIsNotUsed) {
  testsupport::ScratchDir dir;
  const std::string file = dir.write("list.tsv",
                                     "path\tn_cases\tn_controls\tsample_size\n"
                                     "a.tsv\t100\t\t5000\n"
                                     "b.tsv\t100\t300\t\n"
                                     "c.tsv\t\t300\t\n");
  std::vector<std::string> warnings;
  const CohortList list = read_cohort_list(file, false, Diagnostics(false, &warnings));
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "WARNING! Cohort list " + file + ", line 2: n_cases is given without n_controls, and is not used.",
                "WARNING! Cohort list " + file + ", line 4: n_controls is given without n_cases, and is not used."}));
  ASSERT_EQ(list.cohorts.size(), 3u);
  // Cases, controls and sample size; none where not given.
  const std::optional<std::int64_t> none;
  const std::optional<std::int64_t> counts[][3] = {{none, none, 5000}, {100, 300, none}, {none, none, none}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(list.cohorts[k].n_cases, counts[k][0]) << k;
    EXPECT_EQ(list.cohorts[k].n_controls, counts[k][1]) << k;
    EXPECT_EQ(list.cohorts[k].sample_size, counts[k][2]) << k;
  }
  std::vector<std::string> strict_warnings;
  std::string message;
  try {
    read_cohort_list(file, false, Diagnostics(true, &strict_warnings));
  } catch (const BadFile& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "ERROR! Cohort list " + file + ", line 2: n_cases is given without n_controls.");
  EXPECT_TRUE(strict_warnings.empty());
}

}  // namespace
