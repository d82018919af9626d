// The cache capacity bounds memory: a store filled well past its cache keeps the node
// memory it touches within the capacity and a little more (pages are counted at their
// resident size, and what node memory keeps for reuse counts too).

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kardo/db.hpp"
#include "kardo/nodemem.hpp"
#include "kardo/pagecache.hpp"
#include "test_util.hpp"

namespace kardo::test::cache_memory {
namespace {

std::string key(int i) { return fmt::format("k{:015}", i); }  // 16 bytes
std::string value(int i) { return fmt::format("{:0100}", i); }  // 100 bytes

// Checked after each flush (pages written can be paged out), with the test thread's list
// of kept blocks passed back to the spans first. In key order the leaves are written
// whole as they fill; in random order most writes link a fragment to a leaf, which the
// eviction policy counts (some links only now and then while far from full) as well.
class FillPastTheCache : public ::testing::TestWithParam<bool> {};

TEST_P(FillPastTheCache, StaysNearTheCapacity) {
  if (!kPooling) GTEST_SKIP() << "no node-memory counters under AddressSanitizer";
  const bool random = GetParam();
  constexpr std::uint64_t kCache = 32 << 20;
  // About 110 MiB of keys and values in order, 55 in random order (slower per write).
  const int kEntries = random ? 500'000 : 1'000'000;
  std::vector<int> order(kEntries);
  std::iota(order.begin(), order.end(), 0);
  if (random) std::shuffle(order.begin(), order.end(), std::mt19937(0xCAC4E));
  TempDir dir;
  // Node memory touched: blocks out (in use, or on a thread's list) and blocks kept free.
  auto touched = [] {
    const nodemem::Usage u = nodemem::usage();
    return u.out_bytes + u.free_bytes;
  };
  nodemem::flush_thread();
  const std::size_t before = touched();
  auto d = config::Config().path(dir.path()).cache_capacity(kCache).flush_every_ms(std::nullopt).open();
  ASSERT_TRUE(d) << d.error().display();
  tree::Tree t = d->default_tree();
  std::size_t most = 0;
  for (int n = 0; n < kEntries; ++n) {
    const int i = order[n];
    ASSERT_TRUE(t.insert(iv(key(i)).bytes(), iv(value(i))));
    if (n % 10'000 == 9'999) {
      ASSERT_TRUE(t.flush());
      nodemem::flush_thread();
      const std::size_t now = touched();
      most = std::max(most, now > before ? now - before : 0);
    }
  }
  EXPECT_LE(most, kCache * 12 / 10) << "node memory, most seen";
}

INSTANTIATE_TEST_SUITE_P(CacheMemory, FillPastTheCache, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& caso) {
                           return std::string(caso.param ? "RandomKeys" : "KeysInOrder");
                         });

// A page paged out keeps only what finds its fragments again: a few dozen bytes per
// fragment whatever the page held, since no capacity bounds the pages that are not
// resident. Pages of one leaf entry are filled (and linked to, for pages of several
// fragments), written out, then all paged out; the heap and node memory still taken
// afterwards, per page, is what paging out left (with what writing them left in the
// log's accounting, and the page table's slot).
struct PagedOutCase {
  std::size_t value_size;
  int links;  // fragments = 1 + links
};

class PagedOutPages : public ::testing::TestWithParam<PagedOutCase> {};

TEST_P(PagedOutPages, KeepAboutTheirFragmentListOnly) {
  if (!kPooling) GTEST_SKIP() << "no node-memory counters under AddressSanitizer";
  const PagedOutCase c = GetParam();
  constexpr int kPages = 4000;
  TempDir dir;
  auto running = config::build(
      config::Config().path(dir.path()).cache_capacity(std::uint64_t{1} << 32).flush_every_ms(std::nullopt));
  ASSERT_TRUE(running) << running.error().display();
  auto started = pagecache::PageCache::start(std::move(*running));
  ASSERT_TRUE(started) << started.error().display();
  pagecache::PageCache& cache = **started;
  auto taken = [] {
    ebr::barrier();
    nodemem::flush_thread();
    const nodemem::Usage u = nodemem::usage();
    return static_cast<std::int64_t>(mallinfo2().uordblks + u.out_bytes);
  };
  const std::int64_t before = taken();
  std::vector<pagecache::PageId> pids;
  {
    Guard g = pin();
    for (int i = 0; i < kPages; ++i) {
      node::Node n;
      n.data.leaf().keys.push_back(iv(key(i)));
      n.data.leaf().values.push_back(IVec(std::string(c.value_size, 'v')));
      auto made = cache.allocate(std::move(n), g);
      ASSERT_TRUE(made) << made.error().display();
      pagecache::PageView view = made->second;
      for (int l = 0; l < c.links; ++l) {
        auto linked = cache.link(made->first, view, Link::set(iv(key(i) + std::to_string(l)), iv("x")), g);
        ASSERT_TRUE(linked && linked->has_value());
        view = **linked;
      }
      pids.push_back(made->first);
    }
  }
  ASSERT_TRUE(cache.flush());
  {
    Guard g = pin();
    ASSERT_TRUE(cache.page_out(pids, g));
    for (pagecache::PageId pid : {pids.front(), pids.back()}) ASSERT_EQ(cache.peek(pid, g), nullptr) << pid;
  }
  const std::int64_t per_page = (taken() - before) / kPages;
  // A stand-in of 8 + 48 bytes a fragment and its heap header; the rest is the log's
  // accounting of the pages written.
  const std::int64_t budget = 96 + 48 * (1 + c.links);
  EXPECT_LE(per_page, budget) << "value " << c.value_size << ", fragments " << 1 + c.links;
  // Read back whole after paging out.
  Guard g = pin();
  for (int i : {0, kPages / 2, kPages - 1}) {
    auto got = cache.get(pids[i], g);
    ASSERT_TRUE(got && got->has_value());
    const node::Node& n = (**got)->update->as_node();
    EXPECT_EQ(n.data.leaf().values[0].size(), c.value_size);
    EXPECT_EQ(n.data.len(), static_cast<std::size_t>(1 + c.links));
  }
}

// Pages of one size filled to four times the capacity: the heap and node memory they
// take stays within the capacity and a fifth, plus what no capacity bounds: each
// paged-out page's stand-in and, per policy shard, one page however large (a shard never
// evicts the page it was just told of). Small pages once kept ~500 bytes each when paged
// out; pages of a few KiB piled up 64 to a shard before the policy saw them; a value in
// a blob file was counted at the size of its pointer.
class ResidentPages : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ResidentPages, StayWithinTheCapacity) {
  if (!kPooling) GTEST_SKIP() << "no node-memory counters under AddressSanitizer";
  const std::size_t value_size = GetParam();
  constexpr std::uint64_t kCache = 16 << 20;
  const std::uint64_t pages = 4 * kCache / (value_size + 16);
  TempDir dir;
  auto taken = [] {
    ebr::barrier();
    nodemem::flush_thread();
    return static_cast<std::int64_t>(mallinfo2().uordblks + nodemem::usage().out_bytes);
  };
  const std::int64_t before = taken();
  auto running = config::build(
      config::Config().path(dir.path()).cache_capacity(kCache).flush_every_ms(std::nullopt));
  ASSERT_TRUE(running) << running.error().display();
  auto started = pagecache::PageCache::start(std::move(*running));
  ASSERT_TRUE(started) << started.error().display();
  pagecache::PageCache& cache = **started;
  const IVec value(std::string(value_size, 'v'));
  std::int64_t most = 0;
  for (std::uint64_t i = 0; i < pages; ++i) {
    {
      Guard g = pin();
      node::Node n;
      n.data.leaf().keys.push_back(iv(key(static_cast<int>(i))));
      // A value of its own per page, as a page read back holds.
      n.data.leaf().values.push_back(IVec(value.bytes()));
      ASSERT_TRUE(cache.allocate(std::move(n), g));
    }
    if ((i + 1) % (pages / 4) == 0) {
      ASSERT_TRUE(cache.flush());
      most = std::max(most, taken() - before);
    }
  }
  const std::int64_t paged_out = static_cast<std::int64_t>(pages) * (96 + 48);
  const std::int64_t one_per_shard = 256 * static_cast<std::int64_t>(value_size + 1024);
  EXPECT_LE(most, static_cast<std::int64_t>(kCache) * 12 / 10 + paged_out + one_per_shard)
      << "value " << value_size << ", " << pages << " pages";
}

INSTANTIATE_TEST_SUITE_P(CacheMemory, ResidentPages, ::testing::Values(100, 1000, 4096, 12000),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return fmt::format("Value{}", param.param);
                         });

INSTANTIATE_TEST_SUITE_P(CacheMemory, PagedOutPages,
                         ::testing::Values(PagedOutCase{100, 0}, PagedOutCase{100, 3}, PagedOutCase{1000, 0},
                                           PagedOutCase{4096, 0}, PagedOutCase{4096, 5}, PagedOutCase{2000, 0}),
                         [](const ::testing::TestParamInfo<PagedOutCase>& param) {
                           return fmt::format("Value{}Links{}", param.param.value_size, param.param.links);
                         });

}  // namespace
}  // namespace kardo::test::cache_memory
