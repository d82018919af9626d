// Recency list and try-only lock: the listed edge cases and a random-operation run
// against a naive list.

#include <algorithm>
#include <atomic>
#include <list>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kardo/dll.hpp"
#include "kardo/fastlock.hpp"

namespace {

using kardo::dll::DoublyLinkedList;
using kardo::dll::Node;

// Items from head to tail, checking the back links on the way.
std::vector<std::uint64_t> items(const DoublyLinkedList& l) {
  std::vector<std::uint64_t> out;
  // Trails one node behind n: null for the head's back link and, after the loop, the last node
  // visited, so the tail check also covers an empty list, where both are null.
  const Node* prev = nullptr;
  for (const Node* n = l.head(); n != nullptr; n = n->next) {
    EXPECT_EQ(n->prev, prev);
    out.push_back(n->item);
    prev = n;
  }
  EXPECT_EQ(l.tail(), prev);
  EXPECT_EQ(out.size(), l.len());
  return out;
}

TEST(RtDll, PopTailOfEmptyAndOneNodeLists) {
  DoublyLinkedList l;
  EXPECT_EQ(l.pop_tail(), std::nullopt);
  EXPECT_EQ(l.len(), 0u);
  l.push_head(5);
  EXPECT_EQ(l.pop_tail(), std::optional<std::uint64_t>(5));
  EXPECT_EQ(l.head(), nullptr);
  EXPECT_EQ(l.tail(), nullptr);
  EXPECT_EQ(l.len(), 0u);
}

TEST(RtDll, PromoteTailOfTwoSwapsAndPromoteHeadIsANoOp) {
  DoublyLinkedList l;
  Node* a = l.push_head(1);
  Node* b = l.push_head(2);
  EXPECT_EQ(items(l), (std::vector<std::uint64_t>{2, 1}));
  l.promote(b);
  EXPECT_EQ(items(l), (std::vector<std::uint64_t>{2, 1}));
  // Here a is the tail, so the promotion must also move the tail to b; the pop below returning 2
  // confirms it.
  l.promote(a);
  EXPECT_EQ(items(l), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(l.pop_tail(), std::optional<std::uint64_t>(2));
  EXPECT_EQ(items(l), (std::vector<std::uint64_t>{1}));
}

TEST(RtDll, RandomOperationsMatchANaiveList) {
  // The fixed seed replays the same operations on every run, so a failing step can be reproduced.
  std::mt19937_64 rng(12345);
  DoublyLinkedList l;
  std::list<std::uint64_t> oracle;  // front = head
  // Handles of the nodes still in the list; an entry goes when its item is popped, so promote is
  // never given a popped node.
  std::vector<std::pair<Node*, std::uint64_t>> live;
  // Items are never reused, so removing by value from the oracle or from live hits exactly one
  // entry.
  std::uint64_t next_item = 0;
  for (int step = 0; step < 20000; ++step) {
    const unsigned op = rng() % 3;
    // An empty list forces a push, which keeps the modulo below from dividing by zero and
    // guarantees that pop_tail has something to return.
    if (op == 0 || live.empty()) {
      Node* n = l.push_head(next_item);
      oracle.push_front(next_item);
      live.emplace_back(n, next_item++);
    } else if (op == 1) {
      auto& [n, item] = live[rng() % live.size()];
      l.promote(n);
      oracle.remove(item);
      oracle.push_front(item);
    } else {
      const auto popped = l.pop_tail();
      ASSERT_TRUE(popped.has_value());
      ASSERT_EQ(*popped, oracle.back());
      oracle.pop_back();
      live.erase(std::find_if(live.begin(), live.end(),
                              [&](const auto& e) { return e.second == *popped; }));
    }
    // The full walk is linear, so it runs only at steps 0, 997, 1994 and so on; popped values are
    // compared at every pop.
    if (step % 997 == 0) {
      EXPECT_EQ(items(l), std::vector<std::uint64_t>(oracle.begin(), oracle.end()));
    }
  }
  EXPECT_EQ(items(l), std::vector<std::uint64_t>(oracle.begin(), oracle.end()));
}

TEST(RtFastLock, HeldLockRefusesAtOnceAndFreesOnDrop) {
  kardo::fastlock::FastLock<int> lock(0);
  {
    auto g = lock.try_lock();
    ASSERT_TRUE(g.has_value());
    **g = 41;
    EXPECT_FALSE(lock.try_lock().has_value());
    std::thread other([&] { EXPECT_FALSE(lock.try_lock().has_value()); });
    // Joined inside the block, so the other thread's attempt happens while g still holds the lock.
    other.join();
  }
  auto again = lock.try_lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 41);
}

TEST(RtFastLock, ExcludesConcurrentHolders) {
  struct Counter {
    std::uint64_t value = 0;  // plain: only touched under the lock
  };
  kardo::fastlock::FastLock<Counter> lock(Counter{});
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      int done = 0;
      // Only a successful try_lock counts, so each thread adds exactly 20000 and a lost update
      // would leave the total under 80000.
      while (done < kIncrements) {
        if (auto g = lock.try_lock()) {
          ++(*g)->value;
          ++done;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ((*lock.try_lock())->value, std::uint64_t{kThreads} * kIncrements);
}

}  // namespace
