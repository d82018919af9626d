/*
 * Exercises a channel from both ends: order of delivery, the distinct receive errors, and what
 * each side sees once the other is gone. Tests drop an end early by moving it into a local of an
 * inner scope, because the outer variable would otherwise live until the test returns. Two tests
 * use real threads, with short sleeps or timeouts.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pintra_base/channel.hpp"

using namespace pintra_base;
using namespace std::chrono_literals;

TEST(Channel, FifoAndClosesWhenLastSenderGoes) {
  auto [tx, rx] = channel<int>();
  {
    // A second sender whose end must not disconnect the channel while tx is alive.
    Sender<int> tx2 = tx;
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx2.send(2));
  }
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.recv_timeout(10ms).value(), 2);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rx.recv_timeout(5ms).error(), RecvError::Timeout);
  { Sender<int> gone = std::move(tx); }
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.recv_timeout(1h).error(), RecvError::Disconnected);  // returns at once
}

TEST(Channel, QueuedValuesOutliveTheSenders) {
  auto [tx, rx] = channel<std::string>();
  ASSERT_TRUE(tx.send("a"));
  { auto drop = std::move(tx); }
  EXPECT_EQ(rx.recv().value(), "a");
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsAfterReceiverDropped) {
  auto pair = channel<int>();
  Sender<int> tx = std::move(pair.first);
  { auto rx = std::move(pair.second); }
  auto r = tx.send(42);
  ASSERT_FALSE(r);
  // The error carries the unsent value back.
  EXPECT_EQ(r.error(), 42);
}

TEST(Channel, ManyThreadsKeepPerSenderOrder) {
  auto [tx, rx] = channel<std::pair<int, int>>();
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t, s = tx] {
      for (int i = 0; i < 500; ++i) ASSERT_TRUE(s.send({t, i}));
    });
  { auto drop = std::move(tx); }
  int next[4] = {0, 0, 0, 0};
  int total = 0;
  // Ends only when every sender has gone, which is why the original tx is dropped above. Order is
  // checked per thread; interleaving between threads is left open.
  while (auto v = rx.recv()) {
    EXPECT_EQ(v->second, next[v->first]++);
    ++total;
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(total, 2000);
}

TEST(Channel, TimedReceiveWakesOnSend) {
  auto [tx, rx] = channel<int>();
  std::thread t([s = std::move(tx)] {
    std::this_thread::sleep_for(5ms);
    (void)s.send(9);
  });
  EXPECT_EQ(rx.recv_timeout(10s).value(), 9);
  t.join();
}
