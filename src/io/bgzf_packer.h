// BGZF blocks compressed on a few threads (htslib's thread pool) and handed
// back in the order their text came in, so that a file is the same bytes
// whatever the number of threads. Without threads the blocks are compressed
// on the caller's, as their text comes in.
#pragma once

#include <cstddef>
#include <vector>

#include "io/bgzf_block.h"

struct hts_tpool;
struct hts_tpool_process;

class BgzfPacker {
 public:
  // One block, compressed or failed, with its text.
  struct Packed {
    std::vector<char> text;
    BgzfBlock block;
    bool ok = false;
    int error = 0;  // errno of a failed block, 0 where the cause is unknown
  };

  // `threads` compress besides the caller (0: the caller does), started with
  // the first block, so that a run holds none while it writes nothing; the
  // caller compresses where the system will not start them. The pool's
  // threads take no signals: they come to the program's own threads, whose
  // handler knows what to clean up.
  explicit BgzfPacker(std::size_t threads);
  ~BgzfPacker();  // waits for the blocks being compressed
  BgzfPacker(const BgzfPacker&) = delete;
  BgzfPacker& operator=(const BgzfPacker&) = delete;

  // The threads compressing; 0 when the caller's thread does, or before the first block.
  std::size_t threads() const noexcept { return threads_; }
  // Whether add() has room: false while every slot holds a block not yet taken.
  bool full() const noexcept { return pending_ == slots_.size(); }
  // A copy of one block's text (at most BgzfBlock::kMaxText bytes; none makes
  // the end-of-file block), compressed after the blocks before it. Needs room.
  void add(const char* text, std::size_t size);
  // The oldest block not yet taken, once compressed (waited for when
  // `wait`); nullptr when none is left, or, without `wait`, it is not done.
  // Valid until the next add().
  const Packed* next(bool wait);
  // Forgets every block not taken, once those under way are done.
  void drop_pending();

 private:
  struct Slot {
    Packed packed;
    bool queued = false;  // handed to the pool, its result not yet taken
  };
  static void* compress_slot(void* slot);
  void start_pool();
  void end_pool() noexcept;

  std::vector<Slot> slots_;  // a ring: `pending_` blocks from `oldest_` on
  std::size_t oldest_ = 0;
  std::size_t pending_ = 0;
  std::size_t threads_ = 0;
  std::size_t asked_ = 0;  // threads to start at the first block; 0 once started or tried
  hts_tpool* pool_ = nullptr;
  hts_tpool_process* queue_ = nullptr;
};
