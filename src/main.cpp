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
  // The banner is a fixed text, whatever the version (--version tells that).
  std::cout << "VANTRO v1.3 - Meta Analysis\n"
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

// --help: the usage text, then the options it leaves out, from the option table.
void print_help() {
  print_usage();
  std::cout << "More options:\n" << options_help() << "\n";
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
