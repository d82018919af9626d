// When the log syncs: a buffer no one waits for is written without a sync, and a wait for
// stability returns only after a sync that follows the write of the bytes waited for,
// whether the waiter or the write job makes that sync.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "kardo/logger.hpp"
#include "kardo/snapshot.hpp"
#include "log_test_util.hpp"
#include "recording_vfs.hpp"

namespace kardo::pagecache::logger::log_sync {
namespace {

Link link_of_size(std::size_t n) { return Link::set(test::iv("k"), IVec(std::vector<std::uint8_t>(n, 0x11))); }

std::ptrdiff_t last_of(const std::vector<std::string>& calls, const std::string& call) {
  const auto it = std::find(calls.rbegin(), calls.rend(), call);
  return it == calls.rend() ? -1 : static_cast<std::ptrdiff_t>(calls.rend() - it) - 1;
}

std::size_t count_of(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// Rounds alternate: the wait starts once the write job has written the buffer (the
// waiter must make the sync itself), or at once (the write job may find it asleep).
TEST(LogSync, AWaitEndsOnlyAfterASyncThatFollowsTheWrite) {
  test::RecordingVfs rec;
  fs::ScopedVfs scoped(rec);
  test::LogDb db(4096);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t writes_before = count_of(rec.calls(), "pwrite db");
    auto written = std::move(log.reserve(LogKind::Link, 3, link_of_size(40 + round)).value()).complete().value();
    ASSERT_GT(log.roll_iobuf().value(), 0u);  // handed to the IO pool; no one waits yet
    if (round % 2 == 0) {
      while (count_of(rec.calls(), "pwrite db") == writes_before) std::this_thread::yield();
      const auto calls = rec.calls();
      EXPECT_LT(last_of(calls, "sync_data db"), last_of(calls, "pwrite db")) << "the write job synced for no one";
    }
    ASSERT_TRUE(log.make_stable(written.first).has_value());
    ASSERT_GE(log.stable_offset(), written.first);
    const auto calls = rec.calls();
    EXPECT_GT(count_of(calls, "pwrite db"), writes_before);
    EXPECT_GT(last_of(calls, "sync_data db"), last_of(calls, "pwrite db")) << "stable before its sync";
  }
}

// Buffers handed to the pool one after the other are synced together: a wait for the
// last one takes far fewer syncs than there were buffers, and covers them all.
TEST(LogSync, OneSyncCoversTheBuffersWrittenBeforeIt) {
  test::RecordingVfs rec;
  fs::ScopedVfs scoped(rec);
  test::LogDb db(512 * 1024);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  const std::size_t syncs_before = count_of(rec.calls(), "sync_data db");
  const std::size_t writes_before = count_of(rec.calls(), "pwrite db");
  constexpr int kBuffers = 40;
  Lsn last = 0;
  for (int i = 0; i < kBuffers; ++i) {
    last = std::move(log.reserve(LogKind::Link, 3, link_of_size(100)).value()).complete().value().first;
    ASSERT_GT(log.roll_iobuf().value(), 0u);
  }
  while (count_of(rec.calls(), "pwrite db") < writes_before + kBuffers) std::this_thread::yield();
  ASSERT_TRUE(log.make_stable(last).has_value());
  const auto calls = rec.calls();
  EXPECT_LE(count_of(calls, "sync_data db") - syncs_before, 2u);
  EXPECT_GT(last_of(calls, "sync_data db"), last_of(calls, "pwrite db"));
  EXPECT_GE(log.stable_offset(), last);
}

}  // namespace
}  // namespace kardo::pagecache::logger::log_sync
