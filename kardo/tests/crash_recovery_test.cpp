// Recovery at its edges: a blob file must be durable under the power-loss layer by the
// time its message is, a log ending next to the red zone resumes in the right place,
// messages that outlived their segment's header never come back behind a new one, an
// open after a kill makes durable what its snapshot vouches for, and a shrink of the log
// file that a power cut undoes leaves a database that opens.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "kardo/batch.hpp"
#include "kardo/concurrency_control.hpp"
#include "kardo/db.hpp"
#include "kardo/ebr.hpp"
#include "kardo/fs_powerloss.hpp"
#include "kardo/logger.hpp"
#include "kardo/pagecache.hpp"
#include "kardo/recovery.hpp"
#include "log_test_util.hpp"

namespace kardo::pagecache::crash_recovery {
namespace {

// The test name of a power cut's mode.
std::string nombre_del_modo(const ::testing::TestParamInfo<fs::CrashMode>& p) {
  switch (p.param) {
    case fs::CrashMode::DropUnsynced: return "DropUnsynced";
    case fs::CrashMode::Torn: return "Torn";
    default: return "InOrder";
  }
}

// ---- blob files under the power-loss layer ------------------------------------------------

class BlobAfterPowerCut : public ::testing::TestWithParam<fs::CrashMode> {};

// A flushed value held in a blob file survives a cut that keeps only what was synced:
// the blob file's data and its name in "blobs" must be synced before the message
// naming it can be.
TEST_P(BlobAfterPowerCut, FlushedBlobValueSurvives) {
  fs::PowerLossVfs layer;
  fs::ScopedVfs scoped(layer);
  const fs::Path dir = "/blobcut/db";
  const auto cfg = [&] { return config::Config().path(dir).segment_size(4096).flush_every_ms(std::nullopt); };
  const IVec big(std::string(3000, 'b'));
  {
    auto d = cfg().open();
    ASSERT_TRUE(d) << d.error().display();
    ASSERT_TRUE((*d)->insert(test::iv("small").bytes(), test::iv("s")));
    ASSERT_TRUE((*d)->insert(test::iv("big").bytes(), big));
    ASSERT_TRUE((*d)->flush());
    auto names = layer.read_dir(dir / "blobs");
    ASSERT_TRUE(names);
    ASSERT_FALSE(names->empty()) << "the large value did not become a blob";
    layer.arm([](const fs::PowerLossEvent&) { return true; });  // the power goes before the close
  }
  std::mt19937_64 rng(3);
  layer.crash(rng, GetParam());
  auto d = cfg().open();
  ASSERT_TRUE(d) << d.error().display();
  auto got = (*d)->get(test::iv("big").bytes());
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_TRUE(got->has_value()) << "the flushed blob value was lost";
  EXPECT_EQ(**got, big);
  EXPECT_EQ(*(*d)->get(test::iv("small").bytes()), std::optional<IVec>(test::iv("s")));
}

INSTANTIATE_TEST_SUITE_P(Modes, BlobAfterPowerCut,
                         ::testing::Values(fs::CrashMode::DropUnsynced, fs::CrashMode::Torn),
                         nombre_del_modo);

// ---- the red zone at the end of the log ---------------------------------------------------

constexpr std::uint64_t S = 4096;

struct RedZoneCase {
  Lsn end;                      // where the written log ends
  std::optional<Lsn> stable;    // the recovered stable LSN
  bool active;                  // writing resumes inside the same segment
  Lsn next;                     // LSN of the next message after the reopen
};

void PrintTo(const RedZoneCase& c, std::ostream* os) { *os << "log ending at " << c.end; }

class RedZone : public ::testing::TestWithParam<RedZoneCase> {};

// Free messages of page 5 take 8 bytes and counters 9: a log of them ends exactly at
// `end` in the first segment (its header takes 20).
TEST_P(RedZone, RecoveryResumesAtTheBoundary) {
  const RedZoneCase c = GetParam();
  test::LogDb db(S);
  const Lsn len = c.end - static_cast<Lsn>(SEG_HEADER_LEN);
  Lsn counters = 0;
  while ((len - 9 * counters) % 8 != 0) ++counters;
  {
    auto log = logger::Log::start(db.rc, snapshot::Snapshot{});
    ASSERT_TRUE(log) << log.error().display();
    Lsn at = 0;
    for (Lsn i = 0; i < counters + (len - 9 * counters) / 8; ++i) {
      auto res = i < counters ? log->reserve(LogKind::Replace, COUNTER_PAGE_ID, logger::Counter{1})
                              : log->reserve(LogKind::Free, 5, logger::NoPayload{});
      ASSERT_TRUE(res) << res.error().display();
      at = res->lsn() + static_cast<Lsn>(res->len());
      ASSERT_TRUE(std::move(*res).complete());
    }
    ASSERT_EQ(at, c.end);
    ASSERT_TRUE(log->flush());
  }
  auto snap = snapshot::read_snapshot_or_default(db.rc);
  ASSERT_TRUE(snap) << snap.error().display();
  EXPECT_EQ(snap->stable_lsn, c.stable);
  EXPECT_EQ(snap->active_segment.has_value(), c.active);
  const test::ByteVec file = test::read_file(db.dir.path() / "db");
  for (std::size_t i = static_cast<std::size_t>(c.end); i < std::min<std::size_t>(file.size(), S); ++i) {
    ASSERT_EQ(file[i], 0) << "byte " << i << " after the log's end";
  }
  auto log = logger::Log::start(db.rc, *snap);
  ASSERT_TRUE(log) << log.error().display();
  auto res = log->reserve(LogKind::Free, 6, logger::NoPayload{});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->lsn(), c.next);
  ASSERT_TRUE(std::move(*res).complete());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RedZone,
    ::testing::Values(
        // One byte before the red zone: the segment stays active, writing resumes there.
        RedZoneCase{static_cast<Lsn>(S - RED_ZONE_LEN - 1), static_cast<Lsn>(S - RED_ZONE_LEN - 1), true,
                    static_cast<Lsn>(S - RED_ZONE_LEN - 1)},
        // Exactly 32 bytes before the end: the red zone starts, the next segment follows.
        RedZoneCase{static_cast<Lsn>(S - RED_ZONE_LEN), static_cast<Lsn>(S), false,
                    static_cast<Lsn>(S + SEG_HEADER_LEN)},
        RedZoneCase{static_cast<Lsn>(S - RED_ZONE_LEN + 1), static_cast<Lsn>(S), false,
                    static_cast<Lsn>(S + SEG_HEADER_LEN)}));

// ---- messages that outlived their segment's header ----------------------------------------

// The buffers of one segment are written independently: a cut can keep a later buffer
// of a segment whose first buffer, with the segment header, never reached the disk.
// Recovery then ends before that segment and the log resumes at its LSN, possibly in
// the same place; the messages of the lost buffer written again with the same lengths
// must not be followed by the surviving stale ones. Page `i` gets one 300-byte value
// set by change `i`; the changes fill the first segment and three of them go to the
// second, whose header and first change are then erased as the cut would leave them.
TEST(StaleSegment, MessagesBehindALostHeaderStayLost) {
  fs::PowerLossVfs layer;
  fs::ScopedVfs scoped(layer);
  const fs::Path dir = "/stale/db";
  const auto open = [&] {
    auto rc = config::build(config::Config().path(dir).segment_size(S).flush_every_ms(std::nullopt));
    if (!rc) return Result<arc::Arc<PageCache>>(std::unexpected(rc.error()));
    return PageCache::start(std::move(*rc));
  };
  const auto value = [](char c) { return std::string(300, c); };
  // The value of key "v" on page `pid`, empty when it has none.
  const auto value_of = [](PageCache& cache, PageId pid) -> std::string {
    Guard g = pin();
    auto got = cache.get(pid, g);
    EXPECT_TRUE(got && got->has_value()) << "page " << pid;
    if (!got || !got->has_value()) return "?";
    const node::Node& n = (***got).update->as_node();
    const auto& leaf = n.data.leaf();
    for (std::size_t i = 0; i < leaf.keys.size(); ++i) {
      if (leaf.keys[i].bytes().size() == 1 && leaf.keys[i].bytes()[0] == 'v') {
        return std::string(leaf.values[i].bytes().begin(), leaf.values[i].bytes().end());
      }
    }
    return {};
  };
  const auto set = [&](PageCache& cache, PageId pid, const std::string& v) {
    Guard g = pin();
    auto view = cache.get(pid, g);
    ASSERT_TRUE(view && view->has_value());
    auto r = cache.link(pid, **view, Link::set(IVec(std::string_view("v")), IVec(std::string_view(v))), g);
    ASSERT_TRUE(r && r->has_value());
    ASSERT_TRUE(cache.flush());
  };
  // Where the log's writes end: the file itself is grown ahead of them with zeros, and
  // every change here ends with its value's last letter.
  const auto log_len = [&] {
    const std::vector<std::uint8_t> file = layer.contents(dir / "db").value();
    std::size_t end = file.size();
    while (end > 0 && file[end - 1] == 0) --end;
    return end;
  };
  const auto power_cut = [&] {
    layer.arm([](const fs::PowerLossEvent&) { return true; });
    std::mt19937_64 rng(1);
    layer.crash(rng, fs::CrashMode::DropUnsynced);
  };

  constexpr std::size_t kPages = 20;
  std::vector<PageId> pids;
  std::size_t first_in_second = 0;  // the first change written to the second segment
  std::uint64_t its_end = 0;        // where it ends in the file
  {
    auto cache = open();
    ASSERT_TRUE(cache) << cache.error().display();
    for (std::size_t i = 0; i < kPages; ++i) {
      Guard g = pin();
      node::Node n;
      n.data.leaf().keys.emplace_back(std::string_view("#"));
      n.data.leaf().values.emplace_back(std::string_view(std::to_string(i)));
      auto r = (*cache)->allocate(std::move(n), g);
      ASSERT_TRUE(r);
      pids.push_back(r->first);
    }
    ASSERT_TRUE((*cache)->flush());
    ASSERT_LT(log_len(), S);
    for (std::size_t i = 0; i < kPages; ++i) {
      ASSERT_NO_FATAL_FAILURE(set(**cache, pids[i], value(static_cast<char>('a' + i))));
      if (first_in_second == 0 && log_len() > S) first_in_second = i, its_end = log_len();
      if (first_in_second != 0 && i == first_in_second + 2) break;
    }
    ASSERT_NE(first_in_second, 0u) << "the changes never reached the second segment";
    power_cut();
  }
  {
    // What the cut leaves: the second segment's header and first change never written.
    auto f = layer.open(dir / "db", {.write = true}).value();
    ASSERT_TRUE(f->pwrite(std::vector<std::uint8_t>(its_end - S, 0), S));
    ASSERT_TRUE(f->sync_data());
  }
  {
    auto cache = open();
    ASSERT_TRUE(cache) << cache.error().display();
    for (std::size_t i = first_in_second; i <= first_in_second + 2; ++i) {
      ASSERT_EQ(value_of(**cache, pids[i]), "") << "page of change " << i;
    }
    // The lost change again, as long as before: the log resumes where it was.
    ASSERT_NO_FATAL_FAILURE(set(**cache, pids[first_in_second], value('Z')));
    const std::vector<std::uint8_t> file = layer.contents(dir / "db").value();
    const std::string z = value('Z');
    const auto at = std::search(file.begin(), file.end(), z.begin(), z.end());
    ASSERT_EQ(static_cast<std::uint64_t>(at - file.begin()) + z.size(), its_end);
    power_cut();
  }
  auto cache = open();
  ASSERT_TRUE(cache) << cache.error().display();
  EXPECT_EQ(value_of(**cache, pids[first_in_second]), value('Z'));
  for (std::size_t i = first_in_second + 1; i <= first_in_second + 2; ++i) {
    EXPECT_EQ(value_of(**cache, pids[i]), "") << "change " << i << " was lost at the cut but came back";
  }
  for (std::size_t i = 0; i < first_in_second; ++i) {
    EXPECT_EQ(value_of(**cache, pids[i]), value(static_cast<char>('a' + i))) << "change " << i;
  }
}

// ---- an open after a kill, then a power cut ------------------------------------------------

// Copies the files `names` of the database folder `dir` of `from` (powered off, so it
// cannot list them itself) into `to` as a killed process leaves them: what was synced is
// durable there, what only reached the OS cache is written but not synced.
void as_killed(fs::PowerLossVfs& from, const std::vector<std::string>& names, fs::PowerLossVfs& to,
               const fs::Path& dir) {
  ASSERT_TRUE(to.create_dir_all(dir / "blobs"));
  for (const std::string& name : names) {
    auto seen = from.contents(dir / name);
    if (!seen) continue;  // a folder: only "blobs", empty with values this small
    auto f = to.open(dir / name, {.write = true, .create = true}).value();
    if (auto durable = from.durable_contents(dir / name)) {
      ASSERT_TRUE(f->pwrite(*durable, 0));
      ASSERT_TRUE(f->sync_all());
      ASSERT_TRUE(to.sync_dir(dir));
    }
    ASSERT_TRUE(f->set_len(seen->size()));
    ASSERT_TRUE(f->pwrite(*seen, 0));
  }
}

struct KillCase {
  std::uint64_t segment;
  int puts;  // single writes, never flushed, before the kill
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.puts << " writes, segments of " << c.segment; }

class KillThenPowerCut : public ::testing::TestWithParam<KillCase> {};

// A process is killed after its log reached the file but before the file was synced;
// the next open reads those messages and writes a snapshot that vouches for them, so they
// must be on disk before it: a power cut after that open must leave a database that opens
// and reads each key back as that open saw it.
TEST_P(KillThenPowerCut, TheOpenAfterTheKillSyncsWhatItsSnapshotVouchesFor) {
  const KillCase c = GetParam();
  const fs::Path dir = "/killcut/db";
  const auto cfg = [&] { return config::Config().path(dir).segment_size(c.segment).flush_every_ms(std::nullopt); };
  const auto key = [](int i) { return test::iv("key" + std::to_string(i)); };
  const auto value = [](int i) { return test::iv("value of " + std::to_string(i)); };
  fs::PowerLossVfs killed;
  std::vector<std::string> names;
  {
    fs::ScopedVfs scoped(killed);
    auto d = cfg().open();
    ASSERT_TRUE(d) << d.error().display();
    ASSERT_TRUE((*d)->flush());
    names = killed.read_dir(dir).value();
    // The kill: the first sync of the log after its writes never happens.
    std::uint64_t writes = 0;
    killed.arm([&](const fs::PowerLossEvent& e) {
      if (e.path.filename() != "db") return false;
      if (e.op == fs::PowerLossEvent::Op::Write) ++writes;
      return e.op == fs::PowerLossEvent::Op::Sync && writes > 0;
    });
    // Writes fail once the log's writer met the sync: the process is gone from there on.
    for (int i = 0; i < c.puts && (*d)->insert(key(i).bytes(), value(i)); ++i) {
    }
    (void)(*d)->flush();
    ASSERT_TRUE(killed.powered_off());
  }
  fs::PowerLossVfs layer;
  fs::ScopedVfs scoped(layer);
  ASSERT_NO_FATAL_FAILURE(as_killed(killed, names, layer, dir));
  std::vector<bool> seen(static_cast<std::size_t>(c.puts));
  {
    auto d = cfg().open();
    ASSERT_TRUE(d) << d.error().display();
    for (int i = 0; i < c.puts; ++i) seen[static_cast<std::size_t>(i)] = (*(*d)->get(key(i).bytes())).has_value();
    ASSERT_TRUE(std::find(seen.begin(), seen.end(), true) != seen.end())
        << "the killed process's writes never reached the file";
    layer.arm([](const fs::PowerLossEvent&) { return true; });  // the power goes before the close
  }
  std::mt19937_64 rng(11);
  layer.crash(rng, fs::CrashMode::DropUnsynced);
  auto d = cfg().open();
  ASSERT_TRUE(d) << d.error().display();
  for (int i = 0; i < c.puts; ++i) {
    auto got = (*d)->get(key(i).bytes());
    ASSERT_TRUE(got) << "key " << i << ": " << got.error().display();
    EXPECT_EQ(got->has_value(), seen[static_cast<std::size_t>(i)]) << "key " << i;
    if (got->has_value()) {
      EXPECT_EQ(**got, value(i)) << "key " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, KillThenPowerCut,
                         ::testing::Values(KillCase{8192, 50}, KillCase{65536, 400}, KillCase{524288, 3000}));

// ---- segments written with zeros ahead of the log ------------------------------------------

class ZeroedSegments : public ::testing::TestWithParam<fs::CrashMode> {};

// Single durable puts take fresh segments written with zeros ahead of their messages
// rather than only the file grown; the zeros past the last write are the log's end
// to recovery, whatever part of them a cut keeps, and writing resumes behind it.
TEST_P(ZeroedSegments, FlushedPutsSurviveACutAndWritingResumes) {
  fs::PowerLossVfs layer;
  fs::ScopedVfs scoped(layer);
  const fs::Path dir = "/zeroed/db";
  constexpr std::uint64_t kSeg = 8192;
  const auto cfg = [&] { return config::Config().path(dir).segment_size(kSeg).flush_every_ms(std::nullopt); };
  const auto key = [](int i) { return test::iv("key" + std::to_string(i * 7919 % 1000)); };
  const auto value = [](int i) { return test::iv("value of " + std::to_string(i)); };
  constexpr int kPuts = 300;
  std::uint64_t zeroed = 0;  // whole segments written as zeros at a segment's start
  std::uint64_t grown = 0;   // size changes that only grow the file
  std::uint64_t len = 0;
  layer.arm([&](const fs::PowerLossEvent& e) {
    if (e.path.filename() != "db") return false;
    if (e.op == fs::PowerLossEvent::Op::Write) {
      if (e.offset % kSeg == 0 && e.offset >= len && e.len > 0 &&
          std::all_of(e.data.begin(), e.data.end(), [](std::uint8_t b) { return b == 0; })) {
        ++zeroed;
      }
      len = std::max(len, e.offset + e.len);
    } else if (e.op == fs::PowerLossEvent::Op::SetLen) {
      if (e.len > len) ++grown;
      len = e.len;
    }
    return false;
  });
  {
    auto d = cfg().open();
    ASSERT_TRUE(d) << d.error().display();
    for (int i = 0; i < kPuts; ++i) {
      ASSERT_TRUE((*d)->insert(key(i).bytes(), value(i)));
      ASSERT_TRUE((*d)->flush());
    }
    ASSERT_GE(len, 3 * kSeg) << "the puts never left the first segments";
    EXPECT_GE(zeroed, 3u) << "fresh segments were not written with zeros";
    EXPECT_EQ(grown, 0u) << "the file was grown without its bytes";
    layer.arm([](const fs::PowerLossEvent&) { return true; });  // the power goes before the close
  }
  std::mt19937_64 rng(7);
  layer.crash(rng, GetParam());
  {
    auto d = cfg().open();
    ASSERT_TRUE(d) << d.error().display();
    for (int i = 0; i < kPuts; ++i) {
      EXPECT_EQ(*(*d)->get(key(i).bytes()), std::optional<IVec>(value(i))) << "flushed put " << i;
    }
    for (int i = kPuts; i < kPuts + 100; ++i) {
      ASSERT_TRUE((*d)->insert(key(i).bytes(), value(i)));
      ASSERT_TRUE((*d)->flush());
    }
  }
  auto d = cfg().open();
  ASSERT_TRUE(d) << d.error().display();
  for (int i = 0; i < kPuts + 100; ++i) {
    EXPECT_EQ(*(*d)->get(key(i).bytes()), std::optional<IVec>(value(i))) << "put " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ZeroedSegments,
                         ::testing::Values(fs::CrashMode::DropUnsynced, fs::CrashMode::Torn,
                                           fs::CrashMode::InOrder),
                         nombre_del_modo);

// ---- buffers written without a sync ---------------------------------------------------------

class UnsyncedBuffers : public ::testing::TestWithParam<fs::CrashMode> {};

// Batches no one waits for go to the file without a sync each; the flush that follows
// acknowledges them only once a sync covers every one of them: a power cut right after
// it keeps every batch, whatever part of the unsynced state the cut keeps besides.
TEST_P(UnsyncedBuffers, AFlushCoversEveryBufferWrittenBeforeIt) {
  fs::PowerLossVfs layer;
  fs::ScopedVfs scoped(layer);
  const fs::Path dir = "/unsynced/db";
  constexpr std::uint64_t kSeg = 8192;
  const auto cfg = [&] { return config::Config().path(dir).segment_size(kSeg).flush_every_ms(std::nullopt); };
  const auto key = [](int i) { return test::iv("key" + std::to_string(i * 7919 % 4000)); };
  const auto value = [](int i) { return test::iv("value of " + std::to_string(i)); };
  constexpr int kBatches = 40, kEach = 25;
  std::atomic<std::uint64_t> writes{0}, syncs{0};
  layer.arm([&](const fs::PowerLossEvent& e) {
    if (e.path.filename() == "db") {
      if (e.op == fs::PowerLossEvent::Op::Write) ++writes;
      if (e.op == fs::PowerLossEvent::Op::Sync) ++syncs;
    }
    return false;
  });
  {
    auto d = cfg().open();
    ASSERT_TRUE(d) << d.error().display();
    const std::uint64_t writes_at_open = writes.load(), syncs_at_open = syncs.load();
    for (int b = 0; b < kBatches; ++b) {
      batch::Batch batch;
      for (int i = b * kEach; i < (b + 1) * kEach; ++i) batch.insert(key(i).bytes(), value(i));
      ASSERT_TRUE((*d)->apply_batch(std::move(batch)));
    }
    // Each batch seals the buffer before it: one write each, synced far less often. The
    // IO pool writes the sealed buffers in the background: on a loaded machine they are
    // still queued when the last batch returns, so they are waited for (within a bound).
    const auto written = [&] { return writes.load() - writes_at_open; };
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         written() < static_cast<std::uint64_t>(kBatches) / 2 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::yield();
    }
    EXPECT_GE(written(), static_cast<std::uint64_t>(kBatches) / 2);
    EXPECT_LE((syncs.load() - syncs_at_open) * 4, writes.load() - writes_at_open) << "a sync per buffer";
    ASSERT_TRUE((*d)->flush());
    layer.arm([](const fs::PowerLossEvent&) { return true; });  // the power goes before the close
  }
  std::mt19937_64 rng(11);
  layer.crash(rng, GetParam());
  auto d = cfg().open();
  ASSERT_TRUE(d) << d.error().display();
  for (int i = 0; i < kBatches * kEach; ++i) {
    EXPECT_EQ(*(*d)->get(key(i).bytes()), std::optional<IVec>(value(i))) << "acknowledged put " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, UnsyncedBuffers,
                         ::testing::Values(fs::CrashMode::DropUnsynced, fs::CrashMode::Torn,
                                           fs::CrashMode::InOrder),
                         nombre_del_modo);

// ---- a shrink of the file that is not durable --------------------------------------------

class UnsyncedShrink : public ::testing::TestWithParam<fs::CrashMode> {};

// Rounds of compaction free the segments at the file's end and cut them off without a
// sync of their own: the power goes at the first sync after a cut (the cut's own, if it
// had one), so the durable file still holds freed segments past the tip. The database
// opens, reads back every flushed value, writes on over those segments and opens again.
TEST_P(UnsyncedShrink, AnUndoneCutLeavesADatabaseThatOpens) {
  fs::PowerLossVfs layer;
  fs::ScopedVfs scoped(layer);
  const fs::Path dir = "/shrunk/db";
  constexpr std::uint64_t kSeg = 8192;
  const auto cfg = [&] { return config::Config().path(dir).segment_size(kSeg).flush_every_ms(std::nullopt); };
  const auto key = [](int k) { return "key" + std::to_string(k); };
  const auto value = [](int k, int round) { return IVec(std::string(150, static_cast<char>('a' + round + k % 7))); };
  constexpr int kKeys = 400, kRounds = 4;
  std::atomic<std::uint64_t> shrinks{0};
  std::uint64_t len = 0;  // the file's length as its writes and size changes left it
  bool cut = false;
  layer.arm([&](const fs::PowerLossEvent& e) {
    if (e.path.filename() != "db") return false;
    if (e.op == fs::PowerLossEvent::Op::Write) len = std::max(len, e.offset + e.len);
    if (e.op == fs::PowerLossEvent::Op::SetLen) {
      if (e.len < len) {
        ++shrinks;
        cut = true;
      }
      len = e.len;
    }
    return e.op == fs::PowerLossEvent::Op::Sync && cut;
  });
  {
    auto d = cfg().open();
    ASSERT_TRUE(d) << d.error().display();
    const tree::Tree& t = d->default_tree();
    // Overwrites through insert_inner leave their garbage to the compaction.
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < kKeys; ++k) {
        Guard g = pin();
        for (;;) {
          auto r = t.insert_inner(as_bytes(key(k)), value(k, round), g);
          ASSERT_TRUE(r);
          if (r->has_value()) break;
        }
      }
    }
    ASSERT_TRUE(t.flush());
    ASSERT_FALSE(layer.powered_off()) << "the file shrank before the compaction";
    // The compaction's rounds (PageCache::compact, which also sizes the folder on the
    // real file system): retire the written segments, move the pages of the emptiest.
    PageCache& cache = *d->context().pagecache;
    PageLog& log = cache.log();
    for (int round = 0; round < 8 && !layer.powered_off(); ++round) {
      if (!log.flush()) break;
      for (int retire = 0; retire < 4; ++retire) {
        if (!log.roll_segment() || !log.flush()) break;
      }
      if (!log.queue_segments_below(50)) break;
      auto queue = log.take_cleaning_queue();
      for (auto seg = queue.rbegin(); seg != queue.rend(); ++seg) {
        for (PageId pid : seg->second) {
          Guard guard = pin();
          auto protector = concurrency_control::read();
          if (!cache.rewrite_page(pid, seg->first, guard)) break;
        }
      }
      (void)log.wait_truncations();
    }
  }
  ASSERT_GT(shrinks.load(), 0u) << "the compaction never cut the file";
  ASSERT_TRUE(layer.powered_off()) << "no sync came after the cut";
  std::mt19937_64 rng(5);
  layer.crash(rng, GetParam());
  {
    auto d = cfg().open();
    ASSERT_TRUE(d) << d.error().display();
    const tree::Tree& t = d->default_tree();
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(*t.get(as_bytes(key(k))), std::optional<IVec>(value(k, kRounds - 1))) << key(k);
    }
    for (int k = 0; k < kKeys; ++k) ASSERT_TRUE(t.insert(as_bytes(key(k)), value(k, kRounds)));
    ASSERT_TRUE(t.flush());
  }
  auto d = cfg().open();
  ASSERT_TRUE(d) << d.error().display();
  for (int k = 0; k < kKeys; ++k) {
    EXPECT_EQ(*d->default_tree().get(as_bytes(key(k))), std::optional<IVec>(value(k, kRounds))) << key(k);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, UnsyncedShrink,
                         ::testing::Values(fs::CrashMode::DropUnsynced, fs::CrashMode::Torn,
                                           fs::CrashMode::InOrder),
                         nombre_del_modo);

}  // namespace
}  // namespace kardo::pagecache::crash_recovery
