// The program's one way of running work in parallel: several ordered lanes,
// each a sequence of items made by a producer that keeps state from one item
// to the next (a cohort file being inflated and parsed), so that at most one
// thread works on a lane at a time. Workers make items a few ahead in every
// lane; one consumer takes them lane by lane, in each lane's order, and makes
// items itself rather than wait while a lane it needs is idle. Items are
// handed back and forth by swapping, so their buffers are reused. A
// producer's exception ends its lane and reaches the consumer in that lane's
// order, whichever thread made the item.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/thread_cpu.h"

template <typename Item, typename Scratch>
class OrderedLanes {
 public:
  // Makes the next item of `lane` into `item` (whose old content may be
  // reused); false when the lane has ended, and then `item` is not used. An
  // exception it throws ends the lane (see next()); the other lanes go on.
  using Produce = std::function<bool(std::size_t lane, Item& item, Scratch& scratch)>;

  // `ahead`: items made ahead per lane. `scratch` holds one working space
  // per thread: the consumer's first, then one per worker.
  OrderedLanes(std::size_t lanes, std::size_t ahead, std::vector<Scratch>& scratch, Produce produce)
      : produce_(std::move(produce)), scratch_(scratch), lanes_(lanes), ahead_(ahead < 1 ? 1 : ahead) {}

  // Starts up to `workers` threads besides the consumer: never more than
  // there are lanes or working spaces, and fewer if the system will not start
  // them (the consumer then makes the rest itself). `spawn` starts one thread.
  using Spawn = std::function<std::thread(std::function<void()>)>;
  void start(
      std::size_t workers, const Spawn& spawn = [](std::function<void()> f) { return std::thread(f); }) {
    if (workers > lanes_.size()) workers = lanes_.size();
    if (workers + 1 > scratch_.size()) workers = scratch_.empty() ? 0 : scratch_.size() - 1;
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        threads_.push_back(spawn([this, w] { work(scratch_[w + 1]); }));
      } catch (const std::system_error&) {
        break;  // out of threads: run with those that started
      }
    }
  }
  ~OrderedLanes() { stop(); }
  OrderedLanes(const OrderedLanes&) = delete;
  OrderedLanes& operator=(const OrderedLanes&) = delete;

  // The next item of `lane` in order, swapped into `item` (the item given in
  // is taken back for reuse). False when the lane has ended. Once the items
  // made before it are taken, the exception that ended the lane is thrown
  // here, again at every later call.
  bool next(std::size_t lane, Item& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    Lane& l = lanes_[lane];
    for (;;) {
      if (!l.ready.empty()) {
        std::swap(item, l.ready.front());
        l.spare.push_back(std::move(l.ready.front()));
        l.ready.pop_front();
        changed_.notify_all();
        return true;
      }
      if (l.failure) std::rethrow_exception(l.failure);
      if (l.ended) return false;
      // Make the item itself when the lane is idle; else help another lane
      // while a worker finishes this one's.
      const std::size_t todo = l.busy ? pick() : lane;
      if (todo != kNone && !lanes_[todo].ended) {
        make(todo, scratch_[0], lock);
        continue;
      }
      changed_.wait(lock);
    }
  }

  // No more items are made for lanes at or after `first`: their results will
  // not be wanted (a cohort before them failed). A producer may call it.
  void close_from(std::size_t first) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first >= closed_from_.load(std::memory_order_relaxed)) return;
    for (std::size_t i = first; i < lanes_.size(); ++i) lanes_[i].closed = true;
    closed_from_.store(first, std::memory_order_relaxed);
    changed_.notify_all();
  }
  // Whether items of `lane` are still wanted; a long producer asks now and then.
  bool wanted(std::size_t lane) const { return lane < closed_from_.load(std::memory_order_relaxed); }

  // Ends the workers once they finish the items they are making.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Lane {
    std::deque<Item> ready;   // made, in order
    std::vector<Item> spare;  // handed back, for reuse
    bool busy = false;        // a thread is making its next item
    bool ended = false;
    bool closed = false;
    std::exception_ptr failure;  // what the producer threw, ending the lane
  };

  // The lane most in need of an item: open, idle, with room ahead, and the
  // fewest items ready. Called with the lock held.
  std::size_t pick() const {
    std::size_t best = kNone;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
      const Lane& l = lanes_[i];
      if (l.busy || l.ended || l.closed || l.ready.size() >= ahead_) continue;
      if (best == kNone || l.ready.size() < lanes_[best].ready.size()) best = i;
    }
    return best;
  }

  // Makes one item of `lane` with the lock released meanwhile.
  void make(std::size_t lane, Scratch& scratch, std::unique_lock<std::mutex>& lock) {
    Lane& l = lanes_[lane];
    l.busy = true;
    Item item;
    if (!l.spare.empty()) {
      item = std::move(l.spare.back());
      l.spare.pop_back();
    }
    lock.unlock();
    bool made = false;
    std::exception_ptr failure;
    try {
      made = produce_(lane, item, scratch);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    l.busy = false;
    if (made) {
      l.ready.push_back(std::move(item));
    } else {
      l.ended = true;
      l.failure = std::move(failure);
    }
    changed_.notify_all();
  }

  void work(Scratch& scratch) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      const std::size_t lane = pick();
      if (lane == kNone) {
        changed_.wait(lock);
        continue;
      }
      make(lane, scratch, lock);
    }
    lock.unlock();
    // The thread's CPU time, for the run log, told while it can still be read.
    ended_threads::add(this_thread_cpu_seconds());
  }

  Produce produce_;
  std::vector<Scratch>& scratch_;
  std::vector<Lane> lanes_;
  std::size_t ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::atomic<std::size_t> closed_from_{static_cast<std::size_t>(-1)};
  std::vector<std::thread> threads_;
};
