#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace kardo::concurrency_control
