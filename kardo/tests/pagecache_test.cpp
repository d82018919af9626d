// The page cache's in-memory core: reserved pages, reads, the three kinds of change,
// consolidation, reuse of freed ids after the epoch, the id generator, and the calls it
// makes on its log.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kardo/binary_search.hpp"
#include "kardo/concurrency_control.hpp"
#include "kardo/db.hpp"
#include "kardo/ebr.hpp"
#include "kardo/nodemem.hpp"
#include "kardo/pagecache.hpp"
#include "kardo/pagecache_durable_log.hpp"
#include "test_util.hpp"

namespace kardo::pagecache {
namespace {

using test::TempDir;

// Counts the calls the cache makes on its log (the seam) on top of the volatile log.
struct CountingLog final : PageLog {
  InMemoryLog base;
  int reserves = 0, link_reserves = 0, completes = 0, aborts = 0, replaces = 0, links = 0;
  int batches = 0, seals = 0, cancels = 0, stables = 0;
  bool fail_reserve = false;
  Result<Reservation> reserve_update(LogKind k, PageId p, const Update& u) override {
    if (fail_reserve) return std::unexpected(Error::unsupported("injected"));
    ++reserves;
    return base.reserve_update(k, p, u);
  }
  int fail_link_after = -1;  // link reservations that succeed before one fails (-1: none fails)
  Result<Reservation> reserve_link(PageId p, const Link& l) override {
    if (fail_reserve || fail_link_after == 0) return std::unexpected(Error::unsupported("injected"));
    if (fail_link_after > 0) --fail_link_after;
    ++link_reserves;
    return base.reserve_link(p, l);
  }
  Result<void> complete(Reservation& r) override { ++completes; return base.complete(r); }
  Result<void> abort(Reservation& r) override { ++aborts; return base.abort(r); }
  Result<void> mark_replace(PageId, Lsn, std::span<const CacheInfo>, const CacheInfo&) override {
    ++replaces;
    return {};
  }
  void mark_link(PageId, const CacheInfo&) override { ++links; }
  Result<Update> read(PageId p, Lsn l, DiskPtr d) override { return base.read(p, l, d); }
  bool retains_fragments() const override { return false; }
  Result<std::uint64_t> flush() override { return std::uint64_t{0}; }
  Result<void> make_stable(Lsn) override { ++stables; return {}; }
  Result<Reservation> begin_batch() override { ++batches; return base.begin_batch(); }
  Result<void> seal_batch(Reservation& r) override { ++seals; return base.seal_batch(r); }
  Result<void> cancel_batch(Reservation& r) override { ++cancels; return base.cancel_batch(r); }
  Result<std::uint64_t> size_on_disk() override { return std::uint64_t{0}; }
};

struct Fixture {
  TempDir dir;
  CountingLog* log = nullptr;
  arc::Arc<PageCache> cache;
  explicit Fixture(std::uint64_t interval = 1'000'000) : cache(start(interval)) {}
  arc::Arc<PageCache> start(std::uint64_t interval) {
    auto running = config::build(config::Config().path(dir.path()).idgen_persist_interval(interval));
    EXPECT_TRUE(running.has_value());
    auto owned = std::make_unique<CountingLog>();
    log = owned.get();
    auto c = PageCache::start_with_log(std::move(*running), std::move(owned));
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
};

node::Node leaf_with(std::initializer_list<const char*> keys) {
  node::Node n;
  for (const char* k : keys) {
    n.data.leaf().keys.emplace_back(k);
    n.data.leaf().values.emplace_back("v");
  }
  return n;
}

TEST(PageCache, StartCreatesReservedPages) {
  Fixture f;
  EXPECT_FALSE(f.cache->was_recovered());
  Guard g = pin();
  auto meta = f.cache->get_meta(g);
  ASSERT_TRUE(meta);
  EXPECT_TRUE((**meta).tenants().empty());
  auto idgen = f.cache->get_idgen(g);
  ASSERT_TRUE(idgen);
  EXPECT_EQ(idgen->second, 0u);
  EXPECT_EQ(f.cache->debug(), "PageCache { max: 2 free: [] }\n");
}

TEST(PageCache, ReservedAndUnknownPids) {
  Fixture f;
  Guard g = pin();
  for (PageId pid : {META_PAGE_ID, COUNTER_PAGE_ID, BATCH_MANIFEST_PAGE_ID}) {
    auto r = f.cache->get(pid, g);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Unsupported);
    EXPECT_EQ(r.error().text(),
              "you are not able to iterate over the first couple pages, which are reserved for "
              "storing metadata and monotonic ID generator info");
  }
  auto none = f.cache->get(12345, g);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto meta_view = f.cache->get_meta(g);
  ASSERT_TRUE(meta_view);
  auto refused = f.cache->free(META_PAGE_ID, meta_view->view, g);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "you are not able to free the first couple pages, which are allocated for system "
            "internal purposes");
}

TEST(PageCache, AllocateGetAndFragments) {
  Fixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({"a"}), g);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, 2u);
  auto got = f.cache->get(2, g);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*NodeView{**got}).data.len(), 1u);
  EXPECT_EQ((**got)->cache_infos.size(), 1u);
  EXPECT_EQ((**got)->cache_infos[0].ts, 1u);
  EXPECT_EQ((**got)->log_size(), (**got)->cache_infos[0].log_size);
}

TEST(PageCache, LinkAppendsUntilTenThenConsolidates) {
  Fixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({}), g);
  ASSERT_TRUE(a);
  PageView view = a->second;
  const int completes_before = f.log->completes;
  for (int i = 0; i < 9; ++i) {
    auto r = f.cache->link(a->first, view, Link::set(IVec(std::string(1, char('a' + i))), IVec("x")), g);
    ASSERT_TRUE(r && r->has_value());
    view = **r;
    EXPECT_EQ(view->cache_infos.size(), static_cast<std::size_t>(i + 2));
    EXPECT_EQ(view->cache_infos.back().ts, static_cast<std::uint64_t>(i + 2));
  }
  EXPECT_EQ(f.log->link_reserves, 9);
  EXPECT_EQ(f.log->links, 9);
  EXPECT_EQ(f.log->completes - completes_before, 9);
  // Ten fragments: the next link writes one whole node instead.
  const int replaces_before = f.log->replaces;
  auto r = f.cache->link(a->first, view, Link::set(IVec("z"), IVec("x")), g);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((**r)->cache_infos.size(), 1u);
  EXPECT_EQ(f.log->replaces - replaces_before, 1);
  EXPECT_EQ(f.log->link_reserves, 9);
  EXPECT_EQ((*NodeView{**r}).data.len(), 10u);
}

// The link that consolidates a leaf writes it whole and gathers its values, each in a
// buffer of its own as the links brought them, into one: the next copies of the node
// then count one share for all of them.
TEST(PageCache, ConsolidatingLinkGathersTheValues) {
  Fixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({}), g);
  ASSERT_TRUE(a);
  PageView view = a->second;
  for (int i = 0; i < 10; ++i) {
    const std::string value(40, static_cast<char>('a' + i));
    auto r = f.cache->link(a->first, view, Link::set(IVec(std::string(1, char('a' + i))), IVec(value)), g);
    ASSERT_TRUE(r && r->has_value());
    view = **r;
  }
  ASSERT_EQ(view->cache_infos.size(), 1u);  // consolidated by the tenth link
  const node::Leaf& leaf = (*NodeView{view}).data.leaf();
  ASSERT_EQ(leaf.values.size(), 10u);
  for (std::size_t i = 0; i < leaf.values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(leaf.values[i], IVec(std::string(40, static_cast<char>('a' + i))));
    EXPECT_EQ(leaf.values[i].form(), IVec::Form::Subslice);
    EXPECT_EQ(leaf.values[i].data(), leaf.values[0].data() + 40 * i);
  }
}

// Each link leaves a new copy of the node resident as the page: its entry lists and its
// fragment list hold no spare room (a doubled list would keep up to half of it empty).
TEST(PageCache, LinkedPagesHoldNoSpareRoom) {
  Fixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({"b", "d", "f", "h", "j", "l", "n", "p"}), g);
  ASSERT_TRUE(a);
  PageView view = a->second;
  for (const char* k : {"a", "c", "e", "g", "i"}) {
    SCOPED_TRACE(k);
    auto r = f.cache->link(a->first, view, Link::set(IVec(k), IVec(std::string(40, 'v'))), g);
    ASSERT_TRUE(r && r->has_value());
    view = **r;
    const node::Leaf& leaf = (*NodeView{view}).data.leaf();
    EXPECT_EQ(leaf.keys.capacity(), leaf.keys.size());
    EXPECT_EQ(leaf.values.capacity(), leaf.values.size());
    EXPECT_EQ(view->cache_infos.capacity(), view->cache_infos.size());
  }
  EXPECT_EQ((*NodeView{view}).data.len(), 13u);
}

TEST(PageCache, LostLinkHandsBackTheDelta) {
  Fixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({}), g);
  ASSERT_TRUE(a);
  auto first = f.cache->link(a->first, a->second, Link::set(IVec("k"), IVec("1")), g);
  ASSERT_TRUE(first && first->has_value());
  const int aborts_before = f.log->aborts;
  auto stale = f.cache->link(a->first, a->second, Link::set(IVec("j"), IVec("2")), g);
  ASSERT_TRUE(stale);
  ASSERT_FALSE(stale->has_value());
  ASSERT_TRUE(stale->error().has_value());
  EXPECT_EQ(stale->error()->second, Link::set(IVec("j"), IVec("2")));
  EXPECT_EQ(stale->error()->first.read, first->value().read);
  EXPECT_EQ(f.log->aborts - aborts_before, 1);
}

TEST(PageCache, ChangesOfAFreedPageLoseWithNothing) {
  Fixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({"a"}), g);
  ASSERT_TRUE(a);
  auto freed = f.cache->free(a->first, a->second, g);
  ASSERT_TRUE(freed && freed->has_value());
  auto got = f.cache->get(a->first, g);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
  auto link = f.cache->link(a->first, a->second, Link::del(IVec("a")), g);
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->has_value());
  EXPECT_FALSE(link->error().has_value());
  auto replace = f.cache->replace(a->first, a->second, leaf_with({}), g);
  ASSERT_TRUE(replace);
  EXPECT_FALSE(replace->has_value());
  EXPECT_FALSE(replace->error().has_value());
  auto again = f.cache->free(a->first, a->second, g);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
  EXPECT_FALSE(again->error().has_value());
}

TEST(PageCache, FreedIdsReusedLargestFirstAfterTheEpoch) {
  Fixture f;
  std::vector<std::pair<PageId, PageView>> pages;
  {
    Guard g = pin();
    for (int i = 0; i < 8; ++i) {
      auto a = f.cache->allocate(leaf_with({}), g);
      ASSERT_TRUE(a);
      pages.push_back(*a);
    }
  }
  ASSERT_EQ(pages[5].first, 7u);
  ASSERT_EQ(pages[7].first, 9u);
  {
    Guard g = pin();
    auto p7 = f.cache->get(7, g);
    auto p9 = f.cache->get(9, g);
    ASSERT_TRUE(p7 && *p7 && p9 && *p9);
    ASSERT_TRUE(f.cache->free(7, **p7, g)->has_value());
    ASSERT_TRUE(f.cache->free(9, **p9, g)->has_value());
    // Still inside the freeing guard: nothing is reused yet.
    auto fresh = f.cache->allocate(leaf_with({}), g);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->first, 10u);
  }
  ebr::barrier();
  Guard g = pin();
  auto r1 = f.cache->allocate(leaf_with({}), g);
  auto r2 = f.cache->allocate(leaf_with({}), g);
  auto r3 = f.cache->allocate(leaf_with({}), g);
  ASSERT_TRUE(r1 && r2 && r3);
  EXPECT_EQ(r1->first, 9u);
  EXPECT_EQ(r2->first, 7u);
  EXPECT_EQ(r3->first, 11u);
}

// Several deltas in one swap: a message and a fragment each, one new page state; past
// ten fragments the node is written whole instead; a lost swap or a failed reservation
// leaves the page as it was and every message reserved for it canceled.
TEST(PageCache, LinkAllSwapsSeveralDeltasAtOnce) {
  struct Case {
    const char* name;
    int links_before;    // single links made first
    bool stale;          // swap against the allocation's view, outdated by then
    int fail_after;      // reservations that succeed before one fails (-1: none)
    std::size_t fragments;  // of the page after a successful swap (0: the swap fails)
  };
  const Case cases[] = {
      {"three deltas", 0, false, -1, 4},
      {"past ten fragments: whole", 8, false, -1, 1},
      {"exactly ten fragments", 6, false, -1, 10},
      {"lost swap", 1, true, -1, 0},
      {"reservation fails", 0, false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Guard g = pin();
    auto a = f.cache->allocate(leaf_with({"a"}), g);
    ASSERT_TRUE(a);
    PageView view = a->second;
    for (int i = 0; i < c.links_before; ++i) {
      auto r = f.cache->link(a->first, view, Link::set(IVec("b" + std::to_string(i)), IVec("x")), g);
      ASSERT_TRUE(r && r->has_value());
      view = **r;
    }
    const PageView at = c.stale ? a->second : view;
    const std::vector<Link> links{Link::set(IVec("m"), IVec("1")), Link::del(IVec("a")), Link::set(IVec("n"), IVec("2"))};
    node::Node want = (*NodeView{view}).applied(links[0]);
    for (std::size_t i = 1; i < links.size(); ++i) want.apply(links[i]);
    const int reserves_before = f.log->link_reserves, aborts_before = f.log->aborts;
    const int completes_before = f.log->completes, marks_before = f.log->links;
    f.log->fail_link_after = c.fail_after;
    auto r = f.cache->link_all(a->first, at, want, links, g);
    f.log->fail_link_after = -1;
    auto now = f.cache->get(a->first, g);
    ASSERT_TRUE(now && *now);
    if (c.fail_after >= 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "injected");
      EXPECT_EQ(f.log->aborts - aborts_before, c.fail_after);
      EXPECT_EQ((**now).read, view.read);
      continue;
    }
    ASSERT_TRUE(r);
    if (c.fragments == 0) {
      ASSERT_FALSE(r->has_value());
      ASSERT_TRUE(r->error().has_value());
      EXPECT_EQ(r->error()->first.read, view.read);
      EXPECT_EQ(f.log->aborts - aborts_before, 3);
      EXPECT_EQ((**now).read, view.read);
      continue;
    }
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((**now).read, r->value().read);
    EXPECT_EQ((**now)->cache_infos.size(), c.fragments);
    EXPECT_EQ(*NodeView{**now}, want);
    if (c.fragments > 1) {
      EXPECT_EQ(f.log->link_reserves - reserves_before, 3);
      EXPECT_EQ(f.log->completes - completes_before, 3);
      EXPECT_EQ(f.log->links - marks_before, 3);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((**now)->cache_infos[c.fragments - 3 + i].ts, view->last_ts() + 1 + i);
      }
    } else {
      EXPECT_EQ(f.log->link_reserves - reserves_before, 0);
    }
  }
}

TEST(PageCache, ReserveErrorLeavesThePageUnchanged) {
  Fixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({"a"}), g);
  ASSERT_TRUE(a);
  f.log->fail_reserve = true;
  auto r = f.cache->link(a->first, a->second, Link::del(IVec("a")), g);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "injected");
  f.log->fail_reserve = false;
  auto got = f.cache->get(a->first, g);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((**got).read, a->second.read);
}

TEST(PageCache, CasRootInMeta) {
  Fixture f;
  Guard g = pin();
  const Bytes name = as_bytes("t");
  auto ins = f.cache->cas_root_in_meta(name, std::nullopt, 5, g);
  ASSERT_TRUE(ins && ins->has_value());
  auto again = f.cache->cas_root_in_meta(name, std::nullopt, 5, g);
  ASSERT_TRUE(again);
  ASSERT_FALSE(again->has_value());
  EXPECT_EQ(again->error(), std::optional<PageId>(5));
  auto wrong = f.cache->cas_root_in_meta(name, 4, 6, g);
  ASSERT_TRUE(wrong && !wrong->has_value());
  EXPECT_EQ(wrong->error(), std::optional<PageId>(5));
  auto pid = f.cache->meta_pid_for_name(name, g);
  ASSERT_TRUE(pid);
  EXPECT_EQ(*pid, 5u);
  auto del = f.cache->cas_root_in_meta(name, 5, std::nullopt, g);
  ASSERT_TRUE(del && del->has_value());
  auto missing = f.cache->meta_pid_for_name(name, g);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::CollectionNotFound);
  EXPECT_EQ(missing.error().name(), IVec("t"));
  auto absent = f.cache->cas_root_in_meta(name, 5, 6, g);
  ASSERT_TRUE(absent && !absent->has_value());
  EXPECT_EQ(absent->error(), std::nullopt);
}

TEST(PageCache, IdGeneratorPersistsAtTheInterval) {
  Fixture f(1000);
  for (std::uint64_t i = 0; i < 1000; ++i) {
    auto id = f.cache->generate_id_inner();
    ASSERT_TRUE(id);
    ASSERT_EQ(*id, i);
  }
  {
    Guard g = pin();
    EXPECT_EQ(f.cache->get_idgen(g)->second, 0u);
  }
  EXPECT_EQ(f.log->stables, 0);
  auto id = f.cache->generate_id_inner();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1000u);
  Guard g = pin();
  EXPECT_EQ(f.cache->get_idgen(g)->second, 1000u);
  EXPECT_EQ(f.log->stables, 1);
}

TEST(PageCache, WriteBatchGuardSealsOrCancels) {
  Fixture f;
  Guard g = pin();
  {
    auto guard = f.cache->pin_log(g);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(std::move(*guard).seal_batch());
  }
  EXPECT_EQ(f.log->batches, 1);
  EXPECT_EQ(f.log->seals, 1);
  EXPECT_EQ(f.log->cancels, 0);
  {
    auto guard = f.cache->pin_log(g);
    ASSERT_TRUE(guard);
  }
  EXPECT_EQ(f.log->cancels, 1);
}

TEST(PageCacheDeath, MetaViewOfCounterStops) {
  Fixture f;
  Guard g = pin();
  auto idgen = f.cache->get_idgen(g);
  ASSERT_TRUE(idgen);
  MetaView wrong{idgen->first};
  EXPECT_DEATH((void)*wrong, "called as_meta on Counter\\(0\\)");
  NodeView not_node{idgen->first};
  EXPECT_DEATH((void)*not_node, "called as_node on non-Node: Counter\\(0\\)");
}

// A burst of freed pages (a guard's expired bag) is kept for the thread's next pages: the
// heap's blocks of the same size asked for meanwhile do not take them.
TEST(PageCache, FreedPagesAreKeptForTheThreadsNextPages) {
  if (!test::kPooling) GTEST_SKIP() << "pages come from the heap under AddressSanitizer";
  constexpr std::size_t kBurst = 64;
  std::vector<Page*> pages;
  for (std::size_t i = 0; i < kBurst; ++i) pages.push_back(new Page{});
  std::set<void*> freed(pages.begin(), pages.end());
  for (Page* p : pages) delete p;
  std::vector<void*> plain;
  for (std::size_t i = 0; i < kBurst; ++i) plain.push_back(::operator new(sizeof(Page)));
  std::size_t reused = 0;
  pages.clear();
  for (std::size_t i = 0; i < kBurst; ++i) {
    pages.push_back(new Page{});
    reused += freed.count(pages.back());
  }
  for (Page* p : pages) delete p;
  for (void* p : plain) ::operator delete(p);
  EXPECT_EQ(reused, kBurst);
}

// Pages and their fragment lists come from node memory, and go back to it from any
// thread: a page made on one thread and freed on another is a block of node memory again.
TEST(PageCache, PagesComeFromNodeMemoryOnAnyThread) {
  if (!test::kPooling) GTEST_SKIP() << "pages come from the heap under AddressSanitizer";
  constexpr std::size_t kPages = 1000;  // far more than a thread keeps
  std::vector<Page*> pages;
  for (std::size_t i = 0; i < kPages; ++i) {
    Fragments infos(1 + i % kMaxFragments, CacheInfo{1, static_cast<Lsn>(i), DiskPtr::new_inline(0), 1});
    pages.push_back(new Page{std::optional<Update>(), std::move(infos)});
  }
  std::size_t pooled = 0, lists_pooled = 0;
  for (Page* p : pages) {
    pooled += nodemem::pooled(p) ? 1 : 0;
    lists_pooled += nodemem::pooled(p->cache_infos.data()) ? 1 : 0;
  }
  EXPECT_EQ(pooled, kPages);
  EXPECT_EQ(lists_pooled, kPages);
  std::thread other([&] {
    for (Page* p : pages) delete p;
  });
  other.join();
  pages.clear();
  pooled = 0;
  for (std::size_t i = 0; i < kPages; ++i) {
    pages.push_back(new Page{});
    pooled += nodemem::pooled(pages.back()) ? 1 : 0;
  }
  for (Page* p : pages) delete p;
  EXPECT_EQ(pooled, kPages);
}

TEST(PageCache, UsizeAssertion) {
  EXPECT_EQ(assert_usize(std::int64_t{7}), 7u);
  EXPECT_DEATH((void)assert_usize(std::int64_t{-1}), "lost data cast while converting to usize");
}

}  // namespace
}  // namespace kardo::pagecache

namespace kardo::pagecache {
namespace {

// A log double that keeps every fragment in memory, so that pages can be paged out and
// read back through the seam.
struct RetainingLog final : PageLog {
  InMemoryLog base;
  std::mutex mu;
  std::map<Lsn, Update> kept;
  int reads = 0;
  Result<Reservation> reserve_update(LogKind k, PageId p, const Update& u) override {
    auto r = base.reserve_update(k, p, u);
    std::lock_guard lock(mu);
    kept.insert_or_assign(r->lsn, u);
    return r;
  }
  Result<Reservation> reserve_link(PageId p, const Link& l) override {
    auto r = base.reserve_link(p, l);
    std::lock_guard lock(mu);
    kept.insert_or_assign(r->lsn, Update::link(l));
    return r;
  }
  Result<void> complete(Reservation& r) override { return base.complete(r); }
  Result<void> abort(Reservation& r) override { return base.abort(r); }
  Result<void> mark_replace(PageId, Lsn, std::span<const CacheInfo>, const CacheInfo&) override {
    return {};
  }
  void mark_link(PageId, const CacheInfo&) override {}
  Result<Update> read(PageId, Lsn lsn, DiskPtr) override {
    std::lock_guard lock(mu);
    ++reads;
    return kept.at(lsn);
  }
  bool retains_fragments() const override { return true; }
  Result<std::uint64_t> flush() override { return std::uint64_t{0}; }
  Result<void> make_stable(Lsn) override { return {}; }
  Result<Reservation> begin_batch() override { return base.begin_batch(); }
  Result<void> seal_batch(Reservation& r) override { return base.seal_batch(r); }
  Result<void> cancel_batch(Reservation& r) override { return base.cancel_batch(r); }
  Result<std::uint64_t> size_on_disk() override { return std::uint64_t{0}; }
};

struct RetainingFixture {
  TempDir dir;
  RetainingLog* log = nullptr;
  arc::Arc<PageCache> cache = start();
  arc::Arc<PageCache> start() {
    auto running = config::build(config::Config().path(dir.path()));
    EXPECT_TRUE(running.has_value());
    auto owned = std::make_unique<RetainingLog>();
    log = owned.get();
    return std::move(*PageCache::start_with_log(std::move(*running), std::move(owned)));
  }
};

// A log double for compaction: each call of queue_segments_below plays the next step of
// a script (what it reports, what it queues); the file shrinks every round, so only the
// stopping rule on idle rounds decides when compaction ends.
struct ScriptedCompactionLog final : PageLog {
  struct Round {
    std::size_t queued;
    std::size_t draining;
    std::vector<PageId> pages;  // queued in one segment at offset 0
  };
  InMemoryLog base;
  std::vector<Round> script;
  std::size_t rounds = 0;
  std::uint64_t size = 1'000'000;
  std::vector<std::pair<LogOffset, std::vector<PageId>>> queue;
  Result<Reservation> reserve_update(LogKind k, PageId p, const Update& u) override { return base.reserve_update(k, p, u); }
  Result<Reservation> reserve_link(PageId p, const Link& l) override { return base.reserve_link(p, l); }
  Result<void> complete(Reservation& r) override { return base.complete(r); }
  Result<void> abort(Reservation& r) override { return base.abort(r); }
  Result<void> mark_replace(PageId, Lsn, std::span<const CacheInfo>, const CacheInfo&) override { return {}; }
  void mark_link(PageId, const CacheInfo&) override {}
  Result<Update> read(PageId p, Lsn l, DiskPtr d) override { return base.read(p, l, d); }
  bool retains_fragments() const override { return false; }
  Result<std::uint64_t> flush() override { return std::uint64_t{0}; }
  Result<void> make_stable(Lsn) override { return {}; }
  Result<Reservation> begin_batch() override { return base.begin_batch(); }
  Result<void> seal_batch(Reservation& r) override { return base.seal_batch(r); }
  Result<void> cancel_batch(Reservation& r) override { return base.cancel_batch(r); }
  Result<std::uint64_t> size_on_disk() override { return size--; }
  Result<CompactionStep> queue_segments_below(std::uint64_t) override {
    const Round r = rounds < script.size() ? script[rounds] : Round{0, 0, {}};
    ++rounds;
    if (!r.pages.empty()) queue.emplace_back(0, r.pages);
    return CompactionStep{r.queued, r.draining};
  }
  std::vector<std::pair<LogOffset, std::vector<PageId>>> take_cleaning_queue() override { return std::exchange(queue, {}); }
};

// Segments emptied by a round's moves are freed only by the next round's rolls, and only
// then can the file's last segments move into them: compaction does not stop at the first
// idle round after moves, only at the second idle round in a row.
TEST(PageCacheCompaction, StopsAfterTwoIdleRoundsInARow) {
  using Round = ScriptedCompactionLog::Round;
  struct Case {
    const char* name;
    std::vector<Round> script;
    std::uint64_t moved;
    std::size_t rounds;
  };
  const std::vector<Case> cases = {
      {"NothingToDo", {}, 0, 2},
      {"MovesThenIdle", {{1, 1, {META_PAGE_ID}}}, 1, 3},
      {"TailMovesAfterOneIdleRound", {{1, 1, {META_PAGE_ID}}, {0, 0, {}}, {1, 1, {COUNTER_PAGE_ID}}}, 2, 5},
      {"DrainingKeepsItGoing", {{0, 1, {}}, {0, 1, {}}, {0, 0, {}}, {1, 1, {META_PAGE_ID, COUNTER_PAGE_ID}}}, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto running = config::build(config::Config().path(dir.path()));
    ASSERT_TRUE(running.has_value());
    auto owned = std::make_unique<ScriptedCompactionLog>();
    ScriptedCompactionLog* log = owned.get();
    log->script = c.script;
    auto cache = PageCache::start_with_log(std::move(*running), std::move(owned));
    ASSERT_TRUE(cache.has_value());
    auto moved = (*cache)->compact(50);
    ASSERT_TRUE(moved) << moved.error().display();
    EXPECT_EQ(*moved, c.moved);
    EXPECT_EQ(log->rounds, c.rounds);
  }
}

TEST(PageCacheSeam, PagedOutPageIsRebuiltFromItsFragments) {
  RetainingFixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({}), g);
  ASSERT_TRUE(a);
  PageView view = a->second;
  for (int i = 0; i < 9; ++i) {
    auto r = f.cache->link(a->first, view, Link::set(IVec(std::string(1, char('a' + i))), IVec("x")), g);
    ASSERT_TRUE(r && r->has_value());
    view = **r;
  }
  const node::Node before = *NodeView{view};
  ASSERT_TRUE(f.cache->page_out({a->first}, g));
  EXPECT_EQ(f.log->reads, 0);
  auto got = f.cache->get(a->first, g);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(f.log->reads, 10);  // one base and nine links read back
  EXPECT_EQ(*NodeView{**got}, before);
  EXPECT_EQ((**got)->cache_infos, view->cache_infos);
}

// A page's version (`last_ts`, remembered when the page is made) is the ts of its newest
// fragment after every kind of change, and is kept by copies and moves.
TEST(PageCacheSeam, VersionFollowsEveryChange) {
  RetainingFixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({}), g);
  ASSERT_TRUE(a);
  const PageId pid = a->first;
  PageView view = a->second;
  auto link = [&](int i) {
    auto r = f.cache->link(pid, view, Link::set(IVec(std::string(1, char('a' + i))), IVec("x")), g);
    EXPECT_TRUE(r && r->has_value());
    return **r;
  };
  struct Step {
    const char* what;
    std::function<PageView()> run;
    std::uint64_t ts;
    std::size_t fragments;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 9; ++i) steps.push_back({"link", [&, i] { return link(i); }, std::uint64_t(i) + 2, std::size_t(i) + 2});
  steps.push_back({"link that consolidates", [&] { return link(9); }, 11, 1});
  steps.push_back({"replace", [&] {
                     auto r = f.cache->replace(pid, view, leaf_with({"k"}), g);
                     EXPECT_TRUE(r && r->has_value());
                     return **r;
                   }, 12, 1});
  steps.push_back({"page out and read back", [&] {
                     EXPECT_TRUE(f.cache->page_out({pid}, g));
                     auto got = f.cache->get(pid, g);
                     EXPECT_TRUE(got && *got);
                     EXPECT_EQ(f.log->reads, 1);
                     return **got;
                   }, 12, 1});
  steps.push_back({"free", [&] {
                     auto r = f.cache->free(pid, view, g);
                     EXPECT_TRUE(r && r->has_value());
                     return **r;
                   }, 13, 1});
  for (const Step& step : steps) {
    view = step.run();
    EXPECT_EQ(view->last_ts(), step.ts) << step.what;
    ASSERT_EQ(view->cache_infos.size(), step.fragments) << step.what;
    EXPECT_EQ(view->cache_infos.back().ts, step.ts) << step.what;
  }
  Page copy(*view);
  EXPECT_EQ(copy.last_ts(), 13u);
  Page moved(std::move(copy));
  EXPECT_EQ(moved.last_ts(), 13u);
  Page assigned;
  EXPECT_EQ(assigned.last_ts(), 0u);
  assigned = *view;
  EXPECT_EQ(assigned.last_ts(), 13u);
  assigned = Page{std::nullopt, {CacheInfo{4}, CacheInfo{5}}};
  EXPECT_EQ(assigned.last_ts(), 5u);
}

// A prefetch reads nothing back and changes nothing, whatever the id names.
TEST(PageCacheSeam, PrefetchReadsNothingBackAndChangesNothing) {
  RetainingFixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({"a"}), g);
  auto b = f.cache->allocate(leaf_with({"b"}), g);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(f.cache->page_out({b->first}, g));
  const Page* resident = a->second.read;
  for (PageId pid : {META_PAGE_ID, COUNTER_PAGE_ID, BATCH_MANIFEST_PAGE_ID, a->first, b->first, PageId{999},
                     std::numeric_limits<PageId>::max() - 1}) {
    f.cache->prefetch(pid, g);
  }
  EXPECT_EQ(f.log->reads, 0);  // the paged-out page stays out
  auto got_a = f.cache->get(a->first, g);
  ASSERT_TRUE(got_a && *got_a);
  EXPECT_EQ((**got_a).read, resident);
  auto got_b = f.cache->get(b->first, g);
  ASSERT_TRUE(got_b && *got_b);
  EXPECT_EQ(f.log->reads, 1);
  EXPECT_EQ((*NodeView{**got_b}), leaf_with({"b"}));
  auto none = f.cache->get(999, g);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// A peek shows a page only as it is in memory: never a reserved, unknown, freed or
// paged-out one, and it reads nothing back.
TEST(PageCacheSeam, PeekShowsResidentPagesOnlyAndReadsNothingBack) {
  RetainingFixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({"a"}), g);
  auto b = f.cache->allocate(leaf_with({"b"}), g);
  auto c = f.cache->allocate(leaf_with({"c"}), g);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(f.cache->page_out({b->first}, g));
  auto freed = f.cache->free(c->first, c->second, g);
  ASSERT_TRUE(freed && freed->has_value());
  for (PageId pid : {META_PAGE_ID, COUNTER_PAGE_ID, BATCH_MANIFEST_PAGE_ID, b->first, c->first, PageId{999},
                     std::numeric_limits<PageId>::max() - 1}) {
    EXPECT_EQ(f.cache->peek(pid, g), nullptr) << pid;
  }
  EXPECT_EQ(f.cache->peek(a->first, g), a->second.read);
  EXPECT_EQ(f.log->reads, 0);
}

TEST(PageCacheSeam, LinkRacingWithPageOutRetriesAfterMovement) {
  RetainingFixture f;
  Guard g = pin();
  auto a = f.cache->allocate(leaf_with({"a"}), g);
  ASSERT_TRUE(a);
  ASSERT_TRUE(f.cache->page_out({a->first}, g));
  // The view predates the page-out: same ts, so the link retries and succeeds.
  auto r = f.cache->link(a->first, a->second, Link::set(IVec("b"), IVec("y")), g);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*NodeView{**r}).data.len(), 2u);
  EXPECT_EQ((**r)->cache_infos.size(), 2u);
}

}  // namespace
}  // namespace kardo::pagecache

namespace kardo::pagecache {
namespace {

// Every resident or paged-out tree page of `cache` below `end`: pid -> (version, ts of
// the newest fragment); the page is read (paged in) for it.
std::map<PageId, std::pair<std::uint64_t, std::uint64_t>> versions(PageCache& cache, PageId end) {
  std::map<PageId, std::pair<std::uint64_t, std::uint64_t>> out;
  Guard g = pin();
  for (PageId pid = COUNTER_PAGE_ID + 1; pid < end; ++pid) {
    if (pid == BATCH_MANIFEST_PAGE_ID) continue;
    auto got = cache.get(pid, g);
    EXPECT_TRUE(got) << pid;
    if (got && *got) out[pid] = {(**got)->last_ts(), (**got)->cache_infos.back().ts};
  }
  return out;
}

// Rewrites by segment cleaning keep a page's version; pages loaded from a snapshot at
// reopen carry the version of their rebuilt fragment list.
TEST(PageCacheDurable, VersionKeptByCleaningAndRebuiltAtReopen) {
  TempDir dir;
  // 16-entry leaves: the fill makes the hundreds of pages the test counts on.
  auto open = [&] {
    return config::Config()
        .path(dir.path())
        .segment_size(4096)
        .flush_every_ms(std::nullopt)
        .leaf_split_entries(16)
        .leaf_merge_entries(4)
        .open();
  };
  constexpr PageId kEnd = 4000;
  std::map<PageId, std::pair<std::uint64_t, std::uint64_t>> before;
  {
    auto d = open();
    ASSERT_TRUE(d) << d.error().display();
    const tree::Tree& t = d->default_tree();
    for (int round = 0; round < 3; ++round) {
      for (int k = 0; k < 2000; ++k) {
        ASSERT_TRUE(t.insert(as_bytes("key" + std::to_string(k)), IVec(std::string(60, char('a' + round)))));
      }
    }
    ASSERT_TRUE(t.flush());
    before = versions(*d->context().pagecache, kEnd);
    ASSERT_GT(before.size(), 100u);
    auto moved = d->context().pagecache->compact(100);
    ASSERT_TRUE(moved);
    EXPECT_GT(*moved, 50u);
    EXPECT_EQ(versions(*d->context().pagecache, kEnd), before);
    for (const auto& [pid, v] : before) EXPECT_EQ(v.first, v.second) << pid;
  }
  auto d = open();
  ASSERT_TRUE(d) << d.error().display();
  const auto after = versions(*d->context().pagecache, kEnd);
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [pid, v] : after) EXPECT_EQ(v.first, v.second) << pid;
}

// Cleaning moves a leaf as one whole fragment: its Recent slots go into its lists, the
// entries and the version stay, and the search aid it had is merged along (one prefix per
// key), not left for the next write or lookup to build again.
TEST(PageCacheDurable, CleaningMovesALeafWithItsSlotsMergedAndItsAid) {
  TempDir dir;
  auto d = config::Config().path(dir.path()).segment_size(4096).flush_every_ms(std::nullopt).open();
  ASSERT_TRUE(d) << d.error().display();
  PageCache& cache = *d->context().pagecache;
  Guard g = pin();
  auto a = cache.allocate(leaf_with({"b", "d", "f", "h"}), g);
  ASSERT_TRUE(a);
  PageView view = a->second;
  for (const char* k : {"a", "e", "d"}) {
    auto r = cache.link(a->first, view, Link::set(IVec(k), IVec(std::string(30, *k))), g);
    ASSERT_TRUE(r && r->has_value());
    view = **r;
  }
  const node::Node& before = *NodeView{view};
  ASSERT_EQ(before.data.recent.count(), 3u);
  ASSERT_NE(before.data.aid.prefixes(before.data.base_leaf().keys), nullptr);
  const node::Leaf want = before.data.leaf();
  const std::uint64_t ts = view->last_ts();
  const LogOffset segment = view->cache_infos.front().pointer.lid() / 4096 * 4096;
  {
    auto protector = concurrency_control::read();
    ASSERT_TRUE(cache.rewrite_page(a->first, segment, g));
  }
  auto got = cache.get(a->first, g);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((**got)->cache_infos.size(), 1u);
  EXPECT_EQ((**got)->last_ts(), ts);
  const node::Node& after = *NodeView{**got};
  EXPECT_EQ(after.data.recent.count(), 0u);
  EXPECT_EQ(after.data.base_leaf(), want);
  const std::uint64_t* carried = after.data.aid.prefixes_if_built();
  ASSERT_NE(carried, nullptr);
  const node::IVecList& keys = after.data.base_leaf().keys;
  ASSERT_EQ(keys.size(), 6u);
  for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(carried[k], binary_search::key_prefix(keys[k].bytes())) << k;
}

// Threads that allocate at once take ids without waiting on each other, so their pages
// reach the log in any order: each reads back by its id after a crash right after a
// flush and after a clean close, and ids handed out after the reopen never land on one.
TEST(PageCacheDurable, PagesAllocatedAtOnceReadBackAfterACrashAndAfterAClose) {
  TempDir live, crashed;
  auto open = [](const std::filesystem::path& p) {
    return config::Config().path(p).segment_size(4096).flush_every_ms(std::nullopt).open();
  };
  constexpr int kThreads = 4, kPerThread = 150;
  std::map<PageId, std::string> made;
  {
    auto d = open(live.path());
    ASSERT_TRUE(d) << d.error().display();
    PageCache& cache = *d->context().pagecache;
    std::mutex mu;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
          Guard g = pin();
          auto a = cache.allocate(leaf_with({key.c_str()}), g);
          ASSERT_TRUE(a) << a.error().display();
          std::lock_guard lock(mu);
          EXPECT_TRUE(made.emplace(a->first, key).second) << "id handed out twice: " << a->first;
        }
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(made.size(), std::size_t{kThreads * kPerThread});
    ASSERT_TRUE(cache.flush());
    test::copy_files(live.path(), crashed.path());
  }
  for (const auto& path : {crashed.path(), live.path()}) {
    auto d = open(path);
    ASSERT_TRUE(d) << d.error().display();
    PageCache& cache = *d->context().pagecache;
    Guard g = pin();
    for (const auto& [pid, key] : made) {
      auto got = cache.get(pid, g);
      ASSERT_TRUE(got && *got) << path << " page " << pid;
      const node::Leaf& leaf = NodeView{**got}->data.base_leaf();
      ASSERT_EQ(leaf.keys.size(), 1u) << path << " page " << pid;
      const Bytes k = leaf.keys[0].bytes();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.data()), k.size()), key) << path << " page " << pid;
    }
    for (int i = 0; i < 100; ++i) {
      auto a = cache.allocate(leaf_with({"later"}), g);
      ASSERT_TRUE(a) << a.error().display();
      EXPECT_FALSE(made.contains(a->first)) << path << " handed out the live page " << a->first;
    }
  }
}

// Links made while a LinkRun is open reach the segment accountant as one queued
// operation when the run ends, in the order they were made; without a run each is
// queued on its own. A run opened inside another opens nothing.
TEST(PageCacheDurable, LinkRunHandsItsLinksOverAsOneOperation) {
  TempDir dir;
  auto d = config::Config().path(dir.path()).flush_every_ms(std::nullopt).open();
  ASSERT_TRUE(d) << d.error().display();
  PageCache& cache = *d->context().pagecache;
  iobuf::IoBufs& ring = *dynamic_cast<DurableLog&>(cache.log()).log().iobufs();
  // Held throughout, so no write job applies the queue meanwhile; the cache only ever
  // tries this lock on its own paths (queueing when it is taken).
  ring.with_accountant([&](segment::SegmentAccountant& sa) {
    Guard guard = pin();
    // Applies the queued operations (so the accounts stay whole) and answers them.
    auto drain = [&] {
      std::vector<segment::SegmentOp> taken;
      auto it = ring.deferred_ops.take_iter(guard);
      while (const segment::SegmentOp* op = it.next()) taken.push_back(*op);
      for (const segment::SegmentOp& op : taken) EXPECT_TRUE(sa.apply_op(op));
      return taken;
    };
    auto made = cache.allocate(leaf_with({"a"}), guard);
    ASSERT_TRUE(made) << made.error().display();
    const PageId pid = made->first;
    PageView at = made->second;
    auto link = [&](const char* key) {
      auto l = cache.link(pid, at, Link::set(IVec(key), IVec("v")), guard);
      EXPECT_TRUE(l && l->has_value());
      if (l && l->has_value()) at = **l;
      return at->cache_infos.back();
    };
    (void)drain();
    std::vector<CacheInfo> linked;
    {
      LinkRun run(cache);
      for (const char* key : {"b", "c", "d"}) linked.push_back(link(key));
      EXPECT_TRUE(drain().empty());
      LinkRun nested(cache);
      linked.push_back(link("e"));
      nested.end();
      EXPECT_TRUE(drain().empty());
    }
    const auto ops = drain();
    ASSERT_EQ(ops.size(), 1u);
    const auto* links = std::get_if<segment::SegmentOp::Links>(&ops[0].v);
    ASSERT_NE(links, nullptr);
    ASSERT_EQ(links->links.size(), linked.size());
    for (std::size_t i = 0; i < linked.size(); ++i) {
      EXPECT_EQ(links->links[i].pid, pid);
      EXPECT_EQ(links->links[i].info, linked[i]) << i;
    }
    const CacheInfo alone = link("f");
    const auto single = drain();
    ASSERT_EQ(single.size(), 1u);
    const auto* one = std::get_if<segment::SegmentOp::Link>(&single[0].v);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->info, alone);
  });
}

// While the segment accountant is free, a link made alone and the links of a LinkRun
// are accounted at once (the page in its segment's pages, their bytes in its live
// bytes), nothing queued for later.
TEST(PageCacheDurable, LinksAreAccountedAtOnceWhileTheAccountantIsFree) {
  TempDir dir;
  auto d = config::Config().path(dir.path()).flush_every_ms(std::nullopt).open();
  ASSERT_TRUE(d) << d.error().display();
  PageCache& cache = *d->context().pagecache;
  iobuf::IoBufs& ring = *dynamic_cast<DurableLog&>(cache.log()).log().iobufs();
  const std::uint64_t seg = d->context().pagecache->config()->segment_size;
  Guard guard = pin();
  auto made = cache.allocate(leaf_with({"a"}), guard);
  ASSERT_TRUE(made) << made.error().display();
  const PageId pid = made->first;
  PageView at = made->second;
  // The active segment's pages and live bytes as the accountant holds them now.
  auto active = [&](const CacheInfo& ci) {
    return ring.with_accountant([&](segment::SegmentAccountant& sa) {
      const auto& a = std::get<segment::Segment::Active>(sa.segments().at(ci.pointer.lid() / seg).v);
      return std::make_pair(a.pids.contains(pid), a.rss);
    });
  };
  auto queued = [&] {
    std::size_t n = 0;
    auto it = ring.deferred_ops.take_iter(guard);
    while (it.next() != nullptr) ++n;
    return n;
  };
  (void)queued();  // the allocation's accounting, whichever way it went
  const std::uint64_t rss_before = active(at->cache_infos.back()).second;
  auto l = cache.link(pid, at, Link::set(IVec("b"), IVec("v")), guard);
  ASSERT_TRUE(l && l->has_value());
  at = **l;
  const CacheInfo alone = at->cache_infos.back();
  EXPECT_EQ(queued(), 0u);
  auto [present, rss] = active(alone);
  EXPECT_TRUE(present);
  EXPECT_EQ(rss, rss_before + alone.log_size);
  std::uint64_t run_bytes = 0;
  {
    LinkRun run(cache);
    for (const char* key : {"c", "d", "e"}) {
      auto r = cache.link(pid, at, Link::set(IVec(key), IVec("v")), guard);
      ASSERT_TRUE(r && r->has_value());
      at = **r;
      run_bytes += at->cache_infos.back().log_size;
    }
  }
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(active(at->cache_infos.back()).second, rss + run_bytes);
}

}  // namespace
}  // namespace kardo::pagecache
