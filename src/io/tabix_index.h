// The tabix index of a results file, as `tabix -s1 -b2 -e2 -S1` builds it:
// the chromosome in column 1, the position (1-based) in column 2 as both ends
// of the row's interval, and one header line to skip; a .tbi, or a .csi where
// a position lies beyond what a .tbi holds (as `tabix --csi` builds it). And
// the check, made as the text goes by, that a query can read every row's
// position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct tbx_t;

// The indexes beside a file, NAME.tbi and NAME.csi, in the order tabix looks.
constexpr const char* kTabixIndexSuffixes[] = {".tbi", ".csi"};

// htslib indexes a file with a line whose position it cannot read (a comment
// line among the rows too), but a query that meets the line stops there with
// a read error. Such a line is caught here, as its text goes by: after the
// header, every line needs a column 2 that starts with a digit.
class RowPositionCheck {
 public:
  // Back to the start of the text, in the header line.
  void restart();
  // The next `size` bytes of the text.
  void check(const char* text, std::size_t size);
  // The first line checked so far whose row has no position, counting a last
  // line without its newline as whole; 0 when none.
  unsigned long long line_without_position() const;

 private:
  // Where a line stands on its way to the file.
  enum RowState : int { kSkipLine, kLineStart, kChromosome, kPosition, kRest };

  int row_state_ = kSkipLine;
  unsigned long long line_ = 1;
  unsigned long long line_without_position_ = 0;
};

// The tabix index of a BGZF file, built in memory and then saved: as its
// blocks are written (each block's text with its place in the file), or, by
// reading the closed file as tabix does, where a row is not one whose
// position is read here exactly as tabix reads it (a plain decimal from 1,
// no leading zero) or no blocks were given. htslib stays silent meanwhile:
// the caller's message says what went wrong, once.
class TabixIndexBuild {
 public:
  TabixIndexBuild();
  ~TabixIndexBuild();
  TabixIndexBuild(const TabixIndexBuild&) = delete;
  TabixIndexBuild& operator=(const TabixIndexBuild&) = delete;

  // The text of the next block, which lies at `address` in the file (bytes
  // from its start), and where the block after it starts.
  void add_block(const char* text, std::size_t size, std::uint64_t address, std::uint64_t next_address);
  // Forgets the blocks given: the file is written again from its start.
  void restart();
  // Indexes the file at `data_path`, closed, whose end-of-file block lies at
  // `end_address`: as a .tbi, or as a .csi (min_shift 14) where a position
  // lies beyond 2^29, the last a .tbi holds. False with the reason in
  // `failure` when the rows cannot be indexed.
  bool build(const std::string& data_path, std::uint64_t end_address, std::string& failure);
  // The name ending of the index built: ".tbi" or ".csi".
  const char* suffix() const noexcept { return csi_ ? ".csi" : ".tbi"; }
  // Writes the index built for `data_path` to `index_path`, a file that exists
  // already (htslib's writing truncates it). False with the reason in
  // `failure` when it cannot be written.
  bool save(const std::string& data_path, const std::string& index_path, std::string& failure);

 private:
  // The index of the blocks given, as both a .tbi and a .csi until the .tbi
  // cannot hold a position.
  class Streamed;
  struct StreamedDeleter {
    void operator()(Streamed* streamed) const;
  };

  std::unique_ptr<Streamed, StreamedDeleter> streamed_;
  tbx_t* index_ = nullptr;
  bool csi_ = false;
};
