// Write batches of several threads in the log: they share one batch window, so a tear
// cuts every batch of it or none.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "kardo/config.hpp"
#include "kardo/pagecache.hpp"
#include "kardo/prefix.hpp"
#include "test_util.hpp"

namespace kardo::test {
namespace {

using pagecache::PageCache;
using pagecache::PageId;

arc::Arc<PageCache> open_cache(const std::filesystem::path& dir) {
  auto running = config::build(config::Config().path(dir).segment_size(1 << 20).flush_every_ms(std::nullopt));
  EXPECT_TRUE(running);
  auto cache = PageCache::start(std::move(*running));
  EXPECT_TRUE(cache) << cache.error().display();
  return std::move(*cache);
}

node::Node leaf_of(std::string_view tag) {
  node::Node n;
  n.data.leaf().keys.emplace_back("#");
  n.data.leaf().values.emplace_back(tag);
  return n;
}

// Links key `key` into page `pid`; the new fragment's log offset.
std::uint64_t link(PageCache& cache, PageId pid, std::string_view key) {
  Guard g = pin();
  auto got = cache.get(pid, g);
  EXPECT_TRUE(got && got->has_value());
  auto r = cache.link(pid, **got, Link::set(IVec(key), IVec("v")), g);
  EXPECT_TRUE(r && r->has_value());
  return (**r)->cache_infos.back().pointer.lid();
}

std::set<std::string> keys_of(PageCache& cache, PageId pid) {
  Guard g = pin();
  auto got = cache.get(pid, g);
  EXPECT_TRUE(got && got->has_value());
  const node::Node& n = (***got).update->as_node();
  std::set<std::string> out;
  const node::Leaf& leaf = n.data.leaf();
  for (const IVec& k : leaf.keys) {
    const IVec full = prefix::decode(n.prefix(), k.bytes());
    out.emplace(full.bytes().begin(), full.bytes().end());
  }
  return out;
}

// Steps of two threads, taken in a fixed order.
struct Turns {
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;
  void wait_for(int t) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return turn >= t; });
  }
  void pass_to(int t) {
    {
      std::lock_guard lock(mu);
      turn = t;
    }
    cv.notify_all();
  }
};

// Batch A opens, B opens while A is open, A seals first, B writes once more and seals.
// The log is then torn inside B's last write. Had B opened a window of its own inside
// A's, recovery would cut the log at B's manifest, half-way through A (A's first write
// kept, its second lost). One shared window is cut whole: both batches are gone, or
// (with the tear after the window) both are whole.
TEST(BatchWindow, OverlappingBatchesAreCutWholeByATear) {
  TempDir live, dir;
  PageId p = 0, q = 0;
  std::uint64_t torn_at = 0;
  {
    arc::Arc<PageCache> cache = open_cache(live.path());
    {
      Guard g = pin();
      auto a = cache->allocate(leaf_of("p"), g);
      auto b = cache->allocate(leaf_of("q"), g);
      ASSERT_TRUE(a && b);
      p = a->first;
      q = b->first;
    }
    ASSERT_TRUE(cache->flush());
    Turns turns;
    std::thread other([&] {
      turns.wait_for(1);
      Guard g = pin();
      auto b = cache->pin_log(g);
      ASSERT_TRUE(b);
      link(*cache, q, "b1");
      turns.pass_to(2);
      turns.wait_for(3);
      torn_at = link(*cache, q, "b2");
      ASSERT_TRUE(std::move(*b).seal_batch());
    });
    {
      Guard g = pin();
      auto a = cache->pin_log(g);
      ASSERT_TRUE(a);
      link(*cache, p, "a1");
      turns.pass_to(1);
      turns.wait_for(2);
      link(*cache, p, "a2");
      ASSERT_TRUE(std::move(*a).seal_batch());
    }
    turns.pass_to(3);
    other.join();
    ASSERT_TRUE(cache->flush());
    // The crash: the files as they are now, without the close.
    copy_files(live.path(), dir.path());
  }
  {
    // The tear: B's last write and everything after it never reached the disk.
    const auto db = dir.path() / "db";
    const auto len = std::filesystem::file_size(db);
    ASSERT_LT(torn_at, len);
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(torn_at));
    const std::string zeros(len - torn_at, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  arc::Arc<PageCache> reopened = open_cache(dir.path());
  const std::set<std::string> got_p = keys_of(*reopened, p), got_q = keys_of(*reopened, q);
  EXPECT_EQ(got_p, (std::set<std::string>{"#"})) << "batch A is cut with the window it shares";
  EXPECT_EQ(got_q, (std::set<std::string>{"#"})) << "batch B is torn: it is cut whole";
}

}  // namespace
}  // namespace kardo::test
