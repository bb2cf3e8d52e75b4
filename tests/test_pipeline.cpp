// The parallel primitive, the bounded top-SNP selection and the results held on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/thread_cpu.h"
#include "merge/ordered_pipeline.h"
#include "write/result_spool.h"
#include "write/top_selection.h"

namespace {

struct Scratch {
  int uses = 0;
};

// Lane k yields k*1000, k*1000+1, ... (lengths vary); a lane's producer keeps
// its own count, so two threads in one lane at once would show as a gap or a
// repeat.
struct CountingLanes {
  std::vector<int> made;
  std::vector<int> length;
  std::vector<std::atomic<int>> inside;
  std::atomic<int> overlaps{0};
  explicit CountingLanes(std::size_t lanes) : made(lanes, 0), length(lanes), inside(lanes) {
    for (std::size_t k = 0; k < lanes; ++k) length[k] = static_cast<int>(50 + 37 * k % 200);
  }
  bool produce(std::size_t k, int& item, Scratch& s) {
    if (inside[k].fetch_add(1) != 0) ++overlaps;
    ++s.uses;
    const bool more = made[k] < length[k];
    if (more) item = static_cast<int>(k) * 1000 + made[k]++;
    inside[k].fetch_sub(1);
    return more;
  }
};

TEST(OrderedLanes, EveryLaneInOrderWhateverTheWorkers) {
  for (std::size_t workers : {0u, 1u, 3u, 8u}) {
    const std::size_t n = 5;
    CountingLanes c(n);
    std::vector<Scratch> scratch(workers + 1);
    OrderedLanes<int, Scratch> lanes(n, 2, scratch,
                                     [&](std::size_t k, int& item, Scratch& s) { return c.produce(k, item, s); });
    std::size_t started = 0;
    lanes.start(workers, [&](std::function<void()> f) {
      ++started;
      return std::thread(f);
    });
    EXPECT_EQ(started, std::min(workers, n)) << "workers " << workers;
    // Consume the lanes interleaved, as the merge does.
    std::vector<int> next(n, 0);
    std::vector<char> live(n, 1);
    for (std::size_t open = n; open > 0;) {
      for (std::size_t k = 0; k < n; ++k) {
        if (!live[k]) continue;
        int item = -1;
        if (lanes.next(k, item)) {
          ASSERT_EQ(item, static_cast<int>(k) * 1000 + next[k]) << "workers " << workers << " lane " << k;
          ++next[k];
        } else {
          live[k] = 0;
          --open;
        }
      }
    }
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(next[k], c.length[k]);
    EXPECT_EQ(c.overlaps.load(), 0);
  }
}

TEST(OrderedLanes, ThreadsThatWillNotStartLeaveTheWorkToTheConsumer) {
  // The k-th thread start fails: the run goes on with the threads that started.
  for (int fail_at : {0, 1, 2}) {
    const std::size_t n = 4;
    CountingLanes c(n);
    std::vector<Scratch> scratch(4);
    OrderedLanes<int, Scratch> lanes(n, 2, scratch,
                                     [&](std::size_t k, int& item, Scratch& s) { return c.produce(k, item, s); });
    int calls = 0;
    lanes.start(3, [&](std::function<void()> f) {
      if (calls++ == fail_at) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(f);
    });
    // No thread is asked for after the first that will not start.
    EXPECT_EQ(calls, fail_at + 1);
    for (std::size_t k = 0; k < n; ++k) {
      int item = 0, count = 0;
      while (lanes.next(k, item)) ASSERT_EQ(item, static_cast<int>(k) * 1000 + count++);
      EXPECT_EQ(count, c.length[k]);
    }
    lanes.stop();
    // The working spaces of the threads that did not start were never used:
    // their share of the work fell to the others.
    for (std::size_t w = static_cast<std::size_t>(fail_at) + 1; w < scratch.size(); ++w) {
      EXPECT_EQ(scratch[w].uses, 0) << "fail_at " << fail_at << " space " << w;
    }
    if (fail_at == 0) {
      int calls_made = 0;
      for (std::size_t k = 0; k < n; ++k) calls_made += c.length[k] + 1;  // each lane's items, and its end
      EXPECT_EQ(scratch[0].uses, calls_made);
    }
  }
}

// What a lane's producer throws: the lane and the item it was making.
struct LaneFailure : std::runtime_error {
  LaneFailure(std::size_t lane, int item) : std::runtime_error("lane failed"), lane(lane), item(item) {}
  std::size_t lane;
  int item;
};

// Ends the test process when a test has not finished in time: a lane that
// never ends leaves the consumer waiting for ever.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!changed_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
            std::fprintf(stderr, "the lanes deadlocked\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// What one thread tells another: a change made under the lock, and a wait,
// up to a limit, for the change another makes.
class Board {
 public:
  template <typename Change>
  void tell(Change change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    changed_.notify_all();
  }
  // Whether `ready` came to hold in time.
  bool wait_until(const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), ready);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The items of `lane` until it ends or throws; the exception, if any, in `thrown`.
std::vector<int> take_lane(OrderedLanes<int, Scratch>& lanes, std::size_t lane, std::exception_ptr& thrown) {
  std::vector<int> items;
  int item = -1;
  try {
    while (lanes.next(lane, item)) items.push_back(item);
  } catch (...) {
    thrown = std::current_exception();
  }
  return items;
}

std::vector<int> lane_items(std::size_t lane, int count) {
  std::vector<int> items;
  for (int i = 0; i < count; ++i) items.push_back(static_cast<int>(lane) * 1000 + i);
  return items;
}

// The lane and item a LaneFailure names, or a failure.
void expect_lane_failure(const std::exception_ptr& thrown, std::size_t lane, int item) {
  ASSERT_TRUE(thrown) << "lane " << lane << " ended without its exception";
  try {
    std::rethrow_exception(thrown);
  } catch (const LaneFailure& e) {
    EXPECT_EQ(e.lane, lane);
    EXPECT_EQ(e.item, item);
  } catch (...) {
    ADD_FAILURE() << "another exception than the producer's";
  }
}

TEST(OrderedLanes, AProducersExceptionEndsItsLaneAfterTheItemsBeforeIt) {
  // Lane 2 throws at its 6th item; the lanes are taken interleaved, as the
  // merge takes them, whichever threads make the items.
  const std::size_t n = 4, failing = 2;
  const int fail_at = 5;
  for (std::size_t workers : {0u, 1u, 3u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    Watchdog watchdog;
    CountingLanes c(n);
    std::vector<Scratch> scratch(workers + 1);
    OrderedLanes<int, Scratch> lanes(n, 2, scratch, [&](std::size_t k, int& item, Scratch& s) {
      if (k == failing && c.made[k] == fail_at) throw LaneFailure(k, fail_at);
      return c.produce(k, item, s);
    });
    lanes.start(workers);
    std::vector<std::vector<int>> got(n);
    std::vector<std::exception_ptr> thrown(n);
    std::vector<char> live(n, 1);
    for (std::size_t open = n; open > 0;) {
      for (std::size_t k = 0; k < n; ++k) {
        if (!live[k]) continue;
        int item = -1;
        try {
          if (lanes.next(k, item)) {
            got[k].push_back(item);
            continue;
          }
        } catch (...) {
          thrown[k] = std::current_exception();
        }
        live[k] = 0;
        --open;
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      SCOPED_TRACE("lane " + std::to_string(k));
      if (k == failing) {
        EXPECT_EQ(got[k], lane_items(k, fail_at));
        expect_lane_failure(thrown[k], k, fail_at);
        // And again at every later call: a failed lane never passes for an ended one.
        std::exception_ptr again;
        EXPECT_TRUE(take_lane(lanes, k, again).empty());
        expect_lane_failure(again, k, fail_at);
      } else {
        EXPECT_EQ(got[k], lane_items(k, c.length[k]));
        EXPECT_FALSE(thrown[k]);
      }
    }
  }
}

TEST(OrderedLanes, AnExceptionThrownOnAWorkerReachesTheConsumer) {
  Watchdog watchdog;
  CountingLanes c(1);
  std::vector<Scratch> scratch(2);
  Board board;
  const Scratch* thrower = nullptr;
  // Items are made far ahead: before the consumer asks, only the worker makes them.
  OrderedLanes<int, Scratch> lanes(1, 8, scratch, [&](std::size_t k, int& item, Scratch& s) {
    if (c.made[k] == 3) {
      board.tell([&] { thrower = &s; });
      throw LaneFailure(k, 3);
    }
    return c.produce(k, item, s);
  });
  lanes.start(1);
  ASSERT_TRUE(board.wait_until([&] { return thrower != nullptr; }));
  EXPECT_EQ(thrower, &scratch[1]);
  std::exception_ptr thrown;
  EXPECT_EQ(take_lane(lanes, 0, thrown), lane_items(0, 3));
  expect_lane_failure(thrown, 0, 3);
}

TEST(OrderedLanes, AnExceptionThrownWhileTheConsumerHelpsReachesItInItsOwnLane) {
  // The worker holds lane 0 until lane 1 has failed; the consumer, asking for
  // lane 0, helps with lane 1 meanwhile, and its producer throws there.
  Watchdog watchdog;
  CountingLanes c(2);
  std::vector<Scratch> scratch(2);
  Board board;
  bool worker_in_lane_0 = false;
  const Scratch* thrower = nullptr;
  OrderedLanes<int, Scratch> lanes(2, 4, scratch, [&](std::size_t k, int& item, Scratch& s) {
    if (k == 0 && c.made[0] == 0) {
      board.tell([&] { worker_in_lane_0 = &s == &scratch[1]; });
      board.wait_until([&] { return thrower != nullptr; });
    }
    if (k == 1 && c.made[1] == 1) {
      board.tell([&] { thrower = &s; });
      throw LaneFailure(k, 1);
    }
    return c.produce(k, item, s);
  });
  lanes.start(1);
  ASSERT_TRUE(board.wait_until([&] { return worker_in_lane_0; }));
  std::exception_ptr thrown_0, thrown_1;
  EXPECT_EQ(take_lane(lanes, 0, thrown_0), lane_items(0, c.length[0]));
  EXPECT_FALSE(thrown_0);
  EXPECT_EQ(thrower, &scratch[0]);
  EXPECT_EQ(take_lane(lanes, 1, thrown_1), lane_items(1, 1));
  expect_lane_failure(thrown_1, 1, 1);
}

TEST(OrderedLanes, ClosedLanesAreNotWanted) {
  const std::size_t n = 3;
  CountingLanes c(n);
  std::vector<Scratch> scratch(1);
  OrderedLanes<int, Scratch> lanes(n, 2, scratch,
                                   [&](std::size_t k, int& item, Scratch& s) { return c.produce(k, item, s); });
  lanes.close_from(1);
  EXPECT_TRUE(lanes.wanted(0));
  EXPECT_FALSE(lanes.wanted(1));
  EXPECT_FALSE(lanes.wanted(2));
}

// Spends `seconds` of the calling thread's own CPU time.
double spin_for(double seconds) {
  const double from = this_thread_cpu_seconds();
  volatile std::uint64_t sink = 0;
  double spent = 0;
  while ((spent = this_thread_cpu_seconds() - from) < seconds) {
    for (int i = 0; i < 10000; ++i) sink = sink + static_cast<std::uint64_t>(i);
  }
  return spent;
}

// A thread's CPU time is its own: the main thread waiting for a busy one
// spends almost none, while the process's time counts the busy thread's.
TEST(ThreadCpu, EachThreadCountsItsOwnTimeAlone) {
  const double main_from = this_thread_cpu_seconds(), process_from = process_cpu_seconds();
  double busy = 0;
  std::thread([&busy] { busy = spin_for(0.1); }).join();
  EXPECT_GE(busy, 0.1);
  EXPECT_LT(this_thread_cpu_seconds() - main_from, 0.05) << "the busy thread's time counted as the main thread's";
  EXPECT_GE(process_cpu_seconds() - process_from, 0.1);
}

// Every worker tells its CPU time as it ends, once, and what the workers
// spent making items is in it.
TEST(OrderedLanes, EachWorkerTellsItsCpuTimeAsItEnds) {
  for (std::size_t workers : {0u, 1u, 3u}) {
    ended_threads::take();
    const std::size_t n = 4;
    const std::thread::id consumer = std::this_thread::get_id();
    std::mutex mutex;
    double on_workers = 0;
    std::vector<Scratch> scratch(workers + 1);
    std::vector<int> made(n, 0);
    OrderedLanes<int, Scratch> lanes(n, 2, scratch, [&](std::size_t k, int& item, Scratch&) {
      if (made[k] == 5) return false;
      item = made[k]++;
      const double spent = spin_for(0.002);
      if (std::this_thread::get_id() != consumer) {
        const std::lock_guard<std::mutex> hold(mutex);
        on_workers += spent;
      }
      return true;
    });
    std::size_t started = 0;
    lanes.start(workers, [&](std::function<void()> f) {
      ++started;
      return std::thread(f);
    });
    for (std::size_t k = 0; k < n; ++k) {
      int item = 0;
      while (lanes.next(k, item)) {
      }
    }
    lanes.stop();
    const std::vector<double> told = ended_threads::take();
    ASSERT_EQ(told.size(), started) << "workers " << workers;
    double sum = 0;
    for (double t : told) sum += t;
    EXPECT_GE(sum, on_workers) << "workers " << workers;
    EXPECT_TRUE(ended_threads::take().empty()) << "told twice";
  }
}

// The selection against a full sort of every SNP, with ties and NaN.
TEST(TopSelection, KeepsTheKSmallestWithTiesInArrivalOrderAndNaNLast) {
  std::mt19937_64 rng(7);
  const double pool[] = {0.5, 1e-8, 0.01, 0.01, std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0, 3e-300};
  for (std::int64_t k : {-1, 0, 1, 3, 17, 200, 1000}) {
    std::vector<MetaSNP> all(300);
    std::vector<CohortEstimate> p(all.size() * 2);
    TopSelection top(k, 2);
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i].pos = static_cast<std::int64_t>(i);
      all[i].P_value = pool[rng() % std::size(pool)];
      p[2 * i] = CohortEstimate{static_cast<double>(i), 1.0 / static_cast<double>(i + 1), static_cast<double>(i + 1)};
      p[2 * i + 1] = CohortEstimate{-1, -static_cast<double>(i), 0.5};
      top.offer(all[i], &p[2 * i]);
    }
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const bool na = std::isnan(all[a].P_value), nb = std::isnan(all[b].P_value);
      if (na != nb) return nb;
      return !na && all[a].P_value < all[b].P_value;
    });
    const std::size_t want = k <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(k), all.size());
    std::vector<std::int64_t> got;
    top.for_each([&](const MetaSNP& s, const CohortEstimate* cohort_row) {
      const double i = static_cast<double>(s.pos);
      EXPECT_EQ(cohort_row[0].P_value, i);
      EXPECT_EQ(cohort_row[0].beta, 1.0 / (i + 1));
      EXPECT_EQ(cohort_row[0].se, i + 1);
      EXPECT_EQ(cohort_row[1].P_value, -1);
      EXPECT_EQ(cohort_row[1].beta, -i);
      EXPECT_EQ(cohort_row[1].se, 0.5);
      got.push_back(s.pos);
    });
    ASSERT_EQ(got.size(), want) << "k " << k;
    for (std::size_t i = 0; i < want; ++i) EXPECT_EQ(got[i], static_cast<std::int64_t>(order[i])) << "k " << k;
  }
}

// Results held on disk come back as they went, with what each cohort gave
// them: the effects too where they are written, else the P-values alone;
// and the results without each cohort where they are written.
TEST(ResultSpool, ReplaysEachResultWithItsCohortsEstimates) {
  for (int ways = 0; ways < 4; ++ways) {
    const bool with_effects = (ways & 1) != 0, with_left_out = (ways & 2) != 0;
    SCOPED_TRACE(std::string(with_effects ? "with effects" : "P-values alone") +
                 (with_left_out ? ", results without each cohort" : ""));
    ResultSpool spool(2, columns::kCohortP | (with_effects ? columns::kCohortEffects : columns::kResultOnly) |
                             (with_left_out ? columns::kLeftOut : columns::kResultOnly));
    std::vector<MetaSNP> added(3);
    for (std::size_t i = 0; i < added.size(); ++i) {
      added[i].rsid = "rs" + std::to_string(i);
      added[i].pos = static_cast<std::int64_t>(100 * i);
      added[i].allele_A_text = std::string(i + 1, 'A');
      added[i].direction = "+?";
      const double x = static_cast<double>(i);
      const CohortEstimate row[] = {{0.25 * x, x - 1, x + 0.5}, {}, {0.5 * x, x + 2, x + 3}, {}};
      spool.add(added[i], row);
    }
    std::size_t seen = 0;
    spool.replay([&](const MetaSNP& s, const CohortEstimate* row) {
      ASSERT_LT(seen, added.size());
      const double x = static_cast<double>(seen);
      EXPECT_EQ(s.rsid, added[seen].rsid);
      EXPECT_EQ(s.pos, added[seen].pos);
      EXPECT_EQ(s.allele_A_text, added[seen].allele_A_text);
      EXPECT_EQ(s.direction, "+?");
      EXPECT_EQ(row[0].P_value, 0.25 * x);
      EXPECT_EQ(row[1].P_value, -1);
      if (with_effects) {
        EXPECT_EQ(row[0].beta, x - 1);
        EXPECT_EQ(row[0].se, x + 0.5);
      }
      EXPECT_TRUE(std::isnan(row[1].beta));
      EXPECT_TRUE(std::isnan(row[1].se));
      if (with_left_out) {
        EXPECT_EQ(row[2].P_value, 0.5 * x);
        EXPECT_EQ(row[2].beta, x + 2);
        EXPECT_EQ(row[2].se, x + 3);
        EXPECT_EQ(row[3].P_value, -1);
        EXPECT_TRUE(std::isnan(row[3].beta));
      }
      ++seen;
    });
    EXPECT_EQ(seen, added.size());
  }
}

// A result whose every field differs from its default and from the same
// field of the result numbered otherwise; texts of several lengths, one past
// what a string holds without allocating.
MetaSNP every_field_set(int k) {
  const double x = k + 1;
  MetaSNP s;
  s.rsid = "rs" + std::to_string(1000 + k) + (k == 1 ? "_a_long_identifier_of_a_variant" : "");
  s.allele_A = static_cast<char>('C' + k);
  s.allele_B = static_cast<char>('T' - k);
  s.pos = 123456789012 + k;
  s.beta = -0.125 * x;
  s.se = 0.25 * x;
  s.P_value = 1e-300 * x;
  s.coded_af = 0.375 / x;
  s.nu = 0.5 * x;
  s.Q = 7.5 * x;
  s.P_heterogeneity = 0.0625 / x;
  s.I2 = 42.5 + x;
  s.chromosome = 23 + k;
  s.allele_A_text = std::string(static_cast<std::size_t>(k + 2), 'G');
  s.allele_B_text = k == 1 ? "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT" : "TA";
  s.z = -5.5 * x;
  s.n = 1234567.0 + x;
  s.eaf = 0.3125 / x;
  s.eaf_se = 0.01 * x;
  s.eaf_min = 0.2 / x;
  s.eaf_max = 0.4 + x / 100;
  s.n_studies = 7 + k;
  s.direction = k == 1 ? "+-?0+-?0+-?0+-?0+-?0" : "-+";
  return s;
}

// Every field of MetaSNP, named here one by one rather than through the
// spool's own list of them.
void expect_every_field_equal(const MetaSNP& got, const MetaSNP& want) {
  EXPECT_EQ(got.rsid, want.rsid);
  EXPECT_EQ(got.allele_A, want.allele_A);
  EXPECT_EQ(got.allele_B, want.allele_B);
  EXPECT_EQ(got.pos, want.pos);
  EXPECT_EQ(got.beta, want.beta);
  EXPECT_EQ(got.se, want.se);
  EXPECT_EQ(got.P_value, want.P_value);
  EXPECT_EQ(got.coded_af, want.coded_af);
  EXPECT_EQ(got.nu, want.nu);
  EXPECT_EQ(got.Q, want.Q);
  EXPECT_EQ(got.P_heterogeneity, want.P_heterogeneity);
  EXPECT_EQ(got.I2, want.I2);
  EXPECT_EQ(got.chromosome, want.chromosome);
  EXPECT_EQ(got.allele_A_text, want.allele_A_text);
  EXPECT_EQ(got.allele_B_text, want.allele_B_text);
  EXPECT_EQ(got.z, want.z);
  EXPECT_EQ(got.n, want.n);
  EXPECT_EQ(got.eaf, want.eaf);
  EXPECT_EQ(got.eaf_se, want.eaf_se);
  EXPECT_EQ(got.eaf_min, want.eaf_min);
  EXPECT_EQ(got.eaf_max, want.eaf_max);
  EXPECT_EQ(got.n_studies, want.n_studies);
  EXPECT_EQ(got.direction, want.direction);
}

// A result held on disk comes back whole, whatever is kept beside it, and
// beside it exactly what was kept: the rest as a cohort lacking the SNP has it.
TEST(ResultSpool, ReplaysEveryFieldOfAResult) {
  const std::size_t cohorts = 2;
  for (int ways = 0; ways < 8; ++ways) {
    const columns::Reads kept = ((ways & 1) != 0 ? columns::kCohortP : columns::kResultOnly) |
                                ((ways & 2) != 0 ? columns::kCohortEffects : columns::kResultOnly) |
                                ((ways & 4) != 0 ? columns::kLeftOut : columns::kResultOnly);
    SCOPED_TRACE("kept beside: " + std::to_string(kept));
    ResultSpool spool(cohorts, kept);
    const int results = 3;
    for (int k = 0; k < results; ++k) {
      const double x = k + 1;
      const CohortEstimate row[] = {{0.5 / x, 0.1 * x, 0.2 * x, 1.5 * x},
                                    {0.25 / x, -0.3 * x, 0.4 * x, 2.5 * x},
                                    {0.125 / x, 0.7 * x, 0.8 * x, 3.5 * x},
                                    {0.0625 / x, -0.9 * x, 1.1 * x, -4.5 * x}};
      spool.add(every_field_set(k), row);
    }
    int seen = 0;
    spool.replay([&](const MetaSNP& s, const CohortEstimate* row) {
      ASSERT_LT(seen, results);
      SCOPED_TRACE("result " + std::to_string(seen));
      expect_every_field_equal(s, every_field_set(seen));
      const double x = seen + 1;
      const CohortEstimate lacking;
      EXPECT_EQ(row[0].P_value, (kept & columns::kCohortP) != 0 ? 0.5 / x : lacking.P_value);
      EXPECT_EQ(row[1].P_value, (kept & columns::kCohortP) != 0 ? 0.25 / x : lacking.P_value);
      if ((kept & columns::kCohortEffects) != 0) {
        EXPECT_EQ(row[0].beta, 0.1 * x);
        EXPECT_EQ(row[0].se, 0.2 * x);
        EXPECT_EQ(row[1].beta, -0.3 * x);
        EXPECT_EQ(row[1].se, 0.4 * x);
      } else {
        EXPECT_TRUE(std::isnan(row[0].beta) && std::isnan(row[0].se) && std::isnan(row[1].beta));
      }
      if ((kept & columns::kLeftOut) != 0) {
        EXPECT_EQ(row[2].P_value, 0.125 / x);
        EXPECT_EQ(row[2].beta, 0.7 * x);
        EXPECT_EQ(row[2].se, 0.8 * x);
        EXPECT_EQ(row[2].z, 3.5 * x);
        EXPECT_EQ(row[3].P_value, 0.0625 / x);
        EXPECT_EQ(row[3].beta, -0.9 * x);
        EXPECT_EQ(row[3].se, 1.1 * x);
        EXPECT_EQ(row[3].z, -4.5 * x);
      }
      ++seen;
    });
    EXPECT_EQ(seen, results);
  }
}

}  // namespace
