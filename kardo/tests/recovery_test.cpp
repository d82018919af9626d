// Durability over the on-disk log: reopen after close, write batches across reopen,
// I/O errors during recovery, damaged tails, unchanged reopen, gaps in the page table,
// the periodic flusher, and a writer killed mid-flight.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/core.h>
#include <registro/registro.hpp>

#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "kardo/pagecache_durable_log.hpp"
#include "kardo/crc.hpp"
#include "kardo/fs.hpp"
#include "kardo/recovery.hpp"
#include "recording_vfs.hpp"
#include "test_util.hpp"

namespace kardo::test {
namespace {

config::Config cfg(const std::filesystem::path& p, std::size_t segment = 512 * 1024) {
  return config::Config().path(p).segment_size(segment).flush_every_ms(std::nullopt);
}

db::Db open_or_die(const config::Config& c) {
  auto d = c.open();
  if (!d) {
    ADD_FAILURE() << d.error().display();
    std::abort();
  }
  return std::move(*d);
}

std::string key(int i) { return fmt::format("key{:07}", i); }
std::string value(int i) { return fmt::format("value-{}-{}", i, std::string(i % 40, 'v')); }

void write_keys(const tree::Tree& t, int from, int to) {
  for (int i = from; i < to; ++i) ASSERT_TRUE(t.insert(iv(key(i)).bytes(), iv(value(i))));
}

// The keys of [from, to) that `t` holds with their right values.
int count_present(const tree::Tree& t, int from, int to) {
  int n = 0;
  for (int i = from; i < to; ++i) {
    auto got = t.get(iv(key(i)).bytes());
    EXPECT_TRUE(got) << (got ? "" : got.error().display());
    if (got && *got && **got == iv(value(i))) ++n;
  }
  return n;
}

pagecache::DurableLog& durable(const db::Db& d) {
  return dynamic_cast<pagecache::DurableLog&>(d.context().pagecache->log());
}

// Makes every write durable with the background cleaner settled, so that a copy of the
// files taken next holds every message the close will find. The flush's own log write may
// retire segments and queue their pages, which wakes the cleaner: its moves would land
// after the copy. Flushes again until a flush is followed by no new message.
void flush_settled(const db::Db& d) {
  pagecache::PageCache& cache = *d.context().pagecache;
  for (int round = 0; round < 100; ++round) {
    cache.wait_for_cleaner();
    const std::optional<pagecache::Lsn> before = cache.log().reserved_through();
    ASSERT_TRUE(d->flush());
    cache.wait_for_cleaner();
    if (cache.log().reserved_through() == before) return;
  }
  FAIL() << "the cleaner kept writing after 100 flushes";
}

// ---- reopen ----------------------------------------------------------------------------

struct ReopenCase {
  const char* name;
  std::size_t segment_size;
  std::uint64_t cache_capacity;
  int keys;
};

class Reopen : public ::testing::TestWithParam<ReopenCase> {};

TEST_P(Reopen, EveryKeyIsBackAfterACleanClose) {
  const ReopenCase c = GetParam();
  TempDir dir;
  {
    db::Db d = open_or_die(std::move(cfg(dir.path(), c.segment_size)).cache_capacity(c.cache_capacity));
    write_keys(d.default_tree(), 0, c.keys);
    auto other = d.open_tree(iv("other").bytes());
    ASSERT_TRUE(other);
    write_keys(*other, c.keys, c.keys + 100);
    for (int i = 0; i < c.keys; i += 7) ASSERT_TRUE(d->remove(iv(key(i)).bytes()));
    ASSERT_TRUE(d->flush());
  }
  for (int round = 0; round < 2; ++round) {
    db::Db d = open_or_die(std::move(cfg(dir.path(), c.segment_size)).cache_capacity(c.cache_capacity));
    EXPECT_TRUE(d.context().pagecache->was_recovered());
    int expect = 0;
    for (int i = 0; i < c.keys; ++i) {
      auto got = d->get(iv(key(i)).bytes());
      ASSERT_TRUE(got);
      if (i % 7 == 0) {
        EXPECT_FALSE(*got) << key(i);
      } else {
        ++expect;
        ASSERT_TRUE(*got) << key(i);
        EXPECT_EQ(**got, iv(value(i)));
      }
    }
    EXPECT_GT(expect, 0);
    auto other = d.open_tree(iv("other").bytes());
    ASSERT_TRUE(other);
    EXPECT_EQ(count_present(*other, c.keys, c.keys + 100), 100);
    // Writes after a reopen land after the recovered log and survive the next one.
    ASSERT_TRUE(d->insert(iv(fmt::format("round{}", round)).bytes(), iv("r")));
  }
  db::Db d = open_or_die(cfg(dir.path(), c.segment_size));
  for (int round = 0; round < 2; ++round) {
    auto got = d->get(iv(fmt::format("round{}", round)).bytes());
    ASSERT_TRUE(got && *got);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Reopen,
    ::testing::Values(ReopenCase{"Default", 512 * 1024, 1ull << 30, 2000},
                      // Many small segments: messages across segment ends, caps.
                      ReopenCase{"SmallSegments", 4096, 1ull << 30, 3000},
                      // A tiny cache: pages are paged out and read back from the log.
                      ReopenCase{"PagedOut", 8192, 4096, 3000}),
    [](const ::testing::TestParamInfo<ReopenCase>& p) { return std::string(p.param.name); });

TEST(Reopen, EmptyDatabaseReopensEmpty) {
  TempDir dir;
  { db::Db d = open_or_die(cfg(dir.path())); }
  db::Db d = open_or_die(cfg(dir.path()));
  EXPECT_TRUE(d->is_empty());
}

TEST(Reopen, UnchangedDatabaseLeavesEveryFileByteIdentical) {
  TempDir dir;
  {
    db::Db d = open_or_die(cfg(dir.path(), 4096));
    write_keys(d.default_tree(), 0, 500);
  }
  { db::Db d = open_or_die(cfg(dir.path(), 4096)); }
  const Files before = dir_bytes(dir.path());
  for (int i = 0; i < 2; ++i) {
    {
      db::Db d = open_or_die(cfg(dir.path(), 4096));
      EXPECT_EQ(count_present(d.default_tree(), 0, 500), 500);
    }
    const Files after = dir_bytes(dir.path());
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, bytes] : before) {
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_TRUE(after.at(name) == bytes) << name << " changed on reopen " << i;
    }
  }
}

// A clean close writes the snapshot that replaying the log would give, up to the log's
// end: the same record as recovery of the same files after a crash right after the last
// flush.
TEST(Reopen, CleanCloseWritesTheSnapshotAReplayWouldGive) {
  struct Case {
    const char* name;
    std::size_t segment_size;
    std::uint64_t cache_capacity;
    int keys;
  };
  const Case cases[] = {{"OneSegment", 512 * 1024, 1ull << 30, 300},
                        {"SmallSegments", 4096, 1ull << 30, 1200},
                        {"PagedOut", 8192, 4096, 1200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, crashed;
    for (int round = 0; round < 2; ++round) {
      db::Db d = open_or_die(std::move(cfg(dir.path(), c.segment_size)).cache_capacity(c.cache_capacity));
      write_keys(d.default_tree(), round * c.keys, (round + 1) * c.keys);
      auto other = d.open_tree(iv("other").bytes());
      ASSERT_TRUE(other);
      write_keys(*other, 0, 50);
      for (int i = 0; i < (round + 1) * c.keys; i += 5) ASSERT_TRUE(d->remove(iv(key(i)).bytes()));
      ASSERT_NO_FATAL_FAILURE(flush_settled(d));
      if (round == 1) copy_files(dir.path(), crashed.path());
    }
    std::optional<pagecache::snapshot::Snapshot> closed, replayed;
    {
      auto running = config::build(cfg(dir.path(), c.segment_size));
      ASSERT_TRUE(running);
      auto got = pagecache::snapshot::read_newest_snapshot(*running);
      ASSERT_TRUE(got && *got);
      closed = **got;
    }
    {
      auto running = config::build(cfg(crashed.path(), c.segment_size));
      ASSERT_TRUE(running);
      auto got = pagecache::snapshot::read_snapshot_or_default(*running);
      ASSERT_TRUE(got) << got.error().display();
      replayed = *got;
    }
    EXPECT_EQ(*closed, *replayed) << "closed: " << closed->debug() << "\nreplayed: " << replayed->debug();
    EXPECT_TRUE(closed->stable_lsn.has_value());
    // The next open reads nothing it would have to apply, and finds every key.
    db::Db d = open_or_die(cfg(dir.path(), c.segment_size));
    EXPECT_EQ(count_present(*d.open_tree(iv("other").bytes()), 0, 50), 50);
    int expect = 0;
    for (int i = 0; i < 2 * c.keys; ++i) expect += i % 5 != 0;
    EXPECT_EQ(count_present(d.default_tree(), 0, 2 * c.keys), expect);
  }
}

// An open that finds nothing written since the last one writes nothing to the log: the
// free segments an earlier open zeroed are not zeroed again, and the rest of the segment
// where writing resumes, already zero, is neither rewritten nor synced.
TEST(Reopen, AnOpenAfterAnOpenWritesNothingToTheLog) {
  TempDir dir;
  {
    db::Db d = open_or_die(cfg(dir.path(), 4096));
    write_keys(d.default_tree(), 0, 600);
    for (int i = 0; i < 600; i += 2) ASSERT_TRUE(d->remove(iv(key(i)).bytes()));
    write_keys(d.default_tree(), 600, 700);
    ASSERT_TRUE(d.context().pagecache->compact(50));
    write_keys(d.default_tree(), 700, 710);
  }
  { db::Db first = open_or_die(cfg(dir.path(), 4096)); }
  RecordingVfs rec;
  fs::ScopedVfs scoped(rec);
  for (int round = 0; round < 2; ++round) {
    const std::size_t before = rec.calls().size();
    db::Db d = open_or_die(cfg(dir.path(), 4096));
    const auto calls = rec.calls();
    for (std::size_t c = before; c < calls.size(); ++c) {
      EXPECT_NE(calls[c], "pwrite db") << "round " << round;
      EXPECT_NE(calls[c], "sync_all db") << "round " << round;
      EXPECT_NE(calls[c], "sync_data db") << "round " << round;
    }
    EXPECT_EQ(count_present(d.default_tree(), 1, 600), 300);
    EXPECT_EQ(count_present(d.default_tree(), 600, 710), 110);
  }
}

// Pages are made from the snapshot when first looked up. A session that writes to a few
// pages closes with a snapshot that must still hold every page it never looked at, free
// page ids included, as the snapshot it opened held them.
TEST(Reopen, PagesASessionNeverLookedAtSurviveTheSnapshotItWritesAtClose) {
  TempDir dir;
  {
    db::Db d = open_or_die(cfg(dir.path(), 4096));
    write_keys(d.default_tree(), 0, 3000);
    for (int i = 1000; i < 2000; ++i) ASSERT_TRUE(d->remove(iv(key(i)).bytes()));
  }
  for (int round = 0; round < 3; ++round) {
    db::Db d = open_or_die(cfg(dir.path(), 4096));
    ASSERT_TRUE(d->insert(iv(key(5000 + round)).bytes(), iv(value(5000 + round))));
  }
  db::Db d = open_or_die(cfg(dir.path(), 4096));
  EXPECT_EQ(count_present(d.default_tree(), 0, 1000), 1000);
  EXPECT_EQ(count_present(d.default_tree(), 1000, 2000), 0);
  EXPECT_EQ(count_present(d.default_tree(), 2000, 3000), 1000);
  EXPECT_EQ(count_present(d.default_tree(), 5000, 5003), 3);
}

// A session that only read closes without a flush, a header scan or a snapshot (only the
// log's own sync when it is dropped); a session that wrote still rolls the snapshot
// forward at close.
TEST(Reopen, ASessionThatOnlyReadClosesWithoutReadingOrWritingTheLog) {
  TempDir dir;
  {
    db::Db d = open_or_die(cfg(dir.path(), 4096));
    write_keys(d.default_tree(), 0, 600);
  }
  RecordingVfs rec;
  fs::ScopedVfs scoped(rec);
  struct Close {
    std::uint64_t preads;
    std::vector<std::string> calls;
  };
  auto session = [&](bool write) {
    std::optional<db::Db> d(open_or_die(cfg(dir.path(), 4096)));
    EXPECT_EQ(count_present((*d).default_tree(), 0, 600), 600);
    if (write) {
      EXPECT_TRUE((*d)->remove(iv(key(7)).bytes()));
    }
    const std::uint64_t preads = rec.preads();
    const std::size_t calls = rec.calls().size();
    d.reset();
    const auto all = rec.calls();
    return Close{rec.preads() - preads, {all.begin() + static_cast<std::ptrdiff_t>(calls), all.end()}};
  };
  const Close reader = session(false);
  EXPECT_EQ(reader.preads, 0u);
  EXPECT_EQ(reader.calls, std::vector<std::string>{"sync_all db"});
  const Close writer = session(true);
  EXPECT_GT(writer.preads, 0u);
  EXPECT_NE(std::find(writer.calls.begin(), writer.calls.end(), "sync_dir " + dir.path().filename().string()),
            writer.calls.end());
  db::Db d = open_or_die(cfg(dir.path(), 4096));
  EXPECT_EQ(count_present(d.default_tree(), 0, 600), 599);
}

// A durable write's buffer is written and synced by the thread that waits for it, not
// handed to the IO pool: each flush after a write syncs the log on the caller's thread.
TEST(DurableWrites, TheFlushingThreadWritesAndSyncsItsBuffer) {
  TempDir dir;
  RecordingVfs rec;
  fs::ScopedVfs scoped(rec);
  db::Db d = open_or_die(cfg(dir.path()));
  for (int i = 0; i < 20; ++i) {
    const std::size_t before = rec.calls().size();
    ASSERT_TRUE(d->insert(iv(key(i)).bytes(), iv(value(i))));
    auto flushed = d->flush();
    ASSERT_TRUE(flushed);
    EXPECT_GT(*flushed, 0u);
    const auto calls = rec.calls();
    const auto threads = rec.threads();
    std::size_t syncs = 0;
    for (std::size_t c = before; c < calls.size(); ++c) {
      if (calls[c] != "pwrite db" && calls[c] != "sync_data db") continue;
      ++syncs;
      EXPECT_EQ(threads[c], std::this_thread::get_id()) << calls[c] << " of write " << i;
    }
    EXPECT_EQ(syncs, 2u) << i;
  }
  EXPECT_EQ(count_present(d.default_tree(), 0, 20), 20);
}

// Durable writers that arrive while another one's buffer is being synced wait for that
// sync and then share one: far fewer syncs than flushes, and every write is there. A
// sync takes as long as the storage makes it (next to nothing on a file system in
// memory), so the writers go in rounds: one flushes, and its sync is held until every
// other has written and called its flush, one after the other, after the sync began.
TEST(DurableWrites, WritersArrivingDuringASyncShareTheNextOne) {
  TempDir dir;
  RecordingVfs rec;
  fs::ScopedVfs scoped(rec);
  db::Db d = open_or_die(cfg(dir.path()));
  constexpr int kThreads = 8, kEach = 40;
  std::mutex mu;
  std::condition_variable changed;
  // This round's: the leader's sync began, or its flush ended without one of its own (a
  // sync the log made for other reasons covered it); the others' flushes called.
  bool leader_syncing = false, leader_done = false;
  int flushes = 0;
  static thread_local bool leading = false;
  rec.on_sync_data([&](const std::string& name) {
    if (name != "db" || !leading) return;
    std::unique_lock lock(mu);
    leader_syncing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return flushes == kThreads - 1; });
  });
  std::barrier round(kThreads, [&]() noexcept {
    leader_syncing = leader_done = false;
    flushes = 0;
  });
  const std::size_t before = rec.calls().size();
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int k = t * kEach + i;
        const int place = (t - i % kThreads + kThreads) % kThreads;  // 0 leads
        leading = place == 0;
        if (leading) {
          EXPECT_TRUE(d->insert(iv(key(k)).bytes(), iv(value(k))));
          EXPECT_TRUE(d->flush());
          leading = false;
          std::lock_guard lock(mu);
          leader_done = true;
          changed.notify_all();
        } else {
          {
            std::unique_lock lock(mu);
            changed.wait(lock, [&] { return (leader_syncing || leader_done) && flushes == place - 1; });
          }
          EXPECT_TRUE(d->insert(iv(key(k)).bytes(), iv(value(k))));
          {
            std::lock_guard lock(mu);
            ++flushes;
          }
          changed.notify_all();
          EXPECT_TRUE(d->flush());
        }
        round.arrive_and_wait();
      }
    });
  }
  for (std::thread& w : writers) w.join();
  rec.on_sync_data(nullptr);
  const auto calls = rec.calls();
  const auto syncs = std::count(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(), std::string("sync_data db"));
  EXPECT_GT(syncs, 0);
  EXPECT_LE(syncs, kThreads * kEach / 2);
  EXPECT_EQ(count_present(d.default_tree(), 0, kThreads * kEach), kThreads * kEach);
}

// ---- the log file's length -------------------------------------------------------------

std::uint64_t log_file_len(const TempDir& dir) { return std::filesystem::file_size(dir.path() / "db"); }

// While a database is open its log file is whole segments long: a durable write into
// the current segment leaves the length alone (so its sync carries no size change),
// also in a segment the writes resume in after a reopen, which is grown at the first
// write, not by the open. A clean close cuts the file back to its written end, which is
// what size_on_disk reported.
TEST(LogFileLength, DurableWritesLeaveItAloneAndACleanCloseTrimsIt) {
  // 4096: nodes go to blob files and the log moves through many segments; 512 KiB: one
  // segment, no blob files, so size_on_disk is the log file's length alone.
  const std::size_t sizes[] = {4096, 512 * 1024};
  for (std::size_t seg : sizes) {
    SCOPED_TRACE(seg);
    const bool blobless = seg == 512 * 1024;
    TempDir dir;
    int written = 0;
    std::uint64_t closed_len = 0;
    for (int session = 0; session < 2; ++session) {
      std::uint64_t reported = 0;
      {
        db::Db d = open_or_die(cfg(dir.path(), seg));
        if (session > 0) {
          EXPECT_EQ(log_file_len(dir), closed_len) << "the open changed the file's length";
        }
        for (int i = 0; i < 30; ++i, ++written) {
          ASSERT_TRUE(d->insert(iv(key(written)).bytes(), iv(value(written))));
          const std::uint64_t before = log_file_len(dir);
          ASSERT_TRUE(d->flush());
          const std::uint64_t after = log_file_len(dir);
          EXPECT_EQ(after % seg, 0u) << "write " << written;
          // Only a write that moved the log into a new segment may grow the file.
          if (before % seg == 0 && before >= seg) {
            EXPECT_TRUE(after == before || after == before + seg) << written << ": " << before << " -> " << after;
          }
        }
        auto on_disk = d.size_on_disk();
        ASSERT_TRUE(on_disk);
        reported = *on_disk;
        if (blobless) {
          EXPECT_LT(reported, log_file_len(dir));
        }
      }
      closed_len = log_file_len(dir);
      if (blobless) {
        EXPECT_EQ(closed_len, reported);
        EXPECT_NE(closed_len % seg, 0u);
      }
    }
    db::Db d = open_or_die(cfg(dir.path(), seg));
    EXPECT_EQ(count_present(d.default_tree(), 0, written), written);
  }
}

// The zeros a crash leaves after the last write of a grown file read as the log's end.
TEST(LogFileLength, AGrownFileCopiedMidSessionOpensWithEveryFlushedKey) {
  TempDir dir, crashed;
  {
    db::Db d = open_or_die(cfg(dir.path()));
    write_keys(d.default_tree(), 0, 200);
    ASSERT_TRUE(d->flush());
    ASSERT_EQ(log_file_len(dir) % (512 * 1024), 0u);
    copy_files(dir.path(), crashed.path());
  }
  db::Db d = open_or_die(cfg(crashed.path()));
  EXPECT_EQ(count_present(d.default_tree(), 0, 200), 200);
  write_keys(d.default_tree(), 200, 260);
  ASSERT_TRUE(d->flush());
  EXPECT_EQ(count_present(d.default_tree(), 0, 260), 260);
}

TEST(Reopen, GeneratedIdsNeverRepeatAcrossReopen) {
  TempDir dir;
  std::uint64_t highest = 0;
  for (int round = 0; round < 3; ++round) {
    db::Db d = open_or_die(std::move(cfg(dir.path())).idgen_persist_interval(4));
    for (int i = 0; i < 10; ++i) {
      auto id = d.generate_id();
      ASSERT_TRUE(id);
      if (round > 0 || i > 0) {
        EXPECT_GT(*id, highest);
      }
      highest = *id;
    }
  }
}

// ---- write batches -----------------------------------------------------------------------

// Every page message of the closed database at `dir`, in LSN order.
std::vector<pagecache::iterator::LogItem> log_items(const std::filesystem::path& dir, std::size_t segment) {
  auto running = config::build(cfg(dir, segment));
  EXPECT_TRUE(running);
  std::map<pagecache::Lsn, pagecache::LogOffset> segs;
  auto len = (**running->file).len();
  for (std::uint64_t off = 0; off + pagecache::SEG_HEADER_LEN <= *len; off += segment) {
    auto h = pagecache::logger::read_segment_header(**running->file, off);
    if (h && h->ok) segs.emplace(h->lsn, off);
  }
  pagecache::iterator::LogIter it{std::nullopt, std::nullopt, std::nullopt, *running, segs, false, std::nullopt, std::nullopt};
  std::vector<pagecache::iterator::LogItem> out;
  while (auto item = it.next()) out.push_back(*item);
  return out;
}

// A walk told to resume at a message boundary yields the messages from that one on, as
// a walk from the segment's start does past it; a point outside the segments read is
// ignored.
TEST(LogIterResume, StartsAtTheGivenMessage) {
  TempDir dir;
  constexpr std::size_t kSegment = 512 * 1024;
  {
    db::Db d = open_or_die(cfg(dir.path(), kSegment));
    write_keys(d.default_tree(), 0, 300);
    ASSERT_TRUE(d->flush());
  }
  const auto items = log_items(dir.path(), kSegment);
  ASSERT_GT(items.size(), 8u);
  auto running = config::build(cfg(dir.path(), kSegment));
  ASSERT_TRUE(running);
  std::map<pagecache::Lsn, pagecache::LogOffset> segs;
  auto len = (**running->file).len();
  ASSERT_TRUE(len);
  for (std::uint64_t off = 0; off + pagecache::SEG_HEADER_LEN <= *len; off += kSegment) {
    auto h = pagecache::logger::read_segment_header(**running->file, off);
    if (h && h->ok) segs.emplace(h->lsn, off);
  }
  struct Case {
    std::optional<pagecache::Lsn> resume_at;
    std::size_t first;  // index of the first item the walk must yield
  };
  const pagecache::Lsn far = std::get<2>(items.back()) + 16 * static_cast<pagecache::Lsn>(kSegment);
  for (const Case& c : {Case{std::nullopt, 0}, Case{std::get<2>(items[1]), 1},
                        Case{std::get<2>(items[items.size() / 2]), items.size() / 2},
                        Case{std::get<2>(items.back()), items.size() - 1}, Case{far, 0}}) {
    pagecache::iterator::LogIter it{std::nullopt, std::nullopt, std::nullopt, *running, segs, false, std::nullopt,
                                    c.resume_at};
    std::vector<pagecache::iterator::LogItem> got;
    while (auto item = it.next()) got.push_back(*item);
    const std::vector<pagecache::iterator::LogItem> want(items.begin() + static_cast<std::ptrdiff_t>(c.first),
                                                         items.end());
    EXPECT_EQ(got, want) << "resume at " << (c.resume_at ? std::to_string(*c.resume_at) : "none");
  }
}

TEST(Batches, AppliedBatchIsWholeAfterReopen) {
  TempDir dir;
  {
    db::Db d = open_or_die(cfg(dir.path(), 4096));
    batch::Batch b;
    for (int i = 0; i < 300; ++i) b.insert(iv(key(i)).bytes(), iv(value(i)));
    ASSERT_TRUE(d->apply_batch(std::move(b)));
    ASSERT_TRUE(d->flush());
  }
  db::Db d = open_or_die(cfg(dir.path(), 4096));
  EXPECT_EQ(count_present(d.default_tree(), 0, 300), 300);
}

TEST(Batches, BatchWithADamagedMessageIsDroppedWhole) {
  TempDir dir;
  {
    // The files of a crash right after the flush: damage below a clean close's
    // snapshot is found when the page is read, not by recovery.
    TempDir live;
    db::Db d = open_or_die(cfg(live.path()));
    write_keys(d.default_tree(), 0, 100);
    ASSERT_TRUE(d->flush());
    batch::Batch b;
    for (int i = 100; i < 200; ++i) b.insert(iv(key(i)).bytes(), iv(value(i)));
    ASSERT_TRUE(d->apply_batch(std::move(b)));
    ASSERT_TRUE(d->flush());
    copy_files(live.path(), dir.path());
  }
  auto items = log_items(dir.path(), 512 * 1024);
  ASSERT_FALSE(items.empty());
  // The last page message belongs to the batch: damage its last byte.
  const auto& [kind, pid, lsn, ptr, size] = items.back();
  flip_byte(dir.path() / "db", static_cast<long>(ptr.lid() + size - 1));
  db::Db d = open_or_die(cfg(dir.path()));
  EXPECT_EQ(count_present(d.default_tree(), 0, 100), 100);
  EXPECT_EQ(count_present(d.default_tree(), 100, 200), 0) << "a torn batch must not be applied in part";
}


// ---- I/O errors during recovery ---------------------------------------------------------

// Forwards to POSIX; reads (or length queries) of the chosen files fail with `errno_code`.
struct FailRule {
  const char* name;
  std::string file_prefix;       // "db" or "snap."
  std::size_t min_read_len;      // only reads at least this long fail
  bool fail_len;                 // fail len() instead of reads
  int errno_code;
  std::atomic<bool>* fail_sync_data = nullptr;  // when set and true: sync_data fails
};

class FailingFile final : public fs::File {
 public:
  FailingFile(std::unique_ptr<fs::File> inner, const FailRule& rule) : inner_(std::move(inner)), rule_(rule) {}
  fs::IoResult<std::size_t> pread(std::span<std::uint8_t> b, std::uint64_t off) override {
    if (!rule_.fail_len && b.size() >= rule_.min_read_len) {
      return std::unexpected(io::IoError::from_errno(rule_.errno_code));
    }
    return inner_->pread(b, off);
  }
  fs::IoResult<std::size_t> pwrite(std::span<const std::uint8_t> b, std::uint64_t off) override {
    return inner_->pwrite(b, off);
  }
  fs::IoResult<void> sync_data() override {
    if (rule_.fail_sync_data != nullptr && rule_.fail_sync_data->load()) {
      return std::unexpected(io::IoError::from_errno(rule_.errno_code));
    }
    return inner_->sync_data();
  }
  fs::IoResult<void> sync_all() override { return inner_->sync_all(); }
  fs::IoResult<std::uint64_t> len() override {
    if (rule_.fail_len) return std::unexpected(io::IoError::from_errno(rule_.errno_code));
    return inner_->len();
  }
  fs::IoResult<void> set_len(std::uint64_t l) override { return inner_->set_len(l); }
  fs::IoResult<void> try_lock_exclusive() override { return inner_->try_lock_exclusive(); }
  const fs::Path& path() const override { return inner_->path(); }

 private:
  std::unique_ptr<fs::File> inner_;
  const FailRule& rule_;
};

class FailingVfs final : public fs::Vfs {
 public:
  explicit FailingVfs(const FailRule& rule) : rule_(rule) {}
  fs::IoResult<std::unique_ptr<fs::File>> open(const fs::Path& p, const fs::OpenOptions& o) override {
    auto f = fs::posix_vfs().open(p, o);
    if (!f) return f;
    if (p.filename().string().rfind(rule_.file_prefix, 0) != 0) return f;
    return std::unique_ptr<fs::File>(new FailingFile(std::move(*f), rule_));
  }
  fs::IoResult<void> rename(const fs::Path& a, const fs::Path& b) override { return fs::posix_vfs().rename(a, b); }
  fs::IoResult<void> remove_file(const fs::Path& p) override { return fs::posix_vfs().remove_file(p); }
  fs::IoResult<void> remove_dir_all(const fs::Path& p) override { return fs::posix_vfs().remove_dir_all(p); }
  fs::IoResult<void> create_dir_all(const fs::Path& p) override { return fs::posix_vfs().create_dir_all(p); }
  fs::IoResult<bool> exists(const fs::Path& p) override { return fs::posix_vfs().exists(p); }
  fs::IoResult<std::vector<std::string>> read_dir(const fs::Path& p) override { return fs::posix_vfs().read_dir(p); }
  fs::IoResult<void> sync_dir(const fs::Path& p) override { return fs::posix_vfs().sync_dir(p); }

 private:
  const FailRule& rule_;
};

class RecoveryIoError : public ::testing::TestWithParam<FailRule> {};

TEST_P(RecoveryIoError, FailsTheOpenWithIoAndChangesNoFile) {
  const FailRule& rule = GetParam();
  TempDir dir;
  {
    db::Db d = open_or_die(cfg(dir.path(), 4096));
    write_keys(d.default_tree(), 0, 300);
  }
  { db::Db d = open_or_die(cfg(dir.path(), 4096)); }  // leaves a snapshot file
  {
    // A tail that recovery would zero if it mistook the failure for a tear.
    db::Db d = open_or_die(cfg(dir.path(), 4096));
    write_keys(d.default_tree(), 300, 400);
  }
  const Files before = dir_bytes(dir.path());
  ASSERT_TRUE(std::any_of(before.begin(), before.end(),
                          [](const auto& f) { return f.first.rfind("snap.", 0) == 0; }));
  {
    FailingVfs failing(rule);
    fs::ScopedVfs scoped(failing);
    auto d = cfg(dir.path(), 4096).open();
    ASSERT_FALSE(d) << "the open must fail";
    EXPECT_EQ(d.error().kind(), Error::Kind::Io) << d.error().display();
  }
  const Files after = dir_bytes(dir.path());
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [name, bytes] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(after.at(name) == bytes) << name << " changed by a failed recovery";
  }
  db::Db d = open_or_die(cfg(dir.path(), 4096));
  EXPECT_EQ(count_present(d.default_tree(), 0, 400), 400);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RecoveryIoError,
    ::testing::Values(FailRule{"HeaderReadsEio", "db", 1, false, EIO},
                      FailRule{"SegmentReadsEio", "db", 21, false, EIO},
                      FailRule{"SegmentReadsEnomem", "db", 21, false, ENOMEM},
                      FailRule{"LogLengthEio", "db", 0, true, EIO},
                      FailRule{"SnapshotReadEio", "snap.", 1, false, EIO}),
    [](const ::testing::TestParamInfo<FailRule>& p) { return std::string(p.param.name); });


// ---- the flusher and a killed writer ------------------------------------------------------

// Waits (without a time limit: ctest's timeout catches a hang) until everything reserved
// in the log is stable.
void wait_stable(const db::Db& d) {
  pagecache::DurableLog& log = durable(d);
  while (log.log().stable_offset() < log.log().iobufs()->max_reserved()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The child side: runs only when re-executed by a parent test with these variables set.
// Opens the database, writes, makes the writes durable (by an explicit flush or by
// waiting for the flusher), reports on the pipe and waits to be killed.
TEST(KilledWriterChild, WriteAndWait) {
  const char* dir = std::getenv("KARDO_CHILD_DIR");
  const char* fd = std::getenv("KARDO_CHILD_FD");
  const char* mode = std::getenv("KARDO_CHILD_MODE");
  if (dir == nullptr || fd == nullptr || mode == nullptr) GTEST_SKIP() << "only run as a child";
  const bool by_flusher = std::string(mode) == "flusher";
  auto c = std::move(cfg(dir, 4096)).flush_every_ms(by_flusher ? std::optional<std::uint64_t>(5) : std::nullopt);
  db::Db d = open_or_die(c);
  write_keys(d.default_tree(), 0, 500);
  if (by_flusher) {
    wait_stable(d);
  } else {
    ASSERT_TRUE(d->flush());
  }
  const char ready = 'r';
  ASSERT_EQ(::write(std::atoi(fd), &ready, 1), 1);
  // Unflushed writes after the report may or may not survive the kill.
  write_keys(d.default_tree(), 500, 600);
  for (;;) ::pause();
}

void run_killed_writer(const std::string& mode) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Re-executed so the child starts with no engine threads of the parent.
    ::close(fds[0]);
    ::setenv("KARDO_CHILD_DIR", dir.path().c_str(), 1);
    ::setenv("KARDO_CHILD_FD", std::to_string(fds[1]).c_str(), 1);
    ::setenv("KARDO_CHILD_MODE", mode.c_str(), 1);
    ::execl("/proc/self/exe", "kardo_recovery_tests", "--gtest_filter=KilledWriterChild.WriteAndWait",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char got = 0;
  const ssize_t n = ::read(fds[0], &got, 1);
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(n, 1) << "the child ended before reporting";
  db::Db d = open_or_die(cfg(dir.path(), 4096));
  EXPECT_EQ(count_present(d.default_tree(), 0, 500), 500);
}

TEST(KilledWriter, EveryFlushedKeySurvivesSigkill) { run_killed_writer("flush"); }

TEST(Flusher, WritesBecomeDurableWithoutAnExplicitFlush) { run_killed_writer("flusher"); }

TEST(Flusher, DropWakesAndJoinsTheThreadWithoutWaitingOutItsPeriod) {
  TempDir dir;
  // A period of a day: a drop that waited it out would hang the test.
  auto c = std::move(cfg(dir.path())).flush_every_ms(24ull * 3600 * 1000);
  {
    db::Db d = open_or_die(c);
    ASSERT_TRUE(d.context().flusher->flusher != nullptr);
    write_keys(d.default_tree(), 0, 50);
  }
  // The database lock is free again and the drained writes are there.
  db::Db d = open_or_die(cfg(dir.path()));
  EXPECT_EQ(count_present(d.default_tree(), 0, 50), 50);
}

TEST(Flusher, FailedFsyncBecomesTheEngineWideError) {
  TempDir dir;
  std::atomic<bool> armed{false};
  const FailRule rule{"FlusherSync", "db", SIZE_MAX, false, EIO, &armed};
  FailingVfs failing(rule);
  {
    fs::ScopedVfs scoped(failing);
    db::Db d = open_or_die(std::move(cfg(dir.path())).flush_every_ms(2));
    write_keys(d.default_tree(), 0, 10);
    armed = true;
    while (d.context().config.inner.global_error()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto flushed = d->flush();
    ASSERT_FALSE(flushed) << "a flush after a failed fsync must report it";
    EXPECT_EQ(flushed.error().kind(), Error::Kind::Io);
  }
}

TEST(Flusher, NotStartedWithoutAPeriod) {
  TempDir dir;
  db::Db d = open_or_die(cfg(dir.path()));
  EXPECT_EQ(d.context().flusher->flusher, nullptr);
}

TEST(BatchesDeathTest, FlushInsideAnUnsealedBatchStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_DEATH(
      {
        db::Db d = open_or_die(cfg(dir.path()));
        Guard g = pin();
        auto batch = d.context().pin_log(g);
        if (!batch) std::abort();
        (void)d->flush();
      },
      "flush called while this thread holds an unsealed write batch");
}



TEST(DamagedTail, NoUsableSegmentAtTheTailStartRefusesAndChangesNothing) {
  TempDir dir;
  {
    // A crash after the writes: recovery has the log from an early snapshot on to read.
    TempDir live;
    db::Db d = open_or_die(cfg(live.path(), 4096));
    write_keys(d.default_tree(), 0, 1500);
    ASSERT_TRUE(d->flush());
    copy_files(live.path(), dir.path());
  }
  // Find the segment where the log must continue and make its header unusable.
  std::optional<std::uint64_t> target;
  {
    auto running = config::build(cfg(dir.path(), 4096));
    ASSERT_TRUE(running);
    auto len = (**running->file).len();
    std::map<pagecache::Lsn, std::uint64_t> by_lsn;
    pagecache::Lsn max_stable = 0;
    for (std::uint64_t off = 0; off + 20 <= *len; off += 4096) {
      auto h = pagecache::logger::read_segment_header(**running->file, off);
      if (h && h->ok) {
        by_lsn[h->lsn] = off;
        max_stable = std::max(max_stable, h->max_stable_lsn);
      }
    }
    ASSERT_GE(by_lsn.size(), 3u);
    const pagecache::Lsn tail_start = max_stable - max_stable % 4096;
    ASSERT_TRUE(by_lsn.count(tail_start));
    target = by_lsn[tail_start];
  }
  flip_byte(dir.path() / "db", static_cast<long>(*target + 10));
  const Files before = dir_bytes(dir.path());
  auto d = cfg(dir.path(), 4096).open();
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().is_corruption()) << d.error().display();
  const Files after = dir_bytes(dir.path());
  EXPECT_TRUE(before == after) << "a refused recovery changed files";
}

// ---- gaps in the page table ---------------------------------------------------------------

TEST(Gaps, TrailingGapsAreTrimmedInteriorOnesKeepTheirPlace) {
  using pagecache::snapshot::PageState;
  using pagecache::snapshot::Snapshot;
  const PageState gap;
  PageState present;
  present.v = PageState::Present{{100, pagecache::disk_pointer::DiskPtr::new_inline(100), 12}, {}};
  PageState freed;
  freed.v = PageState::Free{140, pagecache::disk_pointer::DiskPtr::new_inline(140)};
  struct Case {
    std::vector<PageState> in, out;
  };
  const std::vector<Case> cases{
      {{present, gap, gap}, {present}},
      {{present, gap, present, gap}, {present, gap, present}},
      {{gap, gap}, {}},
      {{present, gap, freed}, {present, gap, freed}},
  };
  for (const auto& c : cases) {
    Snapshot s;
    s.stable_lsn = 200;
    s.pt = c.in;
    Snapshot t = pagecache::snapshot::trimmed(s);
    EXPECT_EQ(t.pt, c.out);
    // Written and read back, an interior gap stays at its page id.
    TempDir dir;
    auto running = config::build(cfg(dir.path()));
    ASSERT_TRUE(running);
    ASSERT_TRUE(pagecache::snapshot::write_snapshot(t, *running));
    auto back = pagecache::snapshot::read_newest_snapshot(*running);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, t);
  }
}

// ---- damage that once stopped the program ------------------------------------------------

struct OddPayload {
  pagecache::MessageKind kind;
  std::size_t len;
};

class OddPayloadIsCorruption : public ::testing::TestWithParam<OddPayload> {};

TEST_P(OddPayloadIsCorruption, WithAValidChecksum) {
  const OddPayload c = GetParam();
  TempDir dir;
  auto running = config::build(cfg(dir.path(), 4096));
  ASSERT_TRUE(running);
  pagecache::logger::MessageHeader h;
  h.kind = c.kind;
  h.segment_number = pagecache::SegmentNumber{0};
  h.pid = c.kind == pagecache::MessageKind::BatchManifest ? pagecache::BATCH_MANIFEST_PAGE_ID : 5;
  h.len = c.len;
  std::vector<std::uint8_t> seg(4096, 0);
  serialization::Out out(seg.data() + 20, h.serialized_size());
  h.serialize_into(out);
  const std::size_t hl = h.serialized_size();
  for (std::size_t i = 0; i < c.len; ++i) seg[20 + hl + i] = static_cast<std::uint8_t>(i + 1);
  const std::uint32_t crc = calculate_message_crc32(Bytes(seg.data() + 20, hl), Bytes(seg.data() + 20 + hl, c.len));
  for (int i = 0; i < 4; ++i) seg[20 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  pagecache::BasedBuf buf(seg, 0);
  auto read = pagecache::logger::read_message(buf, 20, pagecache::SegmentNumber{0}, *running);
  ASSERT_FALSE(read) << read->debug();
  EXPECT_TRUE(read.error().is_corruption()) << read.error().display();
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddPayloadIsCorruption,
                         ::testing::Values(OddPayload{pagecache::MessageKind::BatchManifest, 9},
                                           OddPayload{pagecache::MessageKind::BatchManifest, 7},
                                           OddPayload{pagecache::MessageKind::BlobNode, 9},
                                           OddPayload{pagecache::MessageKind::BlobLink, 3},
                                           OddPayload{pagecache::MessageKind::BlobMeta, 0}));


// ---- segment cleaning and space statistics ------------------------------------------------

TEST(Cleaning, NothingQueuedOnAFreshDatabase) {
  TempDir dir;
  db::Db d = open_or_die(cfg(dir.path()));
  auto gc = d.context().pagecache->attempt_gc();
  ASSERT_TRUE(gc);
  EXPECT_FALSE(*gc);
  ASSERT_TRUE(d->flush());
  auto amp = d.space_amplification();
  ASSERT_TRUE(amp) << amp.error().display();
  auto on_disk = d.size_on_disk();
  ASSERT_TRUE(on_disk);
  EXPECT_GT(*on_disk, 0u);
  EXPECT_GT(*amp, 0.0);
  // Resident bytes are at least the directory and the counter: the ratio is bounded.
  EXPECT_LE(*amp, static_cast<double>(*on_disk) / (512 * 1024));
}

TEST(Cleaning, ChurnedPagesAreRewrittenAndSurviveReopen) {
  TempDir dir;
  std::map<std::string, std::string> oracle;
  std::uint64_t rewrites = 0;
  const auto level = registro::max_level();
  registro::set_max_level(registro::Level::Trace);
  {
    // Pages are moved by the writes that pay for their garbage and by the cleaning
    // steps below; both say so in the trace.
    registro::ScopedCapture capture;
    db::Db d = open_or_die(cfg(dir.path(), 1024));
    for (int round = 0; round < 60; ++round) {
      for (int i = 0; i < 40; ++i) {
        const std::string k = key(i), v = fmt::format("r{}-{}", round, i);
        ASSERT_TRUE(d->insert(iv(k).bytes(), iv(v)));
        oracle[k] = v;
      }
      ASSERT_TRUE(d->flush());
      for (;;) {
        auto gc = d.context().pagecache->attempt_gc();
        ASSERT_TRUE(gc) << gc.error().display();
        if (!*gc) break;
      }
      for (const auto& rec : capture.sink().records()) {
        rewrites += rec.message.rfind("rewriting pid", 0) == 0 ? 1 : 0;
      }
      capture.sink().clear();
    }
  }
  registro::set_max_level(level);
  EXPECT_GT(rewrites, 0u) << "segments were never cleaned";
  for (int round = 0; round < 2; ++round) {
    db::Db d = open_or_die(cfg(dir.path(), 1024));
    for (const auto& [k, v] : oracle) {
      auto got = d->get(iv(k).bytes());
      ASSERT_TRUE(got && *got) << k;
      EXPECT_EQ(**got, iv(v)) << k;
    }
  }
}

// A page held in one blob file leaves a segment being cleaned as a new pointer message:
// while small pages churn (and every replace pays its cleaning afterwards), the big
// page's blob stays the only blob file, and the page reads back after a reopen.
TEST(Cleaning, BlobPageMovesWithoutCopyingItsBlob) {
  TempDir dir;
  auto leaf = [](const std::string& k, const std::string& v) {
    node::Node n;
    n.data.leaf().keys.emplace_back(std::string_view(k));
    n.data.leaf().values.emplace_back(std::string_view(v));
    return n;
  };
  const std::string big(3000, 'B');
  auto blob_files = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path() / "blobs")) ++n;
    return n;
  };
  const auto level = registro::max_level();
  registro::set_max_level(registro::Level::Trace);
  std::size_t blob_rewrites = 0;
  pagecache::PageId big_pid = 0;
  {
    registro::ScopedCapture capture;
    auto running = config::build(cfg(dir.path(), 4096));
    ASSERT_TRUE(running);
    auto cache = pagecache::PageCache::start(std::move(*running));
    ASSERT_TRUE(cache) << cache.error().display();
    std::vector<pagecache::PageId> small;
    {
      Guard g = pin();
      auto made = (*cache)->allocate(leaf("k", big), g);
      ASSERT_TRUE(made);
      big_pid = made->first;
      for (int i = 0; i < 40; ++i) {
        auto p = (*cache)->allocate(leaf("s", "0"), g);
        ASSERT_TRUE(p);
        small.push_back(p->first);
      }
    }
    ASSERT_TRUE((*cache)->flush());
    ASSERT_EQ(blob_files(), 1u);
    for (int round = 0; round < 400 && blob_rewrites == 0; ++round) {
      for (pagecache::PageId pid : small) {
        // A guard per change, as callers do: a guard held for the whole run would keep
        // the epoch, and with it the log's deferred bookkeeping, from moving on.
        {
          Guard g = pin();
          auto view = (*cache)->get(pid, g);
          ASSERT_TRUE(view && *view);
          auto r = (*cache)->replace(pid, **view, leaf("s", fmt::format("{:0>60}", round)), g);
          ASSERT_TRUE(r && r->has_value());
        }
        ASSERT_TRUE((*cache)->clean_owed_if_due());
      }
      ASSERT_TRUE((*cache)->flush());
      for (const auto& rec : capture.sink().records()) {
        blob_rewrites += rec.message.rfind("rewriting blob with pid", 0) == 0 ? 1 : 0;
      }
      capture.sink().clear();
      ASSERT_EQ(blob_files(), 1u) << "round " << round;
    }
  }
  registro::set_max_level(level);
  EXPECT_GT(blob_rewrites, 0u) << "the blob page never left a cleaned segment";
  for (int round = 0; round < 2; ++round) {
    auto running = config::build(cfg(dir.path(), 4096));
    ASSERT_TRUE(running);
    auto cache = pagecache::PageCache::start(std::move(*running));
    ASSERT_TRUE(cache) << cache.error().display();
    Guard g = pin();
    auto got = (*cache)->get(big_pid, g);
    ASSERT_TRUE(got && *got);
    const node::Node& n = (**got)->update->as_node();
    ASSERT_EQ(n.data.leaf().values.size(), 1u);
    EXPECT_EQ(n.data.leaf().values[0], iv(big));
  }
}

// A page held in a blob, replaced again and again by other large contents: each old
// blob file goes once its replacement is durable, so the files do not pile up.
TEST(Cleaning, ReplacedBlobFilesAreRemoved) {
  TempDir dir;
  auto leaf = [](const std::string& v) {
    node::Node n;
    n.data.leaf().keys.emplace_back(std::string_view("k"));
    n.data.leaf().values.emplace_back(std::string_view(v));
    return n;
  };
  auto blob_files = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path() / "blobs")) ++n;
    return n;
  };
  auto running = config::build(cfg(dir.path(), 1024));
  ASSERT_TRUE(running);
  auto cache = pagecache::PageCache::start(std::move(*running));
  ASSERT_TRUE(cache) << cache.error().display();
  pagecache::PageId pid = 0;
  {
    Guard g = pin();
    auto made = (*cache)->allocate(leaf(std::string(600, 'a')), g);
    ASSERT_TRUE(made);
    pid = made->first;
  }
  for (int round = 0; round < 800; ++round) {
    {
      Guard g = pin();
      auto view = (*cache)->get(pid, g);
      ASSERT_TRUE(view && *view);
      auto r = (*cache)->replace(pid, **view, leaf(std::string(600, static_cast<char>('a' + round % 26))), g);
      ASSERT_TRUE(r && r->has_value());
    }
    ASSERT_TRUE((*cache)->flush());
  }
  // After each durable replace the previous blob goes: the current blob and at most
  // one still waiting remain (piling up would leave 801). The write job removes them
  // after it has woken the flush, so the last removal may still be under way: give it
  // the time it needs (a bound that only stops a hang, not a measure of speed).
  for (int tries = 0; tries < 10000 && blob_files() > 2u; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LE(blob_files(), 2u) << "blob files of replaced pages pile up";
  Guard g = pin();
  auto view = (*cache)->get(pid, g);
  ASSERT_TRUE(view && *view);
  EXPECT_EQ((**view)->update->as_node().data.leaf().values[0], iv(std::string(600, static_cast<char>('a' + 799 % 26))));
}

// ---- damaged tails -----------------------------------------------------------------------

TEST(DamagedTail, IsCutAndZeroed) {
  TempDir dir;
  {
    // The files a crash right after the last flush leaves (a clean close would write a
    // snapshot past the damaged message, which recovery then never reads again).
    TempDir live;
    db::Db d = open_or_die(cfg(live.path()));
    write_keys(d.default_tree(), 0, 200);
    ASSERT_TRUE(d->flush());
    ASSERT_TRUE(d->insert(iv("last").bytes(), iv("one")));
    ASSERT_TRUE(d->flush());
    copy_files(live.path(), dir.path());
  }
  auto items = log_items(dir.path(), 512 * 1024);
  ASSERT_FALSE(items.empty());
  const auto& [kind, pid, lsn, ptr, size] = items.back();
  const std::uint64_t lid = ptr.lid();
  flip_byte(dir.path() / "db", static_cast<long>(lid + size - 1));
  {
    auto running = config::build(cfg(dir.path()));
    ASSERT_TRUE(running);
    auto snap = pagecache::snapshot::read_snapshot_or_default(*running);
    ASSERT_TRUE(snap) << snap.error().display();
    // The log now ends where the damaged message began, mid-segment.
    EXPECT_EQ(snap->stable_lsn, std::optional<pagecache::Lsn>(lsn));
    ASSERT_TRUE(snap->active_segment.has_value());
    const ByteVec log = read_file(dir.path() / "db");
    const std::uint64_t seg_end = lid - lid % (512 * 1024) + 512 * 1024;
    for (std::uint64_t i = lid; i < std::min<std::uint64_t>(seg_end, log.size()); ++i) {
      ASSERT_EQ(log[i], 0) << "byte " << i << " of the torn tail was not zeroed";
    }
  }
  for (int round = 0; round < 2; ++round) {
    db::Db d = open_or_die(cfg(dir.path()));
    EXPECT_EQ(count_present(d.default_tree(), 0, 200), 200);
    ASSERT_TRUE(d->insert(iv(fmt::format("after{}", round)).bytes(), iv("x")));
  }
  db::Db d = open_or_die(cfg(dir.path()));
  EXPECT_TRUE(*d->get(iv("after0").bytes()));
  EXPECT_TRUE(*d->get(iv("after1").bytes()));
}

}  // namespace
}  // namespace kardo::test
