// vantro: meta-analysis of genome-wide association studies.
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "base/bad_file.h"
#include "run.h"
#include "version.h"

namespace {

void print_usage() {
  std::cout << "VANTRO v" VANTRO_VERSION
               " - Meta Analysis\n"
               "\n"
               "Options:\n"
               "        --cohort FILEs              A vector of formatted files\n"
               "        --method NUMBER             Meta analysis methods:\n"
               "                                        = 1, inverse-variance method (based on fixed effects model)\n"
               "                                        = 2, inverse-variance method (based on random effects model)\n"
               "                                        = 3, z-statistics combining method\n"
               "        --ouput FILE                Output file\n"
               "        [--snptest]                 Use output of SNPTEST as input files\n"
               "        [--sample-size] NUMBERs     A vector of sample sizes of each cohort\n"
               "        [--threshold] NUMBER        Threshold of imputaton quality score (0 - 1), default value = 0.5\n"
               "        [--rsid] RSIDs              RSIDs of SNPs of interest\n"
               "        [--interval] NUMBERs        Lower and upper bounds of the region of interest\n"
               "        [--top-snp] NUMBER          Number of most significant SNPs in the output file\n"
               "\n";
  std::cout.flush();
}

// --help: the usage text, then the options it leaves out.
void print_help() {
  print_usage();
  std::cout
      << "More options:\n"
         "        [--lambda] NUMBERs          Genomic-control inflation factor of each cohort\n"
         "        [--threads] NUMBER          Threads to use (default: one per core)\n"
         "        [--debug]                   Trace every stage\n"
         "        [--format] NAME             Layout of the cohort files: standard (default), ssf (GWAS-SSF),\n"
         "                                    regenie, plink2, saige or bolt (BOLT-LMM)\n"
         "        [--columns] FIELD=COLUMN,...  Column names to read, over the layout's own: fields rsid, pos,\n"
         "                                    allele_A, allele_B (the coded allele), beta, se, P_value, info,\n"
         "                                    chromosome, n, eaf, log10p, or\n"
         "        [--by-position]             Match variants by (chromosome,) position alone, as the standard\n"
         "                                    layout does, not by their alleles too\n"
         "        [--per-row-n]               Method 3: weight each cohort by the sample size of its row\n"
         "        [--manifest] FILE           Cohort list file, in place of --cohort: tab-separated, columns\n"
         "                                    path, and optionally sample_size, lambda, format, columns (a\n"
         "                                    column map replacing --columns), n_cases, n_controls\n"
         "        [--region] CHR:START-END    Only the rows on chromosome CHR from START to END (both included),\n"
         "                                    read through each file's tabix index where it has one\n"
         "        [--layout] ssf              Write the results in the GWAS-SSF layout (tab-separated; a .gz\n"
         "                                    name gives bgzip with a tabix index)\n"
         "        [--per-cohort-p]            With --layout ssf, add each cohort's P-value\n"
         "        [--genomic-control]         Estimate each cohort's lambda and correct its SEs when above 1\n"
         "        [--meta-gc]                 Correct the meta-analysis result by its own lambda too\n"
         "        [--sample-overlap]          Estimate the correlation that shared samples give each pair of\n"
         "                                    cohorts (from variants with |z| < 1.96) and combine with it\n"
         "        [--overlap-z-cutoff] C      With --sample-overlap, estimate from the variants with |z| < C\n"
         "        [--overlap-matrix] FILE     Combine with the correlations given in FILE (tab-separated)\n"
         "        [--log] FILE                Write a run log\n"
         "        [--qc-table] FILE           Write the values behind the cohorts' QC plots: one row per cohort\n"
         "                                    row combined (a .gz name gives bgzip)\n"
         "        [--strict]                  Stop where a run would go on with a warning\n"
         "        [--case-control-n]          Read each row's case and control counts (SAIGE, REGENIE): its\n"
         "                                    sample size is then their effective size 4/(1/cases + 1/controls)\n"
         "        [--per-cohort-effects]      With --layout ssf, add each cohort's aligned effect and SE\n"
         "        [--freq-summary]            With --layout ssf, add the SE, least and most of the cohorts'\n"
         "                                    effect-allele frequencies\n"
         "        [--max-freq-diff] D         Leave out a cohort's row whose frequency differs by more than D\n"
         "                                    from the other cohorts' mean\n"
         "        [--palindromic-by-frequency] F  Align A/T and C/G SNPs by frequency; remove those with a\n"
         "                                    frequency within [F, 1 - F]\n"
         "        [--min-maf] X, [--min-mac] X  Leave out rows whose minor-allele frequency, or count, is below X\n"
         "        [--min-cohorts] K           Write only variants held by at least K cohorts\n"
         "        [--min-n] X                 Write only variants whose summed sample size is at least X\n"
         "        [--leave-one-out]           With --layout ssf, add for each cohort the result combined without it\n"
         "\n";
  std::cout.flush();
}

// The one error report: the system's reason first, so that the last line
// stays the message itself. Returns the exit status of a failed run.
int report_error(const char* cause, const char* message) {
  if (*cause != '\0') std::cerr << "Cause: " << cause << std::endl;
  std::cerr << "Exiting: " << message << std::endl;
  return 1;
}

int run(int argc, char* argv[]) {
  if (argc == 1) {
    print_usage();
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_help();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "VANTRO v" VANTRO_VERSION " (beta)" << std::endl;
    return 0;
  }
  // The command line's warnings come before the echo.
  std::vector<std::string> warnings;
  auto tell_warnings = [&warnings] {
    for (const std::string& w : warnings) std::cerr << w << std::endl;
    warnings.clear();
  };
  try {
    const Parameter options = read_parameters(std::vector<std::string>(argv, argv + argc), warnings);
    tell_warnings();
    VANTRO run(options);
    run.meta_run();
  } catch (const BadFile& e) {
    tell_warnings();
    return report_error(e.cause.c_str(), e.what());
  } catch (const std::bad_alloc&) {
    // Told without allocating: there may be nothing left to allocate.
    tell_warnings();
    return report_error(kOutOfMemoryCause, kOutOfMemoryMessage);
  } catch (const std::exception& e) {
    tell_warnings();
    // A failed run must not look like success to the pipeline that called it.
    return report_error("", e.what());
  }
  return 0;
}

// Progress, counts and messages that never reached standard output (a full
// disk, a closed pipe) must not pass for a finished run either. A write that
// failed earlier leaves the stream bad; its errno is long gone by now, so the
// reason is told only when this last flush is the one that fails.
int check_standard_output(int status) {
  errno = 0;
  std::cout.flush();
  if (std::cout) return status;
  const int cause = errno;
  return report_error(cause != 0 ? std::strerror(cause) : "", "ERROR! Fail to write standard output.");
}

}  // namespace

int main(int argc, char* argv[]) { return check_standard_output(run(argc, argv)); }
