// Runs vantro on the same command line as the program and reports, on
// standard error, how the wall time splits between reading the cohorts,
// building the union of SNPs with allele alignment, combining, and writing
// the results. Standard output is the program's usual output.
//
//   stage_times --cohort f1 f2 ... --method 1 --output out.txt [options as vantro]
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "meta_analysis.h"

namespace {

struct Stage {
  const char* name;
  double seconds;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 1) {
    std::cerr << "usage: stage_times --cohort FILEs --method N --output FILE [other vantro options]\n";
    return 2;
  }
  std::vector<Stage> stages;
  try {
    std::vector<std::string> args(argv, argv + argc);
    VANTRO run(argc, args);
    auto timed = [&stages](const char* name, auto&& stage) {
      const auto start = std::chrono::steady_clock::now();
      stage();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      stages.push_back({name, took.count()});
    };
    // The same sequence as a whole run, one stage at a time.
    timed("read_data", [&] { run.read_data(); });
    timed("create_union_list", [&] { run.create_union_list(); });
    if (run.method == 1 || run.method == 2) timed("inverse_variance_method", [&] { run.inverse_variance_method(); });
    if (run.method == 3) timed("combine_z_score", [&] { run.combine_z_score(); });
    timed("write_data", [&] { run.write_data(); });
  } catch (const std::exception& e) {
    // A failed run must not look like success to the script that called it.
    std::cout.flush();
    std::cerr << "Exiting: " << e.what() << std::endl;
    return 1;
  }

  // The program's own output comes first when both streams share a terminal.
  std::cout.flush();
  std::fflush(stdout);
  double total = 0.0;
  for (const Stage& s : stages) total += s.seconds;
  for (const Stage& s : stages) {
    std::fprintf(stderr, "stage %-24s %9.3f s %6.1f %%\n", s.name, s.seconds,
                 total > 0.0 ? 100.0 * s.seconds / total : 0.0);
  }
  std::fprintf(stderr, "stage %-24s %9.3f s %6.1f %%\n", "total", total, 100.0);
  return 0;
}
