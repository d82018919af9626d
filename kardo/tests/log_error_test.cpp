// Injected I/O errors in the log: a failed write or sync becomes the engine-wide error,
// every later operation returns it, no waiter hangs, and the stable LSN stops below the
// failed buffer. A failed blob write still releases its slot. Also: waiters are woken
// when a completed batch is followed by one that starts above the written prefix.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "kardo/logger.hpp"
#include "kardo/snapshot.hpp"
#include "log_test_util.hpp"

namespace kardo::pagecache::logger {
namespace {

Link link_of_size(std::size_t n) { return Link::set(test::iv("k"), IVec(std::vector<std::uint8_t>(n, 0x11))); }

struct Failing {
  test::FailingVfs vfs;
  std::atomic<bool> fail_db_write{false};
  std::atomic<bool> fail_db_sync{false};
  std::atomic<bool> fail_blob_open{false};
  fs::ScopedVfs scoped{vfs};
  Failing() {
    vfs.should_fail = [this](const std::string& op, const std::string& file) {
      if (file == "db" && op == "pwrite") return fail_db_write.load();
      if (file == "db" && op == "sync") return fail_db_sync.load();
      const bool digits = !file.empty() && file.find_first_not_of("0123456789") == std::string::npos;
      return digits && op == "open" && fail_blob_open.load();
    };
  }
};

class WriteFailure : public ::testing::TestWithParam<const char*> {};

TEST_P(WriteFailure, BecomesTheEngineWideError) {
  Failing failing;
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  auto first = std::move(log.reserve(LogKind::Link, 3, link_of_size(10)).value()).complete().value();
  ASSERT_TRUE(log.flush().has_value());
  const Lsn stable_before = log.stable_offset();
  ASSERT_GE(stable_before, first.first);

  if (std::string(GetParam()) == "pwrite") {
    failing.fail_db_write = true;
  } else {
    failing.fail_db_sync = true;
  }
  // Several waiters already asleep (or about to be) when the write fails.
  auto held = log.reserve(LogKind::Link, 4, link_of_size(10)).value();
  const Lsn held_lsn = held.lsn();
  std::atomic<int> errors{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (!log.make_stable(held_lsn)) errors.fetch_add(1);
    });
  }
  auto done = std::move(held).complete();  // the last writer out starts the failing write
  (void)done;
  for (auto& t : waiters) t.join();
  EXPECT_EQ(errors.load(), 4);

  EXPECT_LT(log.stable_offset(), held_lsn);
  auto again = log.reserve(LogKind::Link, 5, link_of_size(10));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), Error::Kind::Io);
  EXPECT_FALSE(log.flush().has_value());
  EXPECT_FALSE(log.roll_iobuf().has_value());
  EXPECT_FALSE(log.make_stable(held_lsn).has_value());
  EXPECT_FALSE(db.rc.inner.global_error().has_value());
  // Healing the disk does not make the failed buffer stable.
  failing.fail_db_write = false;
  failing.fail_db_sync = false;
  EXPECT_FALSE(log.flush().has_value());
  EXPECT_LT(log.stable_offset(), held_lsn);
}

INSTANTIATE_TEST_SUITE_P(Log, WriteFailure, ::testing::Values("pwrite", "sync"));

TEST(LogErrors, LaterBufferNeverPassesAFailedOne) {
  Failing failing;
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  auto r1 = log.reserve(LogKind::Link, 3, link_of_size(10)).value();
  ASSERT_GT(log.roll_iobuf().value(), 0u);  // sealed, but r1 still writes in it
  auto r2 = log.reserve(LogKind::Link, 3, link_of_size(10)).value();
  const Lsn lsn1 = r1.lsn();
  ASSERT_GT(r2.lsn(), lsn1);
  ASSERT_GT(log.roll_iobuf().value(), 0u);
  failing.fail_db_write = true;
  (void)std::move(r1).complete();
  // The failure is recorded by the write job; the second buffer's last writer sees it
  // (or the flush below does), and nothing after the failed buffer becomes stable.
  EXPECT_FALSE(log.make_stable(lsn1).has_value());
  failing.fail_db_write = false;
  auto second = std::move(r2).complete();
  EXPECT_FALSE(second.has_value());
  EXPECT_FALSE(log.flush().has_value());
  EXPECT_LT(log.stable_offset(), lsn1);
}

TEST(LogErrors, FailedBlobWriteReleasesItsSlot) {
  Failing failing;
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  failing.fail_blob_open = true;
  auto big = log.reserve(LogKind::Link, 3, link_of_size(2000));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind(), Error::Kind::Io);
  failing.fail_blob_open = false;
  // Not an engine-wide error, and the buffer holding the canceled slot can be written:
  // a flush returns instead of waiting for ever.
  EXPECT_TRUE(db.rc.inner.global_error().has_value());
  auto small = std::move(log.reserve(LogKind::Link, 3, link_of_size(10)).value()).complete().value();
  ASSERT_TRUE(log.flush().has_value());
  EXPECT_GE(log.stable_offset(), small.first);
  // The abandoned slot reads as a canceled message right before the small one.
  auto scan = read_message(FileReader(**db.rc.file), 20, SegmentNumber{0}, db.rc).value();
  EXPECT_EQ(scan.kind, LogRead::Kind::Canceled);
  EXPECT_EQ(20 + scan.inline_len, small.second.lid());
}

// A durable writer that slept for its turn to seal while another thread's durable write
// was on disk must hear of that write's end even when the writing thread, sealing the
// next buffer for it, leaves that buffer to a writer still filling a slot in it: the
// pool's write of it wakes only waiters for stability, so nothing else would wake it.
TEST(LogStability, TurnWaiterWokenWhenTheNextBufferIsLeftToItsLastWriter) {
  // The first write of the log file once armed stops until released.
  test::FailingVfs vfs;
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool armed = false, entered = false, released = false;
  vfs.should_fail = [&](const std::string& op, const std::string& file) {
    if (file != "db" || op != "pwrite") return false;
    std::unique_lock lock(gate_mu);
    if (!armed) return false;
    armed = false;
    entered = true;
    gate_cv.notify_all();
    gate_cv.wait(lock, [&] { return released; });
    return false;
  };
  fs::ScopedVfs scoped{vfs};
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  ASSERT_TRUE(std::move(log.reserve(LogKind::Link, 3, link_of_size(10)).value()).complete());
  {
    std::lock_guard lock(gate_mu);
    armed = true;
  }
  // A: seals the first buffer and writes it on its own thread, held on the disk.
  std::thread a([&] { EXPECT_TRUE(log.flush().has_value()); });
  {
    std::unique_lock lock(gate_mu);
    gate_cv.wait(lock, [&] { return entered; });
  }
  ASSERT_EQ(log.iobufs()->durable_writes_in_flight.load(), 1u);
  // A writer keeps a slot open in the next buffer; W waits for its turn to seal that one.
  auto held = log.reserve(LogKind::Link, 4, link_of_size(10)).value();
  const Lsn held_last = held.lsn() + static_cast<Lsn>(held.len()) - 1;
  auto w = std::async(std::launch::async, [&] { return log.flush().has_value(); });
  auto turn_waiters = [&] {
    std::lock_guard lock(log.iobufs()->intervals_mu);
    return std::count_if(log.iobufs()->stable_waiters.begin(), log.iobufs()->stable_waiters.end(),
                         [](const iobuf::IoBufs::StableWaiter* s) { return s->for_turn; });
  };
  while (turn_waiters() == 0) std::this_thread::yield();
  {
    std::lock_guard lock(gate_mu);
    released = true;
  }
  gate_cv.notify_all();
  a.join();
  // A sealed the next buffer for W; the held slot's writer starts its write from the pool.
  ASSERT_TRUE(std::move(held).complete());
  const bool returned = w.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the writer waiting for its turn was never woken";
  if (!returned) {
    // Free it so the test ends: a flush of ours syncs the written range and wakes it.
    log.iobufs()->wait_for_write_jobs();
    EXPECT_TRUE(log.flush().has_value());
  }
  EXPECT_TRUE(w.get());
  EXPECT_GE(log.stable_offset(), held_last);
}

TEST(LogStability, CompletedBatchThenLaterOpenBatchReleasesWaiters) {
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  // Buffer 1: batch A (manifest, x), then v, and a writer that keeps it unwritten.
  auto m1 = log.reserve(LogKind::Skip, BATCH_MANIFEST_PAGE_ID, BatchManifest{0}).value();
  auto x = log.reserve(LogKind::Link, 3, link_of_size(10)).value();
  const Lsn peg1 = x.lsn() + static_cast<Lsn>(x.len()) - 1;
  ASSERT_TRUE(std::move(x).complete());
  ASSERT_TRUE(std::move(m1).mark_writebatch(peg1));
  auto v = log.reserve(LogKind::Link, 3, link_of_size(10)).value();
  const Lsn v_end = v.lsn() + static_cast<Lsn>(v.len()) - 1;
  ASSERT_TRUE(std::move(v).complete());
  auto h1 = log.reserve(LogKind::Link, 3, link_of_size(10)).value();
  ASSERT_GT(log.roll_iobuf().value(), 0u);
  // Buffer 2: batch B opens (its manifest is finished) but a writer keeps it unwritten.
  auto m2 = log.reserve(LogKind::Skip, BATCH_MANIFEST_PAGE_ID, BatchManifest{0}).value();
  auto w = log.reserve(LogKind::Link, 3, link_of_size(10)).value();
  const Lsn peg2 = w.lsn() + static_cast<Lsn>(w.len()) - 1;
  ASSERT_TRUE(std::move(m2).mark_writebatch(peg2));
  ASSERT_GT(log.roll_iobuf().value(), 0u);
  // Buffer 1 is written: batch A completes, batch B starts above the written prefix.
  ASSERT_TRUE(std::move(h1).complete());
  ASSERT_TRUE(iobuf::make_durable(log.iobufs(), v_end).has_value());
  ASSERT_GE(log.stable_offset(), v_end);  // not held back at batch A's peg
  EXPECT_GT(v_end, peg1);
  ASSERT_TRUE(log.make_stable(v_end).has_value());  // returns without a flusher
  ASSERT_TRUE(std::move(w).complete());
  ASSERT_TRUE(log.flush().has_value());
  EXPECT_GE(log.stable_offset(), peg2);
}

}  // namespace
}  // namespace kardo::pagecache::logger

namespace kardo::pagecache::logger {
namespace {

TEST(LogErrors, FailureUnderLoadStopsEveryThreadWithTheError) {
  // Eight threads reserve, complete, abort, batch and flush on small segments; a write
  // starts failing midway. Every thread must come back with the error (none hangs), and
  // the stable LSN stays below the first message that was not written.
  Failing failing;
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  std::atomic<std::uint64_t> completed{0};
  std::atomic<int> stopped_with_error{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t i = 0;; ++i) {
        if (completed.load() >= 400) failing.fail_db_write = true;
        auto r = log.reserve(LogKind::Link, 2 + static_cast<PageId>(t), link_of_size(10 + (i * 37) % 600));
        if (!r) break;
        auto done = (i % 9 == 0) ? std::move(*r).abort() : std::move(*r).complete();
        if (!done) break;
        completed.fetch_add(1);
        if (i % 25 == 0 && !log.flush()) break;
      }
      stopped_with_error.fetch_add(1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(stopped_with_error.load(), 8);
  ASSERT_FALSE(db.rc.inner.global_error().has_value());
  EXPECT_FALSE(log.flush().has_value());
  EXPECT_LT(log.stable_offset(), log.iobufs()->max_reserved());
}

}  // namespace
}  // namespace kardo::pagecache::logger

namespace kardo::pagecache::logger {
namespace {

// A writer that nothing waits for (no flush, no durable write) fills buffers faster than
// a slow file takes them: past a bound of writes in flight it writes the buffer it hands
// over itself, rather than run on while every buffer it fills waits for the IO pool with
// its segment's block. Here every write to the log file is held back until the writer
// is caught in one of its own, or has written all it had to write.
TEST(LogLoad, AWriterOutrunningTheFileWritesItsOwnBuffers) {
  test::FailingVfs vfs;
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  bool writer_writing = false;
  bool writer_done = false;
  std::thread::id writer_id;
  vfs.should_fail = [&](const std::string& op, const std::string& file) {
    if (op != "pwrite" || file != "db") return false;
    std::unique_lock lock(mu);
    if (held && std::this_thread::get_id() == writer_id) {
      writer_writing = true;
      cv.notify_all();
    }
    cv.wait(lock, [&] { return !held; });
    return false;
  };
  fs::ScopedVfs scoped(vfs);
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  {
    std::lock_guard lock(mu);
    held = true;
  }
  // Links of ~100 bytes: enough to fill four times as many segments as writes may be in
  // flight.
  constexpr int kLinks = 4 * static_cast<int>(iobuf::kMaxWritesInFlight) * 4096 / 100;
  std::atomic<int> failures{0};
  std::thread writer([&] {
    {
      std::lock_guard lock(mu);
      writer_id = std::this_thread::get_id();
    }
    for (int i = 0; i < kLinks; ++i) {
      auto r = log.reserve(LogKind::Link, 2 + static_cast<PageId>(i % 50), link_of_size(80));
      if (!r || !std::move(*r).complete()) {
        failures.fetch_add(1);
        break;
      }
    }
    std::lock_guard lock(mu);
    writer_done = true;
    cv.notify_all();
  });
  std::uint32_t in_flight = 0;
  bool writing = false;
  bool done = false;
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return writer_writing || writer_done; });
    writing = writer_writing;
    done = writer_done;
    in_flight = log.iobufs()->write_jobs.load();
    held = false;
    cv.notify_all();
  }
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(writing) << "the writer never wrote a buffer itself";
  EXPECT_FALSE(done) << "the writer filled every buffer with none of them written";
  EXPECT_LE(in_flight, iobuf::kMaxWritesInFlight + 1);
  ASSERT_TRUE(log.flush().has_value());
  EXPECT_EQ(log.stable_offset(), log.iobufs()->max_reserved());
}

TEST(LogLoad, SegmentChurnWithTruncationsDoesNotDeadlock) {
  // Without accounting every segment is empty when it deactivates, so segments are
  // freed, the file shrinks (truncations) and grows again all the time, while write
  // jobs fill the IO pool. Extending the file waits for a truncation while holding the
  // accountant, so truncations must not queue behind those write jobs.
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < 1500; ++i) {
        auto r = log.reserve(LogKind::Link, 2 + static_cast<PageId>(t), link_of_size(10 + (i * 53) % 700));
        if (!r || !std::move(*r).complete()) {
          failures.fetch_add(1);
          return;
        }
        if (i % 40 == 0 && !log.flush()) {
          failures.fetch_add(1);
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(log.flush().has_value());
  EXPECT_EQ(log.stable_offset(), log.iobufs()->max_reserved());
}

}  // namespace
}  // namespace kardo::pagecache::logger

namespace kardo::pagecache::logger {
namespace {

TEST(LogStability, PartialDurabilityReturnsInsideASyncedRangeBelowAGap) {
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  auto r1 = log.reserve(LogKind::Link, 3, link_of_size(10)).value();  // keeps buffer 1 unwritten
  ASSERT_GT(log.roll_iobuf().value(), 0u);
  auto r2 = log.reserve(LogKind::Link, 3, link_of_size(10)).value();
  const Lsn t = r2.lsn();
  ASSERT_TRUE(std::move(r2).complete());
  ASSERT_GT(log.roll_iobuf().value(), 0u);  // buffer 2 is written on the pool
  ASSERT_TRUE(iobuf::make_durable(log.iobufs(), t).has_value());
  EXPECT_LT(log.stable_offset(), r1.lsn());  // the gap of buffer 1 holds the stable LSN
  ASSERT_TRUE(std::move(r1).complete());
  ASSERT_TRUE(log.make_stable(t).has_value());
  EXPECT_GE(log.stable_offset(), t);
}

TEST(LogStability, TargetAtOrBelowStableReturnsZeroAtOnce) {
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  auto r = std::move(log.reserve(LogKind::Free, 3, NoPayload{}).value()).complete().value();
  ASSERT_GT(log.make_stable(r.first).value(), 0u);
  EXPECT_EQ(log.make_stable(r.first).value(), 0u);
  EXPECT_EQ(log.make_stable(-1).value(), 0u);
}

}  // namespace
}  // namespace kardo::pagecache::logger

namespace kardo::pagecache::logger {
namespace {

TEST(LogStability, DurableWritersFromEightThreadsEachSeeTheirOwnBytesStable) {
  // Each write waits for its own LSN (group commit: one sleeper at a time is woken to
  // seal for the others, the rest by the write that covers them). Every wait must come
  // back with its LSN stable (or, partial, written), none may hang, and no sleeper is
  // left listed. Small segments roll often.
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < 300; ++i) {
        auto r = log.reserve(LogKind::Link, 2 + static_cast<PageId>(t), link_of_size(10 + (i * 29) % 300));
        if (!r) {
          failures.fetch_add(1);
          return;
        }
        const Lsn lsn = r->lsn();
        if (!std::move(*r).complete()) {
          failures.fetch_add(1);
          return;
        }
        const bool durable = i % 3 == 0 ? iobuf::make_durable(log.iobufs(), lsn).has_value()
                                        : log.make_stable(lsn).has_value();
        if (!durable) {
          failures.fetch_add(1);
          return;
        }
        // make_durable may return inside a written range above a gap; make_stable not.
        if (i % 3 != 0 && log.stable_offset() < lsn) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(log.flush().has_value());
  // Stable through the last reserved byte, or through its segment's last byte when the
  // last buffer was sealed with less than a message's room left: such a buffer is
  // written to the segment's end, and that tail is stable with it.
  const Lsn stable = log.stable_offset();
  const Lsn reserved = log.iobufs()->max_reserved();
  constexpr Lsn kSegmentSize = 4096;
  if (stable != reserved) {
    EXPECT_EQ(stable, (reserved / kSegmentSize + 1) * kSegmentSize - 1) << "reserved through " << reserved;
    EXPECT_LT(stable - reserved, static_cast<Lsn>(RED_ZONE_LEN)) << "reserved through " << reserved;
  }
  std::lock_guard lock(log.iobufs()->intervals_mu);
  EXPECT_TRUE(log.iobufs()->stable_waiters.empty());
}

}  // namespace
}  // namespace kardo::pagecache::logger
