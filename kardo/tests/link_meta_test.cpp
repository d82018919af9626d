/*
 * Pins the byte format of page links and of the tenant root map, so a change to either encoding
 * fails here. Values are serialized and compared with literal hex, and link bytes are also decoded
 * back to an equal value. Truncated or malformed bytes must come back as a corruption error. The
 * last test leaves bytes aside and checks what setting and deleting roots return.
 */
#include <gtest/gtest.h>

#include "kardo/link.hpp"
#include "kardo/meta.hpp"
#include "test_util.hpp"

namespace kardo {
namespace {

using test::hex;
using test::to_hex;

TEST(LinkRecord, GoldenBytes) {
  struct Case {
    Link link;
    const char* hex;
    const char* debug;
  };
  // The first byte selects the variant, and byte strings carry a length prefix. Page ids vary in
  // width: 7 takes one byte, 241 takes two (F1 01).
  const Case cases[] = {
      {Link::child_merge_cap(), "04", "ChildMergeCap"},
      {Link::parent_merge_confirm(), "03", "ParentMergeConfirm"},
      {Link::parent_merge_intention(7), "02 07", "ParentMergeIntention(7)"},
      {Link::parent_merge_intention(241), "02 F1 01", "ParentMergeIntention(241)"},
      {Link::del(IVec()), "01 00", "Del([])"},
      {Link::set(IVec(), IVec()), "00 00 00", "Set([], [])"},
      {Link::set(IVec("k"), IVec("vv")), "00 01 6B 02 76 76", "Set([107], [118, 118])"},
      {Link::parent_split(IVec("m"), 9), "05 01 6D 09", "ParentSplit([109], 9)"},
      {Link::parent_split(IVec("ab"), 241), "05 02 61 62 F1 01", "ParentSplit([97, 98], 241)"},
  };
  for (const Case& c : cases) {
    auto bytes = serialization::serialize(c.link);
    EXPECT_EQ(to_hex(bytes), c.hex);
    EXPECT_EQ(bytes.size(), c.link.serialized_size());
    EXPECT_EQ(c.link.debug(), c.debug);
    serialization::In in(bytes);
    EXPECT_EQ(Link::deserialize(in).value(), c.link);
  }
}

// Among the Set inputs, "00 01 61" ends after the key with no value, and "00 05 61" announces five
// key bytes but holds one.
TEST(LinkRecord, DamagedInput) {
  // ParentSplit: no separator, an empty one, no page id, page id 0; then an unknown tag.
  for (const char* bad : {"", "05", "FF", "00 01 61", "00 05 61", "01", "02", "02 F9 00", "05 00 07", "05 01 6D",
                          "05 01 6D 00", "06"}) {
    auto bytes = hex(bad);
    serialization::In in(bytes);
    auto r = Link::deserialize(in);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), Error::corruption());
  }
}

TEST(MetaRecord, GoldenAndOrder) {
  meta::Meta m;
  EXPECT_EQ(m.serialized_size(), 0u);
  EXPECT_EQ(m.rss(), 0u);
  EXPECT_TRUE(serialization::serialize(m).empty());
  m.set_root(IVec("nodes"), 3);
  auto bytes = serialization::serialize(m);
  EXPECT_EQ(to_hex(bytes), "05 6E 6F 64 65 73 03");
  // One length byte, five name bytes and one id byte make 7; rss counts the same entry
  // differently.
  EXPECT_EQ(m.serialized_size(), 7u);
  EXPECT_EQ(m.rss(), 13u);

  // Inserted b first, yet a is written first: output order doesn't depend on insertion order.
  meta::Meta two;
  two.set_root(IVec("b"), 2);
  two.set_root(IVec("a"), 1);
  EXPECT_EQ(to_hex(serialization::serialize(two)), "01 61 01 01 62 02");
}

TEST(MetaRecord, DecodeDuplicatesAndFailures) {
  // There is no entry count in the format, so zero bytes are a valid empty map.
  serialization::In empty;
  EXPECT_EQ(meta::Meta::deserialize(empty).value(), meta::Meta());
  // The name a appears twice, with ids 1 and 9; the later entry wins.
  auto dup = hex("01 61 01 01 61 09");
  serialization::In in(dup);
  auto m = meta::Meta::deserialize(in);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->tenants().size(), 1u);
  EXPECT_EQ(m->get_root(as_bytes("a")), std::optional<std::uint64_t>(9));
  // In turn: id absent, name shorter than its length, id cut short.
  for (const char* bad : {"01 61", "05 61", "01 61 F9"}) {
    auto b = hex(bad);
    serialization::In i(b);
    auto r = meta::Meta::deserialize(i);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), Error::corruption());
  }
}

TEST(Meta, RootOperations) {
  meta::Meta m;
  // The return value is the root being replaced, or nullopt for a new name.
  EXPECT_EQ(m.set_root(IVec("t"), 4), std::nullopt);
  EXPECT_EQ(m.set_root(IVec("t"), 6), std::optional<std::uint64_t>(4));
  EXPECT_EQ(m.get_root(as_bytes("t")), std::optional<std::uint64_t>(6));
  EXPECT_EQ(m.del_root(as_bytes("missing")), std::nullopt);
  EXPECT_EQ(m.tenants().size(), 1u);
  EXPECT_EQ(m.del_root(as_bytes("t")), std::optional<std::uint64_t>(6));
  EXPECT_TRUE(m.tenants().empty());
}

}  // namespace
}  // namespace kardo
