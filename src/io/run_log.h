// The run log (--log FILE): what a run read, did and wrote, for the methods
// section of a paper and for whoever debugs a consortium run months later.
// One record per line, its kind first, fields separated by tabs. Every text
// is written with tab, newline and backslash as \t, \n and \\, so that no
// file name, rsid or message can split a field or forge a record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/spool_file.h"

// A field's text as the log writes it.
std::string escape_log_field(std::string_view text);

class RunLog {
 public:
  // Opens (replaces) the log; throws BadFile("ERROR! Fail to open file: " +
  // path, reason) when it cannot be written.
  explicit RunLog(const std::string& path);
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // The first records: the version, the command line and the start time.
  void start(const std::vector<std::string>& arguments);
  // One record: its kind, then its fields. A record that cannot be written
  // throws BadFile("ERROR! Fail to write file: " + path, reason), and so does
  // every record after it: a log that lost a record fails the run.
  void record(std::string_view kind, const std::vector<std::string>& fields);
  // A file's size and time of change, as fields of its record, or why it
  // cannot be seen.
  static std::vector<std::string> file_fields(const std::string& path);
  // The variants removed at alignment, one record each (its fields escaped
  // already and separated by tabs), held on disk: a cohort on the other
  // strand convention removes millions. Written with the others at the end.
  // `header` gives their column names, tab-separated.
  void removed(std::unique_ptr<SpoolFile> records,
               std::string header = "rsid\tchromosome\tposition\tcohort\talleles\treference\treason") {
    removed_ = std::move(records);
    removed_header_ = std::move(header);
  }
  // The CPU time of each thread, called on the main thread as the run ends
  // (before finish): the main thread's, each ended worker's, the other
  // threads' together and the whole process's, with each one's share of the
  // whole. Nothing once the log is finished.
  void thread_times();
  // The removed variants, the end time and how the run ended ("done"); throws
  // as record() does. Finishing again with another outcome replaces the
  // earlier end where the log is a file that can be cut (else adds one).
  void finish(const std::string& outcome);
  // The end of a failed run: "failed: " and the message, and the cause where
  // there is one ("Cause: ..."). Never throws, so that the run's own error is
  // the one told: false when the log, whole until now, cannot take it (the
  // reason in failure()).
  bool fail(const std::string& message, const std::string& cause) noexcept;
  const std::string& failure() const noexcept { return failure_; }
  const std::string& path() const noexcept { return path_; }

 private:
  void write(const std::string& text);
  void write_end(const std::vector<std::string>& fields);

  std::string path_;
  int fd_ = -1;
  bool broken_ = false;  // a write failed: the log is incomplete
  std::string failure_;  // the reason it failed
  std::uint64_t written_ = 0;
  bool ended_ = false;             // a "finished" record is written
  std::uint64_t finished_at_ = 0;  // where it starts
  std::string outcome_;            // its outcome as written
  std::unique_ptr<SpoolFile> removed_;
  std::string removed_header_;
};
