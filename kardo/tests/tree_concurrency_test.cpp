// Threads on one tree: concurrent writers, scanners and creators; subscribers and their
// bounded queue; batches switching the process into lock mode (last, since that mode
// lasts for the rest of the process).

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "kardo/batch.hpp"
#include "kardo/concurrency_control.hpp"
#include "kardo/iobuf.hpp"
#include "kardo/mpsc.hpp"
#include "tree_helpers.hpp"

namespace kardo::test {
namespace {

// The tree holds exactly `model` (big-endian keys and values), in order, and is sound.
void expect_tree_holds(const tree::Tree& tr, const std::map<std::uint32_t, std::uint32_t>& model) {
  std::vector<std::pair<IVec, IVec>> want;
  for (auto [k, v] : model) want.emplace_back(be_key(k), be_key(v));
  std::vector<std::pair<IVec, IVec>> got;
  tree::Iter it = tr.iter();
  while (auto item = it.next()) {
    ASSERT_TRUE(*item);
    got.push_back(**item);
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(tr.verify_integrity());
}

// The number a 4-byte big-endian key or value holds.
std::uint32_t from_be(Bytes b) {
  std::uint32_t v = 0;
  for (std::uint8_t c : b) v = v << 8 | c;
  return v;
}

using subscriber::Event;
using V = std::vector<std::uint8_t>;

TEST(TreeConcurrency, DisjointWritersAndScannersAgreeWithTheirModels) {
  TempDb db;
  tree::Tree tr = db.tree("c");
  constexpr int kThreads = 4;
  constexpr std::uint32_t kKeys = 400;
  std::vector<std::map<std::uint32_t, std::uint32_t>> models(kThreads);
  std::atomic<bool> stop{false};
  std::atomic<int> order_errors{0};
  std::thread scanner([&] {
    while (!stop.load()) {
      std::optional<IVec> prev;
      tree::Iter it = tr.iter();
      while (auto item = it.next()) {
        if (!*item || (prev && !(*prev < (*item)->first))) order_errors.fetch_add(1);
        if (*item) prev = (*item)->first;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t + 1));
      for (int i = 0; i < 3000; ++i) {
        const std::uint32_t k = (rng() % (kKeys / kThreads)) * kThreads + static_cast<std::uint32_t>(t);
        if (rng() % 3 == 0) {
          ASSERT_TRUE(tr.remove(be_key(k)));
          models[t].erase(k);
        } else {
          ASSERT_TRUE(tr.insert(be_key(k), be_key(static_cast<std::uint32_t>(i))));
          models[t][k] = static_cast<std::uint32_t>(i);
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  scanner.join();
  EXPECT_EQ(order_errors.load(), 0);
  std::map<std::uint32_t, std::uint32_t> all;
  for (auto& m : models) all.insert(m.begin(), m.end());
  expect_tree_holds(tr, all);
}

// A cache far too small for the tree: pages are paged out to their stubs and made pages
// again all the time while writers link to them and a scanner reads them; every write
// reads back and the tree stays sound.
TEST(TreeConcurrency, PagingOutBesideWritersAndScannersLosesNothing) {
  TempDb db(small_leaves().cache_capacity(16 * 1024));
  tree::Tree tr = db.tree("p");
  constexpr int kThreads = 4;
  constexpr std::uint32_t kKeys = 2000;
  std::vector<std::map<std::uint32_t, std::uint32_t>> models(kThreads);
  std::atomic<bool> stop{false};
  std::atomic<int> read_errors{0};
  std::thread scanner([&] {
    while (!stop.load()) {
      tree::Iter it = tr.iter();
      while (auto item = it.next()) {
        if (!*item) read_errors.fetch_add(1);
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t + 11));
      for (int i = 0; i < 3000; ++i) {
        const std::uint32_t k = (rng() % (kKeys / kThreads)) * kThreads + static_cast<std::uint32_t>(t);
        if (rng() % 4 == 0) {
          ASSERT_TRUE(tr.remove(be_key(k)));
          models[t].erase(k);
        } else {
          ASSERT_TRUE(tr.insert(be_key(k), be_key(static_cast<std::uint32_t>(i))));
          models[t][k] = static_cast<std::uint32_t>(i);
        }
        if (i % 100 == 0) {
          auto got = tr.get(be_key(k));
          if (!got) read_errors.fetch_add(1);
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  scanner.join();
  EXPECT_EQ(read_errors.load(), 0);
  std::map<std::uint32_t, std::uint32_t> all;
  for (auto& m : models) all.insert(m.begin(), m.end());
  expect_tree_holds(tr, all);
}

// Compaction runs beside writers: every write made before, during and after it reads
// back, in this process and after a reopen; the writers never wait for the file, and the
// IO blocks their buffers hold meanwhile stay bounded.
TEST(TreeConcurrency, CompactionBesideWritersLosesNothing) {
  TempDir dir;
  auto open = [&] { return config::Config().path(dir.path()).segment_size(4096).flush_every_ms(std::nullopt).open(); };
  constexpr int kThreads = 3;
  constexpr std::uint32_t kKeys = 300;
  constexpr std::uint64_t kMaxBlocks = 1024;
  std::vector<std::map<std::uint32_t, std::uint32_t>> models(kThreads);
  {
    auto d = open();
    ASSERT_TRUE(d) << d.error().display();
    tree::Tree tr = d->default_tree();
    pagecache::iobuf::reset_block_peak();
    std::atomic<int> compactions{0};
    std::atomic<bool> stop{false};
    std::thread compactor([&] {
      while (!stop.load()) {
        auto c = d->context().pagecache->compact(50);
        ASSERT_TRUE(c) << c.error().display();
        compactions.fetch_add(1);
      }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(t + 7));
        for (std::uint32_t i = 0; i < 2000 || compactions.load() < 2; ++i) {
          const std::uint32_t k = (rng() % (kKeys / kThreads)) * kThreads + static_cast<std::uint32_t>(t);
          ASSERT_TRUE(tr.insert(be_key(k), be_key(i)));
          models[t][k] = i;
        }
      });
    }
    for (auto& w : writers) w.join();
    stop = true;
    compactor.join();
    ASSERT_TRUE(tr.flush());
    // Writes in flight, a block each, plus those of buffers not yet reclaimed: under a
    // hundred 4 KiB segments here. With nothing to hold the writers back, tens of
    // thousands of buffers waited for the IO pool.
    EXPECT_LE(pagecache::iobuf::block_count().peak, kMaxBlocks);
    for (const auto& m : models) {
      for (auto [k, v] : m) EXPECT_EQ(tr.get(be_key(k)).value(), std::optional<IVec>(be_key(v))) << k;
    }
  }
  auto d = open();
  ASSERT_TRUE(d) << d.error().display();
  for (const auto& m : models) {
    for (auto [k, v] : m) EXPECT_EQ(d->default_tree().get(be_key(k)).value(), std::optional<IVec>(be_key(v))) << k;
  }
}

// Scans beside writers that overwrite, insert and remove keys (splitting and merging
// leaves): every scan, stepped or visited, yields keys in order, each value is one
// written for its key (whole, long values included), and every key that is never
// removed is met once per scan.
TEST(TreeConcurrency, ScansBesideWritersYieldExactEntries) {
  TempDb db;
  tree::Tree tr = db.tree("s");
  constexpr std::uint32_t kKeys = 600;
  // Key k: 4 bytes big-endian; its value: the key, a version byte, then padding (long
  // for odd versions, short for even ones).
  auto value = [](std::uint32_t k, std::uint32_t version) {
    std::string v(version % 2 ? 60 + k % 40 : 9, static_cast<char>('a' + version % 26));
    const IVec key = be_key(k);
    std::copy(key.bytes().begin(), key.bytes().end(), v.begin());
    v[4] = static_cast<char>(version);
    return v;
  };
  auto valid = [&](const IVec& key, const IVec& v) {
    if (key.size() != 4 || v.size() < 5) return false;
    std::uint32_t k = 0;
    for (std::uint8_t b : key.bytes()) k = k << 8 | b;
    return std::string(v.bytes().begin(), v.bytes().end()) == value(k, v[4]);
  };
  for (std::uint32_t k = 0; k < kKeys; k += 2) ASSERT_TRUE(tr.insert(be_key(k), IVec(as_bytes(value(k, 1)))));
  std::atomic<bool> stop{false};
  std::atomic<int> errors{0};
  std::atomic<int> scans{0};
  std::vector<std::thread> scanners;
  for (int s = 0; s < 4; ++s) {
    scanners.emplace_back([&, s] {
      const bool whole = s % 2 == 0;
      const bool visiting = s >= 2;
      while (!stop.load() || scans.load() < 8) {
        // A whole walk, or a prefix scan of the keys 0x0000_01xx (256 to 511).
        tree::Iter it = whole ? tr.iter() : tr.scan_prefix(hex("00 00 01"));
        std::optional<IVec> prev;
        std::uint32_t even_seen = 0;
        auto meet = [&](const IVec& key, const IVec& v) {
          if ((prev && !(*prev < key)) || !valid(key, v)) {
            errors.fetch_add(1);
            return false;
          }
          even_seen += key[3] % 2 == 0;
          prev = key;
          return true;
        };
        if (visiting) {
          auto n = it.visit([&](Bytes k, Bytes v) { return meet(IVec(k), IVec(v)); });
          if (!n) errors.fetch_add(1);
        } else {
          while (auto item = it.next()) {
            if (!*item || !meet((*item)->first, (*item)->second)) {
              errors.fetch_add(1);
              break;
            }
          }
        }
        if (even_seen != (whole ? kKeys / 2 : 128)) errors.fetch_add(1);
        scans.fetch_add(1);
      }
    });
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t + 11));
      for (std::uint32_t i = 0; i < 3000; ++i) {
        const std::uint32_t k = rng() % kKeys;
        if (k % 2 == 0) {
          // Stable keys: overwritten, never removed.
          ASSERT_TRUE(tr.insert(be_key(k), IVec(as_bytes(value(k, i % 200 + 2)))));
        } else if (rng() % 2 == 0) {
          ASSERT_TRUE(tr.insert(be_key(k), IVec(as_bytes(value(k, i % 200 + 1)))));
        } else {
          ASSERT_TRUE(tr.remove(be_key(k)));
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  for (auto& s : scanners) s.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GE(scans.load(), 8);
}

TEST(TreeConcurrency, CountersFromManyThreadsLoseNoIncrement) {
  TempDb db;
  tree::Tree tr = db.tree("n");
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 300; ++i) ASSERT_TRUE(tr.update_and_fetch(as_bytes("seq"), tree::increment_counter));
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(*tr.get(as_bytes("seq")), std::optional<IVec>(IVec(Bytes(hex("00 00 00 00 00 00 04 B0")))));
}

TEST(TreeConcurrency, TwoCreatorsOfOneNameShareOneRoot) {
  for (int round = 0; round < 20; ++round) {
    TempDb db;
    std::optional<tree::Tree> a, b;
    std::thread x([&] { a = *db.db.open_tree(as_bytes("race")); });
    std::thread y([&] {
      Guard g = pin();
      b = *meta::open_tree(db.db.context(), IVec("race"), g);
    });
    x.join();
    y.join();
    EXPECT_EQ(a->inner()->root.load(), b->inner()->root.load());
    Guard g = pin();
    EXPECT_EQ(*db.db.context().pagecache->meta_pid_for_name(as_bytes("race"), g), a->inner()->root.load());
  }
}

TEST(PageCacheConcurrency, ReusedIdsAreNeverLiveTwice) {
  TempDb db;
  pagecache::PageCache& cache = *db.db.context().pagecache;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  // Freed ids come back only after the epoch moves on, which a loaded machine can delay,
  // so fresh ids may be handed out meanwhile: size the table for the worst case (every
  // allocation a fresh id after the two reserved pages).
  std::vector<std::atomic<int>> owners(kThreads * kRounds + 2);
  std::atomic<int> doubles{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        Guard g = pin();
        auto a = cache.allocate(node::Node{}, g);
        ASSERT_TRUE(a);
        ASSERT_LT(a->first, owners.size());
        if (owners[a->first].fetch_add(1) != 0) doubles.fetch_add(1);
        auto l = cache.link(a->first, a->second, Link::set(IVec("k"), IVec("v")), g);
        ASSERT_TRUE(l && l->has_value());
        owners[a->first].fetch_sub(1);
        auto f = cache.free(a->first, **l, g);
        ASSERT_TRUE(f && f->has_value());
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(doubles.load(), 0);
}

TEST(Mpsc, BoundedQueueBlocksAndCloses) {
  auto [tx, rx] = mpsc::bounded<int>(2);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  std::atomic<bool> sent{false};
  std::thread t([&, s = mpsc::Sender<int>(tx)]() mutable {
    ASSERT_TRUE(s.send(3));
    sent = true;
  });
  EXPECT_EQ(rx.recv(), std::optional<int>(1));
  t.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(rx.recv(), std::optional<int>(2));
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(1)).value(), 3);
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(1)).error(), mpsc::RecvError::Timeout);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().error(), mpsc::RecvError::Disconnected);
}

TEST(Subscribers, NeverWatchedReservesNothing) {
  subscriber::Subscribers subs;
  EXPECT_FALSE(subs.reserve(as_bytes("k")).has_value());
}

TEST(Subscribers, PrefixMatchingAndOrder) {
  TempDb db;
  tree::Tree tr = db.tree("s");
  auto all = tr.watch_prefix({});
  auto a = tr.watch_prefix(as_bytes("a"));
  auto ab = tr.watch_prefix(as_bytes("ab"));
  ASSERT_TRUE(tr.insert(as_bytes("abc"), IVec("1")));
  ASSERT_TRUE(tr.insert(as_bytes("b"), IVec("2")));
  ASSERT_TRUE(tr.remove(as_bytes("abc")));
  EXPECT_EQ(all.next(), std::optional<Event>(Event::insert(IVec("abc"), IVec("1"))));
  EXPECT_EQ(all.next(), std::optional<Event>(Event::insert(IVec("b"), IVec("2"))));
  EXPECT_EQ(all.next(), std::optional<Event>(Event::remove(IVec("abc"))));
  for (auto* s : {&a, &ab}) {
    EXPECT_EQ(s->next(), std::optional<Event>(Event::insert(IVec("abc"), IVec("1"))));
    EXPECT_EQ(s->next(), std::optional<Event>(Event::remove(IVec("abc"))));
    EXPECT_EQ(s->next_timeout(std::chrono::milliseconds(1)).error(), subscriber::RecvTimeoutError::Timeout);
  }
}

TEST(Subscribers, TimedOutSlotKeepsItsPlace) {
  subscriber::Subscribers subs;
  auto s = subs.register_prefix({});
  auto reserved = subs.reserve(as_bytes("first"));
  ASSERT_TRUE(reserved);
  EXPECT_EQ(s.next_timeout(std::chrono::milliseconds(5)).error(), subscriber::RecvTimeoutError::Timeout);
  auto later = subs.reserve(as_bytes("second"));
  ASSERT_TRUE(later);
  std::move(*later).complete(Event::remove(IVec("second")));
  std::move(*reserved).complete(Event::remove(IVec("first")));
  EXPECT_EQ(s.next_timeout(std::chrono::seconds(5)).value(), Event::remove(IVec("first")));
  EXPECT_EQ(s.next_timeout(std::chrono::seconds(5)).value(), Event::remove(IVec("second")));
}

TEST(Subscribers, EmptySlotsAreSkippedByEveryForm) {
  subscriber::Subscribers subs;
  auto s = subs.register_prefix({});
  for (int form = 0; form < 3; ++form) {
    { auto dropped = subs.reserve(as_bytes("x")); }  // a write that did not take effect
    auto r = subs.reserve(as_bytes("y"));
    std::move(*r).complete(Event::remove(IVec("y")));
    std::optional<Event> got;
    if (form == 0) got = s.next();
    if (form == 1) got = s.next_timeout(std::chrono::seconds(5)).value();
    if (form == 2) {
      auto p = s.poll([] {});
      ASSERT_TRUE(p.ready);
      got = p.item;
    }
    EXPECT_EQ(got, std::optional<Event>(Event::remove(IVec("y"))));
  }
}

TEST(Subscribers, PollIsWokenByTheNextWrite) {
  subscriber::Subscribers subs;
  auto s = subs.register_prefix(as_bytes("k"));
  std::atomic<int> woken{0};
  auto p = s.poll([&] { woken.fetch_add(1); });
  EXPECT_FALSE(p.ready);
  auto r = subs.reserve(as_bytes("k1"));
  std::move(*r).complete(Event::insert(IVec("k1"), IVec("v")));
  EXPECT_GE(woken.load(), 1);
  auto q = s.poll([] {});
  ASSERT_TRUE(q.ready);
  EXPECT_EQ(q.item, std::optional<Event>(Event::insert(IVec("k1"), IVec("v"))));
}

TEST(Subscribers, FullQueueHoldsTheWriterUntilAReceive) {
  TempDb db;
  tree::Tree tr = db.tree("bp");
  auto s = tr.watch_prefix({});
  for (std::uint32_t i = 0; i < subscriber::kQueueCapacity; ++i) ASSERT_TRUE(tr.insert(be_key(i), IVec("v")));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    ASSERT_TRUE(tr.insert(be_key(99999), IVec("v")));
    done = true;
  });
  auto first = s.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key, be_key(0));
  writer.join();
  EXPECT_TRUE(done.load());
}

TEST(Subscribers, DroppingASubscriberReleasesABlockedWriter) {
  TempDb db;
  tree::Tree tr = db.tree("drop");
  auto other = tr.watch_prefix(as_bytes("zz"));  // unaffected
  std::optional<subscriber::Subscriber> s(tr.watch_prefix({}));
  for (std::uint32_t i = 0; i < subscriber::kQueueCapacity; ++i) ASSERT_TRUE(tr.insert(be_key(i), IVec("v")));
  std::thread writer([&] { ASSERT_TRUE(tr.insert(be_key(99999), IVec("v"))); });
  s.reset();  // must not wait for the writer blocked on its queue
  writer.join();
  ASSERT_TRUE(tr.insert(as_bytes("zz1"), IVec("v")));
  EXPECT_EQ(other.next(), std::optional<Event>(Event::insert(IVec("zz1"), IVec("v"))));
}

TEST(Subscribers, ClosingTheTreeEndsSubscriptions) {
  std::optional<TempDb> db(std::in_place);
  std::optional<subscriber::Subscriber> s;
  {
    tree::Tree tr = db->tree("end");
    s.emplace(tr.watch_prefix({}));
    auto s2 = tr.watch_prefix({});
    ASSERT_TRUE(tr.insert(as_bytes("k"), IVec("v")));
  }
  auto s3 = std::move(*s);
  db.reset();
  EXPECT_EQ(s3.next(), std::optional<Event>(Event::insert(IVec("k"), IVec("v"))));
  EXPECT_EQ(s3.next(), std::nullopt);
  EXPECT_EQ(s3.next_timeout(std::chrono::milliseconds(1)).error(), subscriber::RecvTimeoutError::Disconnected);
  EXPECT_TRUE(s3.poll([] {}).ready);
}

// Last: the first exclusive request switches the whole process into lock mode.
TEST(TreeConcurrencyLockMode, BatchesAmongConcurrentWriters) {
  TempDb db;
  tree::Tree tr = db.tree("lock");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::uint32_t i = 0;
    while (!stop.load()) ASSERT_TRUE(tr.insert(be_key(1000000 + (i++ % 500)), IVec("w")));
  });
  for (std::uint32_t round = 0; round < 20; ++round) {
    batch::Batch b;
    for (std::uint32_t k = 0; k < 30; ++k) b.insert(be_key(k), be_key(round));
    ASSERT_TRUE(tr.apply_batch(std::move(b)));
    auto sum = tr.checksum();
    ASSERT_TRUE(sum);
  }
  stop = true;
  writer.join();
  for (std::uint32_t k = 0; k < 30; ++k) EXPECT_EQ(*tr.get(be_key(k)), std::optional<IVec>(be_key(19)));
  EXPECT_EQ(concurrency_control::read().kind(), concurrency_control::Protector::Kind::Shared);
}

// Batches of several threads at once, each thread on keys of its own spread over the
// same leaves: a batch that waits for the lock prepares its leaves meanwhile, and the
// other threads' batches change many of them before it gets the lock. Whatever was
// prepared or redone, the tree ends as each thread's batches, in its order, left it.
TEST(TreeConcurrencyLockMode, ConcurrentBatchesOnSharedLeaves) {
  constexpr int kThreads = 4;
  constexpr std::uint32_t kKeys = 4000;
  TempDb db;
  tree::Tree tr = db.tree("batches");
  std::map<std::uint32_t, std::uint32_t> all;
  for (std::uint32_t k = 0; k < kKeys; k += 2) {
    ASSERT_TRUE(tr.insert(be_key(k), be_key(kKeys + k)));
    all[k] = kKeys + k;
  }
  std::vector<std::map<std::uint32_t, std::optional<std::uint32_t>>> models(kThreads);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t + 7));
      for (std::uint32_t round = 0; round < 40; ++round) {
        batch::Batch b;
        // A few keys per leaf (the prepared kind) in most rounds, many in some.
        const std::uint32_t writes = round % 5 == 4 ? 600 : 120;
        for (std::uint32_t i = 0; i < writes; ++i) {
          const std::uint32_t k = (rng() % (kKeys / kThreads)) * kThreads + static_cast<std::uint32_t>(t);
          if (rng() % 4 == 0) {
            b.remove(be_key(k));
            models[t][k] = std::nullopt;
          } else {
            const std::uint32_t v = round * 10000 + i;
            b.insert(be_key(k), be_key(v));
            models[t][k] = v;
          }
        }
        ASSERT_TRUE(tr.apply_batch(std::move(b)));
      }
    });
  }
  for (auto& w : writers) w.join();
  for (const auto& m : models) {
    for (const auto& [k, v] : m) {
      if (v) {
        all[k] = *v;
      } else {
        all.erase(k);
      }
    }
  }
  expect_tree_holds(tr, all);
}

// Batches of several threads apply at once, on keys of their own and on keys they share
// with the others. Each batch writes one stamp (thread, round) to all its keys. A look
// under the exclusive protector never finds half a batch (a thread's own keys carry one
// stamp), and the tree ends as some serial order of the batches left it: "batch B wrote
// key k after batch A" (k ends with B's stamp, A wrote k too; or A and B are one thread's,
// in program order) has no cycle.
TEST(TreeConcurrencyLockMode, ParallelBatchesEndAsSomeSerialOrder) {
  constexpr std::uint32_t kThreads = 4, kRounds = 30, kShared = 400, kSharedPerBatch = 50, kOwn = 30;
  TempDb db;
  tree::Tree tr = db.tree("serial");
  auto stamp = [](std::uint32_t t, std::uint32_t round) { return t * 1000 + round; };
  auto own_key = [](std::uint32_t t, std::uint32_t i) { return 100000 + t * 1000 + i; };
  // The shared keys each batch wrote, by stamp.
  std::vector<std::vector<std::set<std::uint32_t>>> wrote(kThreads, std::vector<std::set<std::uint32_t>>(kRounds));
  std::atomic<bool> stop{false}, half{false};
  std::atomic<std::uint32_t> looks{0};
  std::thread checker([&] {
    while (!stop.load()) {
      std::map<std::uint32_t, std::uint32_t> seen;
      {
        auto protector = concurrency_control::write();
        tree::Iter it = tr.iter();
        while (auto item = it.next_inner()) {
          ASSERT_TRUE(*item);
          seen[from_be((*item)->first.bytes())] = from_be((*item)->second.bytes());
        }
      }
      looks.fetch_add(1);
      for (std::uint32_t t = 0; t < kThreads; ++t) {
        std::set<std::uint32_t> stamps;
        for (std::uint32_t i = 0; i < kOwn; ++i) {
          auto at = seen.find(own_key(t, i));
          stamps.insert(at == seen.end() ? UINT32_MAX : at->second);
        }
        if (stamps.size() != 1) half = true;
      }
    }
  });
  std::vector<std::thread> writers;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 rng(t + 11);
      for (std::uint32_t round = 0; round < kRounds; ++round) {
        batch::Batch b;
        for (std::uint32_t i = 0; i < kOwn; ++i) b.insert(be_key(own_key(t, i)), be_key(stamp(t, round)));
        for (std::uint32_t i = 0; i < kSharedPerBatch; ++i) {
          const std::uint32_t k = rng() % kShared;
          wrote[t][round].insert(k);
          b.insert(be_key(k), be_key(stamp(t, round)));
        }
        ASSERT_TRUE(tr.apply_batch(std::move(b)));
      }
    });
  }
  for (auto& w : writers) w.join();
  while (looks.load() < 2) std::this_thread::yield();
  stop = true;
  checker.join();
  EXPECT_FALSE(half.load()) << "a look found half a batch";

  // The order graph over batches (index t * kRounds + round), then Kahn's algorithm.
  const std::uint32_t n = kThreads * kRounds;
  std::vector<std::set<std::uint32_t>> after(n);
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    for (std::uint32_t r = 0; r + 1 < kRounds; ++r) after[t * kRounds + r].insert(t * kRounds + r + 1);
  }
  for (std::uint32_t k = 0; k < kShared; ++k) {
    auto got = tr.get(be_key(k));
    ASSERT_TRUE(got);
    std::vector<std::uint32_t> writers_of;
    for (std::uint32_t t = 0; t < kThreads; ++t) {
      for (std::uint32_t r = 0; r < kRounds; ++r) {
        if (wrote[t][r].count(k)) writers_of.push_back(t * kRounds + r);
      }
    }
    if (writers_of.empty()) {
      EXPECT_FALSE(got->has_value());
      continue;
    }
    ASSERT_TRUE(got->has_value()) << k;
    const std::uint32_t s = from_be((*got)->bytes());
    const std::uint32_t winner = (s / 1000) * kRounds + s % 1000;
    ASSERT_TRUE(std::count(writers_of.begin(), writers_of.end(), winner)) << "key " << k << " holds a stamp no batch wrote to it";
    for (std::uint32_t w : writers_of) {
      if (w != winner) after[w].insert(winner);
    }
  }
  std::vector<std::uint32_t> indegree(n, 0);
  for (const auto& next : after) {
    for (std::uint32_t b : next) ++indegree[b];
  }
  std::vector<std::uint32_t> ready;
  for (std::uint32_t b = 0; b < n; ++b) {
    if (indegree[b] == 0) ready.push_back(b);
  }
  std::uint32_t ordered = 0;
  while (!ready.empty()) {
    const std::uint32_t b = ready.back();
    ready.pop_back();
    ++ordered;
    for (std::uint32_t c : after[b]) {
      if (--indegree[c] == 0) ready.push_back(c);
    }
  }
  EXPECT_EQ(ordered, n) << "no serial order of the batches gives the tree's state";
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    for (std::uint32_t i = 0; i < kOwn; ++i) EXPECT_EQ(*tr.get(be_key(own_key(t, i))), std::optional<IVec>(be_key(stamp(t, kRounds - 1))));
  }
  EXPECT_TRUE(tr.verify_integrity());
}

}  // namespace
}  // namespace kardo::test
