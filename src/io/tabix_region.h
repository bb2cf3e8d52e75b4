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

#include "io/byte_source.h"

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
// full, for the reason given in `note` (a note for the user, without its "NOTE: ").
struct TabixProbe {
  bool usable = false;
  TabixRegion region;
  std::string note;
  // Whether any of the index's sequence names is a chromosome's: an index
  // built on a file that is not tab-separated, or on another column, has none.
  bool names_chromosomes = false;
};

// Looks beside `path` for an index that can serve the stretch: a regular,
// BGZF-compressed file, an index no older than it, that loads, built on 1-based
// positions of a generic text layout. `wanted` tells the index's sequence
// names that denote the chromosome, `chromosome` those that denote any.
// Reads no record.
TabixProbe probe_tabix(const std::string& path, const std::function<bool(std::string_view)>& wanted,
                       const std::function<bool(std::string_view)>& chromosome, std::int64_t start, std::int64_t end);

// The bytes of a stretch, for the line framing (see LineSource): the file's
// first line (its header), then every record the index returns for each
// sequence name, a line feed after each. A read gives at most one record, or
// what is left of it, so that a damaged block is met when the record behind
// it is wanted, not before. htslib's reader drops a record's carriage return
// before its line feed, which no layout counts as part of a field.
//
// Opens the file and its index; throws BadFile("ERROR! Fail to open file: " +
// path, reason) when either cannot be opened. Keeps in `taken` (which must
// outlive the source) how far into the compressed file the reading has come.
std::unique_ptr<ByteSource> open_tabix_bytes(const std::string& path, const TabixRegion& region,
                                             std::atomic<std::uint64_t>& taken);
