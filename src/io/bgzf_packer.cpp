#include "io/bgzf_packer.h"

#include <htslib/thread_pool.h>

#include <cerrno>
#include <cstring>

#include "base/processors.h"
#include "io/signal_guard.h"

namespace {

// Blocks under way or waiting to be written, per thread: enough to take the
// writer's bursts without making it wait (on 10 x 1M GWAS-SSF cohorts on two
// cores, 8 runs 5% faster than 3), few enough to keep memory small (a slot
// holds the text, the block and a deflate state, about 0.6 MB).
constexpr std::size_t kSlotsPerThread = 8;

}  // namespace

BgzfPacker::BgzfPacker(std::size_t threads) {
  // Threads beyond the processors compress nothing sooner; they would only
  // hold more blocks in memory.
  const std::size_t processors = usable_processors();
  if (processors > 0 && threads > processors) threads = processors;
  if (threads >= 2) {
    // The threads inherit the blocked signals and keep them blocked.
    SignalsHeld held;
    pool_ = hts_tpool_init(static_cast<int>(threads));
    // The queue holds more than the slots: a thread never waits for room.
    if (pool_ != nullptr) queue_ = hts_tpool_process_init(pool_, static_cast<int>(2 * kSlotsPerThread * threads), 0);
    if (queue_ == nullptr) end_pool();
  }
  threads_ = pool_ != nullptr ? threads : 0;
  slots_.resize(pool_ != nullptr ? kSlotsPerThread * threads : 1);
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
  Slot& slot = slots_[(oldest_ + pending_) % slots_.size()];
  slot.packed.text.assign(text, text + size);
  ++pending_;
  slot.queued = pool_ != nullptr && hts_tpool_dispatch(pool_, queue_, compress_slot, &slot) == 0;
  // No pool, or it cannot take the block: compressed here, in its turn all the same.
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
