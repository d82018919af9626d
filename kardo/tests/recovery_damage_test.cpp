// Damage that recovery must refuse, not repair: a damaged blob file behind an intact log
// message, and crafted files whose numbers would size a table (segment header LSNs,
// page ids, snapshot offsets). Each refusal is Corruption and changes no file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include <fmt/core.h>

#include "kardo/crc.hpp"
#include "kardo/db.hpp"
#include "kardo/log_format.hpp"
#include "kardo/logger.hpp"
#include "kardo/recovery.hpp"
#include "kardo/serialization.hpp"
#include "kardo/snapshot.hpp"
#include "test_util.hpp"

namespace kardo::test::recovery_damage {
namespace {

constexpr std::size_t kSeg = 4096;

config::Config cfg(const std::filesystem::path& p) {
  return config::Config().path(p).segment_size(kSeg).flush_every_ms(std::nullopt);
}

// The open fails with Corruption and leaves every file byte-identical.
void expect_refused(const std::filesystem::path& dir) {
  const Files before = dir_bytes(dir);
  auto d = cfg(dir).open();
  ASSERT_FALSE(d) << "a damaged database opened";
  EXPECT_TRUE(d.error().is_corruption()) << d.error().display();
  EXPECT_TRUE(dir_bytes(dir) == before) << "a refused recovery changed files";
}

// ---- a damaged blob file --------------------------------------------------------------------

// One large value (a blob), then many small keys each made durable, so that the blob's
// message lies several segments before the end of the log. `dir` receives the files a
// crash after the last flush leaves (a clean close would snapshot past the message).
std::filesystem::path write_blob_then_keys(const std::filesystem::path& dir) {
  TempDir live;
  auto d = cfg(live.path()).open();
  EXPECT_TRUE(d) << d.error().display();
  EXPECT_TRUE((*d)->insert(iv("big").bytes(), IVec(std::string(3000, 'b'))));
  EXPECT_TRUE((*d)->flush());
  for (int i = 0; i < 300; ++i) {
    EXPECT_TRUE((*d)->insert(iv(fmt::format("k{:04}", i)).bytes(), iv("v")));
    EXPECT_TRUE((*d)->flush());
  }
  copy_files(live.path(), dir);
  std::filesystem::path blob;
  for (const auto& e : std::filesystem::directory_iterator(dir / "blobs")) blob = e.path();
  EXPECT_FALSE(blob.empty()) << "the large value did not become a blob";
  return blob;
}

struct BlobDamage {
  const char* name;
  std::function<void(const std::filesystem::path&)> apply;
};

void PrintTo(const BlobDamage& d, std::ostream* os) { *os << d.name; }

class DamagedBlob : public ::testing::TestWithParam<BlobDamage> {};

TEST_P(DamagedBlob, FailsTheOpenWithCorruptionAndChangesNoFile) {
  TempDir dir;
  const std::filesystem::path blob = write_blob_then_keys(dir.path());
  ASSERT_FALSE(blob.empty());
  GetParam().apply(blob);
  expect_refused(dir.path());
  // Refusing again is just as harmless: nothing was "repaired" the first time.
  expect_refused(dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedBlob,
    ::testing::Values(
        BlobDamage{"FlippedPayloadByte", [](const std::filesystem::path& p) { flip_byte(p, 100); }},
        BlobDamage{"FlippedChecksumByte", [](const std::filesystem::path& p) { flip_byte(p, 0); }},
        BlobDamage{"CutToThreeBytes", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 3); }},
        BlobDamage{"WrongKindWithValidChecksum",
                   [](const std::filesystem::path& p) {
                     ByteVec b = read_file(p);
                     b[4] = static_cast<std::uint8_t>(pagecache::MessageKind::BlobLink);
                     const std::uint32_t crc = crc32(Bytes(b).subspan(4));
                     for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(crc >> (8 * i));
                     write_file(p, b);
                   }}),
    [](const ::testing::TestParamInfo<BlobDamage>& p) { return std::string(p.param.name); });

TEST(IntactBlob, TheSameShapeOpensWithEveryKey) {
  TempDir dir;
  ASSERT_FALSE(write_blob_then_keys(dir.path()).empty());
  auto d = cfg(dir.path()).open();
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ((*d)->len().value(), 301u);
  EXPECT_EQ(*(*d)->get(iv("big").bytes()), std::optional<IVec>(IVec(std::string(3000, 'b'))));
}

// ---- crafted numbers ----------------------------------------------------------------------

config::RunningConfig running(const std::filesystem::path& dir) {
  auto rc = config::build(cfg(dir));
  EXPECT_TRUE(rc) << rc.error().display();
  return std::move(*rc);
}

// A segment header with a valid checksum over an LSN at the end of the LSN range.
class CraftedSegmentLsn : public ::testing::TestWithParam<pagecache::Lsn> {};

TEST_P(CraftedSegmentLsn, IsCorruptionAndChangesNoFile) {
  TempDir dir;
  {
    auto d = cfg(dir.path()).open();
    ASSERT_TRUE(d) << d.error().display();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE((*d)->insert(iv(fmt::format("k{:04}", i)).bytes(), iv("v")));
  }
  pagecache::logger::SegmentHeader h;
  h.lsn = GetParam();
  h.max_stable_lsn = 0;
  ByteVec log = read_file(dir.path() / "db");
  const ByteVec bytes = h.to_bytes();
  std::copy(bytes.begin(), bytes.end(), log.begin());  // the first segment's header
  write_file(dir.path() / "db", log);
  expect_refused(dir.path());
}

INSTANTIATE_TEST_SUITE_P(NearTheEnd, CraftedSegmentLsn,
                         ::testing::Values(std::numeric_limits<pagecache::Lsn>::max(),
                                           std::numeric_limits<pagecache::Lsn>::max() / kSeg * kSeg));

// A valid message naming a page id the log file could never have allocated.
struct CraftedPid {
  pagecache::PageId pid;
  bool refused;
};

void PrintTo(const CraftedPid& c, std::ostream* os) { *os << "page " << c.pid; }

class CraftedPageId : public ::testing::TestWithParam<CraftedPid> {};

TEST_P(CraftedPageId, BeyondTheFileIsCorruption) {
  TempDir dir;
  {
    auto log = pagecache::logger::Log::start(running(dir.path()), pagecache::snapshot::Snapshot{});
    ASSERT_TRUE(log) << log.error().display();
    auto res = log->reserve(pagecache::LogKind::Free, GetParam().pid, pagecache::logger::NoPayload{});
    ASSERT_TRUE(res) << res.error().display();
    ASSERT_TRUE(std::move(*res).complete());
    ASSERT_TRUE(log->flush());
  }
  const Files before = dir_bytes(dir.path());
  auto snap = pagecache::snapshot::read_snapshot_or_default(running(dir.path()));
  if (!GetParam().refused) {
    ASSERT_TRUE(snap) << snap.error().display();
    EXPECT_EQ(snap->pt.size(), GetParam().pid + 1);
    return;
  }
  ASSERT_FALSE(snap) << "recovered a table of " << snap->pt.size() << " pages";
  EXPECT_TRUE(snap.error().is_corruption()) << snap.error().display();
  EXPECT_TRUE(dir_bytes(dir.path()) == before) << "a refused recovery changed files";
}

INSTANTIATE_TEST_SUITE_P(Ids, CraftedPageId,
                         ::testing::Values(CraftedPid{10, false}, CraftedPid{1000, false}, CraftedPid{1ull << 36, true},
                                           CraftedPid{(1ull << 37) + 5, true}));

// A snapshot naming a fragment far beyond the end of the log file.
struct CraftedOffset {
  const char* name;
  pagecache::snapshot::PageState state;
  bool refused;
};

void PrintTo(const CraftedOffset& c, std::ostream* os) { *os << c.name; }

class CraftedSnapshotOffset : public ::testing::TestWithParam<CraftedOffset> {};

TEST_P(CraftedSnapshotOffset, BeyondTheFileIsCorruption) {
  TempDir dir;
  pagecache::snapshot::Snapshot snap;
  snap.stable_lsn = 3 * kSeg;
  snap.pt.assign(2, pagecache::snapshot::PageState{});  // the reserved pages, never written
  snap.pt.push_back(GetParam().state);
  {
    // A log of two segments: fragments inside it are accepted.
    auto log = pagecache::logger::Log::start(running(dir.path()), pagecache::snapshot::Snapshot{});
    ASSERT_TRUE(log);
    for (int i = 0; i < 40; ++i) {
      auto res = log->reserve(pagecache::LogKind::Free, 5, pagecache::logger::NoPayload{});
      ASSERT_TRUE(res);
      ASSERT_TRUE(std::move(*res).complete());
    }
    ASSERT_TRUE(log->flush());
  }
  auto log = pagecache::logger::Log::start(running(dir.path()), snap);
  if (!GetParam().refused) {
    EXPECT_TRUE(log) << log.error().display();
    return;
  }
  ASSERT_FALSE(log) << "the log started";
  EXPECT_TRUE(log.error().is_corruption()) << log.error().display();
}

using pagecache::disk_pointer::DiskPtr;
using PS = pagecache::snapshot::PageState;

INSTANTIATE_TEST_SUITE_P(
    States, CraftedSnapshotOffset,
    ::testing::Values(
        CraftedOffset{"PresentInsideTheFile", PS{PS::Present{{30, DiskPtr::new_inline(30), 12}, {}}}, false},
        CraftedOffset{"PresentBase", PS{PS::Present{{30, DiskPtr::new_inline(1ull << 40), 12}, {}}}, true},
        CraftedOffset{"PresentDelta",
                      PS{PS::Present{{30, DiskPtr::new_inline(30), 12}, {{60, DiskPtr::new_inline(1ull << 41), 9}}}},
                      true},
        CraftedOffset{"Free", PS{PS::Free{30, DiskPtr::new_inline(1ull << 40)}}, true},
        CraftedOffset{"BlobPointer", PS{PS::Present{{30, DiskPtr::new_blob(1ull << 40, 30), 12}, {}}}, true}),
    [](const ::testing::TestParamInfo<CraftedOffset>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kardo::test::recovery_damage
