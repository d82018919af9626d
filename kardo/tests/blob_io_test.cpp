/*
 * Checks how single records are stored in blob files named by their log sequence number, and the
 * positioned file reads and writes in parallel_io. Most blob tests write through write_blob or
 * write_blob_item, then read back with read_blob or inspect or damage the file on disk. Failures
 * are told apart by kind: a file that is short, missing or already there gives an I/O error, while
 * a checksum mismatch gives a corruption error. The rest cover the order of syncs, removal, and
 * the collection of blobs at or past a stable number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <registro/registro.hpp>

#include "kardo/blob_io.hpp"
#include "kardo/crc.hpp"
#include "kardo/link.hpp"
#include "kardo/meta.hpp"
#include "kardo/node.hpp"
#include "kardo/parallel_io.hpp"
#include "recording_vfs.hpp"
#include "test_util.hpp"

namespace kardo::pagecache::blob_io {
namespace {

using test::TempDir;

// Member order matters: config is built from dir and file is opened through config, and
// destruction runs in reverse, so the file goes before its directory.
struct Db {
  TempDir dir;
  config::Config config = config::Config().path(dir.path());
  std::unique_ptr<fs::File> file = std::move(config.open_file().value());
};

// The record is a 4-byte little-endian checksum, one kind byte, then the payload: 4 + 1 + 1 = 6
// bytes here.
TEST(Blob, OneBytePayloadLayout) {
  Db db;
  const std::uint8_t payload[] = {0x42};
  ASSERT_TRUE(write_blob(db.config, 3, 17, payload).has_value());
  auto bytes = test::read_file(db.dir.path() / "blobs" / "17");
  ASSERT_EQ(bytes.size(), 6u);
  // The checksum covers the kind byte as well as the payload, so damage to either is caught.
  const std::uint8_t covered[] = {3, 0x42};
  const std::uint32_t crc = kardo::crc32(covered);
  // The top byte is cast before the shift because a promoted int shifted by 24 could reach the
  // sign bit.
  EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24, crc);
  EXPECT_EQ(bytes[4], 3);
  auto back = read_blob(17, db.config);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->first, 3);
  EXPECT_EQ(back->second, test::ByteVec{0x42});
}

TEST(Blob, ItemPayloadsRoundTrip) {
  Db db;
  node::Node n = node::Node::new_root(5);
  ASSERT_TRUE(write_blob_item(db.config, 1, 100, n).has_value());
  auto back = read_blob(100, db.config);
  ASSERT_TRUE(back.has_value());
  // Fixed bytes pin the encoding itself; a round trip alone, as for the link below, would still
  // pass if writer and reader changed together.
  EXPECT_EQ(test::to_hex(back->second), "00 00 00 00 00 00 01 01 00 05");
  Link l = Link::set(IVec("k"), IVec("v"));
  ASSERT_TRUE(write_blob_item(db.config, 2, 101, l).has_value());
  auto stored = read_blob(101, db.config);
  ASSERT_TRUE(stored.has_value());
  serialization::In in(stored->second);
  EXPECT_EQ(Link::deserialize(in).value(), l);
  ASSERT_TRUE(write_blob(db.config, 0, 102, {}).has_value());  // empty record
  EXPECT_TRUE(read_blob(102, db.config)->second.empty());
}

// Payloads around the sizes where reading switches to a buffer mapped ahead come back
// whole, and a flipped byte in the middle of a large one is still caught.
TEST(Blob, LargePayloadsRoundTripAndAreChecked) {
  Db db;
  Lsn lsn = 200;
  for (std::size_t n : {65'535u, 65'536u, 65'537u, 300'001u}) {
    std::vector<std::uint8_t> payload(n);
    // 131 is odd, so the pattern runs through all 256 byte values before repeating, and adding n
    // starts each size elsewhere: at 255, 0, 1 and 225.
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + n);
    ASSERT_TRUE(write_blob(db.config, 4, lsn, payload).has_value());
    auto back = read_blob(lsn, db.config);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(back->first, 4);
    EXPECT_TRUE(back->second == Bytes(payload)) << n;
    // The 5 skips checksum and kind, so for n = 65536 the flipped byte is at file offset 32773,
    // payload index 32768.
    test::flip_byte(db.config->blob_path(lsn), static_cast<long>(5 + n / 2));
    registro::ScopedCapture capture;
    auto bad = read_blob(lsn, db.config);
    ASSERT_FALSE(bad.has_value()) << n;
    EXPECT_EQ(bad.error(), Error::corruption(disk_pointer::DiskPtr::new_blob(0, lsn)));
    // Each size needs a fresh number, since writing a blob whose file exists fails.
    ++lsn;
  }
}

// A number cannot be reused while its file exists, even for identical contents.
TEST(Blob, WritingTwiceFails) {
  Db db;
  ASSERT_TRUE(write_blob(db.config, 1, 5, {}).has_value());
  auto again = write_blob(db.config, 1, 5, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().io_error().kind(), io::ErrorKind::AlreadyExists);
}

TEST(Blob, ShortFileIsIoAndFlippedPayloadIsCorruption) {
  Db db;
  // Three bytes cannot hold even the checksum, so nothing can be verified and the result is an
  // end-of-file error, not corruption.
  test::write_file(db.config->blob_path(8), test::hex("01 02 03"));
  auto short_read = read_blob(8, db.config);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().io_error().kind(), io::ErrorKind::UnexpectedEof);

  const std::uint8_t payload[] = {1, 2, 3, 4};
  ASSERT_TRUE(write_blob(db.config, 2, 9, payload).has_value());
  test::flip_byte(db.config->blob_path(9), -1);
  registro::ScopedCapture capture;
  auto bad = read_blob(9, db.config);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), Error::corruption(disk_pointer::DiskPtr::new_blob(0, 9)));
  EXPECT_EQ(bad.error().display(), "Read corrupted data at file offset Some(Blob(0, 9)) backtrace ()");
  EXPECT_EQ(capture.sink().records().back().message, "blob 9 failed crc check!");
  auto missing = read_blob(10, db.config);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().io_error().kind(), io::ErrorKind::NotFound);
}

TEST(Blob, DurableBeforeReturn) {
  Db db;
  test::RecordingVfs rec;
  fs::ScopedVfs scoped(rec);
  ASSERT_TRUE(write_blob(db.config, 1, 33, {}).has_value());
  auto calls = rec.calls();
  // Index of the first matching call, or calls.size() when there is none.
  auto pos = [&](const std::string& line) {
    return std::find(calls.begin(), calls.end(), line) - calls.begin();
  };
  // Presence comes first: a missing sync_dir would get the largest index and satisfy the order
  // check below.
  ASSERT_LT(pos("sync_all 33"), static_cast<long>(calls.size()));
  ASSERT_LT(pos("sync_dir blobs"), static_cast<long>(calls.size()));
  EXPECT_LT(pos("pwrite 33"), pos("sync_all 33"));
  // The contents are synced before the directory entry that makes the file findable after a crash.
  EXPECT_LT(pos("sync_all 33"), pos("sync_dir blobs"));
}

TEST(Blob, RemoveNeverFails) {
  Db db;
  ASSERT_TRUE(write_blob(db.config, 1, 4, {}).has_value());
  remove_blob(4, db.config);
  EXPECT_FALSE(std::filesystem::exists(db.config->blob_path(4)));
  // Capturing starts after the first removal, so the last record comes from the second.
  registro::ScopedCapture capture;
  remove_blob(4, db.config);  // already gone: logged only
  EXPECT_TRUE(capture.sink().records().back().message.starts_with("removing blob at "));
}

TEST(Blob, GcRemovesAtOrAboveStable) {
  Db db;
  // With 1000 as the bound, 1000 itself goes while 999 stays; +1002 is read as a number and goes,
  // and tmp is no number and stays.
  for (const char* name : {"999", "-4", "1000", "1001", "tmp", "+1002"}) {
    test::write_file(db.dir.path() / "blobs" / name, test::hex("00"));
  }
  registro::ScopedCapture capture;
  ASSERT_TRUE(gc_blobs(db.config, 1000).has_value());
  std::set<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(db.dir.path() / "blobs")) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"999", "-4", "tmp"}));
  bool unparsable = false;
  // Directory order is unspecified, so all records are searched instead of just the last.
  for (auto& r : capture.sink().records()) {
    unparsable |= r.message.starts_with("blobs directory contains unparsable path (") &&
                  r.message.find("tmp") != std::string::npos;
  }
  EXPECT_TRUE(unparsable);
}

TEST(ParallelIo, ReadsAndWrites) {
  TempDir dir;
  auto f = fs::vfs().open(dir.path() / "f", {.read = true, .write = true, .create = true});
  ASSERT_TRUE(f.has_value());
  fs::File& file = **f;
  const std::uint8_t data[] = {1, 2, 3, 4, 5};
  // Writing 5 bytes at offset 10 of an empty file leaves a gap before them and a length of 15.
  ASSERT_TRUE(parallel_io::pwrite_all(file, data, 10).has_value());
  EXPECT_EQ(file.len().value(), 15u);
  std::uint8_t buf[5] = {};
  ASSERT_TRUE(parallel_io::pread_exact(file, buf, 10).has_value());
  EXPECT_EQ(buf[4], 5);
  std::uint8_t big[20] = {};
  auto got = parallel_io::pread_exact_or_eof(file, big, 5);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 10u);  // the region reaches 10 bytes past the end
  // The same region, offsets 5 to 25 of a 15-byte file, is an error when the exact count is
  // demanded.
  auto past = parallel_io::pread_exact(file, big, 5);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind(), io::ErrorKind::UnexpectedEof);
  EXPECT_EQ(past.error().message(), "failed to fill whole buffer");
  ASSERT_TRUE(file.set_len(3).has_value());
  EXPECT_EQ(file.len().value(), 3u);
  ASSERT_TRUE(file.sync_data().has_value());
}

}  // namespace
}  // namespace kardo::pagecache::blob_io
