// The results file as the user sees it: either complete or not there at all.
// Rows go to a temporary file beside the target, which replaces the target
// by rename only once the last byte is written; an error, Ctrl-C or kill
// leaves the old file (if any) as it was.
//
// The file may be compressed as BGZF (what bgzip writes, readable by any gzip
// reader) and, when its rows are sorted by chromosome (column 1) and position
// (column 2) under one header line, get a tabix index beside it (NAME.tbi, or
// NAME.csi for positions beyond a .tbi's reach) so that
// `tabix NAME 1:1000000-2000000` reads a region. Runs that replace one BGZF
// file take turns (an advisory lock on NAME.lock), so that the file never
// lies beside another run's index.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/bgzf_packer.h"
#include "io/tabix_index.h"

class ResultsFile {
 public:
  // How the bytes given to write() reach the file.
  //   plain: as they are.
  //   bgzf: compressed as BGZF blocks ending with the BGZF end-of-file block
  //     (what bgzip writes; any gzip reader reads it).
  //   bgzf_indexed: as bgzf, and commit() then builds the tabix index as
  //     `tabix -s1 -b2 -e2 -S1` would (chromosome in column 1, position in
  //     column 2, the first line skipped as the header; `--csi` added where a
  //     position lies beyond 2^29) and puts it at NAME.tbi (NAME.csi) together
  //     with the file, NAME as given (a symbolic link's own name, where tabix
  //     looks). Rows out of order, or a line after the header whose column 2
  //     does not start with a digit (a tabix query would stop there), make
  //     commit() throw BadFile("ERROR! Fail to index file: " + target, reason)
  //     and leave the old file and its index as they were. Only a file
  //     replaced by rename is indexed: a pipe, a device or a file written in
  //     place gets BGZF alone (see indexed()).
  // A BGZF file put in place takes away any index of an earlier file beside
  // it, so that no index lies beside rows it does not describe.
  enum class Packing { plain, bgzf, bgzf_indexed };
  // Whether a file is named as a gzip file (.gz): the name that asks for BGZF.
  static bool named_gz(const std::string& file) {
    return file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0;
  }

  // Opens the output named `target` (as given on the command line); throws
  // BadFile("ERROR! Fail to open file: " + target, reason) when it cannot be written.
  // BGZF blocks are compressed on `threads` threads besides the caller's
  // (none for 0); the file is the same bytes whatever their number.
  explicit ResultsFile(const std::string& target, Packing packing = Packing::plain, std::size_t threads = 0);
  ~ResultsFile();  // not committed: removes the temporary file, leaves the target untouched
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  void write(const char* data, std::size_t size);
  void write(std::string_view text) { write(text.data(), text.size()); }
  // Forgets everything written so far (the merge had to start again).
  void restart();
  // A step that must succeed for the results to take the target's place (the
  // run log's last record): commit() takes it once the results and their
  // index are complete, just before they replace the target, and a step that
  // throws leaves the target as it was.
  void before_replacing(std::function<void()> step) { before_replacing_ = std::move(step); }
  // Flushes, closes, gives the file its mode and renames it over the target
  // (with its index, if it has one); a file written in place gets the rows
  // from the spool.
  void commit();
  // Whether commit() builds the tabix index: bgzf_indexed asked for, and the
  // target is a file replaced by rename.
  bool indexed() const noexcept { return packing_ == Packing::bgzf_indexed && kind_ == Kind::Temporary; }
  // The file that holds the bytes written, complete in a before_replacing()
  // step; empty where they are spooled (not a file that replaces the target).
  std::string written_path() const { return kind_ == Kind::Temporary ? temp_path_ : std::string(); }

 private:
  // Temporary: a file beside the target, renamed over it at commit.
  // Spooled: rows wait in an anonymous file until commit, then go to the
  //   target: a pipe or device, since a restart cannot take back what a pipe
  //   has been given; or a regular file that no temporary file can replace
  //   (a name too long for the suffix, a folder that takes no new file,
  //   another user's file in a sticky folder, a name that reaches the file
  //   through /proc), which a failed run must leave as it was.
  enum class Kind { Temporary, Spooled };

  bool replaceable(struct stat& st);
  void open_in_place();
  void open_spooled();
  bool open_temporary();
  void flush();
  void pack(bool last);
  void write_block(const BgzfPacker::Packed& packed);
  void build_index();
  void replace();
  void remove_earlier_indexes(const std::string& index_path);
  void copy_spool();
  void abandon() noexcept;
  void disarm() noexcept;
  [[noreturn]] void fail_write(int error);
  [[noreturn]] void fail_index(const std::string& reason);
  [[noreturn]] void fail(const char* message, const std::string& reason);

  std::string target_;      // as the user gave it, for messages and the index's name
  std::string final_path_;  // the regular file the target's links lead to
  bool named_ = false;      // final_path_ names the file (no name that reaches it through /proc)
  std::string temp_path_;
  std::string temp_index_path_;  // the index being built, until it is renamed
  std::string index_path_;       // where the index goes: target_ + ".tbi" or ".csi"
  Packing packing_;
  Kind kind_ = Kind::Spooled;
  int fd_ = -1;            // where rows are written: temporary or spool
  int out_fd_ = -1;        // Spooled: the target
  bool in_place_ = false;  // Spooled: the target is a regular file
  bool created_ = false;   // Spooled: the run made the target, empty, to be removed unless committed
  bool copying_ = false;   // Spooled: the target is being emptied and written
  dev_t created_device_ = 0;
  ino_t created_inode_ = 0;
  mode_t mode_ = 0666;
  uid_t owner_ = static_cast<uid_t>(-1);
  gid_t group_ = static_cast<gid_t>(-1);
  bool written_ = false;  // bytes have reached fd_ since the last restart
  bool committed_ = false;
  int guard_ = -1;                    // our place in the signal clean-up, -1 for none
  std::vector<char> buffer_;          // bgzf: text waiting to be compressed a whole block at a time
  std::optional<BgzfPacker> packer_;  // bgzf: the blocks being compressed
  RowPositionCheck rows_;             // to be indexed: the text on its way to the file
  TabixIndexBuild index_;             // to be indexed: built as the blocks are written
  std::uint64_t packed_size_ = 0;     // bgzf: bytes of blocks written since the last restart
  std::uint64_t end_address_ = 0;     // bgzf: where the end-of-file block starts
  std::function<void()> before_replacing_;
};
