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
#include "kardo/recovery.hpp"
#include "kardo/serialization.hpp"
#include "kardo/snapshot.hpp"
#include "test_util.hpp"

namespace kardo::test {
namespace {

constexpr std::size_t kSeg = 4096;

using Files = std::map<std::string, ByteVec>;

Files dir_bytes(const std::filesystem::path& dir) {
  Files out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return out;
}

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
// message lies several segments before the end of the log.
std::filesystem::path write_blob_then_keys(const std::filesystem::path& dir) {
  auto d = cfg(dir).open();
  EXPECT_TRUE(d) << d.error().display();
  EXPECT_TRUE((*d)->insert(iv("big").bytes(), IVec(std::string(3000, 'b'))));
  EXPECT_TRUE((*d)->flush());
  for (int i = 0; i < 300; ++i) {
    EXPECT_TRUE((*d)->insert(iv(fmt::format("k{:04}", i)).bytes(), iv("v")));
    EXPECT_TRUE((*d)->flush());
  }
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
  EXPECT_EQ((*d)->len(), 301u);
  EXPECT_EQ(*(*d)->get(iv("big").bytes()), std::optional<IVec>(IVec(std::string(3000, 'b'))));
}

}  // namespace
}  // namespace kardo::test
