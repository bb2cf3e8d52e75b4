#include "io/bgzf_packer.h"

#include <htslib/thread_pool.h>

#include <cerrno>
#include <cstring>

#include "io/signal_guard.h"

namespace {

// Blocks handed to the pool at most, per thread, queued or being compressed:
// enough to take the writer's bursts without making it wait (on 10 x 1M
// GWAS-SSF cohorts on two cores, 8 runs 5% faster than 3). Beyond them the
// pool is behind, and the caller compresses the block itself rather than
// soon wait for room while a core it shares with the pool could work (on two
// cores, one compressor beside one reader: 2.33 s, against 2.51 s waiting).
constexpr std::size_t kQueuedPerThread = 8;
// Blocks held per thread, the caller's behind the pool's waiting to be
// written in turn: few enough to keep memory small (a slot holds the text,
// the block and a deflate state, about 0.6 MB, and is touched only once used).
constexpr std::size_t kSlotsPerThread = 2 * kQueuedPerThread;

}  // namespace

BgzfPacker::BgzfPacker(std::size_t threads) : slots_(1), asked_(threads) {}

void BgzfPacker::start_pool() {
  const std::size_t threads = asked_;
  asked_ = 0;
  {
    // The threads inherit the blocked signals and keep them blocked.
    SignalsHeld held;
    pool_ = hts_tpool_init(static_cast<int>(threads));
    // The queue holds more than the slots: a thread never waits for room.
    if (pool_ != nullptr) queue_ = hts_tpool_process_init(pool_, static_cast<int>(2 * kSlotsPerThread * threads), 0);
    if (queue_ == nullptr) end_pool();
  }
  if (pool_ == nullptr) return;
  threads_ = threads;
  slots_.resize(kSlotsPerThread * threads);
}

BgzfPacker::~BgzfPacker() {
  drop_pending();
  end_pool();
}

void BgzfPacker::end_pool() noexcept {
  if (queue_ != nullptr) hts_tpool_process_destroy(queue_);
  if (pool_ != nullptr) hts_tpool_destroy(pool_);
  queue_ = nullptr;
  pool_ = nullptr;
  threads_ = 0;
}

void* BgzfPacker::compress_slot(void* arg) {
  Slot& slot = *static_cast<Slot*>(arg);
  slot.packed.ok = slot.packed.block.compress(slot.packed.text.data(), slot.packed.text.size());
  slot.packed.error = slot.packed.ok ? 0 : errno;
  return arg;
}

void BgzfPacker::add(const char* text, std::size_t size) {
  // No block is pending at the first: the ring may grow.
  if (asked_ > 0) start_pool();
  Slot& slot = slots_[(oldest_ + pending_) % slots_.size()];
  slot.packed.text.assign(text, text + size);
  ++pending_;
  // Past the pool's share the block is compressed here, in its turn all the same.
  const bool to_pool = pool_ != nullptr && hts_tpool_process_sz(queue_) - hts_tpool_process_len(queue_) <
                                               static_cast<int>(kQueuedPerThread * threads_);
  slot.queued = to_pool && hts_tpool_dispatch(pool_, queue_, compress_slot, &slot) == 0;
  if (!slot.queued) compress_slot(&slot);
}

const BgzfPacker::Packed* BgzfPacker::next(bool wait) {
  if (pending_ == 0) return nullptr;
  Slot& slot = slots_[oldest_];
  if (slot.queued) {
    // The pool hands results back in the order the blocks were given to it.
    hts_tpool_result* result = wait ? hts_tpool_next_result_wait(queue_) : hts_tpool_next_result(queue_);
    if (result == nullptr) {
      if (!wait) return nullptr;
      // The pool is shutting down: the block will not come.
      slot.packed.ok = false;
      slot.packed.error = EIO;
      return &slot.packed;
    }
    hts_tpool_delete_result(result, 0);
    slot.queued = false;
  }
  oldest_ = (oldest_ + 1) % slots_.size();
  --pending_;
  return &slot.packed;
}

void BgzfPacker::drop_pending() {
  for (; pending_ > 0; --pending_, oldest_ = (oldest_ + 1) % slots_.size()) {
    Slot& slot = slots_[oldest_];
    if (!slot.queued) continue;
    slot.queued = false;
    hts_tpool_result* result = hts_tpool_next_result_wait(queue_);
    if (result != nullptr) {
      hts_tpool_delete_result(result, 0);
      continue;
    }
    // A pool that cannot wait is ended: its threads are joined, their blocks done.
    end_pool();
    for (Slot& other : slots_) other.queued = false;
  }
  oldest_ = 0;
}
