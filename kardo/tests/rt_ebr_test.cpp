// Epoch guard: deferral timing against live guards, nesting, thread exit, misuse stops,
// and a reader/writer stress run that the sanitizers watch for use-after-free.

#include <atomic>
#include <latch>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kardo/ebr.hpp"
#include "kardo/nodemem.hpp"

namespace {

using kardo::Guard;
using kardo::pin;
namespace ebr = kardo::ebr;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kNodeCounters = false;  // node memory is malloc's under AddressSanitizer: no counters
#else
constexpr bool kNodeCounters = true;
#endif

struct Counted {
  explicit Counted(std::atomic<int>* counter) : destroyed(counter) {}
  ~Counted() { destroyed->fetch_add(1); }
  std::atomic<int>* destroyed;
};

TEST(RtEbr, DeferralWaitsForAGuardHeldByAnotherThread) {
  ebr::barrier();
  std::atomic<int> destroyed{0};
  std::latch pinned(1);
  std::latch release(1);
  std::thread reader([&] {
    Guard g = pin();
    pinned.count_down();
    release.wait();
  });
  pinned.wait();
  {
    Guard g = pin();
    for (int i = 0; i < 200; ++i) g.defer_destroy(new Counted(&destroyed));  // spans bags
    g.flush();
  }
  for (int i = 0; i < 100; ++i) ebr::collect();
  EXPECT_EQ(destroyed.load(), 0) << "ran while a thread pinned before the deferral was pinned";
  release.count_down();
  reader.join();
  ebr::barrier();
  EXPECT_EQ(destroyed.load(), 200);
}

TEST(RtEbr, GuardsNestAndOnlyTheOutermostUnpins) {
  ebr::barrier();
  std::atomic<int> destroyed{0};
  EXPECT_FALSE(ebr::is_pinned());
  {
    Guard outer = pin();
    {
      Guard inner = pin();
      EXPECT_TRUE(inner.is_protected());
      inner.defer_destroy(new Counted(&destroyed));
      inner.flush();
    }
    EXPECT_TRUE(ebr::is_pinned());
    std::thread other([] {
      for (int i = 0; i < 50; ++i) ebr::collect();
    });
    other.join();
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_FALSE(ebr::is_pinned());
  ebr::barrier();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(RtEbr, UnprotectedGuardRunsDeferralsAtOnce) {
  std::atomic<int> destroyed{0};
  int calls = 0;
  Guard g = kardo::unprotected();
  EXPECT_FALSE(g.is_protected());
  g.defer_destroy(new Counted(&destroyed));
  g.defer([&calls] { ++calls; });
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(ebr::is_pinned());
}

TEST(RtEbr, DeferralsOfAnEndedThreadAreHandedOn) {
  ebr::barrier();
  std::atomic<int> destroyed{0};
  std::thread t([&] {
    Guard g = pin();
    g.defer_destroy(new Counted(&destroyed));  // no flush: the thread's end hands it on
  });
  t.join();
  ebr::barrier();
  EXPECT_EQ(destroyed.load(), 1);
}

// Memory goes back to the allocator on the thread that unlinked it (a free from another
// thread contends for the allocating thread's heap): another thread that pins and unpins
// all the while never runs them.
TEST(RtEbr, ActionsRunOnTheDeferringThreadWhenItUnpins) {
  ebr::barrier();
  std::mutex mu;
  std::vector<std::thread::id> ran_on;
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) Guard g = pin();  // every 128th pin collects
  });
  std::thread::id deferring;
  std::latch rounds_done(1);
  std::latch finish(1);
  std::thread t([&] {
    deferring = std::this_thread::get_id();
    auto ran = [&] {
      std::lock_guard lock(mu);
      return ran_on.size();
    };
    // Rounds until an early round's bag has expired and run (the other thread may be
    // descheduled while pinned, which holds the epoch back for as long).
    for (int round = 0; round < 100000 && ran() < 64; ++round) {
      {
        Guard g = pin();
        for (int i = 0; i < 64; ++i) {  // one full bag a round
          g.defer([&] {
            std::lock_guard lock(mu);
            ran_on.push_back(std::this_thread::get_id());
          });
        }
      }
      std::this_thread::yield();
    }
    rounds_done.count_down();
    finish.wait();  // its end would hand the rest to the shared queue
  });
  rounds_done.wait();
  stop.store(true);
  busy.join();
  {
    std::lock_guard lock(mu);
    EXPECT_GE(ran_on.size(), 64u);
    for (const auto& id : ran_on) EXPECT_EQ(id, deferring);
  }
  finish.count_down();
  t.join();
  ebr::barrier();
}

// Keeps a thread pinned from construction until `release`: while it is, nothing deferred
// after it pinned can expire, so a deferring thread's own unpin cannot free it.
class PinnedElsewhere {
 public:
  PinnedElsewhere()
      : thread_([this] {
          Guard g = pin();
          pinned_.count_down();
          release_.wait();
        }) {
    pinned_.wait();
  }
  ~PinnedElsewhere() { release(); }
  void release() {
    if (!thread_.joinable()) return;
    release_.count_down();
    thread_.join();
  }

 private:
  std::latch pinned_{1};
  std::latch release_{1};
  std::thread thread_;
};

TEST(RtEbr, BarrierReachesTheQueueOfAnotherLiveThread) {
  ebr::barrier();
  std::atomic<int> destroyed{0};
  std::latch deferred(1);
  std::latch done(1);
  PinnedElsewhere holder;
  std::thread t([&] {
    {
      Guard g = pin();
      for (int i = 0; i < 64; ++i) g.defer_destroy(new Counted(&destroyed));
    }
    deferred.count_down();
    done.wait();  // alive, unpinned, and never pins again
  });
  deferred.wait();
  EXPECT_EQ(destroyed.load(), 0);  // still queued on the live thread
  holder.release();
  ebr::barrier();
  EXPECT_EQ(destroyed.load(), 64);
  done.count_down();
  t.join();
}

TEST(RtEbr, QueuedBagsOfAnEndedThreadAreCollectedByOthers) {
  ebr::barrier();
  { Guard registered = pin(); }  // this thread's own record, not the ended thread's, below
  std::atomic<int> destroyed{0};
  PinnedElsewhere holder;
  std::thread t([&] {
    Guard g = pin();
    for (int i = 0; i < 128; ++i) g.defer_destroy(new Counted(&destroyed));  // two sealed bags
  });
  t.join();
  EXPECT_EQ(destroyed.load(), 0);  // handed over, not yet expired
  holder.release();
  // No barrier: ordinary pins of this thread must reach them.
  for (int i = 0; i < 4 * 128 && destroyed.load() < 128; ++i) Guard g = pin();
  EXPECT_EQ(destroyed.load(), 128);
}

// Constructed before the thread's first pin, so it is destroyed after the thread gave
// up its registration: the pin in its destructor gets a temporary one.
struct PinsWhileEnding {
  std::atomic<int>* destroyed = nullptr;
  ~PinsWhileEnding() {
    if (destroyed == nullptr) return;
    Guard g = pin();
    EXPECT_TRUE(g.is_protected());
    EXPECT_FALSE(ebr::is_pinned());  // the thread's own registration is already gone
    g.defer_destroy(new Counted(destroyed));
  }
};
thread_local PinsWhileEnding pins_while_ending;

TEST(RtEbr, PinWhileTheThreadEndsGetsATemporaryRegistration) {
  ebr::barrier();
  std::atomic<int> destroyed{0};
  std::thread t([&] {
    pins_while_ending.destroyed = &destroyed;
    Guard g = pin();
  });
  t.join();
  ebr::barrier();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(RtEbr, GuardCarriesItsPageIdLists) {
  Guard g = pin();
  EXPECT_TRUE(g.read_list.empty());
  EXPECT_TRUE(g.write_list.empty());
  g.read_list.push_back(7);
  g.write_list.push_back(9);
  Guard moved = std::move(g);
  EXPECT_EQ(moved.read_list, std::vector<std::uint64_t>{7});
  EXPECT_EQ(moved.write_list, std::vector<std::uint64_t>{9});
  EXPECT_FALSE(g.is_protected());  // NOLINT(bugprone-use-after-move): checks the moved-from state
  EXPECT_TRUE(ebr::is_pinned());
}

TEST(RtEbrDeathTest, MisuseStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Guard g = pin();
        ebr::barrier();
      },
      "kardo::ebr::barrier called while pinned");
  EXPECT_DEATH(
      {
        Guard g = pin();
        Guard h = std::move(g);
        g.defer([] {});  // NOLINT(bugprone-use-after-move)
      },
      "moved-from guard");
}

// Readers follow a shared pointer under a guard and check the object is intact; writers
// replace it and defer the old one's destruction.
struct Payload {
  static constexpr std::uint64_t kAlive = 0x5AFE5AFE5AFE5AFEull;
  explicit Payload(std::uint64_t v, std::atomic<int>* c) : value(v), check(v ^ kAlive), destroyed(c) {}
  ~Payload() {
    check = 0;
    destroyed->fetch_add(1);
  }
  std::uint64_t value;
  std::uint64_t check;
  std::atomic<int>* destroyed;
};

TEST(RtEbr, ReadersNeverSeeReclaimedMemory) {
  ebr::barrier();
  std::atomic<int> destroyed{0};
  std::atomic<Payload*> shared{new Payload(0, &destroyed)};
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> bad{0};
  constexpr int kReaders = 4;
  constexpr int kWriters = 2;
  constexpr int kSwapsPerWriter = 20000;
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      while (!stop.load(std::memory_order_acquire)) {
        Guard g = pin();
        Payload* p = shared.load(std::memory_order_acquire);
        if ((p->value ^ Payload::kAlive) != p->check) bad.fetch_add(1);
      }
    });
  }
  std::atomic<int> writers_left{kWriters};
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 1; i <= kSwapsPerWriter; ++i) {
        Guard g = pin();
        auto* fresh = new Payload(static_cast<std::uint64_t>(w) << 32 | static_cast<unsigned>(i),
                                  &destroyed);
        Payload* old = shared.exchange(fresh, std::memory_order_acq_rel);
        g.defer_destroy(old);
      }
      if (writers_left.fetch_sub(1) == 1) stop.store(true, std::memory_order_release);
    });
  }
  for (auto& t : threads) t.join();
  ebr::barrier();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(destroyed.load(), kWriters * kSwapsPerWriter);
  delete shared.load();
}

// Node memory an ended thread left to be freed goes back to its spans when another
// thread collects it, instead of staying out on the collector's list while it lives.
TEST(RtEbr, AnEndedThreadsGarbageGoesBackToNodeMemory) {
  if (!kNodeCounters) GTEST_SKIP() << "no node-memory counters under AddressSanitizer";
  constexpr std::size_t kSize = 9000;
  constexpr int kBlocks = 100;  // more than one bag
  ebr::barrier();
  kardo::nodemem::flush_thread();
  const std::size_t before = kardo::nodemem::usage().out_bytes;
  std::thread([] {
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(kardo::nodemem::allocate(kSize));
    Guard g = pin();
    for (void* p : blocks) g.defer_raw([](void* q) { kardo::nodemem::deallocate(q); }, p);
  }).join();
  ebr::barrier();
  EXPECT_EQ(kardo::nodemem::usage().out_bytes, before);
  kardo::nodemem::flush_thread();
}

}  // namespace
