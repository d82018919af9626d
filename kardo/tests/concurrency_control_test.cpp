#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kardo/concurrency_control.hpp"
#include "kardo/key_locks.hpp"

namespace kardo::concurrency_control {
namespace {

using namespace std::chrono_literals;

// One test: it moves the process-wide record into writer mode for good.
TEST(ConcurrencyControl, LockFreeThenSharedOnceAWriterAppeared) {
  ConcurrencyControl& cc = *CONCURRENCY_CONTROL;
  {
    Protector a = read();
    Protector b = read();
    EXPECT_EQ(a.kind(), Protector::Kind::LockFree);
    EXPECT_EQ(cc.readers.load(), 2u);
  }
  EXPECT_EQ(cc.readers.load(), 0u);

  // What a writer does: set bit 31, hold the lock exclusively.
  cc.readers.fetch_or(kWriterBit);
  cc.lock.lock();
  std::atomic<bool> got{false};
  std::thread reader([&] {
    Protector p = read();
    EXPECT_EQ(p.kind(), Protector::Kind::Shared);
    got = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(got.load());  // blocked by the writer
  cc.lock.unlock();
  reader.join();
  EXPECT_TRUE(got.load());
  {
    Protector p = read();
    EXPECT_EQ(p.kind(), Protector::Kind::Shared);
    EXPECT_FALSE(cc.lock.try_lock());  // shared mode held
  }
  EXPECT_TRUE(cc.lock.try_lock());
  cc.lock.unlock();
}

// try_write takes the lock only while nobody holds it, shared or exclusive (runs after
// the test above: the process is in lock mode by then).
TEST(ConcurrencyControl, TryWriteOnlyWhenTheLockIsFree) {
  // The test above set the writer bit by hand; a writer's switch also marks it done.
  CONCURRENCY_CONTROL->upgraded.store(true);
  enum class Holder { None, Shared, Exclusive };
  const struct {
    const char* name;
    Holder holder;
    bool takes;
  } cases[] = {{"free", Holder::None, true}, {"held shared", Holder::Shared, false},
               {"held exclusive", Holder::Exclusive, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> holding{false}, release{false};
    std::thread other;
    if (c.holder != Holder::None) {
      other = std::thread([&] {
        Protector p = c.holder == Holder::Shared ? read() : write();
        holding = true;
        while (!release.load()) std::this_thread::yield();
      });
      while (!holding.load()) std::this_thread::yield();
    }
    {
      std::optional<Protector> got = try_write();
      ASSERT_EQ(got.has_value(), c.takes);
      if (got) {
        EXPECT_EQ(got->kind(), Protector::Kind::Exclusive);
      }
    }
    release = true;
    if (other.joinable()) other.join();
    // Whatever happened, the lock is free again.
    std::optional<Protector> after = try_write();
    EXPECT_TRUE(after.has_value());
  }
}

// Readers on many threads and writers exclude each other: no reader is inside while a
// writer is, and a writer's changes are whole when readers look.
TEST(RwLock, WritersExcludeReadersOnEveryThread) {
  RwLock lock;
  std::atomic<int> readers_inside{0};
  std::atomic<bool> writer_inside{false};
  std::atomic<bool> overlap{false};
  std::uint64_t a = 0, b = 0;  // written together under the exclusive lock
  std::atomic<bool> torn{false};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        lock.lock_shared();
        readers_inside.fetch_add(1);
        if (writer_inside.load()) overlap = true;
        if (a != b) torn = true;
        readers_inside.fetch_sub(1);
        lock.unlock_shared();
      }
    });
  }
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        lock.lock();
        writer_inside = true;
        if (readers_inside.load() != 0) overlap = true;
        ++a;
        std::this_thread::yield();
        ++b;
        writer_inside = false;
        lock.unlock();
      }
    });
  }
  threads[6].join();
  threads[7].join();
  stop = true;
  for (int t = 0; t < 6; ++t) threads[t].join();
  EXPECT_FALSE(overlap.load());
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(a, 400u);
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// A thread that holds the lock shared takes it shared again while a writer waits; the
// writer gets in once both holds are given back.
TEST(RwLock, SharedAgainWhileAWriterWaits) {
  RwLock lock;
  lock.lock_shared();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.lock();
    wrote = true;
    lock.unlock();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(wrote.load());
  lock.lock_shared();  // must not wait for the writer, which waits for us
  EXPECT_FALSE(lock.try_lock());
  lock.unlock_shared();
  EXPECT_FALSE(wrote.load());
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(wrote.load());
}

// Holding one lock shared gives no way past the writer of another.
TEST(RwLock, SharedHoldOfOneLockDoesNotPassTheWriterOfAnother) {
  RwLock a, b;
  a.lock_shared();
  b.lock();
  std::atomic<bool> got{false};
  std::thread reader([&] {
    a.lock_shared();  // another thread: a is only shared, so this does not wait
    b.lock_shared();  // waits for b's writer
    got = true;
    b.unlock_shared();
    a.unlock_shared();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(got.load());
  b.unlock();
  reader.join();
  EXPECT_TRUE(got.load());
  a.unlock_shared();
}

// Group holders share the lock with each other, never with a reader or an exclusive
// holder, and a group's changes are whole when readers look.
TEST(RwLock, GroupHoldersShareAndExcludeReaders) {
  RwLock lock;
  std::atomic<int> readers_inside{0}, groups_inside{0}, most_groups{0};
  std::atomic<bool> overlap{false}, torn{false}, stop{false};
  std::atomic<std::uint64_t> a{0}, b{0};  // each group holder adds to both
  std::vector<std::thread> readers, groups;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        lock.lock_shared();
        readers_inside.fetch_add(1);
        if (groups_inside.load() != 0) overlap = true;
        if (a.load() != b.load()) torn = true;
        readers_inside.fetch_sub(1);
        lock.unlock_shared();
      }
    });
  }
  for (int t = 0; t < 4; ++t) {
    groups.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        lock.lock_group();
        const int inside = groups_inside.fetch_add(1) + 1;
        int seen = most_groups.load();
        while (inside > seen && !most_groups.compare_exchange_weak(seen, inside)) {
        }
        if (readers_inside.load() != 0) overlap = true;
        a.fetch_add(1);
        std::this_thread::yield();
        b.fetch_add(1);
        groups_inside.fetch_sub(1);
        lock.unlock_group();
      }
    });
  }
  for (auto& g : groups) g.join();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(a.load(), 1200u);
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// Two group holders at once; neither a reader nor an exclusive holder gets in meanwhile.
TEST(RwLock, TwoGroupHoldersAtOnce) {
  RwLock lock;
  lock.lock_group();
  std::atomic<bool> second{false};
  std::thread other([&] {
    lock.lock_group();  // does not wait for the first holder
    second = true;
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_group();
  });
  other.join();
  EXPECT_TRUE(second.load());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock_group();
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_group());
  lock.unlock();
}

// A reader that met a group is not kept out by the holders that keep coming: once it
// sleeps no one joins the group, and it gets in when the group has left.
TEST(RwLock, ReaderWaitingStopsGroupJoins) {
  RwLock lock;
  lock.lock_group();
  std::atomic<bool> read{false};
  std::thread reader([&] {
    lock.lock_shared();
    read = true;
    lock.unlock_shared();
  });
  while (lock.readers_waiting() == 0) std::this_thread::yield();
  const bool admitted = lock.try_lock_group();
  if (admitted) lock.unlock_group();
  EXPECT_FALSE(admitted) << "a group admitted a holder while a reader waited";
  std::atomic<bool> joined{false};
  std::thread late([&] {
    lock.lock_group();
    // Admitted only after the reader had its turn.
    EXPECT_TRUE(read.load());
    joined = true;
    lock.unlock_group();
  });
  EXPECT_FALSE(read.load());
  lock.unlock_group();
  reader.join();
  late.join();
  EXPECT_TRUE(joined.load());
}

// A group admits a bounded number of holders before it must empty.
TEST(RwLock, GroupAdmitsABoundedNumberOfHolders) {
  RwLock lock;
  lock.lock_group();  // stays in the group throughout
  for (std::uint32_t i = 1; i < RwLock::kGroupJoins; ++i) {
    ASSERT_TRUE(lock.try_lock_group()) << i;
    lock.unlock_group();
  }
  EXPECT_FALSE(lock.try_lock_group());
  lock.unlock_group();
  EXPECT_TRUE(lock.try_lock_group());
  lock.unlock_group();
}

// An exclusive holder that waits goes before new group holders.
TEST(RwLock, WaitingExclusiveHolderStopsGroupJoins) {
  RwLock lock;
  lock.lock_group();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.lock();
    wrote = true;
    lock.unlock();
  });
  // The writer waits for the group; a new holder does not join meanwhile.
  while (lock.exclusive_waiting() == 0) std::this_thread::yield();
  const bool admitted = lock.try_lock_group();
  if (admitted) lock.unlock_group();
  EXPECT_FALSE(admitted) << "a group admitted a holder while an exclusive holder waited";
  EXPECT_FALSE(wrote.load());
  lock.unlock_group();
  writer.join();
  EXPECT_TRUE(wrote.load());
}

}  // namespace

namespace key_locks_test {
using key_locks::KeyLocks;

// Disjoint key sets are held at once; a common key makes the second taker wait until
// the first lets go.
TEST(KeyLocks, CommonKeysWaitDisjointOnesDoNot) {
  KeyLocks locks;
  std::optional<key_locks::Held> first;
  first.emplace(locks.lock({1, 2, 3, 0xF000'0000'0000'0000ull}));
  std::thread disjoint([&] { key_locks::Held h = locks.lock({4, 5, 0xE000'0000'0000'0000ull}); });
  disjoint.join();  // would hang here if disjoint sets waited
  std::atomic<bool> released{false}, got{false};
  std::thread common([&] {
    key_locks::Held h = locks.lock({7, 0xF000'0000'0000'0000ull});
    EXPECT_TRUE(released.load()) << "a common key was held by two batches at once";
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  released = true;
  first.reset();
  common.join();
  EXPECT_TRUE(got.load());
}

// A set released early lets go of its keys at once and hands back its hashes, sorted
// and without duplicates (their vector's memory, for the next batch).
TEST(KeyLocks, ReleaseUnlocksAtOnceAndHandsBackTheHashes) {
  KeyLocks locks;
  std::optional<key_locks::Held> first;
  first.emplace(locks.lock({3, 0xF000'0000'0000'0001ull, 1, 3}));
  const std::vector<std::uint64_t> back = std::move(*first).release();
  EXPECT_EQ(back, (std::vector<std::uint64_t>{1, 3, 0xF000'0000'0000'0001ull}));
  // Would hang here if the keys were still held.
  std::thread common([&] { key_locks::Held h = locks.lock({1, 0xF000'0000'0000'0001ull}); });
  common.join();
  first.reset();
}

// Threads lock overlapping random key sets, given in any order: no two hold a key at
// once, and none waits for another forever.
TEST(KeyLocks, OverlappingSetsFromManyThreads) {
  KeyLocks locks;
  constexpr std::uint64_t kKeys = 64;
  std::vector<std::atomic<int>> holders(kKeys);
  std::atomic<bool> shared_hold{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(static_cast<std::uint64_t>(t) + 1);
      for (int round = 0; round < 400; ++round) {
        std::vector<std::uint64_t> keys;
        for (int i = 0; i < 8; ++i) keys.push_back(rng() % kKeys);
        std::vector<std::uint64_t> hashes;
        // Spread over the shards, in no particular order.
        for (std::uint64_t k : keys) hashes.push_back(k * 0x9E37'79B9'7F4A'7C15ull);
        key_locks::Held h = locks.lock(hashes);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (std::uint64_t k : keys) {
          if (holders[k].fetch_add(1) != 0) shared_hold = true;
        }
        std::this_thread::yield();
        for (std::uint64_t k : keys) holders[k].fetch_sub(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(shared_hold.load());
}

// Hash sets of every size and spread come out as std::sort orders them: small sets,
// sets just past where the shard pass starts, one crowded shard, and duplicates.
struct HashSet {
  const char* name;
  std::size_t count;
  int top_bits_kept;  // hashes spread over 2^this many shards (at most 6)
  std::uint64_t distinct;  // values drawn from this many (duplicates when below count)
};
void PrintTo(const HashSet& c, std::ostream* os) { *os << c.name; }
class SortHashes : public ::testing::TestWithParam<HashSet> {};
TEST_P(SortHashes, AscendingLikeAFullSort) {
  const HashSet c = GetParam();
  std::mt19937_64 rng(c.count * 31 + static_cast<std::uint64_t>(c.top_bits_kept));
  std::vector<std::uint64_t> pool(c.distinct);
  for (std::uint64_t& x : pool) {
    x = rng();
    // Only the kept top bits vary; the others go to 0, crowding fewer shards.
    const int dropped = 6 - c.top_bits_kept;
    x = (x & (~std::uint64_t{0} >> 6)) | ((x >> 58 >> dropped << dropped) << 58);
  }
  std::vector<std::uint64_t> hashes(c.count);
  for (std::uint64_t& h : hashes) h = pool[rng() % pool.size()];
  std::vector<std::uint64_t> expected = hashes;
  std::sort(expected.begin(), expected.end());
  key_locks::sort_hashes(hashes);
  EXPECT_EQ(hashes, expected);
}
INSTANTIATE_TEST_SUITE_P(
    KeyLocks, SortHashes,
    ::testing::Values(HashSet{"One", 1, 6, 1}, HashSet{"Small", 100, 6, 1000}, HashSet{"JustBelowShardPass", 255, 6, 10'000},
                      HashSet{"AtShardPass", 256, 6, 10'000}, HashSet{"Thousand", 1000, 6, 100'000},
                      HashSet{"ThousandInOneShard", 1000, 0, 100'000}, HashSet{"ThousandInFourShards", 1000, 2, 100'000},
                      HashSet{"ManyDuplicates", 5000, 6, 300}),
    [](const ::testing::TestParamInfo<HashSet>& p) { return std::string(p.param.name); });

// A key's lock hash depends on its bytes only (two batches must meet on a common key),
// and keys that differ anywhere, also only in length, get different ones here.
TEST(KeyLocks, KeyHashIsOfTheBytesAlone) {
  const std::vector<std::vector<std::uint8_t>> keys = {
      {}, {0}, {0, 0}, {1}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 0}, {1, 2, 3, 4, 5, 6, 7, 9},
      {'0', '0', '0', '0', '0', '0', '0', '0', '1', '0', '0', '0', '0', '0', '0', '1'},
      {'0', '0', '0', '0', '0', '0', '0', '0', '1', '0', '0', '0', '0', '0', '0', '2'}};
  std::vector<std::uint64_t> seen;
  for (const auto& k : keys) {
    const std::vector<std::uint8_t> copy = k;
    EXPECT_EQ(key_locks::key_hash(k), key_locks::key_hash(copy));
    seen.push_back(key_locks::key_hash(k));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "two of the keys share a lock hash";
}

}  // namespace key_locks_test
}  // namespace kardo::concurrency_control
