/*
 * Checks the byte format of a node record and the small facts built around it: memory accounting,
 * debug text and buffer sharing on copy. Golden strings pin the encoding in both directions, since
 * each node is serialized, compared as hex and then read back through decode. Damaged inputs must
 * come back as a corruption error rather than as a partly filled node, while a few odd but
 * readable inputs must be accepted.
 */
#include <gtest/gtest.h>

#include "kardo/node.hpp"
#include "node_helpers.hpp"
#include "test_util.hpp"

namespace kardo::node {
namespace {

using test::hex;
using test::to_hex;

Result<Node> decode(const test::ByteVec& bytes) {
  serialization::In in(bytes);
  return Node::deserialize(in);
}

TEST(NodeRecord, GoldenBytes) {
  struct Case {
    Node node;
    const char* hex;
  };
  Node with_next;
  with_next.next = 241;
  with_next.merging_child = 7;
  with_next.merging = true;
  Node full = test::leaf("abc", "abd", 2, {"c1", "c2"});
  Node index = Node::new_hoisted_root(1, IVec("m"), 9);
  // The fields run next, merging_child, merging, prefix_len, lo, hi, tag, count, then all keys,
  // then all values or pointers. In with_next, 241 takes two bytes (F1 01), so that record is 9
  // bytes long and the empty node 8. An absent link is written as 00.
  const Case cases[] = {
      {Node(), "00 00 00 00 00 00 00 00"},
      {Node::new_root(5), "00 00 00 00 00 00 01 01 00 05"},
      {with_next, "F1 01 07 01 00 00 00 00 00"},
      {full, "00 00 00 02 03 61 62 63 03 61 62 64 00 02 02 63 31 02 63 32 03 76 63 31 03 76 63 32"},
      {index, "00 00 00 00 00 00 01 02 00 01 6D 01 09"},
  };
  for (const Case& c : cases) {
    auto bytes = serialization::serialize(c.node);
    EXPECT_EQ(to_hex(bytes), c.hex);
    // serialized_size must be exact, because callers size the output buffer from it before
    // serializing.
    EXPECT_EQ(bytes.size(), c.node.serialized_size());
    auto back = decode(bytes);
    ASSERT_TRUE(back.has_value()) << c.hex;
    EXPECT_EQ(*back, c.node);
  }
}

TEST(NodeRecord, MergingByteAnyNonZeroIsTrue) {
  auto n = decode(hex("00 00 02 00 00 00 00 00"));
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(n->merging);
  // Reading normalizes the flag: 02 is accepted as true but written back as 01, so a round trip
  // need not keep the bytes.
  EXPECT_EQ(to_hex(serialization::serialize(*n)), "00 00 01 00 00 00 00 00");
}

TEST(NodeRecord, DamagedInputIsCorruption) {
  for (const char* bad : {
           "",                          // empty
           "00 00 00 00 00 00 02 00",   // tag 2
           "00 00 00 00 00 00",         // no tag
           "00 00 00 00 00 00 00",      // no count
           "00 00 00 00 00 00 05",      // tag 5 without count: the count's error
           "00 00 00 00 05 61",         // lo cut short
           "00 00 00 00 00 00 00 02 01 61 01 62 01 76",  // one value for two keys
           "00 00 00 00 00 00 01 02 00 01 61 05",        // one pointer for two keys
           "00 00 00 03 01 61 00 00 00",                 // prefix longer than lo
           "00 00 00 02 02 61 62 01 61 00 00",           // prefix longer than hi
           "00 00 00 00 00 00 00 01 05 61",              // key cut short
       }) {
    auto r = decode(hex(bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), Error::corruption()) << bad;
  }
}

TEST(NodeRecord, CountedRunStopsAtEndOfInput) {
  // Count 3 but the input ends after zero keys: an empty leaf, not an error.
  auto n = decode(hex("00 00 00 00 00 00 00 03"));
  ASSERT_TRUE(n.has_value());
  // Ending between two entries is accepted; ending inside one, as in the "key cut short" input
  // above, is corruption.
  EXPECT_EQ(n->data.len(), 0u);
  // A huge count does not reserve memory up front.
  auto h = decode(hex("00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF FF"));
  ASSERT_TRUE(h.has_value());
}

TEST(NodeRecord, RssAndDebug) {
  EXPECT_EQ(Node().rss(), 160u);
  EXPECT_EQ(Node::new_root(3).rss(), 168u);
  // 160 is the fixed part; the rest is 2 bytes of lo, 1 of the key and 2 of its value "vk".
  EXPECT_EQ(test::leaf("ab", "", 0, {"k"}).rss(), 160u + 2 + 1 + 2);
  EXPECT_EQ(Node().debug(),
            "Node { prefix_len: 0, next: None, merging_child: None, merging: false, lo: [], hi: [], "
            "data: Leaf(Leaf { keys: [], values: [] }) }");
  Node r = Node::new_hoisted_root(1, IVec("m"), 9);
  r.next = 4;
  EXPECT_EQ(r.debug(),
            "Node { prefix_len: 0, next: Some(4), merging_child: None, merging: false, lo: [], "
            "hi: [], data: Index(Index { keys: [[], [109]], pointers: [1, 9] }) }");
}

TEST(NodeRecord, CopySharesBytes) {
  Node n = test::leaf("", "", 0, {std::string(40, 'k')});
  Node c = n;
  EXPECT_EQ(c.data.leaf().keys[0].data(), n.data.leaf().keys[0].data());
  EXPECT_EQ(n.data.leaf().keys[0].buffer_share_count(), 2u);
}

}  // namespace
}  // namespace kardo::node
