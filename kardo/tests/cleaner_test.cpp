// The background cleaner: it works off what writers owe, writers pay only past the
// bound, a close stops it mid-pass without losing a flushed write, and its failures
// become the engine-wide error.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "kardo/ebr.hpp"
#include "kardo/io_error.hpp"
#include "kardo/pagecache.hpp"
#include "test_util.hpp"

namespace kardo::test {
namespace {

constexpr std::size_t kSegment = 4096;
constexpr int kKeys = 1500;

std::string key_of(int k) { return fmt::format("key{:012}", k); }
std::string value_of(int k, int round) { return std::string(100, static_cast<char>('a' + (k + round) % 26)); }

Result<db::Db> open_small_segments(const std::filesystem::path& dir) {
  return config::Config().path(dir).segment_size(kSegment).flush_every_ms(std::nullopt).open();
}

// How a test writes: single inserts or batches of 100.
struct Writer {
  const char* name;
  bool batches;
};
const Writer kWriters[] = {{"Inserts", false}, {"Batches", true}};

// Writes every key once in a fixed shuffle (round 0) or again (later rounds), flushing
// now and then so that segments retire and get queued for cleaning.
void write_round(const tree::Tree& t, const Writer& w, int round) {
  constexpr int kPerBatch = 100;
  for (int i = 0; i < kKeys; i += kPerBatch) {
    if (w.batches) {
      batch::Batch b;
      for (int j = i; j < i + kPerBatch; ++j) {
        const int k = (j * 1301) % kKeys;
        b.insert(as_bytes(key_of(k)), IVec(as_bytes(value_of(k, round))));
      }
      ASSERT_TRUE(t.apply_batch(std::move(b)));
    } else {
      for (int j = i; j < i + kPerBatch; ++j) {
        const int k = (j * 1301) % kKeys;
        ASSERT_TRUE(t.insert(as_bytes(key_of(k)), IVec(as_bytes(value_of(k, round)))));
      }
    }
    if (i % 300 == 200) {
      ASSERT_TRUE(t.flush());
    }
  }
  ASSERT_TRUE(t.flush());
}

void expect_round(const tree::Tree& t, int round) {
  for (int k = 0; k < kKeys; ++k) {
    auto got = t.get(as_bytes(key_of(k)));
    ASSERT_TRUE(got && *got) << key_of(k);
    ASSERT_EQ(**got, IVec(as_bytes(value_of(k, round)))) << key_of(k);
  }
}

std::size_t queued_pages(pagecache::PageCache& cache) {
  std::size_t n = 0;
  for (const auto& [start, pids] : cache.log().take_cleaning_queue()) n += pids.size();
  return n;
}

// With the bound out of reach, writers record what they owe and move nothing; the
// cleaner, once resumed, works it off by itself.
TEST(Cleaner, WorksOffTheDebtWhileWritersPayNothing) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    auto d = open_small_segments(dir.path());
    ASSERT_TRUE(d) << d.error().display();
    const tree::Tree& t = d->default_tree();
    auto& cache = *d->context().pagecache;
    cache.set_cleaning_bound(std::uint64_t{1} << 40);
    cache.pause_cleaner(true);
    for (int round = 0; round < 2; ++round) {
      write_round(t, w, round);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(cache.cleaning_counts().by_writers, 0u);
    EXPECT_EQ(cache.cleaning_counts().by_cleaner, 0u);
    EXPECT_GT(cache.cleaning_owed(), 0);
    EXPECT_GT(cache.log().cleaning_queue_generation(), 0u) << "nothing was ever queued";
    cache.pause_cleaner(false);
    cache.wait_for_cleaner();
    EXPECT_EQ(cache.cleaning_counts().by_writers, 0u);
    EXPECT_GT(cache.cleaning_counts().by_cleaner, 0u);
    const std::int64_t owed = cache.cleaning_owed();
    const std::size_t queued = queued_pages(cache);
    EXPECT_TRUE(owed <= 0 || queued == 0) << owed << " bytes owed, " << queued << " pages queued";
    expect_round(t, 1);
  }
}

// Pages queued by a thread that writes nothing (here the log writes that retire the
// segments a fill left, and a compaction step) wake a cleaner that went to sleep on an
// empty queue while something was owed: no writer may come to wake it, and the debt
// would wait for one.
TEST(Cleaner, PagesQueuedWithoutAWriterWakeTheSleepingCleaner) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    auto d = open_small_segments(dir.path());
    ASSERT_TRUE(d) << d.error().display();
    const tree::Tree& t = d->default_tree();
    auto& cache = *d->context().pagecache;
    cache.set_cleaning_bound(std::uint64_t{1} << 40);
    cache.pause_cleaner(true);
    for (int round = 0; round < 2; ++round) {
      write_round(t, w, round);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // The cleaner works off the queue and goes to sleep on an empty one, with the debt
    // kept up to one segment.
    cache.pause_cleaner(false);
    cache.wait_for_cleaner();
    ASSERT_GE(cache.cleaning_owed(), static_cast<std::int64_t>(kSegment / pagecache::kCleanerWakeDivisor));
    // The pages it moved lie in segments that the rolls below retire.
    ASSERT_GT(cache.cleaning_counts().by_cleaner, 0u);
    const std::uint64_t generation = cache.log().cleaning_queue_generation();
    std::promise<void> moving;
    bool told = false;  // the cleaner's thread only
    cache.set_cleaner_step_hook([&]() -> Result<void> {
      if (!told) moving.set_value();
      told = true;
      return {};
    });
    // As an explicit compaction does: closed segments retire once the headers of
    // segments opened after them are durable, and the log write that retires the mostly
    // replaced ones queues them. A durable header counts only through a deferred action,
    // which the thread that wrote it runs when it next works once the threads pinned
    // meanwhile let go: with that left to IO threads that then stay idle, no roll's
    // write saw a later mark and nothing retired. Each roll runs those actions before the
    // next one writes, so that the rolls retire every segment written before them.
    bool retired = true;
    for (int roll = 0; roll < 4 && retired; ++roll) {
      retired = cache.log().roll_segment() && cache.flush();
      cache.log().wait_for_log_writes();
      ebr::barrier();
    }
    // Whether any retired segment is under the cleaning threshold depends on how far the
    // fill's own writes had retired segments before the cleaner worked them off: those
    // still held, the ones with the pages the cleaner moved among them, are queued as a
    // compaction step does.
    auto step = retired ? cache.log().queue_segments_below(100) : Result<pagecache::PageLog::CompactionStep>{};
    const bool queued_some = cache.log().cleaning_queue_generation() != generation;
    // The cleaner comes to move a page by itself; fails by the time bound when nothing
    // wakes it.
    if (retired && step && queued_some) moving.get_future().wait();
    cache.set_cleaner_step_hook({});
    ASSERT_TRUE(retired);
    ASSERT_TRUE(step) << step.error().display();
    ASSERT_TRUE(queued_some) << "nothing was queued";
    cache.wait_for_cleaner();
    const std::int64_t owed = cache.cleaning_owed();
    const std::size_t queued = queued_pages(cache);
    EXPECT_TRUE(owed <= 0 || queued == 0) << owed << " bytes owed, " << queued << " pages queued";
    expect_round(t, 1);
  }
}

// An explicit compaction moves what is queued by itself while the cleaner holds off: the
// cleaner's moves beside it would land in segments written after the compaction's last
// retiring rolls, which then stay in the file.
TEST(Cleaner, HoldsOffWhileACompactionRuns) {
  TempDir dir;
  auto d = open_small_segments(dir.path());
  ASSERT_TRUE(d) << d.error().display();
  const tree::Tree& t = d->default_tree();
  auto& cache = *d->context().pagecache;
  cache.set_cleaning_bound(std::uint64_t{1} << 40);
  cache.pause_cleaner(true);
  for (int round = 0; round < 2; ++round) {
    write_round(t, kWriters[0], round);
    if (::testing::Test::HasFatalFailure()) return;
  }
  ASSERT_GT(cache.log().cleaning_queue_generation(), 0u) << "nothing was ever queued";
  std::atomic<int> moves_beside{0};
  std::promise<void> began;
  std::atomic<int> steps{0};
  // Counted by the compaction's own window: the compaction lets the cleaner go again as it
  // ends, and the cleaner may then move pages before compact() is back with its caller,
  // moves made after the compaction that a flag set around the call would count.
  cache.set_cleaner_step_hook([&]() -> Result<void> {
    if (steps.fetch_add(1) == 0) began.set_value();
    if (cache.compaction_under_way()) moves_beside.fetch_add(1);
    return {};
  });
  // The cleaner is under way when the compaction starts.
  cache.pause_cleaner(false);
  began.get_future().wait();
  EXPECT_FALSE(cache.compaction_under_way());
  auto c = cache.compact(50);
  EXPECT_FALSE(cache.compaction_under_way());
  cache.set_cleaner_step_hook({});
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_GT(*c, 0u);
  // At most the page the cleaner had begun on as the compaction started.
  EXPECT_LE(moves_beside.load(), 1);
  expect_round(t, 1);
}

// A compaction of a quiet database leaves the cleaner nothing to do: what writers owed
// before it was paid by the compaction, and a cleaner let go afterwards would only move
// pages of the compacted file into the segment at its end.
TEST(Cleaner, NothingMovesAfterACompaction) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    auto d = open_small_segments(dir.path());
    ASSERT_TRUE(d) << d.error().display();
    const tree::Tree& t = d->default_tree();
    auto& cache = *d->context().pagecache;
    cache.set_cleaning_bound(std::uint64_t{1} << 40);
    cache.pause_cleaner(true);
    for (int round = 0; round < 3; ++round) {
      write_round(t, w, round);
      if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_GT(cache.cleaning_owed(), 0);
    auto c = cache.compact(50);
    ASSERT_TRUE(c) << c.error().display();
    ASSERT_GT(*c, 0u);
    EXPECT_LE(cache.cleaning_owed(), 0);
    // The segments the compaction wrote last retire, as later log writes would retire
    // them, and those it left mostly empty are queued.
    for (int roll = 0; roll < 4; ++roll) {
      ASSERT_TRUE(cache.log().roll_segment());
      ASSERT_TRUE(cache.flush());
    }
    cache.log().wait_for_log_writes();
    auto compacted = d->size_on_disk();
    ASSERT_TRUE(compacted);
    const std::uint64_t moved = cache.cleaning_counts().by_cleaner;
    cache.pause_cleaner(false);
    cache.wait_for_cleaner();
    EXPECT_EQ(cache.cleaning_counts().by_cleaner - moved, 0u);
    ASSERT_TRUE(t.flush());
    auto after = d->size_on_disk();
    ASSERT_TRUE(after);
    EXPECT_LE(*after, *compacted);
    expect_round(t, 2);
  }
}

// With the cleaner paused, the debt grows until it passes the bound; from then on the
// writer cleans the excess itself, so that garbage stays bounded.
TEST(Cleaner, WritersPayPastTheBound) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    auto d = open_small_segments(dir.path());
    ASSERT_TRUE(d) << d.error().display();
    const tree::Tree& t = d->default_tree();
    auto& cache = *d->context().pagecache;
    constexpr std::uint64_t kBound = 2 * kSegment;
    cache.set_cleaning_bound(kBound);
    cache.pause_cleaner(true);
    for (int round = 0; round < 2; ++round) {
      write_round(t, w, round);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(cache.cleaning_counts().by_cleaner, 0u);
    EXPECT_GT(cache.cleaning_counts().by_writers, 0u);
    // After the last write: at most the bound is owed, unless nothing is left to move.
    const std::int64_t owed = cache.cleaning_owed();
    const std::size_t queued = queued_pages(cache);
    EXPECT_TRUE(owed <= static_cast<std::int64_t>(kBound) || queued == 0)
        << owed << " bytes owed, " << queued << " pages queued";
    expect_round(t, 1);
  }
}

// A close that meets the cleaner mid-pass stops it after its current page and joins it
// before the snapshot is written: the database reopens with every flushed write.
TEST(Cleaner, CloseMidPassKeepsEveryFlushedWrite) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    {
      auto d = open_small_segments(dir.path());
      ASSERT_TRUE(d) << d.error().display();
      const tree::Tree& t = d->default_tree();
      auto& cache = *d->context().pagecache;
      cache.set_cleaning_bound(std::uint64_t{1} << 40);
      cache.pause_cleaner(true);
      for (int round = 0; round < 2; ++round) {
        write_round(t, w, round);
        if (::testing::Test::HasFatalFailure()) return;
      }
      ASSERT_GT(cache.log().cleaning_queue_generation(), 0u) << "nothing was ever queued";
      std::promise<void> began;
      std::atomic<int> steps{0};
      cache.set_cleaner_step_hook([&]() -> Result<void> {
        if (steps.fetch_add(1) == 0) began.set_value();
        return {};
      });
      cache.pause_cleaner(false);
      began.get_future().wait();
      // The database goes now, with the cleaner between pages.
    }
    auto d = open_small_segments(dir.path());
    ASSERT_TRUE(d) << d.error().display();
    expect_round(d->default_tree(), 1);
    EXPECT_TRUE(d->default_tree().verify_integrity());
  }
}

// An I/O error met by the cleaner is not lost: the next flush reports it.
TEST(Cleaner, AFailureBecomesTheErrorTheNextFlushReports) {
  TempDir dir;
  auto d = open_small_segments(dir.path());
  ASSERT_TRUE(d) << d.error().display();
  const tree::Tree& t = d->default_tree();
  auto& cache = *d->context().pagecache;
  cache.set_cleaning_bound(std::uint64_t{1} << 40);
  cache.pause_cleaner(true);
  for (int round = 0; round < 2; ++round) {
    write_round(t, kWriters[0], round);
    if (::testing::Test::HasFatalFailure()) return;
  }
  ASSERT_GT(cache.log().cleaning_queue_generation(), 0u) << "nothing was ever queued";
  cache.set_cleaner_step_hook([]() -> Result<void> { return std::unexpected(Error::io(io::IoError::from_errno(EIO))); });
  cache.pause_cleaner(false);
  cache.wait_for_cleaner();
  auto flushed = t.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().kind(), Error::Kind::Io) << flushed.error().display();
}

}  // namespace
}  // namespace kardo::test
