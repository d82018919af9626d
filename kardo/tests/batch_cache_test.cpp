// Write batches and transactions larger than the page cache: pages of the open batch are
// paged out and read back while the batch still holds its IO buffer unwritten. They
// must return (not wait for their own seal) and be whole after a reopen.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "kardo/transaction.hpp"
#include "test_util.hpp"

namespace kardo::test::batch_cache {
namespace {

// Runs `work` on its own thread; a run that does not end within `limit` ends the test
// program with a failure instead of hanging it (a hung thread cannot be joined).
void finishes_within(std::chrono::seconds limit, const std::function<void()>& work) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: the operation did not return within %lld s\n",
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  done.get();
}

std::string key(int i) { return fmt::format("key{:07}", i); }
std::string value(int i) { return fmt::format("{:040}", i); }  // 40 bytes

struct BigBatch {
  const char* name;
  std::uint64_t cache_capacity;
  int keys;
  bool transaction;
};

void PrintTo(const BigBatch& b, std::ostream* os) { *os << b.name; }

config::Config cfg(const std::filesystem::path& p, std::uint64_t cache) {
  return config::Config().path(p).cache_capacity(cache).flush_every_ms(std::nullopt);
}

class LargerThanTheCache : public ::testing::TestWithParam<BigBatch> {};

TEST_P(LargerThanTheCache, ReturnsAndIsWholeAfterReopen) {
  const BigBatch c = GetParam();
  TempDir dir;
  {
    auto d = cfg(dir.path(), c.cache_capacity).open();
    ASSERT_TRUE(d) << d.error().display();
    tree::Tree t = d->default_tree();
    // Pages that exist before the batch are paged out by it and read back during it.
    for (int i = 0; i < c.keys; i += 50) ASSERT_TRUE(t.insert(iv(key(i)).bytes(), iv("old")));
    finishes_within(std::chrono::seconds(30), [&] {
      if (c.transaction) {
        auto view = transaction::TransactionalTree::from_tree(t);
        transaction::TransactionalTrees trees{{view}};
        batch::Batch staged;
        for (int i = 0; i < c.keys; ++i) staged.insert(iv(key(i)).bytes(), iv(value(i)));
        auto protector = trees.stage();
        ASSERT_TRUE(view.apply_batch(staged));
        Guard g = pin();
        auto committed = trees.commit(g);
        ASSERT_TRUE(committed) << committed.error().display();
      } else {
        batch::Batch b;
        for (int i = 0; i < c.keys; ++i) b.insert(iv(key(i)).bytes(), iv(value(i)));
        auto applied = t.apply_batch(std::move(b));
        ASSERT_TRUE(applied) << applied.error().display();
      }
    });
    ASSERT_TRUE(t.flush());
  }
  auto d = cfg(dir.path(), c.cache_capacity).open();
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ((*d)->len().value(), static_cast<std::uint64_t>(c.keys));
  for (int i = 0; i < c.keys; i += 97) {
    auto got = (*d)->get(iv(key(i)).bytes());
    ASSERT_TRUE(got && *got) << key(i);
    EXPECT_EQ(**got, iv(value(i)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LargerThanTheCache,
    ::testing::Values(BigBatch{"TinyCache", 4096, 20'000, false},
                      BigBatch{"OneMebibyteCache", 1u << 20, 60'000, false},
                      BigBatch{"TinyCacheTransaction", 4096, 20'000, true}),
    [](const ::testing::TestParamInfo<BigBatch>& p) { return std::string(p.param.name); });

// Batches that replace pages leave garbage in the log; what they owe is worked off (by
// the background cleaner, or the batch itself past the bound): once the cleaner has
// settled, either nothing is owed or nothing is left to move.
TEST(CleaningAfterBatches, WorksOffWhatIsOwedWhileAnythingIsQueued) {
  for (const std::size_t segment : {std::size_t{4096}, std::size_t{16384}}) {
    TempDir dir;
    auto d = cfg(dir.path(), 1u << 20).segment_size(segment).open();
    ASSERT_TRUE(d) << d.error().display();
    tree::Tree t = d->default_tree();
    std::vector<int> order(6000);
    for (int i = 0; i < 6000; ++i) order[static_cast<std::size_t>(i)] = (i * 2309) % 6000;  // a fixed shuffle
    for (std::size_t at = 0; at < order.size(); at += 200) {
      batch::Batch b;
      for (std::size_t j = at; j < at + 200; ++j) b.insert(iv(key(order[j])).bytes(), iv(value(order[j])));
      ASSERT_TRUE(t.apply_batch(std::move(b)));
      // Durable segment headers retire the segments written so far: what they lost to
      // this batch is queued for cleaning, and the next batch must work it off.
      if (at + 200 < order.size()) {
        ASSERT_TRUE(t.flush());
      }
    }
    auto& cache = *d->context().pagecache;
    cache.wait_for_cleaner();
    const std::int64_t owed = cache.cleaning_owed();
    const auto queue = cache.log().take_cleaning_queue();
    std::size_t queued = 0;
    for (const auto& [start, pids] : queue) queued += pids.size();
    EXPECT_TRUE(owed <= 0 || queued == 0) << segment << ": " << owed << " bytes owed, " << queued << " pages queued";
    for (int i = 0; i < 6000; i += 7) {
      auto got = t.get(iv(key(i)).bytes());
      ASSERT_TRUE(got && *got) << key(i);
      EXPECT_EQ(**got, iv(value(i)));
    }
  }
}

// Compaction's moves pay no writer's debt in advance: after it, writers owe from nothing,
// so the garbage their next overwrites make is cleaned as it is made.
TEST(CleaningAfterBatches, CompactionLeavesNoCreditForLaterWriters) {
  TempDir dir;
  auto d = cfg(dir.path(), 1u << 20).segment_size(1u << 16).open();
  ASSERT_TRUE(d) << d.error().display();
  tree::Tree t = d->default_tree();
  const std::string pad(100, 'v');
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 6000; ++i) ASSERT_TRUE(t.insert(iv(key(i)).bytes(), iv(value(i + round) + pad)));
  ASSERT_TRUE(t.flush());
  auto& cache = *d->context().pagecache;
  auto moved = cache.compact(50);
  ASSERT_TRUE(moved) << moved.error().display();
  ASSERT_GT(*moved, 0u);
  EXPECT_GE(cache.cleaning_owed(), 0);
  for (int i = 0; i < 6000; i += 11) {
    auto got = t.get(iv(key(i)).bytes());
    ASSERT_TRUE(got && *got) << key(i);
    EXPECT_EQ(**got, iv(value(i + 2) + pad));
  }
}

}  // namespace
}  // namespace kardo::test::batch_cache
