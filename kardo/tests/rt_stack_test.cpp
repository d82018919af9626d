// Lock-free stack: order of a take, deferred destruction of taken chains, drop, and a
// stress run of concurrent pushers and takers checked item by item.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kardo/stack.hpp"

namespace {

using kardo::Guard;
using kardo::pin;
using kardo::stack::Stack;
namespace ebr = kardo::ebr;

// Copies each value out while the iterator and the caller's guard are both alive, so the vector
// stays usable after they are gone. A null pointer from next() marks the end of the chain, and an
// empty stack therefore gives an empty vector.
std::vector<int> take_all(Stack<int>& s, Guard& g) {
  std::vector<int> out;
  auto it = s.take_iter(g);
  while (const int* item = it.next()) out.push_back(*item);
  return out;
}

TEST(RtStack, TakeYieldsNewestFirstAndEmptiesTheStack) {
  Stack<int> s;
  Guard g = pin();
  EXPECT_TRUE(take_all(s, g).empty());
  for (int v : {1, 2, 3}) s.push(v, g);
  EXPECT_EQ(take_all(s, g), (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(take_all(s, g).empty());
  s.push(4, g);
  EXPECT_EQ(take_all(s, g), (std::vector<int>{4}));
}

struct Tracked {
  Tracked(int v, std::shared_ptr<std::atomic<int>> c) : value(v), destroyed(std::move(c)) {}
  // Moving leaves the source's shared_ptr null, so the destructor's test skips moved-from
  // temporaries and the counter reflects only objects that still own their value.
  Tracked(Tracked&&) = default;
  ~Tracked() {
    if (destroyed) destroyed->fetch_add(1);
  }
  int value;
  std::shared_ptr<std::atomic<int>> destroyed;
};

TEST(RtStack, TakenChainOutlivesTheGuardThatTookIt) {
  ebr::barrier();
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  Stack<Tracked> s;
  {
    Guard g = pin();
    for (int i = 0; i < 3; ++i) s.push(Tracked(i, destroyed), g);
    auto it = s.take_iter(g);
    std::vector<int> seen;
    while (const Tracked* t = it.next()) seen.push_back(t->value);
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(destroyed->load(), 0);  // still readable under this guard
  }
  // The guard's scope has to close first: destruction of the taken chain is deferred, and the
  // count is read only once the barrier has returned.
  ebr::barrier();
  EXPECT_EQ(destroyed->load(), 3);
}

TEST(RtStack, UnprotectedTakeKeepsItemsUntilTheIteratorEnds) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  Stack<Tracked> s;
  // With this guard nothing is deferred past the iterator, which is why the final count is checked
  // without a barrier.
  Guard g = kardo::unprotected();
  for (int i = 0; i < 4; ++i) s.push(Tracked(i, destroyed), g);
  {
    auto it = s.take_iter(g);
    int count = 0;
    while (const Tracked* t = it.next()) {
      EXPECT_EQ(t->value, 3 - count);
      ++count;
    }
    EXPECT_EQ(count, 4);
    EXPECT_EQ(destroyed->load(), 0);
  }
  EXPECT_EQ(destroyed->load(), 4);
}

TEST(RtStack, DroppingTheStackDestroysWhatItHoldsAtOnce) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  {
    Stack<Tracked> s;
    // Declared after the stack, so it is destroyed before it; the stack's destructor then has to
    // free the whole chain itself, with no barrier before the count.
    Guard g = pin();
    for (int i = 0; i < 100000; ++i) s.push(Tracked(i, destroyed), g);  // long chain: no recursion
  }
  EXPECT_EQ(destroyed->load(), 100000);
}

// 8 pushers, 2 concurrent takers, then a final take. Every item must come out exactly
// once, and inside one take each pusher's items must come newest first.
void stress(std::uint64_t per_thread) {
  constexpr unsigned kPushers = 8;
  constexpr unsigned kTakers = 2;
  Stack<std::uint64_t> s;
  // One vector per taker plus one for the final take. Each is written by a single thread, so they
  // need no lock.
  std::vector<std::vector<std::uint64_t>> taken(kTakers + 1);
  std::atomic<unsigned> pushers_left{kPushers};
  std::atomic<std::uint64_t> order_faults{0};

  auto check_and_keep = [&](kardo::stack::Iter<std::uint64_t>& it, std::vector<std::uint64_t>& out) {
    // All ones means "nothing seen yet from this pusher"; a real sequence number is masked to 32
    // bits and cannot equal it. The table is new for each take because a later take may rightly
    // hold newer items.
    std::vector<std::uint64_t> last(kPushers, ~std::uint64_t{0});
    while (const std::uint64_t* v = it.next()) {
      const std::uint64_t who = *v >> 32;
      const std::uint64_t seq = *v & 0xFFFFFFFFu;
      // Within a take the numbers must fall strictly: 5 then 3 passes, while 3 then 3 or 3 then 5
      // counts as a fault.
      if (last[who] != ~std::uint64_t{0} && seq >= last[who]) order_faults.fetch_add(1);
      last[who] = seq;
      out.push_back(*v);
    }
  };

  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kTakers; ++t) {
    threads.emplace_back([&, t] {
      unsigned passes = 0;
      // The acquire load pairs with each pusher's release decrement. A taker may leave with items
      // still on the stack, which the final take collects.
      while (pushers_left.load(std::memory_order_acquire) > 0) {
        Guard g = pin();
        auto it = s.take_iter(g);
        check_and_keep(it, taken[t]);
        if (++passes % 64 == 0) std::this_thread::yield();
      }
    });
  }
  for (unsigned p = 0; p < kPushers; ++p) {
    threads.emplace_back([&, p] {
      for (std::uint64_t i = 0; i < per_thread; ++i) {
        Guard g = pin();
        // The pusher goes in the upper 32 bits and its index in the lower: pusher 2, index 5
        // becomes 0x200000005. This needs per_thread to be at most 2^32.
        s.push(std::uint64_t{p} << 32 | i, g);
      }
      pushers_left.fetch_sub(1, std::memory_order_release);
    });
  }
  // Joining first means no push can follow the final take, so it drains the stack.
  for (auto& t : threads) t.join();
  {
    Guard g = pin();
    auto it = s.take_iter(g);
    check_and_keep(it, taken[kTakers]);
  }
  ebr::barrier();

  EXPECT_EQ(order_faults.load(), 0u);
  std::vector<std::uint8_t> seen(kPushers * per_thread, 0);
  std::uint64_t total = 0;
  std::uint64_t duplicates = 0;
  for (const auto& part : taken) {
    for (std::uint64_t v : part) {
      // Maps each item to its own slot: with per_thread 800000, pusher 2 and index 5 give 1600005.
      const std::uint64_t slot = (v >> 32) * per_thread + (v & 0xFFFFFFFFu);
      if (seen[slot]++ != 0) ++duplicates;
      ++total;
    }
  }
  EXPECT_EQ(duplicates, 0u);
  EXPECT_EQ(total, kPushers * per_thread);
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](std::uint8_t c) { return c == 1; }));
}

std::uint64_t stress_size() {
  // Only the variable's presence counts; even an empty value selects the full size.
  if (std::getenv("KARDO_RT_STRESS_FULL") != nullptr) return 1'000'000;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return 100'000;  // the sanitizers slow every operation some tenfold
#else
  return 800'000;
#endif
}

TEST(RtStackStress, EightPushersWithConcurrentTakers) { stress(stress_size()); }

}  // namespace
