// Reading one stretch of one chromosome of a bgzip-compressed cohort file
// through its tabix index (FILE.tbi, or FILE.csi): only the compressed blocks
// that overlap the stretch are inflated.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A stretch to read through an index, in the index's own terms.
struct TabixRegion {
  std::string index;  // the index file
  // The index's sequence names to read, in the index's (the file's) order:
  // every name that denotes the chromosome, as a file may write it more
  // than one way.
  std::vector<std::string> sequences;
  std::int64_t start = 0;  // 1-based, both ends included
  std::int64_t end = 0;
  // The columns (1-based) the index was built on: its chromosome and the
  // start of each record's interval.
  int sequence_column = 0;
  int begin_column = 0;
};

// How a file can be read for a stretch: through its index (`usable`), or in
// full, for the reason given in `note`.
struct TabixProbe {
  bool usable = false;
  TabixRegion region;
  std::string note;
};

// Looks beside `path` for an index that can serve the stretch: a regular,
// BGZF-compressed file, an index no older than it, that loads, built on 1-based
// positions of a generic text layout. `wanted` tells the index's sequence
// names that denote the chromosome. Reads no record.
TabixProbe probe_tabix(const std::string& path, const std::function<bool(std::string_view)>& wanted,
                       std::int64_t start, std::int64_t end);

// The lines of a stretch: the file's first line (its header), then every
// record the index returns for each sequence name, framed as LineSource
// frames the same bytes read from the start of the file (a line feed ends
// each record; pieces of LineSource::kMaxPiece bytes; a piece ends at its
// first NUL). The reader drops a record's carriage return before its line
// feed, which no layout counts as part of a field.
class TabixLines {
 public:
  // Opens the file and its index. Throws BadFile("ERROR! Fail to open
  // file: " + path, reason) when either cannot be opened.
  TabixLines(const std::string& path, const TabixRegion& region);
  ~TabixLines();
  TabixLines(const TabixLines&) = delete;
  TabixLines& operator=(const TabixLines&) = delete;

  // As LineSource::next: false at the end of the stretch; a read error
  // throws BadFile("ERROR! Fail to read file: " + path, cause), again at
  // every later call.
  bool next(std::string_view& line);

  // How far into the compressed file the reading has come.
  std::uint64_t compressed_bytes_read() const { return offset_.load(std::memory_order_relaxed); }

 private:
  // Loads the next record (or the header) with its line feed; false at the end.
  bool load_record();
  [[noreturn]] void fail(const char* cause);
  void release();

  struct Handles;
  std::string path_;
  TabixRegion region_;
  std::unique_ptr<Handles> handles_;
  std::size_t sequence_ = 0;  // the next sequence to query
  bool header_read_ = false;
  bool failed_ = false;
  std::string failure_cause_;
  std::string_view record_;  // the record being handed out, its line feed included
  std::size_t offset_in_record_ = 0;
  std::atomic<std::uint64_t> offset_{0};
};
