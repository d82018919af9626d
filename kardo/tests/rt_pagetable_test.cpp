// Page table: lazy blocks, slot identity, the block-install race, insertion rules,
// range checks and the pages freed when the table is dropped.

#include <atomic>
#include <barrier>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kardo/pagetable.hpp"

namespace {

using kardo::Guard;
using kardo::pin;
namespace pt = kardo::pagecache::pagetable;

struct Page {
  Page(std::uint64_t v, std::shared_ptr<std::atomic<int>> c) : value(v), destroyed(std::move(c)) {}
  Page(Page&& other) noexcept : value(other.value), destroyed(std::move(other.destroyed)) {}
  ~Page() {
    if (destroyed) destroyed->fetch_add(1);
  }
  std::uint64_t value;
  std::shared_ptr<std::atomic<int>> destroyed;
};

TEST(RtPageTable, LookupOfAFreshPidCreatesItsBlockAndReportsEmpty) {
  pt::PageTable<Page> table;
  Guard g = pin();
  EXPECT_EQ(table.block_count(), 0u);
  EXPECT_FALSE(table.get(5, g).has_value());
  EXPECT_EQ(table.block_count(), 1u);
  EXPECT_FALSE(table.get(pt::kBlockSlots, g).has_value());  // first pid of the next block
  EXPECT_EQ(table.block_count(), 2u);
  EXPECT_EQ(table.traverse(5, g).address(), table.traverse(5, g).address());
  EXPECT_NE(table.traverse(5, g).address(), table.traverse(6, g).address());
}

TEST(RtPageTable, InsertFillsTheSlotAndCasReplaces) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  pt::PageTable<Page> table;
  Guard g = pin();
  auto [slot, cell] = table.insert(3, Page(30, destroyed), g);
  EXPECT_EQ(cell->value, 30u);
  auto found = table.get(3, g);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->load(), cell);
  auto* replacement = new Page(31, destroyed);
  Page* expected = cell;
  EXPECT_TRUE(found->compare_exchange(expected, replacement));
  Page* stale = cell;
  auto* other = new Page(32, destroyed);
  EXPECT_FALSE(found->compare_exchange(stale, other));  // the slot moved on
  EXPECT_EQ(stale, replacement);
  delete other;
  g.defer_destroy(cell);
}

TEST(RtPageTable, LastUsablePidAndRangeChecks) {
  pt::PageTable<Page> table;
  Guard g = pin();
  EXPECT_EQ(pt::kMaxPid, 137438953471u);
  EXPECT_TRUE(pt::pid_in_range(pt::kMaxPid));
  EXPECT_FALSE(pt::pid_in_range(pt::kMaxPid + 1));
  EXPECT_TRUE(table.traverse_checked(pt::kMaxPid, g).has_value());  // top 524287, slot 262143
  EXPECT_FALSE(table.traverse_checked(pt::kMaxPid + 1, g).has_value());
  EXPECT_FALSE(table.traverse_checked(~std::uint64_t{0}, g).has_value());
  EXPECT_EQ(table.block_count(), 1u);
}

// A page type with stubs: the stub holds the value only; counts what is made and freed.
struct Stubbed {
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> stubs_freed{0};
  explicit Stubbed(std::uint64_t v) : value(v) {}
  static Stubbed* from_stub(const void* stub) {
    made.fetch_add(1);
    return new Stubbed(*static_cast<const std::uint64_t*>(stub));
  }
  static void free_stub(void* stub) {
    stubs_freed.fetch_add(1);
    delete static_cast<std::uint64_t*>(stub);
  }
  std::uint64_t value;
};
static_assert(pt::HasStubs<Stubbed>);
static_assert(!pt::HasStubs<Page>);

// A stub stands in a slot until a typed access makes its cell, once; a failed swap hands
// back the made cell, never the stub; the table frees the stubs it still holds.
TEST(RtPageTable, StubsAreMadeCellsOnFirstAccessAndFreedOnce) {
  Stubbed::made = 0;
  Stubbed::stubs_freed = 0;
  {
    pt::PageTable<Stubbed> table;
    Guard g = pin();
    auto [slot, cell] = table.insert(4, Stubbed(40), g);
    Stubbed other(0);
    auto* refused = new std::uint64_t(0);
    EXPECT_FALSE(slot.replace_with_stub(&other, refused));  // not the slot's cell: not taken
    delete refused;
    EXPECT_EQ(slot.load(), cell);
    ASSERT_TRUE(slot.replace_with_stub(cell, new std::uint64_t(41)));
    g.defer_destroy(cell);
    EXPECT_EQ(slot.load_cell(), nullptr);
    ASSERT_NE(slot.load_stub(), nullptr);
    EXPECT_EQ(*static_cast<const std::uint64_t*>(slot.load_stub()), 41u);
    Stubbed* first = slot.load();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->value, 41u);
    EXPECT_EQ(slot.load(), first);  // made once
    EXPECT_EQ(slot.load_stub(), nullptr);
    EXPECT_EQ(Stubbed::made.load(), 1);
    // A swap that finds a stub hands back the cell made of it.
    ASSERT_TRUE(slot.replace_with_stub(first, new std::uint64_t(42)));
    g.defer_destroy(first);
    Stubbed* stale = first;
    auto* fresh = new Stubbed(43);
    EXPECT_FALSE(slot.compare_exchange(stale, fresh));
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(stale->value, 42u);
    EXPECT_TRUE(slot.compare_exchange(stale, fresh));
    g.defer_destroy(stale);
    // Left as a stub: the table frees it.
    auto [slot9, cell9] = table.insert(9, Stubbed(90), g);
    ASSERT_TRUE(slot9.replace_with_stub(cell9, new std::uint64_t(91)));
    g.defer_destroy(cell9);
  }
  kardo::ebr::barrier();
  EXPECT_EQ(Stubbed::made.load(), 2);
  EXPECT_EQ(Stubbed::stubs_freed.load(), 3);
}

TEST(RtPageTableDeathTest, OutOfRangeAndDoubleInsertStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        pt::PageTable<Page> table;
        Guard g = pin();
        table.get(pt::kMaxPid + 1, g);
      },
      "trying to access key of 137438953472, which is higher than 2 \\^ 37");
  EXPECT_DEATH(
      {
        pt::PageTable<Page> table;
        Guard g = pin();
        table.traverse(std::uint64_t{1} << 40, g);
      },
      "trying to access key of 1099511627776, which is higher than 2 \\^ 37");
  EXPECT_DEATH(
      {
        pt::PageTable<Page> table;
        Guard g = pin();
        table.insert(9, Page(1, nullptr), g);
        table.insert(9, Page(2, nullptr), g);
      },
      "assertion failed: old.is_null\\(\\)");
}

TEST(RtPageTable, ThreadsRacingOnNewBlocksEndWithOneBlockEach) {
  constexpr unsigned kThreads = 8;
  constexpr std::uint64_t kRounds = 24;
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  {
    pt::PageTable<Page> table;
    std::barrier sync(kThreads);
    std::vector<std::vector<const void*>> seen(kThreads, std::vector<const void*>(kRounds));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (std::uint64_t round = 0; round < kRounds; ++round) {
          sync.arrive_and_wait();  // everyone reaches the still-missing block at once
          Guard g = pin();
          const std::uint64_t base = (round * 97 + 11) * pt::kBlockSlots;
          seen[t][round] = table.traverse(base, g).address();
          table.insert(base + 1 + t, Page(base + 1 + t, destroyed), g);
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(table.block_count(), kRounds);
    Guard g = pin();
    for (std::uint64_t round = 0; round < kRounds; ++round) {
      const std::uint64_t base = (round * 97 + 11) * pt::kBlockSlots;
      for (unsigned t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t][round], seen[0][round]) << "round " << round;
        auto slot = table.get(base + 1 + t, g);
        ASSERT_TRUE(slot.has_value());
        EXPECT_EQ(slot->load()->value, base + 1 + t);
      }
    }
  }
  EXPECT_EQ(destroyed->load(), static_cast<int>(kThreads * kRounds));
}

TEST(RtPageTable, DropFreesEveryPageIncludingOnesPastAGap) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  constexpr std::uint64_t kDense = 300000;  // spans two blocks
  {
    pt::PageTable<Page> table;
    Guard g = pin();
    for (std::uint64_t pid = 0; pid < kDense; ++pid) table.insert(pid, Page(pid, destroyed), g);
    table.insert(5 * pt::kBlockSlots + 7, Page(0, destroyed), g);  // far past the dense run
    EXPECT_EQ(table.block_count(), 3u);
  }
  EXPECT_EQ(destroyed->load(), static_cast<int>(kDense + 1));
}

// Teardown visits the table only up to the highest pid looked up: pages on the edges of
// blocks, and the newest one at exactly that bound, are still freed.
TEST(RtPageTable, DropFreesPagesOnBlockEdgesUpToTheHighestPid) {
  const std::vector<std::vector<std::uint64_t>> cases = {
      {0},
      {pt::kBlockSlots - 1},
      {0, pt::kBlockSlots - 1, pt::kBlockSlots},
      {3 * pt::kBlockSlots - 1, 7},
      {pt::kMaxPid, 1},
  };
  for (const auto& pids : cases) {
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    {
      pt::PageTable<Page> table;
      Guard g = pin();
      for (std::uint64_t pid : pids) table.insert(pid, Page(pid, destroyed), g);
    }
    EXPECT_EQ(destroyed->load(), static_cast<int>(pids.size())) << pids.front();
  }
}

}  // namespace
