// Blocks of kept rows put aside on disk as a pass before the merge reads
// them, so that the merge takes them again without reading and parsing the
// cohort files a second time. One anonymous temporary file for every
// cohort: a block is put at a place of its own, so that the threads reading
// the cohorts put theirs at once, and memory holds only where each block
// lies. A spool that cannot be written is only a lost shortcut.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "read/row_block.h"

class BlockSpool {
 public:
  // Where one block lies, and its sizes.
  struct Place {
    std::uint64_t offset = 0;
    std::size_t entries = 0;
    std::size_t genotypes = 0;
    std::size_t texts = 0;
    bool full_alleles = false;
    bool p_texts = false;
  };

  // Failed from the start where no temporary file can be made.
  BlockSpool();
  ~BlockSpool();
  BlockSpool(const BlockSpool&) = delete;
  BlockSpool& operator=(const BlockSpool&) = delete;

  // Puts a block aside; from any thread. False where it cannot be written
  // (the disk full, say): then nothing more is put, and the cohorts are to
  // be read again.
  bool put(const RowBlock& block, Place& place);
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The block put at `place`, into `block`; from any thread. Throws BadFile
  // where it cannot be read back.
  void get(const Place& place, RowBlock& block) const;

 private:
  std::FILE* file_;
  int fd_;
  std::atomic<std::uint64_t> end_{0};
  std::atomic<bool> failed_{false};
};
