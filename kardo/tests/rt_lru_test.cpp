// Eviction policy: size classes, capacity rules, batching of 64 accesses per shard, a
// naive single-threaded model to compare with, and concurrent reporters.

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kardo/lru.hpp"

namespace {

using kardo::Guard;
using kardo::pin;
namespace lru = kardo::lru;

TEST(RtLru, SizeClasses) {
  struct Case {
    std::uint64_t size;
    std::uint8_t cls;
  };
  for (const auto& c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{4, 2}, Case{5, 3},
                        Case{8, 3}, Case{9, 4}, Case{4096, 12}, Case{4097, 13},
                        Case{std::uint64_t{1} << 40, 40}, Case{~std::uint64_t{0}, 63}}) {
    EXPECT_EQ(lru::size_class(c.size), c.cls) << c.size;
  }
  const std::uint64_t item = lru::encode_access(12345, 4000);
  EXPECT_NE(lru::encode_access(0, 0), 0u);  // a written slot is never 0
  EXPECT_EQ(lru::decode_access(item).index, 12345u);
  EXPECT_EQ(lru::decode_access(item).size_class, 12);
}

TEST(RtLruDeathTest, CapacityBelow256Stops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(lru::Lru(255), "Please configure the cache capacity to be at least 256 bytes");
}

// Pids of shard `s`: index i -> i * 256 + s.
constexpr std::uint64_t pid_of(std::uint64_t index, std::uint64_t shard) {
  return index * lru::kShards + shard;
}

TEST(RtLru, FirstSixtyFourAccessesQueueAndTheNextDrainsThem) {
  // Shard capacity 100: 64 pages of 8 bytes (512) must shrink to 12 pages (96). Blocks
  // closed by count only (closing by bytes: below).
  lru::Lru policy(100 * 256, {}, 0);
  Guard g = pin();
  for (std::uint64_t i = 0; i < 64; ++i) {
    EXPECT_TRUE(policy.accessed(pid_of(i, 3), 8, g).empty()) << i;
  }
  const auto victims = policy.accessed(pid_of(64, 3), 8, g);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 0; i < 52; ++i) expected.push_back(pid_of(i, 3));
  EXPECT_EQ(victims, expected);
  // Other shards are untouched by shard 3's traffic.
  EXPECT_TRUE(policy.accessed(pid_of(0, 4), 8, g).empty());
}

// Memory kept outside the pages takes its 256th share off each shard's capacity, at most
// half of it: 64 pages of 8 bytes (512) in a shard of 1000.
TEST(RtLru, KeptMemoryTakesItsShareOfTheCapacity) {
  struct Case {
    std::uint64_t kept_per_shard;
    std::size_t victims;
  };
  for (const auto& c : {Case{0, 0}, Case{300, 0}, Case{488, 0}, Case{489, 1}, Case{496, 1}, Case{500, 2},
                        Case{520, 2}, Case{100000, 2}}) {
    lru::Lru policy(1000 * 256, [&] { return c.kept_per_shard * lru::kShards; }, 0);
    Guard g = pin();
    for (std::uint64_t i = 0; i < 64; ++i) ASSERT_TRUE(policy.accessed(pid_of(i, 7), 8, g).empty());
    const auto victims = policy.accessed(pid_of(64, 7), 8, g);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < c.victims; ++i) expected.push_back(pid_of(i, 7));
    EXPECT_EQ(victims, expected) << "kept " << c.kept_per_shard << " per shard";
  }
}

// A shard counts as pressed from the drain that finds it past half its capacity; other
// shards are not.
TEST(RtLru, PressedFromTheDrainPastHalfTheCapacity) {
  struct Case {
    std::uint64_t distinct;  // pages among the first 64 accesses (the rest repeat page 0)
    bool pressed;
  };
  // Shard capacity 1000; pages of 8 bytes: half is 62.5 pages.
  for (const auto& c : {Case{1, false}, Case{62, false}, Case{63, true}, Case{64, true}}) {
    lru::Lru policy(1000 * 256, {}, 0);
    Guard g = pin();
    for (std::uint64_t i = 0; i < 64; ++i) {
      ASSERT_TRUE(policy.accessed(pid_of(i < c.distinct ? i : 0, 5), 8, g).empty());
    }
    EXPECT_FALSE(policy.pressed(pid_of(0, 5))) << c.distinct << ": nothing drained yet";
    ASSERT_TRUE(policy.accessed(pid_of(0, 5), 8, g).empty());  // drains the first 64
    EXPECT_EQ(policy.pressed(pid_of(0, 5)), c.pressed) << c.distinct;
    EXPECT_EQ(policy.pressed(pid_of(1000, 5)), c.pressed) << c.distinct << ": same shard, any page";
    EXPECT_FALSE(policy.pressed(pid_of(0, 6))) << c.distinct;
  }
}

TEST(RtLru, SmallestCapacityNeverEvictsTheLastPage) {
  lru::Lru policy(256);  // shard capacity 1
  Guard g = pin();
  std::vector<std::uint64_t> victims;
  // One page reported 65 times: it alone exceeds the capacity but is never evicted.
  for (int i = 0; i < 65; ++i) {
    auto v = policy.accessed(pid_of(0, 0), 4096, g);
    victims.insert(victims.end(), v.begin(), v.end());
  }
  EXPECT_TRUE(victims.empty());
  // A second page pushes the first out once drained.
  for (int i = 0; i < 64; ++i) {
    auto v = policy.accessed(pid_of(1, 0), 4096, g);
    victims.insert(victims.end(), v.begin(), v.end());
  }
  EXPECT_EQ(victims, (std::vector<std::uint64_t>{pid_of(0, 0)}));
}

TEST(RtLru, ReaccessPromotesAndRecountsTheSize) {
  // Shard capacity 64. Pages 0, 1, 2 of 16 bytes; 0 again (moves to the head); 3 of 32
  // makes 80, so the least recent, 1, goes (without the promotion it would be 0). Then 2
  // grows to 33 bytes (counted 64): 112, and 0 then 3 go.
  lru::Lru policy(64 * 256, {}, 0);
  Guard g = pin();
  std::vector<std::uint64_t> victims;
  int reports = 0;
  auto report = [&](std::uint64_t index, std::uint64_t size) {
    auto v = policy.accessed(pid_of(index, 9), size, g);
    victims.insert(victims.end(), v.begin(), v.end());
    ++reports;
  };
  report(0, 16);
  report(1, 16);
  report(2, 16);
  report(0, 16);
  report(3, 32);
  while (reports < 64) report(2, 33);
  EXPECT_TRUE(victims.empty());
  report(2, 33);  // the 65th: drains the 64 queued accesses
  EXPECT_EQ(victims, (std::vector<std::uint64_t>{pid_of(1, 9), pid_of(0, 9), pid_of(3, 9)}));
}

// Accesses of large pages do not pile up 64 to a shard: the block closes (and the access
// closing it drains it) once its sizes reach 1/kCloseDivisor of the shard's capacity.
TEST(RtLru, LargeAccessesCloseTheBlockEarly) {
  struct Case {
    std::uint64_t shard_capacity;
    std::uint64_t size;            // counted as the next power of two
    std::size_t first_victim_at;   // the access (from 1) whose report first names a victim
  };
  // 8 KiB pages in 64 KiB: close at 8 KiB, so every access drains and the 9th page
  // evicts the first. Pages of 64 bytes: close at 8 KiB = 128 pages, never reached
  // (64 to a block): the 65th access drains 64 pages (4 KiB), no victim; a shard of
  // 1 KiB with 64-byte pages closes at 128 bytes (every 2nd access) and the 17th page
  // is the first past the capacity, counted at its block's close.
  for (const auto& c : {Case{65536, 8192, 9}, Case{65536, 5000, 9}, Case{65536, 64, 0}, Case{1024, 64, 18}}) {
    lru::Lru policy(c.shard_capacity * lru::kShards);
    Guard g = pin();
    std::size_t first = 0;
    for (std::size_t i = 1; i <= 200 && first == 0; ++i) {
      if (!policy.accessed(pid_of(i, 2), c.size, g).empty()) first = i;
    }
    EXPECT_EQ(first, c.first_victim_at) << c.shard_capacity << " / " << c.size;
  }
}

// Single-threaded model: per shard, accesses are applied in batches of 64, when the
// access after a full batch arrives, to a plain LRU list with power-of-two sizes; with a
// close divisor, a batch is also applied by the access (not the 64th) that brings its
// sizes to 1/divisor of the shard's capacity.
class Model {
 public:
  explicit Model(std::uint64_t capacity, std::uint64_t close_divisor = 0)
      : capacity_(capacity / lru::kShards),
        close_(close_divisor == 0 ? ~std::uint64_t{0} : std::max<std::uint64_t>(1, capacity_ / close_divisor)) {}
  std::vector<std::uint64_t> accessed(std::uint64_t pid, std::uint64_t size) {
    Shard& s = shards_[pid % lru::kShards];
    std::vector<std::uint64_t> out;
    const std::uint64_t counted = std::uint64_t{1} << lru::size_class(size);
    if (s.pending.size() == lru::kBlockSlots) {
      drain(s, pid % lru::kShards, out);
      s.pending.emplace_back(pid / lru::kShards, counted);
      s.queued = counted;
      return out;
    }
    s.pending.emplace_back(pid / lru::kShards, counted);
    s.queued += counted;
    if (s.queued >= close_ && s.pending.size() < lru::kBlockSlots) drain(s, pid % lru::kShards, out);
    return out;
  }

 private:
  struct Shard {
    std::uint64_t queued = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pending;
    std::list<std::uint64_t> order;  // front = most recent
    std::map<std::uint64_t, std::uint64_t> size;
    std::uint64_t total = 0;
  };
  void apply(Shard& s, std::uint64_t index, std::uint64_t bytes, std::uint64_t shard,
             std::vector<std::uint64_t>& out) {
    auto it = s.size.find(index);
    if (it != s.size.end()) {
      s.total -= it->second;
      s.order.remove(index);
    }
    s.size[index] = bytes;
    s.total += bytes;
    s.order.push_front(index);
    while (s.total > capacity_ && s.order.size() > 1) {
      const std::uint64_t j = s.order.back();
      s.order.pop_back();
      s.total -= s.size[j];
      s.size.erase(j);
      out.push_back(j * lru::kShards + shard);
    }
  }
  void drain(Shard& s, std::uint64_t shard, std::vector<std::uint64_t>& out) {
    for (auto [index, bytes] : s.pending) apply(s, index, bytes, shard, out);
    s.pending.clear();
    s.queued = 0;
  }
  std::uint64_t capacity_;
  std::uint64_t close_;
  std::map<std::uint64_t, Shard> shards_;
};

TEST(RtLru, MatchesANaiveModelSingleThreaded) {
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    // Odd seeds close blocks by count only, even ones by bytes too (the engine's way).
    const std::uint64_t divisor = seed % 2 == 0 ? lru::kCloseDivisor : 0;
    std::mt19937_64 rng(seed);
    const std::uint64_t capacity = 256 * (64 + rng() % (seed % 2 == 0 ? 65536 : 4096));
    lru::Lru policy(capacity, {}, divisor);
    Model model(capacity, divisor);
    Guard g = pin();
    for (int step = 0; step < 40000; ++step) {
      const std::uint64_t shard = rng() % 3;
      const std::uint64_t index = rng() % 200;
      const std::uint64_t size = 8 + rng() % 600;
      const std::uint64_t pid = pid_of(index, shard);
      ASSERT_EQ(policy.accessed(pid, size, g), model.accessed(pid, size))
          << "seed " << seed << " step " << step;
    }
  }
}

// Accesses per thread. Under ThreadSanitizer each access costs some 130 us of CPU (the
// sanitizer's records of every queue block's atomics, made and dropped each 64 accesses):
// the full count took 47 s of CPU and, on two busy cores, passed the 120 s time bound.
// The sanitizer judges each access's ordering, not their number; with a quarter each
// shard's queue still fills and drains some hundreds of times.
constexpr int concurrent_accesses() {
#if defined(__SANITIZE_THREAD__)
  return 15000;
#else
  return 60000;
#endif
}

TEST(RtLru, ConcurrentReportersOnlyEverEvictPagesTheyReported) {
  constexpr unsigned kThreads = 6;
  constexpr int kAccesses = concurrent_accesses();
  lru::Lru policy(256 * 512);
  std::atomic<std::uint64_t> foreign{0};
  std::atomic<std::uint64_t> evicted{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(t + 100);
      for (int i = 0; i < kAccesses; ++i) {
        Guard g = pin();
        const std::uint64_t pid = pid_of(rng() % 64, rng() % 4);  // shards 0-3, indexes 0-63
        for (std::uint64_t victim : policy.accessed(pid, 8 + rng() % 120, g)) {
          evicted.fetch_add(1);
          if (victim % lru::kShards >= 4 || victim / lru::kShards >= 64) foreign.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(foreign.load(), 0u);
  EXPECT_GT(evicted.load(), 0u);
}

}  // namespace
