// The results file as the user sees it: either complete or not there at all.
// Rows go to a temporary file beside the target, which replaces the target
// by rename only once the last byte is written; an error, Ctrl-C or kill
// leaves the old file (if any) as it was.
//
// The file may be compressed as BGZF (what bgzip writes, readable by any gzip
// reader) and, when its rows are sorted by chromosome (column 1) and position
// (column 2) under one header line, get a tabix index beside it (NAME.tbi) so
// that `tabix NAME 1:1000000-2000000` reads a region.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/bgzf_block.h"
#include "io/tabix_index.h"

class ResultsFile {
 public:
  // How the bytes given to write() reach the file.
  //   plain: as they are.
  //   bgzf: compressed as BGZF blocks ending with the BGZF end-of-file block
  //     (what bgzip writes; any gzip reader reads it).
  //   bgzf_indexed: as bgzf, and commit() then builds the tabix index as
  //     `tabix -s1 -b2 -e2 -S1` would (chromosome in column 1, position in
  //     column 2, the first line skipped as the header) and puts it at
  //     NAME.tbi together with the file. Rows out of order, or a line after
  //     the header whose column 2 does not start with a digit (a tabix query
  //     would stop there), make commit() throw BadFile("ERROR! Fail to index
  //     file: " + target, reason) and leave the old file and its index as
  //     they were. Only a file replaced by rename is indexed: a pipe, a device
  //     or a file written in place gets BGZF alone (see indexed()).
  enum class Packing { plain, bgzf, bgzf_indexed };

  // Opens the output named `target` (as given on the command line); throws
  // BadFile("ERROR! Fail to open file: " + target, reason) when it cannot be written.
  explicit ResultsFile(const std::string& target, Packing packing = Packing::plain);
  ~ResultsFile();  // not committed: removes the temporary file, leaves the target untouched
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  void write(const char* data, std::size_t size);
  void write(std::string_view text) { write(text.data(), text.size()); }
  // Forgets everything written so far (the merge had to start again).
  void restart();
  // Flushes, closes, gives the file its mode and renames it over the target
  // (with its index, if it has one).
  void commit();
  // Whether commit() builds the tabix index: bgzf_indexed asked for, and the
  // target is a file replaced by rename.
  bool indexed() const noexcept { return packing_ == Packing::bgzf_indexed && kind_ == Kind::Temporary; }

 private:
  // Temporary: a file beside the target, renamed over it at commit.
  // Direct: the target itself, opened as fopen("w") would (no temporary file
  //   is possible there, or the name reaches the file through /proc).
  // Spooled: a pipe or device; rows wait in an anonymous file until commit,
  //   since a restart cannot take back what a pipe has been given.
  enum class Kind { Temporary, Direct, Spooled };

  bool replaceable(struct stat& st);
  void open_direct();
  void open_spooled();
  bool open_temporary();
  void flush();
  void pack(bool last);
  void build_index();
  void replace_index();
  void copy_spool();
  void abandon() noexcept;
  void disarm() noexcept;
  [[noreturn]] void fail_write(int error);
  [[noreturn]] void fail_index(const std::string& reason);
  [[noreturn]] void fail(const char* message, const std::string& reason);

  std::string target_;      // as the user gave it, for messages
  std::string final_path_;  // the regular file a Temporary replaces
  std::string temp_path_;
  std::string temp_index_path_;  // the index being built, until it is renamed
  Packing packing_;
  Kind kind_ = Kind::Direct;
  int fd_ = -1;      // where rows are written: temporary, target or spool
  int out_fd_ = -1;  // Spooled: the pipe or device
  mode_t mode_ = 0666;
  uid_t owner_ = static_cast<uid_t>(-1);
  gid_t group_ = static_cast<gid_t>(-1);
  bool written_ = false;  // bytes have reached fd_ since the last restart
  bool committed_ = false;
  bool guarded_ = false;            // the signal clean-up is ours
  std::vector<char> buffer_;        // bgzf: text waiting to be compressed a whole block at a time
  std::optional<BgzfBlock> block_;  // bgzf: one compressed block
  RowPositionCheck rows_;           // to be indexed: the text on its way to the file
};
