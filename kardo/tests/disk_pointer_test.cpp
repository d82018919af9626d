/*
 * Pins down how a disk pointer prints, compares and is stored, for both the inline and the blob
 * kind. The later tests pass pointers through serialize and read_disk_ptr, so writer and reader
 * are checked against fixed bytes as well as against each other.
 */
#include <gtest/gtest.h>

#include "kardo/disk_pointer.hpp"

namespace kardo::pagecache::disk_pointer {
namespace {

TEST(DiskPtr, TextForms) {
  EXPECT_EQ(DiskPtr::new_inline(300).debug(), "Inline(300)");
  EXPECT_EQ(DiskPtr::new_blob(0, 5).debug(), "Blob(0, 5)");
  EXPECT_EQ(DiskPtr::new_blob(4096, 77824).debug(), "Blob(4096, 77824)");
}

TEST(DiskPtr, Equality) {
  // Both hold 7, so only a comparison that includes the kind tells them apart.
  EXPECT_NE(DiskPtr::new_inline(7), DiskPtr::new_blob(7, 0));
  EXPECT_EQ(DiskPtr::new_blob(7, 1), DiskPtr::new_blob(7, 1));
  EXPECT_NE(DiskPtr::new_blob(7, 1), DiskPtr::new_blob(7, 2));
}

TEST(DiskPtr, BlobAccessor) {
  auto b = DiskPtr::new_blob(9, -3).blob();
  EXPECT_EQ(b.offset, 9u);
  EXPECT_EQ(b.lsn, -3);
  EXPECT_DEATH((void)DiskPtr::new_inline(1).blob(), "blob called on Internal disk pointer");
}

}  // namespace
}  // namespace kardo::pagecache::disk_pointer

#include "../tests/test_util.hpp"
#include "kardo/serialization.hpp"

namespace kardo::pagecache::disk_pointer {
namespace {

// The first byte is 00 for inline and 01 for blob. The offset's length varies: 0 takes one byte,
// 300 two, 2288 three and UINT64_MAX nine. A blob's lsn then fills eight bytes, lowest first.
TEST(DiskPtrRecord, GoldenBytesAndRoundTrip) {
  struct Case {
    DiskPtr ptr;
    const char* hex;
  };
  const Case cases[] = {
      {DiskPtr::new_inline(300), "00 F1 3C"},
      {DiskPtr::new_inline(0), "00 00"},
      {DiskPtr::new_blob(0, 5), "01 00 05 00 00 00 00 00 00 00"},
      {DiskPtr::new_blob(2288, -1), "01 F9 00 00 FF FF FF FF FF FF FF FF"},
      {DiskPtr::new_inline(UINT64_MAX), "00 FF FF FF FF FF FF FF FF FF"},
  };
  for (const Case& c : cases) {
    auto bytes = serialization::serialize(c.ptr);
    EXPECT_EQ(test::to_hex(bytes), c.hex);
    EXPECT_EQ(bytes.size(), c.ptr.serialized_size());
    serialization::In in(bytes);
    auto back = serialization::read_disk_ptr(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.ptr);
    // Nothing may be left over, or a following record would be read from the wrong place.
    EXPECT_TRUE(in.empty());
  }
}

// The inputs lack, in turn, the kind byte, the offset, a known kind, the full lsn and the full
// offset.
TEST(DiskPtrRecord, DamagedInputIsCorruption) {
  for (const char* bad : {"", "00", "02 00", "01 00 05 00 00", "00 F9 00"}) {
    auto bytes = test::hex(bad);
    serialization::In in(bytes);
    auto r = serialization::read_disk_ptr(in);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), Error::corruption()) << bad;
  }
}

}  // namespace
}  // namespace kardo::pagecache::disk_pointer
