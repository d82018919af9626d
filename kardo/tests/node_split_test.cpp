#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kardo/node.hpp"
#include "node_helpers.hpp"

namespace kardo::node {
namespace {

using test::leaf;
using test::str;
using test::stored_keys;
using Keys = std::vector<std::string>;

TEST(NodeSplit, PrefixedLeaf) {
  Node n = leaf("abc", "abd", 2, {"c1", "c2", "c3", "c4"});
  n.next = 77;
  const Node original = n;
  Node right = n.split();
  EXPECT_EQ(stored_keys(n), (Keys{"1", "2", "3"}));
  EXPECT_EQ(n.prefix_len, 3);
  EXPECT_EQ(str(n.hi), "abc4");
  EXPECT_EQ(n.next, std::nullopt);
  EXPECT_EQ(str(right.lo), "abc4");
  EXPECT_EQ(str(right.hi), "abd");
  EXPECT_EQ(right.prefix_len, 2);
  EXPECT_EQ(stored_keys(right), (Keys{"c4"}));
  EXPECT_EQ(right.next, std::optional<std::uint64_t>(77));
  EXPECT_EQ(str(right.data.leaf().values[0]), "vc4");

  Node merged = n.receive_merge(right);
  EXPECT_EQ(merged, original);
}

TEST(NodeSplit, ShortestSeparator) {
  Node n = leaf("", "", 0, {"apple", "apricot", "banana"});
  Node right = n.split();
  EXPECT_EQ(str(right.lo), "b");
  EXPECT_EQ(str(n.hi), "b");
  EXPECT_EQ(stored_keys(n), (Keys{"apple", "apricot"}));
  EXPECT_EQ(stored_keys(right), (Keys{"banana"}));
  EXPECT_TRUE(right.hi.empty());
  EXPECT_EQ(right.prefix_len, 0);

  Node p = leaf("", "", 0, {"a", "ab", "abc"});  // L = ab, R = abc: R is kept whole
  Node pr = p.split();
  EXPECT_EQ(str(pr.lo), "abc");
}

TEST(NodeSplit, SplitSizes) {
  for (auto [count, left] : {std::pair{3, 2}, std::pair{17, 9}, std::pair{257, 129}}) {
    Node n;
    Leaf l;
    for (int i = 0; i < count; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "k%04d", i);
      l.keys.emplace_back(buf);
      l.values.emplace_back("v");
    }
    n.data.v = std::move(l);
    Node right = n.split();
    EXPECT_EQ(static_cast<int>(n.data.len()), left);
    EXPECT_EQ(static_cast<int>(right.data.len()), count - left);
    // The left half stays resident as a page: no room kept for the half that moved out.
    EXPECT_EQ(n.data.leaf().keys.capacity(), n.data.leaf().keys.size());
    EXPECT_EQ(n.data.leaf().values.capacity(), n.data.leaf().values.size());
  }
}

TEST(NodeSplit, IndexNode) {
  Node n;
  n.data.v = Index{{IVec(), IVec("d"), IVec("h"), IVec("m"), IVec("r")}, {1, 2, 3, 4, 5}};
  Node right = n.split();
  EXPECT_EQ(stored_keys(n), (Keys{"", "d", "h"}));
  EXPECT_EQ(n.data.index().pointers, (PidList{1, 2, 3}));
  EXPECT_EQ(n.data.index().keys.capacity(), 3u);
  EXPECT_EQ(n.data.index().pointers.capacity(), 3u);
  EXPECT_EQ(str(n.hi), "m");
  EXPECT_EQ(str(right.lo), "m");
  EXPECT_EQ(stored_keys(right), (Keys{"m", "r"}));
  EXPECT_EQ(right.data.index().pointers, (PidList{4, 5}));
}

// Every split point of a prefixed leaf and of an index node: the left keeps exactly the
// first `at` entries, the halves meet at the separator, and merging them back gives the
// node as it was.
TEST(NodeSplit, EverySplitPointKeepsEntriesAndBounds) {
  const Node prefixed = leaf("abc", "abd", 2, {"c1", "c2", "c3", "c4", "c5", "c6"});
  Node index;
  index.data.v = Index{{IVec(), IVec("d"), IVec("h"), IVec("m"), IVec("r")}, {1, 2, 3, 4, 5}};
  for (const Node& original : {prefixed, index}) {
    const std::size_t n = original.data.len();
    for (std::size_t at = 1; at < n; ++at) {
      Node left = original;
      Node right = left.split_at(at);
      EXPECT_EQ(left.data.len(), at) << at;
      EXPECT_EQ(right.data.len(), n - at) << at;
      EXPECT_EQ(left.hi, right.lo) << at;
      EXPECT_EQ(right.hi, original.hi) << at;
      EXPECT_EQ(left.receive_merge(right), original) << at;
    }
  }
}

// The record of a node, as the log holds it.
std::vector<std::uint8_t> record(const Node& n) {
  std::vector<std::uint8_t> out(n.serialized_size());
  serialization::Out buf(out);
  n.serialize_into(buf);
  return out;
}

// Cutting a node into several in one pass gives, node for node and byte for byte, what
// cutting it with split_at from the right end gives: the same separators, prefixes,
// entries and links (the nodes but the last without one, the caller links them).
TEST(NodeSplit, CutIntoEqualsSplitsFromTheRight) {
  auto numbered = [](std::string_view lo, std::string_view hi, std::uint8_t pl, std::string_view head, int count) {
    Node n;
    n.lo = IVec(lo);
    n.hi = IVec(hi);
    n.prefix_len = pl;
    Leaf l;
    for (int i = 0; i < count; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.*s%04d", static_cast<int>(head.size()), head.data(), i * 7);
      l.keys.emplace_back(std::string_view(buf).substr(pl));  // stored without the node's prefix
      l.values.emplace_back(std::string(40 + i % 5, static_cast<char>('a' + i % 26)));
    }
    n.data.v = std::move(l);
    return n;
  };
  Node index;
  index.data.v = Index{{IVec(), IVec("d"), IVec("h"), IVec("m"), IVec("r"), IVec("t")}, {1, 2, 3, 4, 5, 6}};
  struct Case {
    Node node;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {numbered("", "", 0, "000000012", 100), {35, 35, 30}},             // the tree's last leaf
      {numbered("", "", 0, "000000012", 100), {1, 98, 1}},
      {numbered("", "", 0, "k", 40), {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {numbered("abc", "abd", 2, "abc", 64), {16, 16, 16, 16}},          // keys under a prefix
      {numbered("abc0", "abc9", 3, "abc", 50), {25, 25}},
      {numbered("", "", 0, "a", 3), {3}},                                 // one node: unchanged
      {leaf("", "", 0, {"apple", "apricot", "banana", "band", "bandana"}), {2, 1, 2}},
      {leaf("", "", 0, {"a", "ab", "abc", "abcd", "b"}), {1, 2, 1, 1}},
      {index, {2, 2, 2}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    Node split = cases[c].node;
    split.next = 91;
    Node cut = split;
    const std::vector<std::size_t>& sizes = cases[c].sizes;
    std::vector<Node> by_split;  // leftmost first once reversed
    std::size_t end = split.data.len();
    for (std::size_t k = sizes.size(); k-- > 1;) {
      end -= sizes[k];
      by_split.push_back(split.split_at(end));
    }
    by_split.push_back(split);
    std::reverse(by_split.begin(), by_split.end());

    std::vector<Node> by_cut = cut.cut_into(sizes);  // rightmost first
    by_cut.push_back(cut);
    std::reverse(by_cut.begin(), by_cut.end());
    ASSERT_EQ(by_cut.size(), by_split.size()) << c;
    for (std::size_t k = 0, from = 0; k < by_cut.size(); from += sizes[k++]) {
      EXPECT_EQ(by_cut[k].data.len(), sizes[k]) << c << " " << k;
      // Known before the cut, as a batch measures the nodes it will make.
      EXPECT_EQ(cases[c].node.cut_prefix(from, from + sizes[k]), by_cut[k].prefix_len) << c << " " << k;
      EXPECT_EQ(by_cut[k], by_split[k]) << c << " " << k;
      EXPECT_EQ(record(by_cut[k]), record(by_split[k])) << c << " " << k;
    }
    EXPECT_EQ(by_cut.back().next, std::optional<std::uint64_t>(91)) << c;
  }
}

TEST(NodeSplit, CutIntoFatalCases) {
  Node three = leaf("", "", 0, {"a", "b", "c"});
  EXPECT_DEATH((void)Node(three).cut_into(std::vector<std::size_t>{1, 1}), "add up");
  EXPECT_DEATH((void)Node(three).cut_into(std::vector<std::size_t>{3, 0}), "at least one");
  EXPECT_DEATH((void)Node(three).cut_into(std::vector<std::size_t>{}), "add up");
}

TEST(NodeSplit, FatalCases) {
  Node two = leaf("", "", 0, {"a", "b"});
  EXPECT_DEATH((void)two.split(), "");
  Node three = leaf("", "", 0, {"a", "b", "c"});
  EXPECT_DEATH((void)Node(three).split_at(0), "split point");
  EXPECT_DEATH((void)Node(three).split_at(3), "split point");
  Node l = leaf("", "", 0, {"a"});
  Node x = Node::new_root(4);
  EXPECT_DEATH((void)l.receive_merge(x), "Can't merge incompatible Data!");
}

// Packing a leaf's values gathers those up to kPackedValueMax bytes into one buffer and
// leaves longer ones in their own (a store of file contents would copy each at every
// split otherwise); every value keeps its bytes.
TEST(NodeSplit, PackValuesLeavesLongValuesInTheirBuffers) {
  Node n = leaf("", "", 0, {"a", "b", "c", "d", "e"});
  const std::string texts[] = {std::string(30, '1'), std::string(Node::kPackedValueMax + 1, '2'),
                                    std::string(40, '3'), std::string(Node::kPackedValueMax, '4'), std::string(5000, '5')};
  IVecList& values = n.data.leaf().values;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = IVec(texts[i]);
  const std::vector<const std::uint8_t*> before = {values[0].data(), values[1].data(), values[2].data(),
                                                   values[3].data(), values[4].data()};
  n.pack_values();
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(str(values[i]), texts[i]) << i;
  // Packed: the short ones and the one of exactly the limit, end to end in key order.
  EXPECT_NE(values[0].data(), before[0]);
  EXPECT_EQ(values[2].data(), values[0].data() + 30);
  EXPECT_EQ(values[3].data(), values[2].data() + 40);
  EXPECT_EQ(values[0].buffer_share_count(), 3u);
  // Left alone: the longer ones.
  EXPECT_EQ(values[1].data(), before[1]);
  EXPECT_EQ(values[4].data(), before[4]);
  EXPECT_EQ(values[1].buffer_share_count(), 1u);
  EXPECT_EQ(values[4].buffer_share_count(), 1u);
}

}  // namespace
}  // namespace kardo::node
