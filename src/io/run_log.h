// The run log (--log FILE): what a run read, did and wrote, for the methods
// section of a paper and for whoever debugs a consortium run months later.
// One record per line, its kind first, fields separated by tabs.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class RunLog {
 public:
  // Opens (replaces) the log; throws BadFile when it cannot be written.
  explicit RunLog(const std::string& path);

  // The command line, version, start time, and each input's size and time of change.
  void start(const std::vector<std::string>& arguments, const std::vector<std::string>& inputs,
             const std::string& results);
  void record(const std::string& text);
  // A variant removed as its alleles could not be reconciled; written with
  // the others at the end.
  void removed(const std::string& text) { removed_.push_back(text); }
  // The removed variants, the end time and how the run ended.
  void finish(const std::string& outcome);

 private:
  std::string path_;
  std::ofstream out_;
  std::vector<std::string> removed_;
};
