// Recovery at its edges: a blob file must be durable under the power-loss layer by the
// time its message is, and a log ending next to the red zone resumes in the right place.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kardo/db.hpp"
#include "kardo/fs_powerloss.hpp"
#include "kardo/logger.hpp"
#include "kardo/recovery.hpp"
#include "log_test_util.hpp"

namespace kardo::pagecache::crash_recovery {
namespace {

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
                         [](const ::testing::TestParamInfo<fs::CrashMode>& p) {
                           return std::string(p.param == fs::CrashMode::Torn ? "Torn" : "DropUnsynced");
                         });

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

}  // namespace
}  // namespace kardo::pagecache::crash_recovery
