#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "kardo/concurrency_control.hpp"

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
      if (got) EXPECT_EQ(got->kind(), Protector::Kind::Exclusive);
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

}  // namespace
}  // namespace kardo::concurrency_control
