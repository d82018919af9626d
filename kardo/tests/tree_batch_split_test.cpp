// Large batches cut into runs applied at once by the batch helpers and the caller: the
// tree ends exactly as the same batches applied on one thread leave it, through every
// reader; readers beside several such batches never see part of one; batches whose
// events someone watches still deliver them in key order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "kardo/batch.hpp"
#include "kardo/batch_helpers.hpp"
#include "kardo/concurrency_control.hpp"
#include "tree_helpers.hpp"

namespace kardo::test {
namespace {

// Cuts every batch of at least `run` * 2 writes into runs of `run`, taking helpers even
// while other threads apply batches; the settings before are restored at the end.
class SplitSettings {
 public:
  SplitSettings() : before_(tree::batch_split()) {}
  ~SplitSettings() { tree::set_batch_split(before_); }
  SplitSettings(const SplitSettings&) = delete;
  SplitSettings& operator=(const SplitSettings&) = delete;
  static void split(std::size_t run) { tree::set_batch_split({.from = 2 * run, .run = run, .spare_cores_only = false}); }
  static void serial() { tree::set_batch_split({.from = SIZE_MAX, .run = 0, .spare_cores_only = true}); }

 private:
  tree::BatchSplit before_;
};

// Every way of reading `t`, as text comparable between two trees: each key's get (over
// `probe`), the full walk forwards and backwards, a few bounded ranges, prefix scans,
// the count, first and last.
struct Reading {
  std::vector<std::optional<IVec>> gets;
  std::vector<std::pair<IVec, IVec>> forward, backward, ranges, prefixed;
  std::uint64_t len = 0;
  std::optional<std::pair<IVec, IVec>> first, last;
  bool operator==(const Reading&) const = default;
};

std::vector<std::pair<IVec, IVec>> drain(tree::Iter it, bool back = false) {
  std::vector<std::pair<IVec, IVec>> out;
  while (auto item = back ? it.next_back() : it.next()) {
    EXPECT_TRUE(*item);
    if (!*item) break;
    out.push_back(**item);
  }
  return out;
}

Reading read_all(const tree::Tree& t, const std::vector<std::uint32_t>& probe) {
  Reading r;
  for (std::uint32_t k : probe) {
    auto got = t.get(be_key(k));
    EXPECT_TRUE(got);
    r.gets.push_back(got ? *got : std::nullopt);
  }
  r.forward = drain(t.iter());
  r.backward = drain(t.iter(), true);
  for (std::uint32_t lo : {0u, 777u, 5000u, 19999u}) {
    auto part = drain(t.range(tree::Bound::included(be_key(lo)), tree::Bound::excluded(be_key(lo + 1500))));
    r.ranges.insert(r.ranges.end(), part.begin(), part.end());
  }
  for (std::uint8_t p : {0x00, 0x01}) {
    const std::uint8_t prefix[3] = {0, 0, p};
    auto part = drain(t.scan_prefix(Bytes(prefix, 3)));
    r.prefixed.insert(r.prefixed.end(), part.begin(), part.end());
  }
  auto len = t.len();
  EXPECT_TRUE(len);
  r.len = len ? *len : 0;
  auto first = t.first();
  auto last = t.last();
  EXPECT_TRUE(first && last);
  if (first) r.first = *first;
  if (last) r.last = *last;
  EXPECT_TRUE(t.verify_integrity());
  return r;
}

struct SplitCase {
  const char* name;
  std::uint32_t stored;      // keys written before, spread over [0, space)
  std::uint32_t space;       // keys are drawn from [0, space)
  std::uint32_t batch;       // writes per batch
  std::uint32_t batches;
  std::uint32_t run;         // writes per run
  std::uint32_t remove_pct;  // share of removes among the writes
  bool dense;                // a batch's keys are a contiguous stretch (else scattered)
  bool small_leaves;         // leaves of 16 entries that merge below 4, else the defaults
};

class BatchSplit : public ::testing::TestWithParam<SplitCase> {};

// Two databases take the same writes: one applies every batch on its caller, the other
// cuts each into runs applied at once. Inserts into full leaves split them at runs'
// edges, removes empty leaves there and merge them into their neighbours, overwrites
// replace values in place; the two trees must read back alike in every way.
TEST_P(BatchSplit, EndsAsTheSerialApply) {
  const SplitCase& c = GetParam();
  SplitSettings restore;
  auto settings = [&] { return c.small_leaves ? small_leaves() : config::Config(); };
  TempDb serial_db(settings());
  TempDb split_db(settings());
  tree::Tree serial = serial_db.tree("s");
  tree::Tree split = split_db.tree("s");
  std::mt19937 rng(c.batch * 31 + c.stored);
  {
    batch::Batch a, b;
    for (std::uint32_t i = 0; i < c.stored; ++i) {
      const std::uint32_t k = rng() % c.space;
      a.insert(be_key(k), be_key(i));
      b.insert(be_key(k), be_key(i));
    }
    SplitSettings::serial();
    ASSERT_TRUE(serial.apply_batch(std::move(a)));
    ASSERT_TRUE(split.apply_batch(std::move(b)));
  }
  const std::uint64_t helped_before = tree::split_batches_applied();
  // A helper that gets no processor before the caller has taken every run takes none, so
  // on a loaded machine the planned rounds may all end on their caller: more rounds then
  // follow until a helper has applied a run (bounded; the check below says if none did).
  const auto helped = [&] {
    return batch_helpers::helper_count() == 0 || tree::split_batches_applied() > helped_before;
  };
  for (std::uint32_t round = 0; round < c.batches || (!helped() && round < c.batches + 500); ++round) {
    batch::Batch a, b;
    const std::uint32_t start = rng() % c.space;
    for (std::uint32_t i = 0; i < c.batch; ++i) {
      const std::uint32_t k = c.dense ? (start + i) % c.space : rng() % c.space;
      if (rng() % 100 < c.remove_pct) {
        a.remove(be_key(k));
        b.remove(be_key(k));
      } else {
        const std::uint32_t v = round << 20 | i;
        a.insert(be_key(k), be_key(v));
        b.insert(be_key(k), be_key(v));
      }
    }
    SplitSettings::serial();
    ASSERT_TRUE(serial.apply_batch(std::move(a)));
    SplitSettings::split(c.run);
    ASSERT_TRUE(split.apply_batch(std::move(b)));
  }
  SplitSettings::serial();
  std::vector<std::uint32_t> probe;
  for (std::uint32_t k = 0; k < c.space; k += std::max<std::uint32_t>(1, c.space / 4000)) probe.push_back(k);
  const Reading want = read_all(serial, probe);
  const Reading got = read_all(split, probe);
  EXPECT_GT(want.len, 0u);
  EXPECT_EQ(got.gets, want.gets);
  EXPECT_EQ(got.forward, want.forward);
  EXPECT_EQ(got.backward, want.backward);
  EXPECT_EQ(got.ranges, want.ranges);
  EXPECT_EQ(got.prefixed, want.prefixed);
  EXPECT_EQ(got.len, want.len);
  EXPECT_EQ(got.first, want.first);
  EXPECT_EQ(got.last, want.last);
  // The cut path was taken (helpers exist only with two processors or more).
  EXPECT_TRUE(helped()) << "no batch had a run applied by a helper";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchSplit,
    ::testing::Values(
        SplitCase{"scattered_inserts", 2000, 40000, 1000, 6, 64, 0, false, true},
        SplitCase{"scattered_mixed", 4000, 20000, 1200, 8, 100, 35, false, true},
        SplitCase{"removes_merge_leaves", 8000, 10000, 1500, 6, 60, 85, false, true},
        SplitCase{"dense_overwrites", 6000, 8000, 2000, 5, 128, 0, true, true},
        SplitCase{"dense_mixed", 3000, 12000, 1800, 6, 90, 40, true, true},
        SplitCase{"into_empty_tree", 0, 30000, 1000, 5, 50, 10, false, true},
        SplitCase{"default_leaves", 20000, 200000, 2048, 6, 128, 20, false, false},
        SplitCase{"default_leaves_removes", 20000, 25000, 3000, 5, 256, 70, false, false}),
    [](const ::testing::TestParamInfo<SplitCase>& param) { return std::string(param.param.name); });

// Threads apply large batches at once while readers look. Each batch stamps all of its
// thread's own keys (spread over the whole key space, so every run holds some) and a few
// shared ones: a reader never finds a thread's keys under two stamps, and at the end each
// thread's keys hold its last stamp.
TEST(BatchSplitConcurrency, ReadersNeverSeePartOfASplitBatch) {
  constexpr std::uint32_t kThreads = 3, kRounds = 12, kOwn = 600, kShared = 300;
  SplitSettings restore;
  SplitSettings::split(64);
  TempDb db;
  tree::Tree tr = db.tree("split");
  auto own_key = [](std::uint32_t t, std::uint32_t i) { return i * kThreads + t; };
  std::atomic<bool> stop{false}, half{false};
  std::atomic<std::uint32_t> looks{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 rng(static_cast<unsigned>(r + 3));
      while (!stop.load()) {
        std::map<std::uint32_t, std::set<std::uint32_t>> stamps;  // thread -> stamps seen
        if (r == 0) {
          // One look at the whole tree: under the exclusive protector, as batches are
          // whole only to a reader that sees them all at one moment.
          auto protector = concurrency_control::write();
          tree::Iter it = tr.iter();
          while (auto item = it.next_inner()) {
            ASSERT_TRUE(*item);
            std::uint32_t k = 0, v = 0;
            for (std::uint8_t b : (*item)->first.bytes()) k = k << 8 | b;
            for (std::uint8_t b : (*item)->second.bytes()) v = v << 8 | b;
            if (k < kOwn * kThreads) stamps[k % kThreads].insert(v);
          }
        } else {
          // Point reads: one thread's keys, each read on its own, can still differ (a
          // batch may land between two reads); a read of one key never returns garbage.
          const std::uint32_t t = rng() % kThreads;
          auto got = tr.get(be_key(own_key(t, rng() % kOwn)));
          ASSERT_TRUE(got);
          if (*got && (*got)->size() != 4) half = true;
        }
        for (const auto& [t, s] : stamps) {
          if (s.size() > 1) half = true;
        }
        looks.fetch_add(1);
        // The whole-tree look keeps every batch out while it lasts: now and then only.
        if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  std::vector<std::thread> writers;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 rng(t + 17);
      for (std::uint32_t round = 0; round < kRounds; ++round) {
        batch::Batch b;
        for (std::uint32_t i = 0; i < kOwn; ++i) b.insert(be_key(own_key(t, i)), be_key(t << 16 | round));
        for (std::uint32_t i = 0; i < 40; ++i) {
          b.insert(be_key(kOwn * kThreads + rng() % kShared), be_key(t << 16 | round));
        }
        ASSERT_TRUE(tr.apply_batch(std::move(b)));
      }
    });
  }
  for (auto& w : writers) w.join();
  while (looks.load() < 4) std::this_thread::yield();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_FALSE(half.load()) << "a reader found part of a batch";
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    for (std::uint32_t i = 0; i < kOwn; ++i) {
      auto got = tr.get(be_key(own_key(t, i)));
      ASSERT_TRUE(got);
      ASSERT_EQ(*got, std::optional<IVec>(be_key(t << 16 | (kRounds - 1))));
    }
  }
  EXPECT_TRUE(tr.verify_integrity());
}

// A batch whose keys someone watches is applied on its caller alone: its events come in
// key order, one per changed key.
TEST(BatchSplitConcurrency, WatchedBatchesDeliverInKeyOrder) {
  SplitSettings restore;
  SplitSettings::split(32);
  TempDb db;
  tree::Tree tr = db.tree("watched");
  subscriber::Subscriber sub = tr.watch_prefix(Bytes());
  std::mt19937 rng(5);
  std::map<std::uint32_t, std::uint32_t> keys;
  batch::Batch b;
  while (keys.size() < 800) {
    const std::uint32_t k = rng() % 100000;
    if (keys.emplace(k, static_cast<std::uint32_t>(keys.size())).second) b.insert(be_key(k), be_key(keys[k]));
  }
  const std::uint64_t helped_before = tree::split_batches_applied();
  ASSERT_TRUE(tr.apply_batch(std::move(b)));
  EXPECT_EQ(tree::split_batches_applied(), helped_before);
  for (const auto& [k, v] : keys) {
    auto ev = sub.next_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, subscriber::Event::Kind::Insert);
    EXPECT_EQ(ev->key, be_key(k));
    EXPECT_EQ(ev->value, be_key(v));
  }
}

// A subscriber made while batches are applied in runs sees each batch whole or not at
// all: the events of every batch it receives come in key order. Only the first watcher
// of a tree can meet a batch applied in runs (later batches are applied on their caller
// alone), so each round watches a new tree for the first time while a writer applies
// batches of scattered keys to it without pause.
TEST(BatchSplitConcurrency, FirstWatcherSeesEachBatchInKeyOrder) {
  // A key: its batch in the low 12 bits, above them a random place in the tree.
  constexpr std::uint32_t kRounds = 24, kBatch = 1024, kBatchBits = 12, kSeen = 3 * kBatch;
  SplitSettings restore;
  SplitSettings::split(32);
  TempDb db;
  const std::uint64_t helped_before = tree::split_batches_applied();
  for (std::uint32_t round = 0; round < kRounds; ++round) {
    tree::Tree tr = db.tree("first-watcher-" + std::to_string(round));
    std::atomic<bool> stop{false}, ended{false};
    const std::uint64_t split_before = tree::split_batches_applied();
    std::thread writer([&] {
      std::mt19937 rng(round + 1);
      for (std::uint32_t n = 0; !stop.load() && n < (1u << kBatchBits); ++n) {
        batch::Batch b;
        for (std::uint32_t i = 0; i < kBatch; ++i) {
          b.insert(be_key((rng() % (1u << (32 - kBatchBits))) << kBatchBits | n), be_key(n));
        }
        if (!tr.apply_batch(std::move(b))) break;
      }
      ended = true;
    });
    // Watch once this tree's batches are being split, a different while after a split
    // batch ended in each round: the count moves only as a batch ends, and the writer then
    // first makes its next batch.
    while (tree::split_batches_applied() < split_before + 2 && !ended.load()) std::this_thread::yield();
    if (ended.load()) {
      writer.join();
      FAIL() << "round " << round << ": the writer ended before its batches were split";
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round * 1999 % 3000);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    std::optional<subscriber::Subscriber> sub(tr.watch_prefix(Bytes()));
    // Ends the writer however this round ends (a writer waiting on the full queue goes on
    // once the subscriber is gone).
    struct EndWriter {
      std::atomic<bool>& stop;
      std::optional<subscriber::Subscriber>& sub;
      std::thread& writer;
      ~EndWriter() {
        stop = true;
        sub.reset();
        writer.join();
      }
    } end_writer{stop, sub, writer};
    std::map<std::uint32_t, std::uint32_t> last;  // batch -> its last key received
    for (std::uint32_t e = 0; e < kSeen; ++e) {
      auto ev = sub->next_timeout(std::chrono::seconds(30));
      ASSERT_TRUE(ev) << "round " << round;
      std::uint32_t k = 0;
      for (std::uint8_t byte : ev->key.bytes()) k = k << 8 | byte;
      const std::uint32_t batch = k & ((1u << kBatchBits) - 1);
      ASSERT_EQ(ev->value, be_key(batch));
      auto [at, first] = last.emplace(batch, k);
      if (!first) {
        ASSERT_LT(at->second, k) << "round " << round << ": batch " << batch << " out of key order";
        at->second = k;
      }
    }
  }
  EXPECT_GE(tree::split_batches_applied(), helped_before + 2 * kRounds);
}

}  // namespace
}  // namespace kardo::test
