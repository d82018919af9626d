// Table tests of the tree layer: database handle and directory, reads and writes,
// structure changes at their thresholds, iterators, batches, transactions, checksums.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <fmt/core.h>

#include "kardo/batch.hpp"
#include "kardo/crc.hpp"
#include "kardo/transaction.hpp"
#include "tree_helpers.hpp"

namespace kardo::test {
namespace {

using tree::Tree;

std::vector<std::string> names_of(const db::Db& d) {
  std::vector<std::string> out;
  for (const IVec& n : d.tree_names()) out.emplace_back(n.bytes().begin(), n.bytes().end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Db, NewDirectoryHoldsOnlyTheDefaultTree) {
  TempDb t;
  EXPECT_EQ(names_of(t.db), std::vector<std::string>{"__kardo__default"});
  Guard g = pin();
  auto meta = t.db.context().pagecache->get_meta(g);
  ASSERT_TRUE(meta);
  EXPECT_EQ((**meta).tenants().size(), 1u);
}

// Compaction gives back the space of overwritten values and keeps every value, across a
// reopen.
TEST(Db, CompactionShrinksTheFileAndKeepsEveryValue) {
  TempDir dir;
  auto open = [&] { return small_leaves().path(dir.path()).segment_size(4096).flush_every_ms(std::nullopt).open(); };
  auto value = [](int k, int round) { return std::string(100, static_cast<char>('a' + (k + round) % 26)); };
  std::uint64_t before = 0;
  {
    auto d = open();
    ASSERT_TRUE(d) << d.error().display();
    const Tree& t = d->default_tree();
    // The overwrites go through insert_inner, which leaves the cleaning their garbage
    // is owed to later writers: the garbage stays in the file for compaction to give back.
    for (int round = 0; round < 3; ++round) {
      for (int k = 0; k < 4000; ++k) {
        Guard g = pin();
        for (;;) {
          auto r = t.insert_inner(as_bytes("key" + std::to_string(k)), IVec(as_bytes(value(k, round))), g);
          ASSERT_TRUE(r);
          if (r->has_value()) break;
        }
      }
    }
    ASSERT_TRUE(t.flush());
    before = d->size_on_disk().value();
    auto moved = d->context().pagecache->compact(50);
    ASSERT_TRUE(moved) << moved.error().display();
    EXPECT_GT(*moved, 0u);
    const std::uint64_t after = d->size_on_disk().value();
    EXPECT_LT(after * 3, before * 2) << before << " -> " << after;
  }
  auto d = open();
  ASSERT_TRUE(d) << d.error().display();
  for (int k = 0; k < 4000; ++k) {
    auto got = d->default_tree().get(as_bytes("key" + std::to_string(k)));
    ASSERT_TRUE(got && *got) << k;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((**got).data()), (**got).size()), value(k, 2)) << k;
  }
}

// Single writes that consolidate or split pages leave garbage in the log; what they owe
// is worked off (by the background cleaner, or the writer past the bound) once they are
// done: after the cleaner has settled, either nothing is owed or nothing is left to move.
TEST(TreeWrites, SingleWritesWorkOffWhatIsOwedWhileAnythingIsQueued) {
  struct Case {
    const char* name;
    std::size_t segment;
    std::function<void(const Tree&, const std::string& key, const std::string& value)> write;
  };
  const std::vector<Case> cases = {
      {"Insert", 4096,
       [](const Tree& t, const std::string& k, const std::string& v) {
         ASSERT_TRUE(t.insert(as_bytes(k), IVec(as_bytes(v))));
       }},
      {"InsertLargerSegments", 16384,
       [](const Tree& t, const std::string& k, const std::string& v) {
         ASSERT_TRUE(t.insert(as_bytes(k), IVec(as_bytes(v))));
       }},
      {"CompareAndSwap", 4096,
       [](const Tree& t, const std::string& k, const std::string& v) {
         auto swapped = t.compare_and_swap(as_bytes(k), std::nullopt, IVec(as_bytes(v)));
         ASSERT_TRUE(swapped && swapped->has_value());
       }},
  };
  constexpr int kKeys = 3000;
  auto key = [](int k) { return fmt::format("key{:012}", k); };
  auto value = [](int k) { return std::string(100, static_cast<char>('a' + k % 26)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto d = config::Config().path(dir.path()).segment_size(c.segment).flush_every_ms(std::nullopt).open();
    ASSERT_TRUE(d) << d.error().display();
    const Tree& t = d->default_tree();
    auto& cache = *d->context().pagecache;
    for (int i = 0; i < kKeys; ++i) {
      const int k = (i * 1301) % kKeys;  // a fixed shuffle
      c.write(t, key(k), value(k));
      if (::testing::Test::HasFatalFailure()) return;
      // Durable segment headers retire the segments written so far: what they lost is
      // queued for cleaning at fixed points.
      if (i % 300 == 299) {
        ASSERT_TRUE(t.flush());
      }
    }
    ASSERT_TRUE(t.flush());
    // New keys past the end land in the last leaf; stop after the write that rewrote a
    // page whole (the leaf consolidated or split), which made garbage.
    bool replaced = false;
    for (int k = kKeys; k < kKeys + 200 && !replaced; ++k) {
      const std::int64_t owed_before = cache.cleaning_owed();
      c.write(t, key(k), value(k));
      if (::testing::Test::HasFatalFailure()) return;
      Guard g = pin();
      auto leaf = t.view_for_key(as_bytes(key(k)), g);
      ASSERT_TRUE(leaf);
      replaced = leaf->page()->cache_infos.size() == 1 || cache.cleaning_owed() != owed_before;
    }
    ASSERT_TRUE(replaced);
    cache.wait_for_cleaner();
    const std::int64_t owed = cache.cleaning_owed();
    const auto queue = cache.log().take_cleaning_queue();
    std::size_t queued = 0;
    for (const auto& [start, pids] : queue) queued += pids.size();
    EXPECT_TRUE(owed <= 0 || queued == 0) << owed << " bytes owed, " << queued << " pages queued";
    for (int k = 0; k < kKeys; k += 7) {
      auto got = t.get(as_bytes(key(k)));
      ASSERT_TRUE(got && *got) << key(k);
      EXPECT_EQ(**got, IVec(as_bytes(value(k))));
    }
  }
}

TEST(Db, OpenTreeTwiceSharesOneTree) {
  TempDb t;
  Tree a = t.tree("x");
  Tree b = t.tree("x");
  EXPECT_TRUE(a.ptr_eq(b));
  ASSERT_TRUE(a.insert(as_bytes("k"), IVec("v")));
  EXPECT_EQ(*b.get(as_bytes("k")), std::optional<IVec>(IVec("v")));
}

TEST(Db, NamesDifferingInTrailingOrZeroBytesAreDistinct) {
  TempDb t;
  const std::vector<std::string> names{"", std::string("a\0", 2), "a", std::string("a\0b", 3), "ab"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(t.tree(names[i]).insert(as_bytes("k"), IVec(std::to_string(i))));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(*t.tree(names[i]).get(as_bytes("k")), std::optional<IVec>(IVec(std::to_string(i))));
  }
  EXPECT_EQ(t.db.tree_names().size(), names.size() + 1);
}

TEST(Db, ClosingReleasesTheLockSoTheSameDirectoryOpensAgain) {
  TempDir dir;
  for (int round = 0; round < 3; ++round) {
    auto d = db::open(dir.path());
    ASSERT_TRUE(d) << d.error().display();
    ASSERT_TRUE((*d)->insert(as_bytes("k"), IVec("v")));
  }
}

TEST(Db, GenerateIdIncreases) {
  TempDb t;
  auto a = t.db.generate_id();
  auto b = t.db.generate_id();
  ASSERT_TRUE(a && b);
  EXPECT_LT(*a, *b);
}

TEST(Db, DefaultTreeThroughTheHandle) {
  TempDb t;
  ASSERT_TRUE(t.db->insert(as_bytes("k"), IVec("v")));
  EXPECT_EQ(t.db->name(), IVec("__kardo__default"));
  EXPECT_EQ(*t.db->get(as_bytes("k")), std::optional<IVec>(IVec("v")));
}

TEST(Db, ConcurrentCreatorsOfOneNameAgreeOnTheRoot) {
  TempDb t;
  Guard g = pin();
  auto a = meta::open_tree(t.db.context(), IVec("same"), g);
  auto b = meta::open_tree(t.db.context(), IVec("same"), g);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->inner()->root.load(), b->inner()->root.load());
}

TEST(TreeWrites, InsertRemoveAndNoOps) {
  TempDb t;
  Tree tr = t.tree();
  auto sub = tr.watch_prefix({});
  EXPECT_EQ(*tr.insert(as_bytes("k"), IVec("1")), std::nullopt);
  EXPECT_EQ(*tr.insert(as_bytes("k"), IVec("2")), std::optional<IVec>(IVec("1")));
  EXPECT_EQ(*tr.insert(as_bytes("k"), IVec("2")), std::optional<IVec>(IVec("2")));  // no-op
  EXPECT_EQ(*tr.remove(as_bytes("absent")), std::nullopt);                          // no-op
  EXPECT_EQ(*tr.remove(as_bytes("k")), std::optional<IVec>(IVec("2")));
  EXPECT_EQ(*tr.get(as_bytes("k")), std::nullopt);
  EXPECT_FALSE(*tr.contains_key(as_bytes("k")));
  // Exactly three events: the no-ops deliver nothing.
  using subscriber::Event;
  EXPECT_EQ(sub.next(), std::optional<Event>(Event::insert(IVec("k"), IVec("1"))));
  EXPECT_EQ(sub.next(), std::optional<Event>(Event::insert(IVec("k"), IVec("2"))));
  EXPECT_EQ(sub.next(), std::optional<Event>(Event::remove(IVec("k"))));
  EXPECT_FALSE(sub.next_timeout(std::chrono::milliseconds(1)).has_value());
}

// A small value comes back as its own copy (no share of the stored buffer, which every
// reader of the page would otherwise write to); a large one as a share. Both read equal,
// also after the stored value is replaced.
TEST(TreeReads, SmallValuesAreCopiedLargeOnesShared) {
  TempDb t;
  Tree tr = t.tree();
  struct Case {
    std::size_t size;
    bool shared;
  };
  for (const Case c : {Case{23, false}, Case{100, false}, Case{256, false}, Case{257, true}, Case{4000, true}}) {
    const std::string key = "k" + std::to_string(c.size);
    const std::string bytes(c.size, 'v');
    ASSERT_TRUE(tr.insert(as_bytes(key), IVec(as_bytes(bytes))));
    auto got = tr.get(as_bytes(key));
    ASSERT_TRUE(got && *got) << c.size;
    EXPECT_EQ(**got, as_bytes(bytes)) << c.size;
    EXPECT_EQ((*got)->buffer_share_count() > 1, c.shared) << c.size;
    ASSERT_TRUE(tr.insert(as_bytes(key), IVec(as_bytes(std::string(c.size, 'w')))));
    EXPECT_EQ(**got, as_bytes(bytes)) << c.size;
  }
}

// A descent remembers in each index node, per child, the page it last found there (and
// that node's search aid and value list) and asks for them early next time; the page
// table stays the judge. After overwrites (every
// leaf page replaced), removals (leaves merged and freed) and re-inserts, every read
// sees the current value, and the hints along a path just read name the current pages.
TEST(TreeReads, ChildHintsFollowReplacedAndFreedPages) {
  TempDb t;
  Tree tr = t.tree();
  constexpr std::uint32_t kKeys = 6000;  // a root over index nodes over leaves
  auto value = [](std::uint32_t k, int round) { return "v" + std::to_string(round) + "-" + std::to_string(k); };
  // Along the path of key k, each index node's hint for the child taken is the child's
  // current page (right after a read of k).
  auto check_hints = [&](std::uint32_t k) {
    ASSERT_TRUE(tr.get(be_key(k).bytes()));
    Guard g = pin();
    auto view = tr.view_for_pid(tr.inner()->root.load(), g);
    int levels = 0;
    while (view && *view && (***view).data.is_index()) {
      const node::Node::ChildStep step = (***view).index_child(be_key(k).bytes());
      ASSERT_NE(step.hint, nullptr);
      view = tr.view_for_pid(step.child, g);
      ASSERT_TRUE(view && *view);
      const node::Node& child = ***view;
      EXPECT_EQ(step.hint[0], reinterpret_cast<std::uint64_t>((*view)->page().read)) << k << " level " << levels;
      EXPECT_NE(step.hint[1], 0u) << k << " level " << levels;
      EXPECT_EQ(step.hint[1], child.data.aid.address()) << k << " level " << levels;
      const std::uint64_t values =
          child.data.is_leaf() ? reinterpret_cast<std::uint64_t>(child.data.base_leaf().values.data()) : 0;
      EXPECT_EQ(step.hint[2], values) << k << " level " << levels;
      ++levels;
    }
    EXPECT_GE(levels, 1);
  };
  auto check_all = [&](int round, std::uint32_t step) {
    for (std::uint32_t k = 0; k < kKeys; ++k) {
      auto got = tr.get(be_key(k).bytes());
      ASSERT_TRUE(got) << k;
      if (k % step == 0) {
        ASSERT_TRUE(*got) << k;
        EXPECT_EQ(**got, as_bytes(value(k, round))) << k;
      } else {
        EXPECT_FALSE(*got) << k;
      }
    }
  };
  for (std::uint32_t k = 0; k < kKeys; ++k) ASSERT_TRUE(tr.insert(be_key(k).bytes(), IVec(as_bytes(value(k, 0)))));
  ASSERT_TRUE(root_node(tr).data.is_index());
  ASSERT_TRUE(node_of(tr, root_node(tr).data.index().pointers.front())->data.is_index());
  check_all(0, 1);
  check_hints(kKeys / 2);

  for (std::uint32_t k = 0; k < kKeys; ++k) ASSERT_TRUE(tr.insert(be_key(k).bytes(), IVec(as_bytes(value(k, 1)))));
  check_all(1, 1);
  check_hints(kKeys / 2);

  for (std::uint32_t k = 0; k < kKeys; ++k) {
    if (k % 50 != 0) {
      ASSERT_TRUE(tr.remove(be_key(k).bytes()));
    }
  }
  check_all(1, 50);
  check_all(1, 50);  // merges announced by the first pass are done by now
  for (std::uint32_t k = 0; k < kKeys; k += 3) ASSERT_TRUE(tr.insert(be_key(k).bytes(), IVec(as_bytes(value(k, 2)))));
  for (std::uint32_t k = 0; k < kKeys; ++k) {
    auto got = tr.get(be_key(k).bytes());
    ASSERT_TRUE(got) << k;
    if (k % 3 == 0) {
      ASSERT_TRUE(*got) << k;
      EXPECT_EQ(**got, as_bytes(value(k, 2))) << k;
    } else if (k % 50 == 0) {
      ASSERT_TRUE(*got) << k;
      EXPECT_EQ(**got, as_bytes(value(k, 1))) << k;
    } else {
      EXPECT_FALSE(*got) << k;
    }
  }
  if (root_node(tr).data.is_index()) check_hints(kKeys / 3);
}

// A batch's write swaps in a new page for its leaf; it points the parent's hint at that
// page, so the leaf's next write asks for live lines rather than the replaced page's.
// Checked without any read in between (a read's descent sets the hints itself): keys
// close together (each found from the previous write's parent) and far apart.
TEST(TreeBatch, WritesLeaveTheParentsHintOnTheLeafsNewPage) {
  struct Case {
    const char* name;
    std::uint32_t every;  // every this many stored keys is overwritten
  };
  const Case cases[] = {{"close", 13}, {"far", 97}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb t;
    Tree tr = t.tree();
    constexpr std::uint32_t kKeys = 6000;  // a root over index nodes over leaves
    for (std::uint32_t k = 0; k < kKeys; ++k) ASSERT_TRUE(tr.insert(be_key(k).bytes(), IVec(as_bytes("old-" + std::to_string(k)))));
    ASSERT_TRUE(root_node(tr).data.is_index());
    batch::Batch b;
    for (std::uint32_t k = 0; k < kKeys; k += c.every) b.insert(be_key(k).bytes(), IVec(as_bytes("new-" + std::to_string(k))));
    ASSERT_TRUE(tr.apply_batch(std::move(b)));
    Guard g = pin();
    for (std::uint32_t k = 0; k < kKeys; k += c.every) {
      const IVec key = be_key(k);
      auto view = tr.view_for_pid(tr.inner()->root.load(), g);
      ASSERT_TRUE(view && *view);
      for (;;) {
        const node::Node& up = ***view;
        ASSERT_TRUE(up.data.is_index());
        const node::Node::ChildStep step = up.index_child(key.bytes());
        auto down = tr.view_for_pid(step.child, g);
        ASSERT_TRUE(down && *down) << k;
        const node::Node& child = ***down;
        if (child.data.is_leaf()) {
          ASSERT_NE(step.hint, nullptr);
          EXPECT_EQ(step.hint[0], reinterpret_cast<std::uint64_t>((*down)->page().read)) << k;
          EXPECT_EQ(step.hint[1], child.data.aid.address()) << k;
          EXPECT_EQ(step.hint[2], reinterpret_cast<std::uint64_t>(child.data.base_leaf().values.data())) << k;
          auto got = child.leaf_pair_for_key(key.bytes());
          ASSERT_TRUE(got) << k;
          EXPECT_EQ(*got->second, as_bytes("new-" + std::to_string(k))) << k;
          break;
        }
        view = std::move(down);
      }
    }
  }
}

// A batch's write whose key lies past the last leaf's parent finds its parent from that
// parent's parent. In a tree of four levels, batches of keys spread thin and far apart
// (each mostly under a parent of its own, many under one grandparent, some past it) of
// overwrites, deletes and new keys read back exactly as a model holds them, in order.
TEST(TreeBatch, ScatteredWritesAcrossParentsMatchTheModel) {
  struct Case {
    const char* name;
    std::uint32_t every;  // every this many keys of the key space is written
  };
  const Case cases[] = {{"neighbour parents", 29}, {"far parents", 251}, {"other grandparents", 16411}};
  auto value = [](std::uint32_t k, std::uint32_t round) { return "v" + std::to_string(round) + "-" + std::to_string(k); };
  TempDb t;
  Tree tr = t.tree();
  constexpr std::uint32_t kKeys = 200000;  // stored at even numbers, inserted at odd ones
  std::map<std::uint32_t, std::string> model;
  for (std::uint32_t from = 0; from < kKeys; from += 1000) {
    batch::Batch b;
    for (std::uint32_t k = from; k < from + 1000; k += 2) {
      b.insert(be_key(k).bytes(), IVec(as_bytes(value(k, 0))));
      model[k] = value(k, 0);
    }
    ASSERT_TRUE(tr.apply_batch(std::move(b)));
  }
  std::size_t levels = 1;
  for (std::optional<node::Node> n = node_of(tr, tr.inner()->root.load()); n && n->data.is_index(); ++levels) {
    n = node_of(tr, n->index_child(Bytes()).child);
  }
  ASSERT_GE(levels, 4U);
  std::uint32_t round = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t start = 0; start < 3; ++start, ++round) {
      batch::Batch b;
      for (std::uint32_t k = start; k < kKeys; k += c.every) {
        if (k % 2 == 0 && (k / c.every) % 3 == 0) {
          b.remove(be_key(k).bytes());
          model.erase(k);
        } else {
          b.insert(be_key(k).bytes(), IVec(as_bytes(value(k, round))));
          model[k] = value(k, round);
        }
      }
      ASSERT_TRUE(tr.apply_batch(std::move(b)));
    }
    for (std::uint32_t k = 0; k < kKeys; ++k) {
      auto got = tr.get(be_key(k).bytes());
      ASSERT_TRUE(got) << k;
      const auto want = model.find(k);
      ASSERT_EQ(got->has_value(), want != model.end()) << k;
      if (want != model.end()) {
        EXPECT_EQ(**got, as_bytes(want->second)) << k;
      }
    }
    std::size_t walked = 0;
    auto want = model.begin();
    for (auto it = tr.iter(); auto item = it.next(); ++walked, ++want) {
      ASSERT_TRUE(*item);
      ASSERT_NE(want, model.end());
      EXPECT_EQ((*item)->first, be_key(want->first)) << want->first;
    }
    EXPECT_EQ(walked, model.size());
  }
}

TEST(TreeWrites, CompareAndSwapTable) {
  TempDb t;
  Tree tr = t.tree();
  auto ok = tr.compare_and_swap(as_bytes("k"), std::nullopt, IVec("a"));
  ASSERT_TRUE(ok && ok->has_value());
  auto fail = tr.compare_and_swap(as_bytes("k"), std::nullopt, IVec("b"));
  ASSERT_TRUE(fail && !fail->has_value());
  EXPECT_EQ(fail->error().current_value, std::optional<IVec>(IVec("a")));
  EXPECT_EQ(fail->error().proposed_value, std::optional<IVec>(IVec("b")));
  EXPECT_STREQ(tree::CompareAndSwapError::kDisplay, "Compare and swap conflict");
  auto sub = tr.watch_prefix(as_bytes("k"));
  auto same = tr.compare_and_swap(as_bytes("k"), as_bytes("a"), IVec("a"));
  ASSERT_TRUE(same && same->has_value());
  // A matching swap always writes, even with the same value.
  EXPECT_TRUE(sub.next_timeout(std::chrono::seconds(5)).has_value());
  auto del = tr.compare_and_swap(as_bytes("k"), as_bytes("a"), std::nullopt);
  ASSERT_TRUE(del && del->has_value());
  EXPECT_EQ(*tr.get(as_bytes("k")), std::nullopt);
  auto wrong = tr.compare_and_swap(as_bytes("k"), as_bytes("a"), IVec("c"));
  ASSERT_TRUE(wrong && !wrong->has_value());
  EXPECT_EQ(wrong->error().current_value, std::nullopt);
}

TEST(TreeWrites, CounterUpdateAndFetch) {
  TempDb t;
  Tree tr = t.tree();
  struct Case {
    std::optional<std::vector<std::uint8_t>> stored;
    std::vector<std::uint8_t> expected;
  };
  const std::vector<Case> cases{
      {std::nullopt, {0, 0, 0, 0, 0, 0, 0, 1}},
      {std::vector<std::uint8_t>{1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 1}},
      {std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 41}, {0, 0, 0, 0, 0, 0, 0, 42}},
      {std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0xFF}, {0, 0, 0, 0, 0, 0, 1, 0}},
      {std::vector<std::uint8_t>(8, 0xFF), std::vector<std::uint8_t>(8, 0xFF)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tr.remove(as_bytes("seq")));
    if (c.stored) {
      ASSERT_TRUE(tr.insert(as_bytes("seq"), IVec(Bytes(*c.stored))));
    }
    auto r = tr.update_and_fetch(as_bytes("seq"), tree::increment_counter);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, IVec(Bytes(c.expected)));
    EXPECT_EQ(*tr.get(as_bytes("seq")), std::optional<IVec>(IVec(Bytes(c.expected))));
  }
}

TEST(TreeWrites, PopMinPopMaxClearFlush) {
  TempDb t;
  Tree tr = t.tree();
  EXPECT_EQ(*tr.pop_min(), std::nullopt);
  ASSERT_TRUE(tr.insert(test::hex("01"), IVec("a")));
  ASSERT_TRUE(tr.insert(test::hex("02"), IVec("b")));
  auto mn = tr.pop_min();
  ASSERT_TRUE(mn && *mn);
  EXPECT_EQ((*mn)->first, IVec(Bytes(test::hex("01"))));
  EXPECT_EQ(tr.len().value(), 1u);
  auto mx = tr.pop_max();
  ASSERT_TRUE(mx && *mx);
  EXPECT_EQ((*mx)->second, IVec("b"));
  EXPECT_TRUE(tr.is_empty());
  ASSERT_TRUE(tr.clear());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tr.insert(be_key(i), IVec("x")));
  ASSERT_TRUE(tr.clear());
  EXPECT_TRUE(tr.is_empty());
  // The writes above reach the log file; nothing is left for a second flush.
  auto first = tr.flush();
  ASSERT_TRUE(first);
  EXPECT_GT(*first, 0u);
  EXPECT_EQ(*tr.flush(), 0u);
}

// A leaf splits when a writer's descent meets it with 17 entries: the last leaf keeps all
// but 4 (appends leave full leaves behind), any other splits in the middle.
TEST(TreeStructure, LeafSplitsAtSeventeenEntries) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 0; k < 16; ++k) ASSERT_TRUE(tr.insert(be_key(k * 10), IVec("v")));
  ASSERT_TRUE(tr.insert(be_key(0), IVec("v")));  // unchanged: a writer's descent only
  EXPECT_EQ(leaves(tr).size(), 1u);
  EXPECT_EQ(leaves(tr)[0].data.len(), 16u);
  ASSERT_TRUE(tr.insert(be_key(160), IVec("v")));
  // The descent of the 17th insert met 16 entries: still one leaf of 17 now.
  EXPECT_EQ(leaves(tr).size(), 1u);
  ASSERT_TRUE(tr.remove(be_key(5)));  // removes nothing; its descent splits the leaf
  auto ls = leaves(tr);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0].data.len(), 13u);
  EXPECT_EQ(ls[1].data.len(), 4u);
  node::Node root = root_node(tr);
  ASSERT_TRUE(root.data.is_index());
  EXPECT_EQ(root.data.index().pointers.size(), 2u);
  EXPECT_EQ(root.data.index().keys[1], ls[1].lo);
  EXPECT_EQ(ls[0].hi, ls[1].lo);
  // Four more in the first leaf (now bounded on the right): it splits 9 and 8.
  for (std::uint32_t k : {5u, 15u, 25u, 35u}) ASSERT_TRUE(tr.insert(be_key(k), IVec("v")));
  ASSERT_TRUE(tr.remove(be_key(1)));
  ls = leaves(tr);
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(ls[0].data.len(), 9u);
  EXPECT_EQ(ls[1].data.len(), 8u);
  EXPECT_EQ(ls[2].data.len(), 4u);
  EXPECT_EQ(tr.len(), 21u);
}

// Reads change nothing, not even an over-full leaf: the next writer's descent splits it.
TEST(TreeStructure, ReadsLeaveSplitsToTheNextWriter) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 100; k < 190; ++k) ASSERT_TRUE(tr.insert(be_key(k), IVec("v")));
  // The first leaf holds 13 entries: four more make it over-full.
  for (std::uint32_t k = 0; k < 4; ++k) ASSERT_TRUE(tr.insert(be_key(k), IVec("v")));
  const std::vector<node::Node> before = leaves(tr);
  bool over_full = false;
  for (const node::Node& n : before) over_full = over_full || n.data.len() > tr.leaf_limits().split_entries;
  ASSERT_TRUE(over_full);
  const std::string pages = tr.cache().debug();
  for (std::uint32_t k = 0; k < 200; ++k) ASSERT_TRUE(tr.get(be_key(k)));
  std::size_t walked = 0;
  for (auto it = tr.iter(); auto item = it.next();) walked += *item ? 1 : 0;
  for (auto it = tr.range(node::Bound::unbounded(), node::Bound::unbounded()); auto item = it.next_back();) {
    walked += *item ? 1 : 0;
  }
  EXPECT_EQ(walked, 2 * 94u);  // 90 + 4, forward and back
  EXPECT_EQ(tr.cache().debug(), pages);
  ASSERT_TRUE(tr.insert(be_key(2), IVec("v")));  // unchanged value: a writer's descent
  EXPECT_NE(tr.cache().debug(), pages);
  EXPECT_GT(leaves(tr).size(), before.size());
  EXPECT_EQ(tr.len(), 94u);
}

TEST(TreeStructure, FirstChildIsNeverMergedSecondIs) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 0; k < 17; ++k) ASSERT_TRUE(tr.insert(be_key(k), IVec("v")));
  ASSERT_TRUE(tr.insert(be_key(0), IVec("v")));  // a writer's descent splits 13 + 4
  ASSERT_EQ(leaves(tr).size(), 2u);
  // Shrink the first leaf to 3 entries: it stays.
  for (std::uint32_t k = 3; k < 13; ++k) ASSERT_TRUE(tr.remove(be_key(k)));
  ASSERT_TRUE(tr.insert(be_key(0), IVec("v")));
  ASSERT_EQ(leaves(tr).size(), 2u);
  EXPECT_EQ(leaves(tr)[0].data.len(), 3u);
  // Shrink the second to 3 entries: the next writer's descent through it merges it left.
  ASSERT_TRUE(tr.remove(be_key(13)));
  ASSERT_TRUE(tr.get(be_key(15)));
  ASSERT_EQ(leaves(tr).size(), 2u);  // a read merges nothing
  ASSERT_TRUE(tr.insert(be_key(15), IVec("v")));
  auto ls = leaves(tr);
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].data.len(), 6u);
  EXPECT_TRUE(ls[0].hi.empty());
  EXPECT_EQ(root_node(tr).data.index().pointers.size(), 1u);
  for (std::uint32_t k : {0u, 1u, 2u, 14u, 15u, 16u}) EXPECT_TRUE(*tr.contains_key(be_key(k)));
}

TEST(TreeStructure, IndexSplitsAt65AndTheRootIsHoisted) {
  TempDb t;
  Tree tr = t.tree();
  const tree::PageId first_root = tr.inner()->root.load();
  std::uint32_t k = 0;
  // The descent that adds the 65th separator to the root splits it at once, so watch
  // the root id: it changes with the hoist.
  std::size_t largest_seen = 0;
  while (tr.inner()->root.load() == first_root) {
    largest_seen = std::max(largest_seen, root_node(tr).data.len());
    ASSERT_TRUE(tr.insert(be_key(k++), IVec("v")));
    ASSERT_LT(k, 100000u);
  }
  EXPECT_EQ(largest_seen, 64u);  // a root of exactly 64 separators stays
  const tree::PageId new_root = tr.inner()->root.load();
  node::Node root = root_node(tr);
  ASSERT_TRUE(root.data.is_index());
  ASSERT_EQ(root.data.index().pointers.size(), 2u);
  EXPECT_EQ(root.data.index().pointers[0], first_root);
  EXPECT_TRUE(root.data.index().keys[0].empty());
  // 65, the last index node of its level, split into 49 and 16.
  EXPECT_EQ(node_of(tr, first_root)->data.len(), 49u);
  EXPECT_EQ(node_of(tr, root.data.index().pointers[1])->data.len(), 16u);
  Guard g = pin();
  EXPECT_EQ(*tr.cache().meta_pid_for_name(as_bytes("t"), g), new_root);
  for (std::uint32_t i = 0; i < k; ++i) ASSERT_TRUE(*tr.contains_key(be_key(i))) << i;
  EXPECT_EQ(tr.len().value(), k);
}

// A tree of one root over one leaf of 17 entries (not yet split).
Tree seventeen(TempDb& t, const char* name) {
  Tree tr = t.tree(name);
  for (std::uint32_t k = 0; k < 17; ++k) EXPECT_TRUE(tr.insert(be_key(k), IVec("v")));
  return tr;
}

TEST(TreeStructure, TwoSplittersOfOneNodeOneWinsTheLoserFreesItsPage) {
  TempDb t;
  Tree tr = seventeen(t, "race");
  const tree::PageId root_pid = tr.inner()->root.load();
  {
    Guard g = pin();
    auto root = tr.view_for_pid(root_pid, g);
    ASSERT_TRUE(root && *root);
    const tree::PageId leaf_pid = (**root)->data.index().pointers[0];
    auto leaf = tr.view_for_pid(leaf_pid, g);
    ASSERT_TRUE(leaf && *leaf);
    ASSERT_TRUE(tr.split_node(**leaf, *root, root_pid, g));
    const std::string after_first = tr.cache().debug();
    // The same (now stale) view again: its replace loses and the new page is freed.
    auto again_root = tr.view_for_pid(root_pid, g);
    ASSERT_TRUE(tr.split_node(**leaf, *again_root, root_pid, g));
    EXPECT_NE(tr.cache().debug(), after_first);  // one more id handed out
  }
  ebr::barrier();
  EXPECT_NE(tr.cache().debug().find("free: [" ), std::string::npos);
  EXPECT_EQ(tr.cache().debug().find("free: []"), std::string::npos);  // the loser's page
  EXPECT_EQ(leaves(tr).size(), 2u);
  EXPECT_EQ(tr.len().value(), 17u);
  for (std::uint32_t k = 0; k < 17; ++k) EXPECT_TRUE(*tr.contains_key(be_key(k)));
}

TEST(TreeStructure, DescentCompletesAHalfSplit) {
  TempDb t;
  Tree tr = seventeen(t, "half");
  const tree::PageId root_pid = tr.inner()->root.load();
  {
    Guard g = pin();
    auto stale_root = tr.view_for_pid(root_pid, g);
    ASSERT_TRUE(stale_root && *stale_root);
    // Rewrite the root with an equal node so that the view above is stale.
    auto rewritten = tr.cache().replace(root_pid, (*stale_root)->page(), ***stale_root, g);
    ASSERT_TRUE(rewritten && rewritten->has_value());
    auto leaf = tr.view_for_pid((**stale_root)->data.index().pointers[0], g);
    ASSERT_TRUE(tr.split_node(**leaf, *stale_root, root_pid, g));
  }
  // The parent's update was lost: the right half is reachable only through `next`.
  EXPECT_EQ(root_node(tr).data.index().pointers.size(), 1u);
  EXPECT_EQ(leaves(tr).size(), 2u);
  auto v = tr.get(be_key(16));  // at or above the left half's hi
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(root_node(tr).data.index().pointers.size(), 1u);  // a read leaves it
  ASSERT_TRUE(tr.insert(be_key(16), IVec("v")));  // unchanged: a writer's descent only
  EXPECT_EQ(root_node(tr).data.index().pointers.size(), 2u);
  EXPECT_EQ(tr.len().value(), 17u);
}

TEST(TreeStructure, AnnouncedMergeIsCompletedByTheNextReaderOfTheParent) {
  TempDb t;
  Tree tr = seventeen(t, "announced");
  ASSERT_TRUE(tr.get(be_key(0)));  // split into two leaves
  for (std::uint32_t k = 0; k < 5; ++k) ASSERT_TRUE(tr.remove(be_key(k)));  // 4 + 8 left
  ASSERT_EQ(leaves(tr).size(), 2u);
  const tree::PageId root_pid = tr.inner()->root.load();
  {
    Guard g = pin();
    auto got = tr.cache().get(root_pid, g);
    ASSERT_TRUE(got && *got);
    pagecache::NodeView root{**got};
    const tree::PageId second = root->data.index().pointers[1];
    auto linked = tr.cache().link(root_pid, **got, Link::parent_merge_intention(second), g);
    ASSERT_TRUE(linked && linked->has_value());
  }
  // Any read through the root finishes the merge first.
  ASSERT_TRUE(tr.get(be_key(0)));
  EXPECT_EQ(leaves(tr).size(), 1u);
  EXPECT_FALSE(root_node(tr).merging_child.has_value());
  EXPECT_EQ(tr.len().value(), 12u);
}

TEST(TreeRead, DebugDumpOfANewTree) {
  TempDb t;
  Tree tr = t.tree();
  auto dump = tr.debug();
  ASSERT_TRUE(dump);
  EXPECT_EQ(dump->rfind("Tree: \n\tPageCache { max: ", 0), 0u);
  EXPECT_NE(dump->find("\tlevel 0:\n"), std::string::npos);
  EXPECT_NE(dump->find("\n\tlevel 1:\n"), std::string::npos);
  EXPECT_EQ(dump->find("level 2"), std::string::npos);
  EXPECT_TRUE(tr.verify_integrity());
}

std::vector<std::string> collect(tree::Iter it, bool backward = false) {
  std::vector<std::string> out;
  while (auto item = backward ? it.next_back() : it.next()) {
    EXPECT_TRUE(*item);
    out.emplace_back((*item)->first.bytes().begin(), (*item)->first.bytes().end());
  }
  return out;
}

TEST(TreeIter, EmptyAndSingle) {
  TempDb t;
  Tree tr = t.tree();
  EXPECT_TRUE(collect(tr.iter()).empty());
  EXPECT_TRUE(collect(tr.iter(), true).empty());
  EXPECT_EQ(tr.len().value(), 0u);
  EXPECT_TRUE(tr.is_empty());
  EXPECT_EQ(*tr.first(), std::nullopt);
  EXPECT_EQ(*tr.last(), std::nullopt);
  ASSERT_TRUE(tr.insert(as_bytes("only"), IVec("v")));
  EXPECT_EQ(**tr.first(), **tr.last());
}

TEST(TreeIter, MixedDirectionsProduceEachKeyOnce) {
  TempDb t;
  Tree tr = t.tree();
  for (const char* k : {"1", "2", "3", "4", "5"}) ASSERT_TRUE(tr.insert(as_bytes(k), IVec("v")));
  tree::Iter it = tr.iter();
  auto back = it.next_back();
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->first, IVec("5"));
  EXPECT_EQ(collect(std::move(it)), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(TreeIter, RangeWithLowAboveHighIsEmpty) {
  TempDb t;
  Tree tr = t.tree();
  for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(tr.insert(as_bytes(k), IVec("v")));
  using node::Bound;
  EXPECT_TRUE(collect(tr.range(Bound::included(IVec("c")), Bound::included(IVec("a")))).empty());
  EXPECT_TRUE(collect(tr.range(Bound::included(IVec("c")), Bound::included(IVec("a"))), true).empty());
  EXPECT_EQ(collect(tr.range(Bound::excluded(IVec("a")), Bound::included(IVec("c")))),
            (std::vector<std::string>{"b", "c"}));
}

TEST(TreeIter, PrefixScanBounds) {
  TempDb t;
  Tree tr = t.tree();
  const std::vector<std::string> keys{std::string("\x12\x34", 2), std::string("\x12\x34\xFF", 3),
                                      std::string("\x12\x34\xFF\xFF\x01", 5), std::string("\x12\x35", 2),
                                      std::string(32, '\xFF'), std::string(33, '\xFF'),
                                      std::string(31, '\xFF')};
  for (const auto& k : keys) ASSERT_TRUE(tr.insert(as_bytes(k), IVec("v")));
  EXPECT_EQ(collect(tr.scan_prefix(as_bytes(std::string("\x12\x34\xFF", 3)))),
            (std::vector<std::string>{std::string("\x12\x34\xFF", 3), std::string("\x12\x34\xFF\xFF\x01", 5)}));
  EXPECT_EQ(collect(tr.scan_prefix(as_bytes(std::string(32, '\xFF')))),
            (std::vector<std::string>{std::string(32, '\xFF'), std::string(33, '\xFF')}));
}

TEST(TreeIter, PossiblePredecessor) {
  using V = std::vector<std::uint8_t>;
  EXPECT_EQ(tree::possible_predecessor(Bytes()), std::nullopt);
  EXPECT_EQ(tree::possible_predecessor(test::hex("00")), std::optional<V>(V{}));
  EXPECT_EQ(tree::possible_predecessor(test::hex("62")), std::optional<V>(test::hex("61 FF FF FF FF")));
  EXPECT_EQ(tree::possible_predecessor(test::hex("62 00")), std::optional<V>(test::hex("62")));
}

TEST(TreeIter, BackwardWalkAcrossManyLeaves) {
  TempDb t;
  Tree tr = t.tree();
  std::vector<std::string> expected;
  for (std::uint32_t k = 0; k < 500; ++k) {
    IVec key = be_key(k * 7);
    ASSERT_TRUE(tr.insert(key, IVec("v")));
    expected.emplace_back(key.bytes().begin(), key.bytes().end());
  }
  EXPECT_EQ(collect(tr.iter()), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(collect(tr.iter(), true), expected);
}

// A forward walk of an unchanged tree reads the next leaf along the right-sibling link:
// one descent for the whole walk instead of one per leaf.
TEST(TreeIter, ForwardWalkFollowsTheSiblingLinkOfAnUnchangedTree) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 0; k < 400; ++k) ASSERT_TRUE(tr.insert(be_key(k), IVec("v")));
  const std::size_t leaf_count = leaves(tr).size();
  ASSERT_GT(leaf_count, 20u);
  std::size_t child_reads = 0;
  tree::hooks().before_child_read = [&](tree::PageId) { ++child_reads; };
  EXPECT_EQ(collect(tr.iter()).size(), 400u);
  tree::hooks().before_child_read = nullptr;
  EXPECT_LE(child_reads, 4u);  // the first descent only (two index levels at most)
}

// A descent lists the leaves after the one it reached as their parent holds them: the
// pages along the right-sibling links, up to the run's length or the parent's end, with
// the page addresses the parent last saw for them once each was read.
TEST(TreeIter, DescentListsTheFollowingLeavesOfItsParent) {
  TempDb t;
  Tree tr = t.tree();
  constexpr std::uint32_t kKeys = 6000;  // a root over index nodes over leaves
  for (std::uint32_t k = 0; k < kKeys; ++k) ASSERT_TRUE(tr.insert(be_key(k), IVec("v")));
  for (std::uint32_t k = 0; k < kKeys; ++k) ASSERT_TRUE(tr.get(be_key(k).bytes()));  // every hint set
  std::size_t full_runs = 0, short_runs = 0;
  for (std::uint32_t k = 0; k < kKeys; k += 97) {
    Guard g = pin();
    tree::LeafRun run;
    auto view = tr.view_for_key(be_key(k).bytes(), g, &run);
    ASSERT_TRUE(view);
    ASSERT_GE(run.count, 1u) << k;
    ASSERT_LE(run.count, tree::LeafRun::kMax);
    EXPECT_EQ(run.pos, 0u);
    EXPECT_EQ(run.pids[0], view->pid) << k;
    std::optional<tree::PageId> pid = view->pid;
    for (std::size_t i = 0; i < run.count; ++i) {
      ASSERT_TRUE(pid) << k << " " << i;
      EXPECT_EQ(run.pids[i], *pid) << k << " " << i;
      auto leaf = tr.view_for_pid(*pid, g);
      ASSERT_TRUE(leaf && *leaf);
      EXPECT_EQ(run.pages[i], reinterpret_cast<std::uint64_t>((*leaf)->page().read)) << k << " " << i;
      EXPECT_EQ(run.values[i], reinterpret_cast<std::uint64_t>((***leaf).data.base_leaf().values.data())) << k << " " << i;
      pid = (***leaf).next;
    }
    (run.count == tree::LeafRun::kMax ? full_runs : short_runs)++;
  }
  EXPECT_GT(full_runs, 0u);
  EXPECT_GT(short_runs, 0u);  // the last children of a parent

  // A tree of one leaf lists just that leaf, whatever the run held before.
  Tree small = t.tree("small");
  ASSERT_TRUE(small.insert(be_key(1), IVec("v")));
  Guard g = pin();
  tree::LeafRun run;
  run.count = 3;
  run.pos = 2;
  auto view = small.view_for_key(be_key(1).bytes(), g, &run);
  ASSERT_TRUE(view);
  EXPECT_EQ(run.count, 1u);
  EXPECT_EQ(run.pos, 0u);
  EXPECT_EQ(run.pids[0], view->pid);
}

// Between steps the next leaves split, merge, are freed and their page ids are reused by
// another tree whose leaves start at the same keys: the walk still yields exactly this
// tree's keys above the last one returned, in order.
TEST(TreeIter, ForwardWalkAcrossLeavesChangedBetweenSteps) {
  TempDb t;
  Tree a = t.tree("a");
  Tree b = t.tree("b");
  for (std::uint32_t k = 0; k < 300; ++k) ASSERT_TRUE(a.insert(be_key(k * 10), IVec("a")));
  tree::Iter it = a.iter();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(it.next());
  // The walk holds a copy of the first leaf (keys 0 to 120); the leaves right of it go.
  ASSERT_EQ(leaves(a).front().data.leaf().keys.size(), 13u);
  for (std::uint32_t k = 13; k < 150; ++k) ASSERT_TRUE(a.remove(be_key(k * 10)));
  ebr::barrier();  // freed page ids become reusable
  for (std::uint32_t k = 0; k < 3000; ++k) ASSERT_TRUE(b.insert(be_key(k * 10), IVec("b")));
  for (std::uint32_t k = 200; k < 220; ++k) ASSERT_TRUE(a.insert(be_key(k * 10 + 5), IVec("a")));
  std::vector<std::string> want;
  for (std::uint32_t k = 3; k < 300; ++k) {
    if (k >= 13 && k < 150) continue;
    IVec key = be_key(k * 10);
    want.emplace_back(key.bytes().begin(), key.bytes().end());
    if (k >= 200 && k < 220) {
      IVec extra = be_key(k * 10 + 5);
      want.emplace_back(extra.bytes().begin(), extra.bytes().end());
    }
  }
  std::vector<std::string> got;
  while (auto item = it.next()) {
    ASSERT_TRUE(*item);
    EXPECT_EQ((*item)->second, IVec("a"));
    got.emplace_back((*item)->first.bytes().begin(), (*item)->first.bytes().end());
  }
  EXPECT_EQ(got, want);
}

// Keys of two families (short, and long ones sharing a 30-byte head, so leaves carry a
// prefix and keys longer than the inline size) with values of every size class.
std::string iter_key(std::uint32_t k) {
  const std::string digits = std::to_string(100000 + k);
  return k % 2 == 0 ? "k" + digits : std::string(30, 'L') + digits;
}
std::string iter_value(std::uint32_t k) {
  static constexpr std::size_t kSizes[] = {0, 5, 22, 23, 100, 700};
  std::string v(kSizes[k % 6], '\0');
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<char>('a' + (k * 7 + i) % 26);
  return v;
}
std::string str(const IVec& v) { return {v.bytes().begin(), v.bytes().end()}; }
using node::Bound;

// A tree of iter_key(0..n) with their iter_value, and those keys in their sorted order.
std::vector<std::string> fill_iter_keys(Tree& tr, std::uint32_t n) {
  std::vector<std::string> sorted;
  for (std::uint32_t k = 0; k < n; ++k) {
    EXPECT_TRUE(tr.insert(as_bytes(iter_key(k)), IVec(as_bytes(iter_value(k)))));
    sorted.push_back(iter_key(k));
  }
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// A walk turning back and forth: `forward_first` steps forward (fewer if it ends), then
// two back and one forward until the ends meet. `front` is what the forward steps gave,
// `all` that followed by what the backward steps gave, reversed; past the meeting point
// neither end gives anything.
struct TurningWalk {
  std::vector<std::string> front, all;
};
TurningWalk walk_turning_back(tree::Iter it, std::size_t forward_first) {
  std::vector<std::string> front, back;
  auto take = [&](bool forward) {
    auto item = forward ? it.next() : it.next_back();
    if (!item) return false;
    EXPECT_TRUE(*item);
    if (*item) (forward ? front : back).push_back(str((*item)->first));
    return true;
  };
  for (std::size_t i = 0; i < forward_first && take(true); ++i) {
  }
  for (int step = 0;; ++step) {
    if (!take(step % 3 != 2)) break;
  }
  EXPECT_FALSE(it.next());
  EXPECT_FALSE(it.next_back());
  TurningWalk w{front, front};
  w.all.insert(w.all.end(), back.rbegin(), back.rend());
  return w;
}

// Ranges whose upper bound falls inside a leaf, at its high key or just past it yield
// exactly their keys, stepping along sibling links (one descent, at the start).
TEST(TreeIter, RangesEndingAtEveryLeafBoundaryYieldExactKeys) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 0; k < 400; ++k) ASSERT_TRUE(tr.insert(be_key(k), IVec("v")));
  const std::vector<node::Node> all = leaves(tr);
  ASSERT_GT(all.size(), 20u);
  std::size_t child_reads = 0;
  tree::hooks().before_child_read = [&](tree::PageId) { ++child_reads; };
  (void)tr.iter().next();
  const std::size_t one_descent = child_reads;
  ASSERT_GT(one_descent, 0u);
  std::size_t ranges = 0;
  for (std::size_t l = 1; l + 1 < all.size(); l += 3) {
    const node::Node& leaf = all[l];
    const std::string last = str(leaf.leaf_entry(leaf.data.len() - 1).first);
    const std::string high = str(leaf.hi);
    // The upper bounds: in the gap after the leaf's last key, at its high key, past it.
    const std::vector<Bound> his{Bound::included(IVec(as_bytes(last + '\0'))), Bound::excluded(IVec(as_bytes(last + '\0'))),
                                 Bound::excluded(leaf.hi), Bound::included(leaf.hi),
                                 Bound::excluded(IVec(as_bytes(high + '\0')))};
    for (const Bound& hi : his) {
      const Bound lo = Bound::included(all[l - 1].lo);
      std::vector<std::string> want;
      for (std::uint32_t k = 0; k < 400; ++k) {
        const IVec key = be_key(k);
        if (all[l - 1].lo <= key && (hi.kind == Bound::Kind::Included ? key <= hi.key : key < hi.key)) want.push_back(str(key));
      }
      child_reads = 0;
      std::vector<std::string> got;
      tree::Iter it = tr.range(lo, hi);
      while (auto item = it.next()) {
        ASSERT_TRUE(*item);
        got.push_back(str((*item)->first));
      }
      EXPECT_EQ(got, want) << l << " " << str(hi.key);
      EXPECT_EQ(child_reads, one_descent) << l << " " << str(hi.key);
      ++ranges;
    }
  }
  tree::hooks().before_child_read = nullptr;
  EXPECT_GT(ranges, 30u);
}

// The leaf copy's searches answer as the leaf's own for every bound in its range.
TEST(TreeIter, LeafCopySearchesAgreeWithTheLeaf) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 0; k < 300; ++k) ASSERT_TRUE(tr.insert(as_bytes(iter_key(k)), IVec(as_bytes(iter_value(k)))));
  std::size_t checked = 0, prefixed = 0;
  for (const node::Node& leaf : leaves(tr)) {
    const auto copy = tree::Iter::LeafCopy::of(7, leaf);
    const auto& keys = leaf.data.leaf().keys;
    ASSERT_EQ(copy.size(), keys.size());
    prefixed += leaf.prefix_len > 0;
    std::vector<std::string> probes{str(leaf.lo)};
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto [key, value] = copy.entry(i);
      EXPECT_EQ(key, leaf.leaf_entry(i).first);
      EXPECT_EQ(value, leaf.leaf_entry(i).second);
      std::string k = str(key);
      probes.push_back(k);
      probes.push_back(k + '\0');
      probes.push_back(k + "\xFF");
      k.back() = static_cast<char>(k.back() - 1);
      probes.push_back(k);
    }
    for (const std::string& p : probes) {
      const IVec pk(p);
      const bool in_range = leaf.lo <= pk && (leaf.hi.empty() || pk < leaf.hi);
      if (!in_range || pk.size() < leaf.prefix_len ||
          !std::equal(leaf.prefix().begin(), leaf.prefix().end(), pk.bytes().begin())) {
        continue;
      }
      for (const Bound& b : {Bound::included(pk), Bound::excluded(pk), Bound::unbounded()}) {
        EXPECT_EQ(copy.successor_index(b), leaf.successor_index(b)) << p;
        auto want = leaf.predecessor(b);
        auto got = copy.predecessor_index(b);
        ASSERT_EQ(got.has_value(), want.has_value()) << p;
        if (got) {
          EXPECT_EQ(copy.entry(*got).first, want->first) << p;
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(prefixed, 3u);
  EXPECT_GT(checked, 2000u);
  // A walk moves each value out of its copy once; a second take would serve an empty value.
  auto copy = tree::Iter::LeafCopy::of(7, leaves(tr).front());
  auto first = copy.take(1);
  EXPECT_EQ(first, leaves(tr).front().leaf_entry(1));
  EXPECT_DEATH((void)copy.take(1), "served twice");
  // Built in place: the same entry, once.
  std::optional<tree::Iter::Item> item;
  copy.take_into(2, item);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(**item, leaves(tr).front().leaf_entry(2));
  EXPECT_DEATH(copy.take_into(2, item), "served twice");
}

// The copy restores every full key byte for byte, for every prefix and stored-key
// length around the sizes its short copies switch at (0-40 bytes each).
TEST(TreeIter, LeafCopyRestoresKeysOfEveryLength) {
  auto bytes_of = [](std::size_t n, std::size_t seed) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('A' + (seed * 7 + i * 13) % 58);
    return out;
  };
  std::size_t checked = 0;
  for (std::size_t p = 0; p <= 40; ++p) {
    node::Node n;
    n.lo = IVec(as_bytes(bytes_of(p, 1)));
    n.prefix_len = static_cast<std::uint8_t>(p);
    node::Leaf l;
    std::vector<std::string> stored;
    for (std::size_t len = 0; len <= 40; ++len) stored.push_back(bytes_of(len, len + 3));
    std::sort(stored.begin(), stored.end());
    for (const std::string& k : stored) {
      l.keys.emplace_back(as_bytes(k));
      l.values.emplace_back(as_bytes("v" + k));
    }
    n.data.v = std::move(l);
    const auto copy = tree::Iter::LeafCopy::of(7, n);
    ASSERT_EQ(copy.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const std::string want = bytes_of(p, 1) + stored[i];
      EXPECT_EQ(str(IVec(copy.key(i))), want) << p << " " << i;
      auto [key, value] = copy.entry(i);
      EXPECT_EQ(str(key), want) << p << " " << i;
      EXPECT_EQ(str(value), "v" + stored[i]) << p << " " << i;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 41u * 41u);
}

// Walks across many leaves yield every key and value exactly, whether the items are
// dropped at once (the walk reuses its buffer) or held (it must not), in either direction.
TEST(TreeIter, WalksYieldExactEntriesWhetherItemsAreHeldOrDropped) {
  TempDb t;
  Tree tr = t.tree();
  std::vector<std::pair<std::string, std::string>> want;
  for (std::uint32_t k = 0; k < 600; ++k) {
    ASSERT_TRUE(tr.insert(as_bytes(iter_key(k)), IVec(as_bytes(iter_value(k)))));
    want.emplace_back(iter_key(k), iter_value(k));
  }
  std::sort(want.begin(), want.end());
  ASSERT_GT(leaves(tr).size(), 40u);
  for (bool backward : {false, true}) {
    for (int hold_every : {0, 1, 5}) {
      auto expect = want;
      if (backward) std::reverse(expect.begin(), expect.end());
      std::vector<std::pair<IVec, IVec>> held;
      std::size_t n = 0;
      tree::Iter it = tr.iter();
      while (auto item = backward ? it.next_back() : it.next()) {
        ASSERT_TRUE(*item);
        ASSERT_LT(n, expect.size());
        EXPECT_EQ(str((*item)->first), expect[n].first) << n;
        EXPECT_EQ(str((*item)->second), expect[n].second) << n;
        if (hold_every != 0 && n % hold_every == 0) held.push_back(std::move(**item));
        ++n;
      }
      EXPECT_EQ(n, expect.size());
      for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(str(held[i].first), expect[i * hold_every].first) << backward << hold_every << i;
        EXPECT_EQ(str(held[i].second), expect[i * hold_every].second) << backward << hold_every << i;
      }
    }
  }
  // Prefix scans of the long family start inside it and end at its last key.
  std::size_t n = 0;
  tree::Iter it = tr.scan_prefix(as_bytes(std::string(30, 'L') + "1002"));
  while (auto item = it.next()) {
    ASSERT_TRUE(*item);
    EXPECT_EQ(str((*item)->first), iter_key(201 + 2 * static_cast<std::uint32_t>(n)));
    EXPECT_EQ(str((*item)->second), iter_value(201 + 2 * static_cast<std::uint32_t>(n)));
    ++n;
  }
  EXPECT_EQ(n, 50u);
}

// Views of the walk's own copy: the same entries as owned items for whole walks, ranges
// and prefixes, mixed with owned steps in any pattern.
TEST(TreeIter, ViewWalksYieldTheEntriesOfOwnedWalks) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 0; k < 600; ++k) ASSERT_TRUE(tr.insert(as_bytes(iter_key(k)), IVec(as_bytes(iter_value(k)))));
  ASSERT_GT(leaves(tr).size(), 40u);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  auto bytes_str = [](Bytes b) { return std::string(b.begin(), b.end()); };
  // mode 0: owned steps only; 1: views only; k > 1: every k-th step owned, the rest views;
  // -1: one visit.
  auto walk = [&](tree::Iter it, int mode) {
    Pairs out;
    if (mode == -1) {
      auto n = it.visit([&](Bytes k, Bytes v) {
        out.emplace_back(bytes_str(k), bytes_str(v));
        return true;
      });
      EXPECT_TRUE(n);
      if (n) {
        EXPECT_EQ(*n, out.size());
      }
      EXPECT_FALSE(it.next());  // the visit went to the end
      return out;
    }
    for (std::size_t i = 0;; ++i) {
      if (mode == 0 || (mode > 1 && i % static_cast<std::size_t>(mode) == 0)) {
        auto item = it.next();
        if (!item) break;
        EXPECT_TRUE(*item);
        out.emplace_back(str((*item)->first), str((*item)->second));
      } else {
        auto item = it.next_view();
        if (!item) break;
        EXPECT_TRUE(*item);
        out.emplace_back(bytes_str((*item)->first), bytes_str((*item)->second));
      }
    }
    return out;
  };
  const std::string long_head(30, 'L');
  std::vector<std::function<tree::Iter()>> walks = {
      [&] { return tr.iter(); },
      [&] { return tr.range(Bound::included(IVec("k100100")), Bound::excluded(IVec("k100400"))); },
      [&] { return tr.range(Bound::excluded(IVec(long_head + "100101")), Bound::included(IVec("k100300"))); },
      [&] { return tr.scan_prefix(as_bytes(long_head + "1002")); },
      [&] { return tr.scan_prefix(as_bytes("k1005")); },
  };
  for (std::size_t w = 0; w < walks.size(); ++w) {
    const Pairs owned = walk(walks[w](), 0);
    ASSERT_FALSE(owned.empty()) << w;
    for (int mode : {1, 2, 3, 7, -1}) EXPECT_EQ(walk(walks[w](), mode), owned) << w << " " << mode;
    // A visit stopped part-way (inside a leaf or at its end) leaves the walk where it
    // stopped, its copy owning what it lent: after the leaves it read were replaced and
    // freed, the walk goes on with the next entry.
    std::vector<std::size_t> stops{1, 5, 17, owned.size() / 2};
    if (w == 0) {
      // Right after the first entry of each of the first leaves: an entry the step that
      // reached the leaf served from it.
      std::size_t at = 0;
      const std::vector<node::Node> ls = leaves(tr);
      for (std::size_t j = 0; j < 4; ++j) {
        at += ls[j].data.len();
        stops.push_back(at + 1);
      }
    }
    for (std::size_t stop_after : stops) {
      tree::Iter it = walks[w]();
      Pairs got;
      auto n = it.visit([&](Bytes k, Bytes v) {
        got.emplace_back(bytes_str(k), bytes_str(v));
        return got.size() < stop_after;
      });
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, std::min(stop_after, owned.size()));
      // Every leaf of the walk rewritten twice (back to the same entries), the old pages
      // freed.
      for (const auto& [k, v] : owned) ASSERT_TRUE(tr.insert(as_bytes(k), IVec(as_bytes(v + "!"))));
      for (const auto& [k, v] : owned) ASSERT_TRUE(tr.insert(as_bytes(k), IVec(as_bytes(v))));
      ebr::barrier();
      while (auto item = it.next()) {
        ASSERT_TRUE(*item);
        got.emplace_back(str((*item)->first), str((*item)->second));
      }
      EXPECT_EQ(got, owned) << w << " " << stop_after;
    }
  }
  EXPECT_EQ(walk(tr.iter(), 0).size(), 600u);
}

// A visit after owned steps (inside a leaf, at a leaf's end, at the walk's end, after a
// step from the back) goes on with the entry after the last one served, and a walk that a
// visit ended yields nothing more.
TEST(TreeIter, VisitsGoOnFromWhereStepsLeftTheWalk) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 0; k < 600; ++k) ASSERT_TRUE(tr.insert(as_bytes(iter_key(k)), IVec(as_bytes(iter_value(k)))));
  const std::vector<node::Node> ls = leaves(tr);
  ASSERT_GT(ls.size(), 40u);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  auto bytes_str = [](Bytes b) { return std::string(b.begin(), b.end()); };
  auto visit_all = [&](tree::Iter& it, Pairs& out) {
    auto n = it.visit([&](Bytes k, Bytes v) {
      out.emplace_back(bytes_str(k), bytes_str(v));
      return true;
    });
    EXPECT_TRUE(n);
    return n ? *n : 0;
  };
  const std::string long_head(30, 'L');
  std::vector<std::function<tree::Iter()>> walks = {
      [&] { return tr.iter(); },
      [&] { return tr.range(Bound::included(IVec("k100100")), Bound::excluded(IVec("k100400"))); },
      [&] { return tr.range(Bound::excluded(IVec(long_head + "100101")), Bound::included(IVec("k100300"))); },
      [&] { return tr.scan_prefix(as_bytes("k1005")); },
  };
  for (std::size_t w = 0; w < walks.size(); ++w) {
    Pairs owned;
    for (tree::Iter it = walks[w](); auto item = it.next();) {
      ASSERT_TRUE(*item);
      owned.emplace_back(str((*item)->first), str((*item)->second));
    }
    ASSERT_GT(owned.size(), ls[0].data.len() + 1) << w;
    for (std::size_t steps : {std::size_t{0}, std::size_t{1}, std::size_t{5}, ls[0].data.len(), ls[0].data.len() + 1,
                              owned.size() - 1, owned.size()}) {
      tree::Iter it = walks[w]();
      Pairs got;
      for (std::size_t i = 0; i < steps; ++i) {
        auto item = it.next();
        ASSERT_TRUE(item && *item);
        got.emplace_back(str((*item)->first), str((*item)->second));
      }
      EXPECT_EQ(visit_all(it, got), owned.size() - steps) << w << " " << steps;
      EXPECT_EQ(got, owned) << w << " " << steps;
      EXPECT_FALSE(it.next()) << w << " " << steps;
      Pairs again;
      EXPECT_EQ(visit_all(it, again), 0u) << w << " " << steps;
      EXPECT_FALSE(it.next_back()) << w << " " << steps;
    }
    // One step from the back first: the visit stops before the entry it served.
    tree::Iter it = walks[w]();
    auto back = it.next_back();
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(str((*back)->first), owned.back().first);
    Pairs got;
    EXPECT_EQ(visit_all(it, got), owned.size() - 1) << w;
    EXPECT_EQ(got, Pairs(owned.begin(), owned.end() - 1)) << w;
    EXPECT_FALSE(it.next()) << w;
  }
}

// A walk's copy holds a share of each value it has not served and gives them all back
// when it moves on, turns back or ends: the share counts of the leaves' value buffers
// return to where they were, whatever way the walk went and wherever it stopped.
TEST(TreeIter, WalksGiveBackTheValueSharesTheyTook) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 0; k < 600; ++k) ASSERT_TRUE(tr.insert(as_bytes(iter_key(k)), IVec(as_bytes(iter_value(k)))));
  // A leaf holding recent writes in slots builds its merged entry lists the first time
  // they are read, once for the node's life: one whole walk first, so those copies'
  // shares are in the counts before and after alike.
  {
    tree::Iter warm = tr.iter();
    while (auto step = warm.next()) ASSERT_TRUE(*step);
  }
  // The leaves as they are (this copy holds shares too, the same throughout).
  const std::vector<node::Node> ls = leaves(tr);
  auto counts = [&] {
    std::vector<std::uint64_t> out;
    for (const node::Node& n : ls) {
      for (const IVec& v : n.data.leaf().values) out.push_back(v.buffer_share_count());
    }
    return out;
  };
  const std::vector<std::uint64_t> before = counts();
  ASSERT_GT(std::count_if(before.begin(), before.end(), [](std::uint64_t c) { return c > 0; }), 100);
  // mode 0: owned steps, 1: views, 2: views then one step back.
  for (int mode : {0, 1, 2}) {
    for (std::size_t steps : {std::size_t{1}, std::size_t{17}, ls[0].data.len(), std::size_t{300}, std::size_t{600}}) {
      {
        tree::Iter it = tr.iter();
        for (std::size_t i = 0; i < steps; ++i) {
          if (mode == 0) {
            ASSERT_TRUE(it.next());
          } else {
            ASSERT_TRUE(it.next_view());
          }
        }
        if (mode == 2) (void)it.next_back();
        // Every leaf the walk read is the one the counts were taken from.
        EXPECT_EQ(leaves(tr).size(), ls.size());
      }
      EXPECT_EQ(counts(), before) << mode << " " << steps;
    }
  }
}

// A view stays as it was until the next step even when the tree changes under it (the
// entries it shows removed, their values overwritten, leaves split); the walk then goes
// on with the tree as it is.
TEST(TreeIter, ViewsOutliveChangesOfTheTreeUntilTheNextStep) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 0; k < 300; ++k) ASSERT_TRUE(tr.insert(as_bytes(iter_key(k)), IVec(as_bytes(iter_value(k)))));
  tree::Iter it = tr.iter();
  std::size_t seen = 0, originals = 0;
  while (auto item = it.next_view()) {
    ASSERT_TRUE(*item);
    const std::string key((*item)->first.begin(), (*item)->first.end());
    const std::string value((*item)->second.begin(), (*item)->second.end());
    if (seen % 7 == 0) {
      // Rewrite this key's neighbourhood: its own value and the next few keys, plus
      // inserts that split leaves.
      ASSERT_TRUE(tr.insert(as_bytes(key), IVec(as_bytes(std::string(40, 'x')))));
      ASSERT_TRUE(tr.remove(as_bytes(key)));
      for (int j = 0; j < 6; ++j) ASSERT_TRUE(tr.insert(as_bytes(key + "+" + std::to_string(j)), IVec(as_bytes(std::string(300, 'y')))));
      ebr::barrier();  // what the tree dropped is freed now
    }
    EXPECT_EQ(std::string((*item)->first.begin(), (*item)->first.end()), key);
    EXPECT_EQ(std::string((*item)->second.begin(), (*item)->second.end()), value);
    if (key.find('+') == std::string::npos) {
      const std::uint32_t k = static_cast<std::uint32_t>(std::stoul(key.substr(key.size() - 6))) - 100000;
      EXPECT_EQ(value, iter_value(k)) << key;
      ++originals;
    } else {
      EXPECT_EQ(value, std::string(300, 'y')) << key;
    }
    ++seen;
  }
  // Every key there was at the start, each once (keys added behind the walk's position in
  // its current leaf are not required: the walk serves a leaf as it read it).
  EXPECT_EQ(originals, 300u);
  EXPECT_GE(seen, originals);
}

// A visitor may write to the tree it walks: every entry there was at the start is
// visited once, with its value as it was when its leaf was read.
TEST(TreeIter, VisitorsMayWriteToTheTree) {
  TempDb t;
  Tree tr = t.tree();
  for (std::uint32_t k = 0; k < 300; ++k) ASSERT_TRUE(tr.insert(as_bytes(iter_key(k)), IVec(as_bytes(iter_value(k)))));
  std::size_t originals = 0;
  auto n = tr.iter().visit([&](Bytes k, Bytes v) {
    const std::string key(k.begin(), k.end());
    const std::string value(v.begin(), v.end());
    if (key.find('+') != std::string::npos) return true;
    const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(key.substr(key.size() - 6))) - 100000;
    EXPECT_EQ(value, iter_value(id)) << key;
    ++originals;
    // Overwrite this entry and add a neighbour behind it; both splits and frees follow.
    EXPECT_TRUE(tr.insert(k, IVec(as_bytes(std::string(50, 'z')))));
    EXPECT_TRUE(tr.insert(as_bytes(key + "+"), IVec(as_bytes(std::string(200, 'y')))));
    // The views stay as they were until the call returns.
    EXPECT_EQ(std::string(v.begin(), v.end()), value);
    return true;
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(originals, 300u);
  EXPECT_GE(*n, originals);
  EXPECT_EQ(*tr.get(as_bytes(iter_key(7))), IVec(as_bytes(std::string(50, 'z'))));
}

// Turning back in the middle of a leaf copy, and again, yields every key once: the
// forward bound is the last key served even when it was served from the copy.
TEST(TreeIter, TurningBackInsideALeafYieldsEachKeyOnce) {
  TempDb t;
  Tree tr = t.tree();
  const std::vector<std::string> sorted = fill_iter_keys(tr, 200);
  for (std::size_t forward_first : {1u, 3u, 10u, 57u}) {
    const TurningWalk w = walk_turning_back(tr.iter(), forward_first);
    ASSERT_GE(w.front.size(), forward_first);
    EXPECT_EQ(w.all, sorted) << forward_first;
    EXPECT_EQ(w.front,
              std::vector<std::string>(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(w.front.size())));
  }
}

// Ranges whose ends lie inside leaves (at a key, between keys; included, excluded),
// walked forward, then turning back and forth: every key within the bounds once, none
// outside them (a forward walk copies only the entries of a leaf it may serve).
TEST(TreeIter, RangesInsideLeavesTurningBackYieldEachKeyOnce) {
  TempDb t;
  Tree tr = t.tree();
  const std::vector<std::string> sorted = fill_iter_keys(tr, 300);
  ASSERT_GT(leaves(tr).size(), 10u);
  // A bound at sorted[i], or just past it (between it and the next key).
  auto bound = [&](std::size_t i, bool between, bool included) {
    const std::string k = between ? sorted[i] + std::string(1, '\0') : sorted[i];
    return included ? Bound::included(IVec(as_bytes(k))) : Bound::excluded(IVec(as_bytes(k)));
  };
  auto within = [](const Bound& lo, const Bound& hi, const std::string& k) {
    const IVec key(as_bytes(k));
    const bool above = lo.kind == Bound::Kind::Included ? lo.key <= key : lo.key < key;
    const bool below = hi.kind == Bound::Kind::Included ? key <= hi.key : key < hi.key;
    return above && below;
  };
  struct Range {
    std::size_t lo, hi;
  };
  for (const Range r : {Range{5, 40}, Range{21, 22}, Range{30, 260}, Range{0, 299}, Range{150, 151}}) {
    for (int shape = 0; shape < 8; ++shape) {
      const Bound lo = bound(r.lo, shape & 1, shape & 2);
      const Bound hi = bound(r.hi, shape & 1, shape & 4);
      std::vector<std::string> expect;
      for (const std::string& k : sorted) {
        if (within(lo, hi, k)) expect.push_back(k);
      }
      for (std::size_t forward_first : {std::size_t{0}, std::size_t{1}, std::size_t{7}, expect.size()}) {
        const TurningWalk w = walk_turning_back(tr.range(lo, hi), forward_first);
        EXPECT_EQ(w.all, expect) << r.lo << " " << r.hi << " " << shape << " " << forward_first;
      }
    }
  }
}

// A split gathers each half's long values into one buffer shared by the half (a walk
// copies them from adjacent memory); short values stay inline; every value keeps its bytes.
TEST(TreeSplit, HalvesKeepTheirLongValuesInOneBuffer) {
  TempDb t;
  Tree tr = t.tree();
  auto value = [](std::uint32_t k) { return k % 5 == 0 ? std::string("short") : std::string(40 + k % 70, static_cast<char>('a' + k % 26)); };
  for (std::uint32_t k = 0; k < 200; ++k) ASSERT_TRUE(tr.insert(be_key(k), IVec(as_bytes(value(k)))));
  const auto all = leaves(tr);
  ASSERT_GT(all.size(), 10u);
  std::uint32_t k = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& values = all[i].data.leaf().values;
    std::uint64_t long_values = 0;
    for (const IVec& v : values) long_values += v.size() > IVec::kInlineCap;
    for (const IVec& v : values) {
      EXPECT_EQ(str(v), value(k)) << k;
      ++k;
      if (v.size() <= IVec::kInlineCap) {
        EXPECT_EQ(v.form(), IVec::Form::Inline);
      } else if (i + 1 < all.size()) {  // the last leaf took inserts after its split
        EXPECT_EQ(v.form(), IVec::Form::Subslice);
        EXPECT_GE(v.buffer_share_count(), long_values) << k;
      }
    }
  }
  EXPECT_EQ(k, 200u);
}

// A leaf of `value_sizes.size()` entries with 4-byte keys and values of these sizes; the
// last of its level when `last`.
node::Node leaf_of(const std::vector<std::size_t>& value_sizes, bool last) {
  node::Node n;
  node::Leaf leaf;
  for (std::uint32_t i = 0; i < value_sizes.size(); ++i) {
    leaf.keys.push_back(be_key(i + 1));
    leaf.values.push_back(IVec(as_bytes(std::string(value_sizes[i], 'v'))));
  }
  n.data.v = std::move(leaf);
  if (!last) n.hi = be_key(1u << 30);
  return n;
}

std::vector<std::size_t> repeat(std::size_t count, std::size_t size) { return std::vector<std::size_t>(count, size); }

std::vector<std::size_t> joined(std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Limits of 64 entries or 4096 bytes of keys and values, merge floors 16 and 1024. A cut is by count past 64 entries, else by bytes past 4096 where both halves stay
// clear of merging (the hysteresis that keeps a split from being merged back).
TEST(TreeSplit, LeavesAreCutByCountOrByBytesAndNeverIntoMergeableHalves) {
  const tree::LeafLimits limits{64, 4096, 16, 1024};
  struct Case {
    const char* name;
    std::vector<std::size_t> values;
    bool last;
    std::optional<std::size_t> cut;
  };
  const std::vector<Case> cases = {
      {"64 small entries stay", repeat(64, 8), false, std::nullopt},
      {"65 small entries split in the middle", repeat(65, 8), false, 33},
      {"65 small entries at the end keep all but 16", repeat(65, 8), true, 49},
      {"5 large values split by bytes", repeat(5, 1000), false, 3},
      {"4 values of 1020 bytes stay (4096 bytes)", repeat(4, 1020), false, std::nullopt},
      {"5 large values at the end: the right half takes just over 1024 bytes", repeat(5, 1000), true, 3},
      {"bytes cut by bytes, not by count", joined(repeat(30, 4), repeat(3, 1500)), false, 32},
      {"one huge value and a few small: no cut clears the floor", joined(repeat(5, 10), repeat(1, 5000)), false,
       std::nullopt},
      {"one huge value and 16 small: the small half clears by count", joined(repeat(16, 10), repeat(1, 5000)),
       false, 16},
      {"three huge values split two and one", repeat(3, 5000), false, 2},
      {"two entries never split (a split needs three)", repeat(2, 5000), false, std::nullopt},
  };
  for (const Case& c : cases) {
    const node::Node n = leaf_of(c.values, c.last);
    const std::optional<std::size_t> cut = tree::leaf_cut(n, limits);
    EXPECT_EQ(cut, c.cut) << c.name;
    if (!cut) continue;
    node::Node left = n;
    node::Node right = left.split_at(*cut);
    EXPECT_FALSE(tree::leaf_below_floor(left, limits)) << c.name;
    EXPECT_FALSE(tree::leaf_below_floor(right, limits)) << c.name;
    EXPECT_EQ(left.data.len() + right.data.len(), c.values.size()) << c.name;
  }
  // The floors: fewer than 16 entries and fewer than 1024 bytes.
  EXPECT_TRUE(tree::leaf_below_floor(leaf_of(repeat(15, 8), false), limits));
  EXPECT_FALSE(tree::leaf_below_floor(leaf_of(repeat(16, 8), false), limits));
  EXPECT_FALSE(tree::leaf_below_floor(leaf_of(repeat(2, 600), false), limits));
}

// A half cut off a leaf stores its keys without its own prefix, which can be longer than
// the leaf's: a cut is measured by the bytes each half will store. A right half of 15
// entries just over 1024 bytes in the leaf, but under it once its keys lose the "o" its
// high bound shares, would be merged back at once and cut again, without end.
TEST(TreeSplit, LeafCutsMeasureHalvesAsTheyWillBeStored) {
  const tree::LeafLimits limits{64, 4096, 16, 1024};
  struct Case {
    const char* name;
    std::size_t right_value;  // each of the 15 right-hand values ("o0/NN" keys)
    std::size_t right_last;   // the last of them
    std::optional<std::size_t> cut;
  };
  const std::vector<Case> cases = {
      // 15 keys of 5 bytes + 14 * 64 + 63 = 1034 bytes in the leaf, 1019 once the "o" goes.
      {"a right half that would fall below the floor is not cut off", 64, 63, std::nullopt},
      // 15 * 5 + 15 * 66 = 1065 bytes, 1050 stored: clear either way.
      {"a right half clear of the floor after its prefix is cut off", 66, 66, 45},
  };
  for (const Case& c : cases) {
    node::Node n;
    n.hi = IVec(std::string_view("o4"));
    node::Leaf leaf;
    auto add = [&](std::string key, std::size_t value) {
      leaf.keys.push_back(IVec(as_bytes(key)));
      leaf.values.push_back(IVec(as_bytes(std::string(value, 'v'))));
    };
    // 44 entries of 13 bytes, then one of 2553: the cut by halves falls after it.
    for (int i = 0; i < 44; ++i) add(fmt::format("a{:02}", i), 10);
    add("aZZ", 2550);
    for (int i = 0; i < 15; ++i) add(fmt::format("o0/{:02}", i), i == 14 ? c.right_last : c.right_value);
    n.data.v = std::move(leaf);
    const std::optional<std::size_t> cut = tree::leaf_cut(n, limits);
    EXPECT_EQ(cut, c.cut) << c.name;
    if (!cut) continue;
    node::Node left = n;
    node::Node right = left.split_at(*cut);
    EXPECT_EQ(right.prefix_len, 1) << c.name;
    EXPECT_FALSE(tree::leaf_below_floor(left, limits)) << c.name;
    EXPECT_FALSE(tree::leaf_below_floor(right, limits)) << c.name;
  }
}

// The leaf of the test above, grown in a tree by single writes: the writer whose descent
// meets it must not cut off a half that its next pass merges back (and so on). A descent
// that restarts this often is caught by the hook, which ends the write.
TEST(TreeSplit, AWriteDoesNotSplitAndMergeTheSameLeafAgainAndAgain) {
  TempDb t{config::Config().leaf_split_entries(64).leaf_merge_entries(16).leaf_split_bytes(4096).leaf_merge_bytes(
      1024)};
  Tree tr = t.tree();
  auto put = [&](std::string_view key, std::size_t value) {
    ASSERT_TRUE(tr.insert(as_bytes(key), IVec(as_bytes(std::string(value, 'v')))));
  };
  // The last leaf cut at "o4": a leaf ["", "o4") left of it.
  put("o3z", 3000);
  put("o4a", 3000);
  put("o4b", 10);
  ASSERT_TRUE(tr.remove(as_bytes("zz")));  // removes nothing; its descent makes the cut
  ASSERT_EQ(leaves(tr).size(), 2u);
  ASSERT_EQ(str(leaves(tr)[0].hi), "o4");
  // Into it: 15 entries of 1034 bytes, then 45 entries of 3125 bytes before them.
  for (int i = 0; i < 15; ++i) put(fmt::format("o0/{:02}", i), i == 14 ? 63 : 64);
  ASSERT_TRUE(tr.remove(as_bytes("o3z")));
  for (int i = 0; i < 44; ++i) put(fmt::format("a{:02}", i), 10);
  put("aZZ", 2550);
  ASSERT_EQ(leaves(tr).size(), 2u);
  ASSERT_EQ(leaves(tr)[0].data.len(), 60u);

  struct Runaway {};
  std::size_t restarts = 0;
  tree::hooks().on_restart = [&](tree::DescentRestart) {
    if (++restarts == 1000) throw Runaway{};
  };
  bool ran_away = false;
  try {
    ASSERT_TRUE(tr.insert(as_bytes("o1"), IVec(as_bytes(std::string("x")))));
  } catch (const Runaway&) {
    ran_away = true;
  }
  tree::hooks() = tree::TreeHooks{};
  EXPECT_FALSE(ran_away) << restarts << " restarts";
  EXPECT_LT(restarts, 10u);
  const tree::LeafLimits limits = tr.leaf_limits();
  const auto ls = leaves(tr);
  for (std::size_t i = 1; i < ls.size(); ++i) EXPECT_FALSE(tree::leaf_below_floor(ls[i], limits)) << i;
  EXPECT_EQ(*tr.get(as_bytes("o1")), IVec(as_bytes(std::string("x"))));
}

// With 64-entry leaves a tree of large values splits by bytes (4096) long before 64
// entries, and one of small values only past 64 entries.
TEST(TreeSplit, LeavesSplitPastFourKilobytesOrSixtyFourEntries) {
  struct Case {
    std::size_t value_size;
    std::uint32_t entries_kept_whole;  // the most entries one leaf holds unsplit
  };
  for (const Case c : {Case{1000, 4}, Case{8, 64}}) {
    TempDb t{config::Config().leaf_split_entries(64).leaf_merge_entries(16)};
    Tree tr = t.tree();
    const IVec value(as_bytes(std::string(c.value_size, 'x')));
    std::uint32_t k = 0;
    for (; k < c.entries_kept_whole + 1; ++k) ASSERT_TRUE(tr.insert(be_key(k), value));
    // The descent of the last insert met a leaf within its limits.
    EXPECT_EQ(leaves(tr).size(), 1u) << c.value_size;
    ASSERT_TRUE(tr.remove(be_key(1u << 30)));  // removes nothing; its descent splits the leaf
    const auto ls = leaves(tr);
    ASSERT_EQ(ls.size(), 2u) << c.value_size;
    EXPECT_EQ(ls[0].data.len() + ls[1].data.len(), k);
    const tree::LeafLimits limits = tr.leaf_limits();
    for (const node::Node& n : ls) EXPECT_FALSE(tree::leaf_below_floor(n, limits)) << c.value_size;
    for (std::uint32_t i = 0; i < k; ++i) EXPECT_EQ(*tr.get(be_key(i)), value) << i;
  }
}

// A batch cuts the leaves it fills by the same limits: by bytes for large values (an
// append run and a run into the middle of the tree), by count for small ones, never into
// a leaf below the merge floor.
TEST(TreeSplit, BatchesCutLeavesByBytesOrCount) {
  struct Case {
    std::size_t value_size;
    std::uint32_t first, step;  // keys first, first + step, ... (step 2 leaves gaps to fill)
  };
  for (const Case c : {Case{300, 0, 2}, Case{8, 0, 2}}) {
    TempDb t{config::Config().leaf_split_entries(64).leaf_merge_entries(16)};
    Tree tr = t.tree();
    const tree::LeafLimits limits = tr.leaf_limits();
    std::map<std::uint32_t, std::string> model;
    for (std::uint32_t odd : {0u, 1u}) {  // an append run, then one into every leaf
      batch::Batch b;
      for (std::uint32_t k = c.first + odd; k < 600; k += c.step) {
        const std::string v(c.value_size, static_cast<char>('a' + k % 26));
        b.insert(be_key(k), IVec(as_bytes(v)));
        model[k] = v;
      }
      ASSERT_TRUE(tr.apply_batch(std::move(b)));
      const auto ls = leaves(tr);
      ASSERT_GT(ls.size(), 2u) << c.value_size;
      for (std::size_t i = 0; i < ls.size(); ++i) {
        const node::Node& n = ls[i];
        EXPECT_LE(n.data.len(), limits.split_entries) << c.value_size << " leaf " << i;
        EXPECT_LE(tree::leaf_bytes(n.data.leaf(), 0, n.data.len()), limits.split_bytes) << c.value_size << " leaf " << i;
        EXPECT_FALSE(tree::leaf_below_floor(n, limits)) << c.value_size << " leaf " << i;
      }
    }
    ASSERT_TRUE(tr.verify_integrity());
    for (const auto& [k, v] : model) EXPECT_EQ(*tr.get(be_key(k)), IVec(as_bytes(v))) << k;
    EXPECT_EQ(tr.len(), model.size());
  }
}

// A batch measures the nodes it cuts a leaf into as they will be stored, like a cut by
// a write. Here ten entries whose keys share 201 bytes (the run "m" + 200 "x" + "1N")
// sit between large ones: in the leaf they hold over 2000 bytes, so a fill by bytes
// makes them a node of their own, but that node's prefix is those 201 bytes and what it
// stores can fall under the merge floor (16 entries, 1024 bytes), to be merged back and
// cut again by the next writes.
TEST(TreeSplit, BatchesMeasureTheNodesTheyCutAsStored) {
  struct Case {
    const char* name;
    std::size_t run_value;  // value bytes of each of the ten run entries
    bool run_alone_below_floor;  // the run cut off as a node of its own: 10 * (2 + value) bytes
  };
  const std::vector<Case> cases = {
      {"the run is under the floor once its prefix is left out", 10, true},
      {"the run is clear of the floor as stored, just", 101, false},
      {"the run is clear of the floor either way", 150, false},
  };
  for (const Case& c : cases) {
    TempDb t{config::Config().leaf_split_entries(64).leaf_merge_entries(16).leaf_split_bytes(4096).leaf_merge_bytes(
        1024)};
    Tree tr = t.tree();
    const tree::LeafLimits limits = tr.leaf_limits();
    const std::string shared = "m" + std::string(200, 'x');
    std::map<std::string, std::string> model;
    batch::Batch b;
    auto add = [&](const std::string& key, std::size_t value) {
      const std::string v(value, static_cast<char>('a' + model.size() % 26));
      b.insert(as_bytes(key), IVec(as_bytes(v)));
      model[key] = v;
    };
    // 4009 bytes, then the run (a fill by bytes cuts before it and after it), then 4006.
    add(shared + "00", 1200);
    add(shared + "01", 1200);
    add(shared + "02", 1000);
    for (int i = 0; i < 10; ++i) add(shared + fmt::format("1{}", i), c.run_value);
    add(shared + "20", 2100);
    add(shared + "21", 1500);
    {
      // The leaf as the batch builds it, cut as a fill by bytes cuts it.
      node::Node whole;
      node::Leaf leaf;
      for (const auto& [k, v] : model) {
        leaf.keys.push_back(IVec(as_bytes(k)));
        leaf.values.push_back(IVec(as_bytes(v)));
      }
      whole.data.v = std::move(leaf);
      std::vector<node::Node> rights = whole.cut_into(std::vector<std::size_t>{3, 10, 2});  // rightmost first
      ASSERT_EQ(rights.size(), 2u);
      EXPECT_EQ(rights[1].prefix_len, 201) << c.name;
      EXPECT_EQ(tree::leaf_below_floor(rights[1], limits), c.run_alone_below_floor) << c.name;
    }
    ASSERT_TRUE(tr.apply_batch(std::move(b))) << c.name;
    const auto ls = leaves(tr);
    ASSERT_GT(ls.size(), 2u) << c.name;
    for (std::size_t i = 0; i < ls.size(); ++i) {
      const node::Node& n = ls[i];
      EXPECT_FALSE(tree::leaf_below_floor(n, limits)) << c.name << " leaf " << i << " of " << n.data.len();
      EXPECT_LE(n.data.len(), limits.split_entries) << c.name << " leaf " << i;
      EXPECT_LE(tree::leaf_bytes(n.data.leaf(), 0, n.data.len()), limits.split_bytes) << c.name << " leaf " << i;
    }
    ASSERT_TRUE(tr.verify_integrity()) << c.name;
    for (const auto& [k, v] : model) EXPECT_EQ(*tr.get(as_bytes(k)), IVec(as_bytes(v))) << c.name << " " << k;
    EXPECT_EQ(tr.len(), model.size()) << c.name;
  }
}

// A leaf that is not the last is cut evenly: by bytes when its bytes need more nodes than
// its count, so that values of uneven sizes do not leave one node over the byte limit (an
// even cut by count of the leaf below puts two values of 3000 bytes and seven small ones
// into its first node).
TEST(TreeSplit, BatchesCutALeafOfUnevenValuesWithinTheByteLimit) {
  struct Case {
    const char* name;
    std::size_t small, large;  // entries of 10 and of 1500 bytes after "a" and "b"
  };
  const std::vector<Case> cases = {
      {"a few large values after many small", 20, 4},
      {"many large values", 2, 12},
      {"small values only", 40, 0},
  };
  for (const Case& c : cases) {
    TempDb t{config::Config().leaf_split_entries(64).leaf_merge_entries(16).leaf_split_bytes(4096).leaf_merge_bytes(
        1024)};
    Tree tr = t.tree();
    const tree::LeafLimits limits = tr.leaf_limits();
    std::map<std::string, std::string> model;
    auto add = [&](batch::Batch& b, const std::string& key, std::size_t value) {
      const std::string v(value, static_cast<char>('a' + model.size() % 26));
      b.insert(as_bytes(key), IVec(as_bytes(v)));
      model[key] = v;
    };
    batch::Batch first;
    for (const char* k : {"a", "b", "z0", "z1"}) add(first, k, 3000);
    ASSERT_TRUE(tr.apply_batch(std::move(first))) << c.name;
    ASSERT_EQ(leaves(tr).size(), 2u) << c.name;
    ASSERT_EQ(str(leaves(tr)[0].hi), "z") << c.name;
    batch::Batch second;  // all into the leaf ["", "z")
    for (std::size_t i = 0; i < c.small; ++i) add(second, fmt::format("m{:02}", i), 10);
    for (std::size_t i = 0; i < c.large; ++i) add(second, fmt::format("n{:02}", i), 1500);
    ASSERT_TRUE(tr.apply_batch(std::move(second))) << c.name;
    const auto ls = leaves(tr);
    ASSERT_GT(ls.size(), 2u) << c.name;
    for (std::size_t i = 0; i < ls.size(); ++i) {
      const node::Node& n = ls[i];
      EXPECT_LE(n.data.len(), limits.split_entries) << c.name << " leaf " << i;
      if (n.data.len() > 2) {
        EXPECT_LE(tree::leaf_bytes(n.data.leaf(), 0, n.data.len()), limits.split_bytes) << c.name << " leaf " << i;
      }
      EXPECT_FALSE(tree::leaf_below_floor(n, limits)) << c.name << " leaf " << i;
    }
    ASSERT_TRUE(tr.verify_integrity()) << c.name;
    for (const auto& [k, v] : model) EXPECT_EQ(*tr.get(as_bytes(k)), IVec(as_bytes(v))) << c.name << " " << k;
    EXPECT_EQ(tr.len(), model.size()) << c.name;
  }
}

TEST(Checksum, TableCases) {
  TempDb t;
  Tree a = t.tree("a");
  Tree b = t.tree("b");
  EXPECT_EQ(*a.checksum(), 0u);
  ASSERT_TRUE(a.insert(test::hex("61"), IVec(Bytes(test::hex("62 63")))));
  ASSERT_TRUE(b.insert(test::hex("61 62"), IVec(Bytes(test::hex("63")))));
  EXPECT_EQ(*a.checksum(), *b.checksum());
  EXPECT_EQ(*a.checksum(), kardo::crc32(test::hex("61 62 63")));
  // Still usable afterwards, now through the lock.
  ASSERT_TRUE(a.insert(as_bytes("z"), IVec("z")));
}

TEST(Checksum, DatabaseChecksumIgnoresInsertionOrder) {
  TempDb one;
  TempDb two;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(one.tree("x").insert(be_key(i), IVec("v")));
  ASSERT_TRUE(one.tree("y").insert(as_bytes("k"), IVec("w")));
  ASSERT_TRUE(two.tree("y").insert(as_bytes("k"), IVec("w")));
  for (int i = 49; i >= 0; --i) ASSERT_TRUE(two.tree("x").insert(be_key(i), IVec("v")));
  EXPECT_EQ(*one.db.checksum(), *two.db.checksum());
  ASSERT_TRUE(two.tree("y").insert(as_bytes("k"), IVec("W")));
  EXPECT_NE(*one.db.checksum(), *two.db.checksum());
}

TEST(Checksum, DebugFormAndExport) {
  TempDb t;
  ASSERT_TRUE(t.tree("named").insert(as_bytes("k"), IVec("v")));
  const std::string dbg = t.db.debug();
  EXPECT_EQ(dbg.rfind("Db {\n", 0), 0u);
  EXPECT_NE(dbg.find("    Tree: \"named\" contents: Tree: \n"), std::string::npos);
  EXPECT_EQ(dbg.back(), '}');
  auto exported = t.db.export_trees();
  ASSERT_EQ(exported.size(), 2u);
  for (auto& e : exported) {
    EXPECT_EQ(e.kind, bytes_of("tree"));
    if (e.name == bytes_of("named")) {
      auto item = e.entries.next();
      ASSERT_TRUE(item && *item);
      EXPECT_EQ((*item)->first, IVec("k"));
    }
  }
}

TEST(Batch, SetThenDeleteAndLastStagingWins) {
  TempDb t;
  Tree tr = t.tree();
  batch::Batch b1;
  b1.insert(as_bytes("k"), IVec("1"));
  b1.insert(as_bytes("k"), IVec("2"));
  b1.insert(as_bytes("j"), IVec("3"));
  ASSERT_TRUE(tr.apply_batch(std::move(b1)));
  EXPECT_EQ(*tr.get(as_bytes("k")), std::optional<IVec>(IVec("2")));
  batch::Batch b2;
  b2.remove(as_bytes("k"));
  ASSERT_TRUE(tr.apply_batch(std::move(b2)));
  EXPECT_EQ(*tr.get(as_bytes("k")), std::nullopt);
  EXPECT_EQ(*tr.get(as_bytes("j")), std::optional<IVec>(IVec("3")));
  ASSERT_TRUE(tr.apply_batch(batch::Batch{}));  // an empty batch still succeeds
  ASSERT_TRUE(tr.insert(as_bytes("after"), IVec("x")));
}

// Batches against a model: runs that land in one leaf are written as one change of that
// leaf, cut into as many nodes as it needs. Each case starts from a tree holding `before`
// and applies the batches in turn; afterwards the tree holds exactly the model, no leaf
// holds more entries than a split leaves, and every leaf is named by the index node a
// descent passes last (its separator was added with the cut, not left to later writes).
std::string str_of(const IVec& v) { return std::string(v.bytes().begin(), v.bytes().end()); }

// The batch's key hash tells apart keys that differ in one byte anywhere, or only in
// their length (trailing zero bytes): every such key of up to 20 bytes hashes apart
// from every other under one seed.
TEST(Batch, KeyHashSeparatesKeysThatDifferInOneByteOrInLength) {
  batch::RandomHash hash;
  std::map<std::size_t, std::string> seen;
  auto check = [&](const std::string& k) {
    auto [it, fresh] = seen.emplace(hash(IVec(as_bytes(k))), k);
    EXPECT_TRUE(fresh) << "keys of " << k.size() << " and " << it->second.size() << " bytes hash alike";
  };
  for (std::size_t len = 0; len <= 20; ++len) {
    check(std::string(len, '\0'));
    for (std::size_t at = 0; at < len; ++at) {
      for (const char flip : {'\1', '\x80', '\xff'}) {
        std::string k(len, '\0');
        k[at] = flip;
        check(k);
      }
    }
  }
}

// A batch applies its writes in byte order of the whole keys, whatever their lengths:
// keys that share their first 8 bytes, keys shorter than 8 bytes that end in zero bytes,
// keys that are prefixes of others, and keys that tie on many bytes after the prefix
// the whole batch shares. After one batch into a tree of many leaves the
// walk gives exactly the model in byte order, and every key reads back its own value.
TEST(Batch, KeysSortByAllTheirBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
  };
  std::vector<std::string> shared;  // 600 keys sharing their first 10 bytes
  for (int i = 0; i < 600; ++i) shared.push_back(fmt::format("0123456789{:05}", (i * 7919) % 600));
  std::vector<std::string> zeros;   // "", "\0", "\0\0", ..., then each with a 1 appended
  for (std::size_t n = 0; n < 12; ++n) {
    zeros.push_back(std::string(n, '\0'));
    zeros.push_back(std::string(n, '\0') + '\1');
  }
  std::vector<std::string> prefixes;  // "a", "ab", "abc", ... and the same ending in 0xff
  const std::string letters = "abcdefghijklmnop";
  for (std::size_t n = 1; n <= letters.size(); ++n) {
    prefixes.push_back(letters.substr(0, n));
    prefixes.push_back(letters.substr(0, n) + '\xff');
  }
  std::vector<std::string> ties;  // two groups, each tying on its first 9 bytes
  for (int i = 0; i < 300; ++i) ties.push_back(fmt::format("{}ABCDEFGH{:04}", i % 2 == 0 ? 'q' : 'r', (i * 7) % 300));
  // All of the short and prefix keys above together with keys of 0 to 20 bytes drawn from
  // 0x00, 0x01 and 0xff: many lengths and zero-padded ties in one batch large enough to
  // be sorted by radix.
  std::vector<std::string> mixed = zeros;
  mixed.insert(mixed.end(), prefixes.begin(), prefixes.end());
  std::mt19937_64 rng(0x5EED);
  for (int i = 0; i < 400; ++i) {
    std::string k(rng() % 21, '\0');
    for (char& ch : k) ch = "\x00\x01\xff"[rng() % 3];
    mixed.push_back(k);
  }
  for (const Case& c : {Case{"keys sharing their first 8 bytes", shared}, Case{"short keys of zero bytes", zeros},
                        Case{"keys that are prefixes of others", prefixes},
                        Case{"keys tying on the 8 bytes after the shared prefix", ties},
                        Case{"keys of many lengths in a large batch", mixed}}) {
    SCOPED_TRACE(c.name);
    TempDb t;
    Tree tr = t.tree();
    std::map<std::vector<std::uint8_t>, std::string> model;
    // Leaves around the keys first, so the batch's writes spread over many of them.
    for (int i = 0; i < 400; ++i) {
      const std::string k = fmt::format("{:c}{:04}", static_cast<char>('0' + i % 75), i);
      ASSERT_TRUE(tr.insert(as_bytes(k), IVec(as_bytes(k))));
      model[std::vector<std::uint8_t>(k.begin(), k.end())] = k;
    }
    batch::Batch b;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const std::string v = fmt::format("v{}", i);
      b.insert(as_bytes(c.keys[i]), IVec(as_bytes(v)));
      model[std::vector<std::uint8_t>(c.keys[i].begin(), c.keys[i].end())] = v;
    }
    ASSERT_TRUE(tr.apply_batch(std::move(b)));
    ASSERT_TRUE(tr.verify_integrity());
    std::vector<std::pair<std::vector<std::uint8_t>, std::string>> walked;
    tree::Iter it = tr.iter();
    while (auto item = it.next()) {
      ASSERT_TRUE(*item);
      const Bytes k = (*item)->first.bytes();
      walked.emplace_back(std::vector<std::uint8_t>(k.begin(), k.end()), str_of((*item)->second));
    }
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> want(model.begin(), model.end());
    EXPECT_EQ(walked, want);
    for (const auto& [k, v] : model) {
      auto got = tr.get(Bytes(k.data(), k.size()));
      ASSERT_TRUE(got && *got);
      EXPECT_EQ(str_of(**got), v);
    }
  }
}

// Each key a batch changes gives its watchers one event, in key order, whether its leaf
// takes it alone, with a few others (deltas) or with many (the leaf rewritten); keys the
// batch leaves as they were give none.
TEST(Batch, EveryChangedKeyGivesOneEventWhateverItsLeafTakes) {
  struct Case {
    const char* name;
    std::uint32_t step;  // one write per `step` keys of 0..400 (16-entry leaves span ~25 keys)
  };
  for (const Case c : {Case{"one per leaf", 40}, Case{"a few per leaf", 10}, Case{"many per leaf", 2}}) {
    SCOPED_TRACE(c.name);
    TempDb t;
    Tree tr = t.tree();
    for (std::uint32_t k = 0; k < 400; k += 2) ASSERT_TRUE(tr.insert(be_key(k), IVec("old")));
    auto sub = tr.watch_prefix({});
    batch::Batch b;
    std::vector<subscriber::Event> want;
    for (std::uint32_t i = 0; i * c.step < 400; ++i) {
      const std::uint32_t even = i * c.step;  // present, holding "old"
      if (i % 3 == 0) {
        b.insert(be_key(even), IVec("old"));  // unchanged
      } else if (i % 3 == 1) {
        b.remove(be_key(even));
        want.push_back(subscriber::Event::remove(be_key(even)));
      } else {
        b.insert(be_key(even + 1), IVec("new"));
        want.push_back(subscriber::Event::insert(be_key(even + 1), IVec("new")));
      }
    }
    ASSERT_TRUE(tr.apply_batch(std::move(b)));
    for (const subscriber::Event& e : want) {
      auto got = sub.next_timeout(std::chrono::seconds(5));  // a missing event fails, never hangs
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, e);
    }
    EXPECT_FALSE(sub.next_timeout(std::chrono::milliseconds(1)).has_value());
    ASSERT_TRUE(tr.verify_integrity());
  }
}

// Batches one after another on one thread each apply their own writes alone, whatever
// the size of the batch before (the staging a thread keeps between batches starts empty):
// a key removed between two batches stays removed.
TEST(Batch, EachBatchOnAThreadAppliesItsOwnWritesAlone) {
  struct Case {
    const char* name;
    std::uint32_t first, second;  // writes of the first and the second batch
  };
  for (const Case c : {Case{"smaller after larger", 400, 100}, Case{"larger after smaller", 70, 300},
                       Case{"few after many", 300, 3}}) {
    SCOPED_TRACE(c.name);
    TempDb t;
    Tree tr = t.tree();
    batch::Batch a;
    for (std::uint32_t k = 0; k < c.first; ++k) a.insert(be_key(k), IVec("a"));
    ASSERT_TRUE(tr.apply_batch(std::move(a)));
    ASSERT_TRUE(tr.remove(be_key(1).bytes()));
    batch::Batch b;
    for (std::uint32_t k = 0; k < c.second; ++k) b.insert(be_key(10'000 + k), IVec("b"));
    ASSERT_TRUE(tr.apply_batch(std::move(b)));
    EXPECT_EQ(tr.get(be_key(1)).value(), std::nullopt);
    EXPECT_EQ(tr.get(be_key(0)).value(), IVec("a"));
    EXPECT_EQ(tr.get(be_key(10'000 + c.second - 1)).value(), IVec("b"));
    EXPECT_EQ(tr.len().value(), c.first - 1 + c.second);
    ASSERT_TRUE(tr.verify_integrity());
  }
}

// A watcher of some of a leaf's keys gets the events of those alone, in key order, when
// the watched keys start midway through the leaf's changed writes: linked as deltas
// after writes that change nothing, the leaf rewritten, or cut into several.
TEST(Batch, AWatcherOfSomeKeysOfALeafGetsTheirEventsAlone) {
  struct Case {
    const char* name;
    std::uint32_t stored_from, stored_to;     // keys holding "old" before the batch
    std::uint32_t same_from, same_to;         // written "old" again: no change
    std::uint32_t changed_from, changed_to;   // written "new"
  };
  const Case cases[] = {
      {"deltas after unchanged writes", 250, 260, 250, 254, 254, 258},
      {"leaf rewritten", 250, 260, 250, 250, 250, 260},
      {"leaf cut into several", 250, 252, 250, 250, 200, 320},
  };
  const IVec watched = be_key(256).subslice(0, 3);  // keys 256..511
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb t;
    Tree tr = t.tree();
    for (std::uint32_t k = c.stored_from; k < c.stored_to; ++k) ASSERT_TRUE(tr.insert(be_key(k), IVec("old")));
    auto sub = tr.watch_prefix(watched.bytes());
    batch::Batch b;
    for (std::uint32_t k = c.same_from; k < c.same_to; ++k) b.insert(be_key(k), IVec("old"));
    for (std::uint32_t k = c.changed_from; k < c.changed_to; ++k) b.insert(be_key(k), IVec("new"));
    ASSERT_TRUE(tr.apply_batch(std::move(b)));
    for (std::uint32_t k = std::max<std::uint32_t>(c.changed_from, 256); k < c.changed_to; ++k) {
      auto got = sub.next_timeout(std::chrono::seconds(5));  // a missing event fails, never hangs
      ASSERT_TRUE(got.has_value()) << k;
      EXPECT_EQ(*got, subscriber::Event::insert(be_key(k), IVec("new"))) << k;
    }
    EXPECT_FALSE(sub.next_timeout(std::chrono::milliseconds(1)).has_value());
    for (std::uint32_t k = c.changed_from; k < c.changed_to; ++k) EXPECT_EQ(tr.get(be_key(k)).value(), IVec("new"));
  }
}

// A batch is applied in key order whatever its keys' lengths: keys that end before, at or
// past the 8 bytes after the prefix the whole batch shares, keys that extend others and
// keys that tie on those bytes. Their events come in key order.
TEST(Batch, KeysOfEveryLengthAreAppliedInKeyOrder) {
  const std::string p = "prefix-0123";
  struct Case {
    const char* name;
    std::vector<std::string> keys;
  };
  // Keys whose every byte varies, many tying on their first 8 bytes.
  std::vector<std::string> scattered;
  std::mt19937_64 rng(0x5EED);
  for (int i = 0; i < 600; ++i) {
    std::string k(4 + rng() % 12, '\0');
    for (char& ch : k) ch = static_cast<char>(rng());
    if (i % 3 == 0 && !scattered.empty()) k = scattered.back().substr(0, 8) + k;
    scattered.push_back(k);
  }
  std::sort(scattered.begin(), scattered.end());
  scattered.erase(std::unique(scattered.begin(), scattered.end()), scattered.end());
  const Case cases[] = {
      {"scattered bytes", scattered},
      {"shared prefix", {p, p + "4", p + "45", p + "4567890", p + "45678901", p + "456789012", p + "45678900z",
                         p + "45678901a", p + "3", p + "5", p + "456789", p + "4567890\xff"}},
      {"nothing shared", {"", "a", "ab", "abcdefgh", "abcdefghi", "abcdefgg", "b", "ba", "\xff\xff", "abcdefghij",
                          "abcdefgh\x01", "a\x01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb t;
    Tree tr = t.tree();
    auto sub = tr.watch_prefix({});
    batch::Batch b;
    for (const std::string& k : c.keys) b.insert(as_bytes(k), IVec("v" + k));
    ASSERT_TRUE(tr.apply_batch(std::move(b)));
    std::vector<std::string> sorted = c.keys;
    std::sort(sorted.begin(), sorted.end(), [](const std::string& x, const std::string& y) {
      return fastcmp(as_bytes(x), as_bytes(y)) < 0;
    });
    for (const std::string& k : sorted) {
      auto got = sub.next_timeout(std::chrono::seconds(5));  // a missing event fails, never hangs
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, subscriber::Event::insert(IVec(as_bytes(k)), IVec("v" + k)));
    }
    EXPECT_FALSE(sub.next_timeout(std::chrono::milliseconds(1)).has_value());
    for (const std::string& k : c.keys) EXPECT_EQ(tr.get(as_bytes(k)).value(), IVec("v" + k));
  }
}

TEST(Batch, KeyOrderRunsMatchTheModelAndKeepLeavesWithinTheirLimit) {
  struct Case {
    const char* name;
    int before_from, before_to, before_step;  // keys written one by one first
    std::vector<std::vector<std::pair<int, int>>> batches;  // (key, value; -1 removes)
  };
  auto range = [](int from, int to, int step, int value) {
    std::vector<std::pair<int, int>> out;
    for (int i = from; i < to; i += step) out.emplace_back(i, value);
    return out;
  };
  std::vector<std::pair<int, int>> mixed;
  for (int i = 0; i < 600; ++i) mixed.emplace_back((i * 7919) % 1200, i % 5 == 0 ? -1 : (i % 3 == 0 ? 0 : i));
  const std::vector<Case> cases = {
      {"appends into an empty tree", 0, 0, 1, {range(0, 1000, 1, 1), range(1000, 1037, 1, 2)}},
      {"between the keys of a full tree", 0, 800, 2, {range(1, 800, 2, 3)}},
      {"overwrites equal and new values, removes present and absent keys", 0, 1200, 3, {mixed}},
      {"a few keys per leaf", 0, 2000, 1, {range(0, 2000, 97, 4), range(5, 2000, 13, -1)}},
      {"one new key into each full leaf", 0, 0, 1, {range(0, 1000, 2, 1), range(1, 1000, 97, 5)}},
      {"thousands of writes in one batch, among and past the stored keys", 0, 3000, 2, {range(1, 9000, 2, 6)}},
      {"removes that empty whole leaves, then writes into them again", 0, 1000, 1,
       {range(100, 700, 1, -1), range(0, 1000, 3, 7), range(0, 1000, 1, -1), range(0, 50, 1, 8)}},
  };
  auto key = [](int i) { return fmt::format("key{:06}", i); };
  auto value = [](int i, int v) { return fmt::format("value-{}-{}-{}", i, v, std::string(static_cast<std::size_t>(i % 40), 'v')); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb t;
    Tree tr = t.tree();
    std::map<std::string, std::string> model;
    for (int i = c.before_from; i < c.before_to; i += c.before_step) {
      ASSERT_TRUE(tr.insert(as_bytes(key(i)), IVec(value(i, 0))));
      model[key(i)] = value(i, 0);
    }
    for (const auto& writes : c.batches) {
      batch::Batch b;
      for (const auto& [i, v] : writes) {
        if (v < 0) {
          b.remove(as_bytes(key(i)));
          model.erase(key(i));
        } else {
          b.insert(as_bytes(key(i)), IVec(value(i, v)));
          model[key(i)] = value(i, v);
        }
      }
      ASSERT_TRUE(tr.apply_batch(std::move(b)));
    }
    ASSERT_TRUE(tr.verify_integrity());
    std::vector<std::pair<std::string, std::string>> walked;
    tree::Iter it = tr.iter();
    while (auto item = it.next()) {
      ASSERT_TRUE(*item);
      walked.emplace_back(str_of((*item)->first), str_of((*item)->second));
    }
    const std::vector<std::pair<std::string, std::string>> want(model.begin(), model.end());
    EXPECT_EQ(walked, want);
    for (const auto& [k, v] : model) {
      Guard g = pin();
      std::optional<tree::View> parent;
      auto leaf = tr.view_for_key(as_bytes(k), g, nullptr, tree::Tree::Descent::Read, &parent);
      ASSERT_TRUE(leaf);
      EXPECT_LE((*leaf)->data.len(), tr.leaf_limits().split_entries) << k;
      ASSERT_TRUE(parent);
      const auto& pointers = (*parent)->data.index().pointers;
      EXPECT_NE(std::find(pointers.begin(), pointers.end(), leaf->pid), pointers.end())
          << "the leaf of " << k << " is not named by its parent";
      auto got = tr.get(as_bytes(k));
      ASSERT_TRUE(got && *got);
      EXPECT_EQ(str_of(**got), v);
    }
  }
}

// Entries appended past the tree's last key in batches of every size around a leaf's
// (one, a leaf less one, a leaf, a leaf and one, several leaves), some batches also
// writing keys among those already stored, read back exactly -- every entry, in key
// order, every leaf within its entry and byte limits -- as applied, from the files a
// crash right after a flush leaves, and after a reopen.
TEST(Batch, AppendsPastTheEndReadBackExactlyAfterACrashAndAReopen) {
  struct Limits {
    const char* name;
    config::Config (*settings)();  // a fresh record per open
    std::size_t leaf;               // entries a leaf holds at most, for these entries
  };
  // 12 key bytes and 41 value bytes: 9 entries to a 500-byte leaf.
  const std::vector<Limits> limits = {
      {"entry bound", [] { return small_leaves(); }, 16},
      {"byte bound",
       [] {
         return config::Config().leaf_split_entries(64).leaf_merge_entries(2).leaf_split_bytes(500).leaf_merge_bytes(
             100);
       },
       9},
  };
  struct Step {
    std::size_t appended;  // new keys past the last one
    std::size_t inside;    // keys among the stored ones: every other one new, the rest overwritten
  };
  auto key = [](std::size_t i) { return fmt::format("key-{:08}", i); };
  auto value = [](std::size_t i, std::size_t gen) { return fmt::format("{:08}-{:04}-{}", i, gen, std::string(27, 'v')); };
  for (const Limits& l : limits) {
    SCOPED_TRACE(l.name);
    const std::size_t n = l.leaf;
    const std::vector<Step> steps = {{1, 0},     {n - 1, 0}, {n, 0},     {n + 1, 0}, {5 * n + 3, 0},
                                     {2 * n, 3}, {1, 1},     {n - 1, n}, {7 * n, 5}, {1, 0}};
    TempDir dir;
    std::map<std::string, std::string> model;
    // What the tree holds, walked and read key by key, and each leaf within its limits.
    auto check = [&](const tree::Tree& tr) {
      ASSERT_TRUE(tr.verify_integrity());
      std::vector<std::pair<std::string, std::string>> walked;
      tree::Iter it = tr.iter();
      while (auto item = it.next()) {
        ASSERT_TRUE(*item);
        walked.emplace_back(str_of((*item)->first), str_of((*item)->second));
      }
      const std::vector<std::pair<std::string, std::string>> want(model.begin(), model.end());
      EXPECT_EQ(walked, want);
      for (const auto& [k, v] : model) {
        auto got = tr.get(as_bytes(k));
        ASSERT_TRUE(got && *got) << k;
        EXPECT_EQ(str_of(**got), v);
      }
      for (const node::Node& leaf : leaves(tr)) {
        EXPECT_LE(leaf.data.len(), tr.leaf_limits().split_entries) << str_of(leaf.lo);
        EXPECT_LE(leaf.leaf_bytes(), tr.leaf_limits().split_bytes) << str_of(leaf.lo);
      }
    };
    {
      db::Db db = TempDb::open_or_die(dir.path(), l.settings());
      tree::Tree tr = *db.open_tree(as_bytes("t"));
      std::size_t next = 0;  // appended keys take even numbers, keys inside odd ones
      for (std::size_t s = 0; s < steps.size(); ++s) {
        SCOPED_TRACE(s);
        batch::Batch b;
        for (std::size_t i = 0; i < steps[s].appended; ++i, next += 2) {
          b.insert(as_bytes(key(next)), IVec(value(next, s)));
          model[key(next)] = value(next, s);
        }
        for (std::size_t i = 0; i < steps[s].inside && next > 0; ++i) {
          const std::size_t at = (i * 7919 + s * 31) % next;
          const std::size_t k = i % 2 == 0 ? at | 1 : at & ~std::size_t{1};
          b.insert(as_bytes(key(k)), IVec(value(k, s)));
          model[key(k)] = value(k, s);
        }
        ASSERT_TRUE(tr.apply_batch(std::move(b)));
        check(tr);
      }
      ASSERT_TRUE(tr.flush());
      TempDir crashed;
      copy_files(dir.path(), crashed.path());
      {
        db::Db after = TempDb::open_or_die(crashed.path(), l.settings());
        SCOPED_TRACE("after a crash");
        check(*after.open_tree(as_bytes("t")));
      }
    }
    db::Db reopened = TempDb::open_or_die(dir.path(), l.settings());
    SCOPED_TRACE("after a reopen");
    check(*reopened.open_tree(as_bytes("t")));
  }
}

// A batch that overflows a leaf cuts it into the nodes a cut of the whole merged leaf
// gives: the same entry counts by the cut rule (the last leaf filled from the left and
// its end kept clear of the floor, any other cut evenly), and each node the same as
// Node::cut_into makes of the leaf with the writes applied (bounds, separators, prefix,
// stored keys, values). Keys at the size edges: exactly fitting, one over, many leaves'
// worth, appends mixed with updates and deletes, a leaf in the middle, long shared
// prefixes (each node's keys stored at a longer prefix than the leaf's), a byte bound.
TEST(Batch, AnOverflowingLeafIsCutAsTheMergedLeafWouldBe) {
  struct Write {
    int key;
    int value;  // -1 removes
  };
  struct Case {
    const char* name;
    bool by_bytes;            // leaves of 500 bytes (9 entries here) rather than 16 entries
    bool long_keys;           // keys sharing 40 leading bytes
    std::vector<int> stored;  // keys written first, in one batch
    std::vector<Write> batch;
    std::vector<Write> singles;    // inserted one by one before the batch: the leaf's Recent slots
    std::vector<std::size_t> cut;  // entry counts of the nodes the written leaf becomes
  };
  auto run = [](int from, int to, int step, int value) {
    std::vector<Write> out;
    for (int k = from; k < to; k += step) out.push_back({k, value});
    return out;
  };
  auto keys = [](int from, int to, int step) {
    std::vector<int> out;
    for (int k = from; k < to; k += step) out.push_back(k);
    return out;
  };
  auto joined = [](std::vector<Write> a, const std::vector<Write>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"appends that fill the last leaf exactly", false, false, keys(0, 20, 2), run(20, 32, 2, 1), {}, {16}},
      {"appends one over the last leaf", false, false, keys(0, 20, 2), run(20, 34, 2, 1), {}, {13, 4}},
      {"appends worth many leaves", false, false, keys(0, 20, 2), run(20, 110, 2, 1), {}, {16, 16, 16, 7}},
      {"appends mixed with updates and deletes in the last leaf", false, false, keys(0, 20, 2),
       joined(run(4, 10, 2, 2), joined(run(12, 16, 2, -1), run(20, 40, 2, 3))), {}, {14, 4}},
      {"deletes that make room for the appends", false, false, keys(0, 20, 2),
       joined(run(0, 6, 2, -1), run(20, 38, 2, 1)), {}, {16}},
      {"keys between those of a leaf in the middle", false, false, keys(0, 42, 2), run(1, 21, 2, 4), {}, {13, 13}},
      {"long keys appended over many leaves", false, true, keys(0, 20, 2), run(20, 110, 2, 1), {}, {16, 16, 16, 7}},
      {"long keys between those of a leaf in the middle", false, true, keys(0, 42, 2), run(1, 21, 2, 4), {}, {13, 13}},
      {"appends that fill a leaf's bytes exactly", true, false, keys(0, 10, 2), run(10, 18, 2, 1), {}, {9}},
      {"appends one over a leaf's bytes", true, false, keys(0, 10, 2), run(10, 20, 2, 1), {}, {8, 2}},
      {"appends worth many leaves of bytes", true, false, keys(0, 10, 2), run(10, 70, 2, 1), {}, {9, 9, 9, 8}},
      {"appends to a last leaf that holds recent single writes", false, false, keys(0, 20, 2), run(20, 34, 2, 1),
       {{21, 1}, {4, 5}, {25, 1}}, {15, 4}},
      {"keys between those of a middle leaf that holds recent single writes", false, false, keys(0, 42, 2),
       run(1, 21, 2, 4), {{6, 7}, {12, 1}}, {13, 13}},
      {"updates and deletes meeting a leaf's recent single writes", false, false, keys(0, 20, 2),
       joined(run(4, 10, 2, 2), joined(run(12, 16, 2, -1), run(20, 40, 2, 3))), {{5, 1}, {6, 8}, {13, 1}}, {16, 4}},
      // More deletes than a leaf takes as deltas, leaving it empty: it stays, with no entry.
      {"deletes of every entry of a leaf", false, false, keys(0, 20, 2), run(0, 20, 2, -1), {}, {0}},
      {"deletes of every entry of a leaf that holds recent single writes", false, false, keys(0, 20, 2),
       run(0, 20, 1, -1), {{3, 1}, {8, 2}}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 12 or 52 key bytes, 41 value bytes.
    const std::string head = c.long_keys ? "p" + std::string(39, 'x') : std::string();
    auto key = [&](int k) { return head + fmt::format("key-{:08}", k); };
    auto value = [](int k, int v) { return fmt::format("{:08}-{:04}-{}", k, v, std::string(27, 'v')); };
    TempDb t{c.by_bytes ? config::Config().leaf_split_entries(64).leaf_merge_entries(2).leaf_split_bytes(500).leaf_merge_bytes(
                              100)
                        : small_leaves()};
    Tree tr = t.tree();
    std::map<std::string, std::string> model;
    batch::Batch first;
    for (int k : c.stored) {
      first.insert(as_bytes(key(k)), IVec(value(k, 0)));
      model[key(k)] = value(k, 0);
    }
    ASSERT_TRUE(tr.apply_batch(std::move(first)));
    for (const Write& w : c.singles) {
      ASSERT_TRUE(tr.insert(as_bytes(key(w.key)), IVec(value(w.key, w.value))));
      model[key(w.key)] = value(w.key, w.value);
    }
    const std::vector<node::Node> before = leaves(tr);
    // The leaf the writes go to (they all fall into one), and it with the writes applied.
    const std::string written = key(c.batch.front().key);
    std::size_t at = 0;
    while (at + 1 < before.size() && str_of(before[at].hi) <= written) ++at;
    const node::Node& leaf = before[at];
    std::map<std::string, std::string> in_leaf;
    for (std::size_t i = 0; i < leaf.data.len(); ++i) {
      const auto [k, v] = leaf.leaf_entry(i);
      in_leaf[str_of(k)] = str_of(v);
    }
    batch::Batch b;
    for (const Write& w : c.batch) {
      if (w.value < 0) {
        b.remove(as_bytes(key(w.key)));
        model.erase(key(w.key));
        in_leaf.erase(key(w.key));
      } else {
        b.insert(as_bytes(key(w.key)), IVec(value(w.key, w.value)));
        model[key(w.key)] = in_leaf[key(w.key)] = value(w.key, w.value);
      }
    }
    ASSERT_TRUE(tr.apply_batch(std::move(b)));
    const std::vector<node::Node> after = leaves(tr);
    ASSERT_EQ(after.size(), before.size() - 1 + c.cut.size());
    std::vector<std::size_t> cut;
    for (std::size_t i = at; i < at + c.cut.size(); ++i) cut.push_back(after[i].data.len());
    EXPECT_EQ(cut, c.cut);
    // The merged leaf cut by Node::cut_into at those counts.
    node::Node merged;
    merged.copy_header(leaf);
    node::Leaf entries;
    for (const auto& [k, v] : in_leaf) {
      entries.keys.push_back(IVec(as_bytes(k.substr(leaf.prefix_len))));
      entries.values.push_back(IVec(as_bytes(v)));
    }
    merged.data.v = std::move(entries);
    // Rightmost first; a leaf left whole (perhaps emptied) is not cut.
    std::vector<node::Node> want = cut.size() > 1 ? merged.cut_into(cut) : std::vector<node::Node>{};
    want.push_back(std::move(merged));
    std::reverse(want.begin(), want.end());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const node::Node& got = after[at + i];
      EXPECT_EQ(str_of(got.lo), str_of(want[i].lo)) << "node " << i;
      EXPECT_EQ(str_of(got.hi), str_of(want[i].hi)) << "node " << i;
      EXPECT_EQ(int{got.prefix_len}, int{want[i].prefix_len}) << "node " << i;
      EXPECT_EQ(got.data.leaf(), want[i].data.leaf()) << "node " << i;
    }
    // The leaves around it as they were.
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (i == at) continue;
      const node::Node& got = after[i < at ? i : i - 1 + c.cut.size()];
      EXPECT_EQ(str_of(got.lo), str_of(before[i].lo)) << "leaf " << i;
      EXPECT_EQ(got.data.leaf(), before[i].data.leaf()) << "leaf " << i;
    }
    ASSERT_TRUE(tr.verify_integrity());
    std::vector<std::pair<std::string, std::string>> walked;
    tree::Iter it = tr.iter();
    while (auto item = it.next()) {
      ASSERT_TRUE(*item);
      walked.emplace_back(str_of((*item)->first), str_of((*item)->second));
    }
    const std::vector<std::pair<std::string, std::string>> want_walked(model.begin(), model.end());
    EXPECT_EQ(walked, want_walked);
  }
}

TEST(Transaction, ViewsStageReadCacheAndCommit) {
  TempDb t;
  Tree a = t.tree("a");
  Tree b = t.tree("b");
  ASSERT_TRUE(a.insert(as_bytes("present"), IVec("old")));
  auto va = transaction::TransactionalTree::from_tree(a);
  auto vb = transaction::TransactionalTree::from_tree(b);
  // Read cache: the first read is remembered.
  EXPECT_EQ(*va.get(as_bytes("late")), std::nullopt);
  ASSERT_TRUE(a.insert(as_bytes("late"), IVec("x")));
  EXPECT_EQ(*va.get(as_bytes("late")), std::nullopt);
  batch::Batch stage_a;
  stage_a.insert(as_bytes("new"), IVec("n"));
  stage_a.remove(as_bytes("present"));
  batch::Batch stage_b;
  stage_b.insert(as_bytes("kb"), IVec("vb"));
  transaction::TransactionalTrees trees{{va, vb}};
  {
    auto protector = trees.stage();
    ASSERT_TRUE(va.apply_batch(stage_a));
    ASSERT_TRUE(vb.apply_batch(stage_b));
    EXPECT_EQ(*va.get(as_bytes("new")), std::optional<IVec>(IVec("n")));
    EXPECT_EQ(*va.get(as_bytes("present")), std::nullopt);
    {
      Guard inner = pin();
      auto seen = a.get_inner(as_bytes("new"), inner);
      ASSERT_TRUE(seen && seen->has_value());
      EXPECT_EQ(**seen, std::nullopt);  // staged only
    }
    ASSERT_TRUE(va.generate_id());
    va.flush();
    Guard g = pin();
    ASSERT_TRUE(trees.commit(g));
  }
  ASSERT_TRUE(trees.flush_if_configured());
  EXPECT_EQ(*a.get(as_bytes("new")), std::optional<IVec>(IVec("n")));
  EXPECT_EQ(*a.get(as_bytes("present")), std::nullopt);
  EXPECT_EQ(*b.get(as_bytes("kb")), std::optional<IVec>(IVec("vb")));
}

TEST(Transaction, ErrorTexts) {
  EXPECT_EQ(transaction::UnabortableTransactionError::conflict().display(), "Conflict during transaction");
  EXPECT_EQ(transaction::UnabortableTransactionError::engine(Error::unsupported("x")).display(),
            Error::unsupported("x").display());
  transaction::TransactionalTrees none;
  none.unstage();  // nothing to do
}

TEST(MergeOperator, UnsetIsUnsupportedSetMerges) {
  TempDb t;
  Tree tr = t.tree();
  auto r = tr.merge_inner(as_bytes("k"), as_bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "must set a merge operator on this Tree before calling merge by calling "
            "Tree::set_merge_operator");
  tr.set_merge_operator([](Bytes, std::optional<Bytes> old, Bytes merged) {
    std::string s = old ? std::string(old->begin(), old->end()) : "";
    s.append(merged.begin(), merged.end());
    return std::optional<IVec>(IVec(std::string_view(s)));
  });
  ASSERT_TRUE(tr.merge_inner(as_bytes("k"), as_bytes("a")));
  ASSERT_TRUE(tr.merge_inner(as_bytes("k"), as_bytes("b")));
  EXPECT_EQ(*tr.get(as_bytes("k")), std::optional<IVec>(IVec("ab")));
}

TEST(GcPages, FreesAWholeLevelChain) {
  TempDb t;
  Tree tr = t.tree("gc");
  for (std::uint32_t k = 0; k < 60; ++k) ASSERT_TRUE(tr.insert(be_key(k), IVec("v")));
  ASSERT_TRUE(tr.get(be_key(0)));
  node::Node root = root_node(tr);
  const tree::PageId first_leaf = root.data.index().pointers.front();
  std::vector<tree::PageId> chain;
  for (std::optional<tree::PageId> p = first_leaf; p; p = node_of(tr, *p)->next) chain.push_back(*p);
  ASSERT_GT(chain.size(), 2u);
  ASSERT_TRUE(tr.gc_pages({first_leaf}));
  for (tree::PageId p : chain) EXPECT_FALSE(node_of(tr, p).has_value()) << p;
}

}  // namespace
}  // namespace kardo::test
