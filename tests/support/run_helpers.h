// Shared by the unit tests: cohort files in a scratch folder, a run's plan
// settled from a command line, and console output captured.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "options/parameter.h"
#include "read_helpers.h"
#include "run_plan.h"
#include "run_report.h"

namespace testsupport {

// A scratch folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = ::testing::TempDir() + "vantro_test_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data());
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
    return file(name);
  }
  std::string write_gz(const std::string& name, const std::string& content) const {
    gzFile f = gzopen(file(name).c_str(), "wb");
    gzwrite(f, content.data(), static_cast<unsigned>(content.size()));
    gzclose(f);
    return file(name);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Console {
  std::string out;
  std::string err;
};

// Runs `step` with the console captured; returns the error's message, if any.
template <typename Step>
std::string capture(Step step, Console& console) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string error;
  try {
    step();
  } catch (const std::exception& e) {
    error = e.what();
  }
  console.out = testing::internal::GetCapturedStdout();
  console.err = testing::internal::GetCapturedStderr();
  return error;
}

// The SNPs alignment removes, as the run log words them.
class RemovedRecords {
 public:
  explicit RemovedRecords(const Chromosomes* chromosomes = nullptr) : log_(chromosomes) {}
  // What alignment tells of each removal.
  std::function<void(const RemovedVariant&)> notes() {
    return [this](const RemovedVariant& removed) { log_.add(removed); };
  }
  // The records told so far.
  std::vector<std::string> records() {
    if (std::unique_ptr<SpoolFile> spool = log_.take()) {
      spool->rewind();
      for (std::string record; spool->get(record);) records_.push_back(record);
    }
    return records_;
  }

 private:
  RemovedVariantsLog log_;
  std::vector<std::string> records_;
};

// A command line (program name added) and the plan a run settles from it.
struct Planned {
  Parameter options;
  std::unique_ptr<RunPlan> plan;
};

inline Planned make_plan(std::vector<std::string> args) {
  args.insert(args.begin(), "vantro");
  std::vector<std::string> warnings;
  Planned planned;
  planned.options = read_parameters(args, warnings);
  planned.plan = std::make_unique<RunPlan>(planned.options);
  return planned;
}

// Reads the plan's cohorts one by one, whole, and reports each as a run does
// until one fails, then checks the --rsid list; the console is captured.
// Returns the error's message, if any.
inline std::string read_and_report(const Planned& planned, std::vector<CohortRead>& reads, Console& console) {
  reads.clear();
  return capture(
      [&] {
        RunReport report(nullptr, planned.plan->report);
        for (std::size_t k = 0; k < planned.plan->cohorts.size(); ++k) {
          CohortStream stream(planned.plan->cohorts[k], k, true);
          ReadScratch scratch;
          stream.read_whole(scratch, [] { return true; });
          reads.push_back(read_cohort(planned.plan->cohorts[k]));
          report.report_cohort(stream, CohortLambda{});
        }
        if (planned.options.rsid_flag) report.check_missing_SNP(planned.plan->cohorts.size());
      },
      console);
}

}  // namespace testsupport
