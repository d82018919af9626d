// The cache capacity bounds memory: a store filled well past its cache keeps the node
// memory it touches within the capacity and a little more (pages are counted at their
// resident size, and what node memory keeps for reuse counts too).

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kardo/db.hpp"
#include "kardo/nodemem.hpp"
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

}  // namespace
}  // namespace kardo::test::cache_memory
