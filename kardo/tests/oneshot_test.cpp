/*
 * Exercises a one-value channel between a filler and a receiver, which ends either with an item
 * or, when the filler is dropped, empty. The receiver can block, wait with a limit or poll with a
 * waker, and each way must tell "not yet" from "never". An item is handed out once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kardo/oneshot.hpp"

namespace kardo::oneshot {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, FillBeforeWait) {
  auto [filler, rx] = OneShot<int>::pair();
  std::move(filler).fill(7);
  EXPECT_EQ(std::move(rx).wait(), std::optional<int>(7));
}

TEST(OneShot, DroppedFillerCompletesEmpty) {
  auto [filler, rx] = OneShot<int>::pair();
  { auto gone = std::move(filler); }
  EXPECT_EQ(std::move(rx).wait(), std::nullopt);

  auto [f2, r2] = OneShot<int>::pair();
  { auto gone = std::move(f2); }
  auto p = r2.poll([] {});
  EXPECT_TRUE(p.ready);
  EXPECT_FALSE(p.item.has_value());
  // Completion is reported once; later polls say not ready, so a caller must stop polling after a
  // ready result.
  EXPECT_FALSE(r2.poll([] {}).ready);  // fused
}

TEST(OneShot, TimeoutIsDistinctFromDisconnection) {
  auto [filler, rx] = OneShot<int>::pair();
  auto r = rx.wait_timeout(0ns);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), RecvTimeoutError::Timeout);
  auto r2 = rx.wait_timeout(1ms);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error(), RecvTimeoutError::Timeout);
  std::move(filler).fill(3);
  auto ok = rx.wait_timeout(0ns);  // still waitable after a timeout
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 3);
  auto again = rx.wait_timeout(0ns);  // the item was taken
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), RecvTimeoutError::Disconnected);
}

TEST(OneShot, EmptyCompletionIsDisconnectedEveryTime) {
  auto [filler, rx] = OneShot<int>::pair();
  { auto gone = std::move(filler); }
  for (int i = 0; i < 3; ++i) {
    // The filler is gone before the wait, so the error must be Disconnected and not Timeout, and
    // asking must not use that answer up.
    auto r = rx.wait_timeout(1s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), RecvTimeoutError::Disconnected);
  }
}

TEST(OneShot, CrossThreadWaitAndTimedWait) {
  auto [filler, rx] = OneShot<std::string>::pair();
  std::thread t([f = std::move(filler)]() mutable { std::move(f).fill("done"); });
  // Adding this duration to the current time would overflow, so the wait must act as unlimited
  // instead of expiring at once.
  auto got = rx.wait_timeout(std::chrono::nanoseconds::max());  // unrepresentable deadline
  t.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "done");

  auto [f2, r2] = OneShot<int>::pair();
  std::thread t2([f = std::move(f2)]() mutable { std::move(f).fill(1); });
  EXPECT_EQ(std::move(r2).wait(), std::optional<int>(1));
  t2.join();
}

TEST(OneShot, PollRegistersWakerWokenOnce) {
  auto [filler, rx] = OneShot<int>::pair();
  int wakes = 0;
  EXPECT_FALSE(rx.poll([&] { ++wakes; }).ready);
  std::thread t([f = std::move(filler)]() mutable { std::move(f).fill(9); });
  // wakes is a plain int written by the filling thread; joining first makes it fair to read here.
  t.join();
  EXPECT_EQ(wakes, 1);
  auto p = rx.poll([&] { ++wakes; });
  EXPECT_TRUE(p.ready);
  EXPECT_EQ(p.item, std::optional<int>(9));
  // With the item already taken, this poll's waker must not run either, so the count stays at 1.
  EXPECT_FALSE(rx.poll([&] { ++wakes; }).ready);
  EXPECT_EQ(wakes, 1);
}

TEST(OneShot, ReceiverDroppedFirstIsFine) {
  auto [filler, rx] = OneShot<int>::pair();
  { auto gone = std::move(rx); }
  std::move(filler).fill(5);
}

}  // namespace
}  // namespace kardo::oneshot
