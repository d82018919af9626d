/*
 * Checks how a single node answers range queries: the next or previous entry from a bound, the
 * index where a walk must stop, and whether a bound falls within the node's range. Bounds are
 * written as full keys while the leaves store keys with their prefix cut off, so the tables also
 * cover that translation. Expected values are full keys again.
 */
#include <gtest/gtest.h>

#include "kardo/node.hpp"
#include "node_helpers.hpp"

namespace kardo::node {
namespace {

using test::leaf;

std::string key_of(const std::optional<std::pair<IVec, IVec>>& r) {
  return r ? test::str(r->first) : std::string("<none>");
}

TEST(NodeIter, SuccessorTable) {
  // The prefix is the first 2 bytes of lo, "ab", so stored "c1" stands for "abc1".
  Node n = leaf("abc", "abd", 2, {"c1", "c2", "c4"});
  struct Case {
    Bound bound;
    const char* expect;
  };
  // A bound below the leaf's range, such as "ab", gives the first entry. "abc3" falls in a gap:
  // the search moves up to "abc4". Past the last key there is nothing, even though "abc5" is still
  // below hi.
  const Case cases[] = {
      {Bound::unbounded(), "abc1"},
      {Bound::included(IVec("abc2")), "abc2"},
      {Bound::excluded(IVec("abc2")), "abc4"},
      {Bound::excluded(IVec("abc4")), "<none>"},
      {Bound::included(IVec("ab")), "abc1"},
      {Bound::included(IVec("abc")), "abc1"},
      {Bound::excluded(IVec("abc")), "abc1"},
      {Bound::included(IVec("abc3")), "abc4"},
      {Bound::included(IVec("abc5")), "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(n.successor(c.bound)), c.expect) << c.expect;
  Node big = leaf("", "", 0, {std::string(30, 'k')});
  auto r = big.successor(Bound::unbounded());
  // The 31-byte value is compared by address, not content: the step must hand out the leaf's own
  // buffer, not a copy of the bytes.
  EXPECT_EQ(r->second.data(), big.data.leaf().values[0].data());  // value shared
}

// The end of a walk's stretch of a leaf: the first entry past an upper bound, for bounds
// below the leaf's range, inside it, at its keys and past its high key.
TEST(NodeIter, EndIndexTable) {
  // Both leaves hold the same full keys, one with "ab" cut off and one whole with no high key, so
  // one table of expected indexes serves both.
  Node n = leaf("abc", "abd", 2, {"c1", "c2", "c4"});
  Node last = leaf("abc", "", 0, {"abc1", "abc2", "abc4"});
  struct Case {
    Bound bound;
    std::size_t expect;
  };
  // The result counts the entries within the bound: excluding "abc2" leaves only "abc1", giving 1,
  // while including it gives 2.
  const Case cases[] = {
      {Bound::unbounded(), 3},
      {Bound::included(IVec("ab")), 0},
      {Bound::excluded(IVec("abc")), 0},
      {Bound::included(IVec("abc")), 0},
      {Bound::excluded(IVec("abc1")), 0},
      {Bound::included(IVec("abc1")), 1},
      {Bound::excluded(IVec("abc2")), 1},
      {Bound::included(IVec("abc2")), 2},
      {Bound::included(IVec("abc3")), 2},
      {Bound::excluded(IVec("abc4")), 2},
      {Bound::included(IVec("abc4")), 3},
      {Bound::included(IVec("abc4\xff")), 3},
      {Bound::excluded(IVec("abd")), 3},
      {Bound::included(IVec("abd")), 3},
      {Bound::included(IVec("b")), 3},
  };
  for (const Node* node : {&n, &last}) {
    for (const Case& c : cases) {
      EXPECT_EQ(node->end_index(c.bound), c.expect) << c.bound.key.debug() << " " << node->hi.empty();
    }
  }
  EXPECT_EQ(leaf("", "", 0, {}).end_index(Bound::included(IVec("a"))), 0u);
}

// Mirror of the successor table: a gap moves down, so "abc3" gives "abc2". Excluding hi itself
// still finds the last entry, and "abc0" is within the range but has no entry at or below it.
TEST(NodeIter, PredecessorTable) {
  Node n = leaf("abc", "abd", 2, {"c1", "c2", "c4"});
  struct Case {
    Bound bound;
    const char* expect;
  };
  const Case cases[] = {
      {Bound::unbounded(), "abc4"},
      {Bound::included(IVec("abc3")), "abc2"},
      {Bound::included(IVec("abc2")), "abc2"},
      {Bound::excluded(IVec("abc2")), "abc1"},
      {Bound::excluded(IVec("abc1")), "<none>"},
      {Bound::excluded(IVec("abd")), "abc4"},
      {Bound::included(IVec("abc0")), "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(n.predecessor(c.bound)), c.expect) << c.expect;
}

TEST(NodeIter, EmptyLeafYieldsNothing) {
  Node n = leaf("", "", 0, {});
  for (const Bound& b : {Bound::unbounded(), Bound::included(IVec("a")), Bound::excluded(IVec("a"))}) {
    EXPECT_FALSE(n.successor(b).has_value());
    EXPECT_FALSE(n.predecessor(b).has_value());
  }
}

TEST(NodeIter, IndexNodesRefused) {
  // Stepping over entries is defined for leaves only, and an index node must stop the process. The
  // pattern is a regular expression, hence the escaped parentheses.
  Node r = Node::new_root(2);
  EXPECT_DEATH((void)r.successor(Bound::unbounded()), "assertion failed: !self.data.is_index\\(\\)");
  EXPECT_DEATH((void)r.predecessor(Bound::unbounded()), "assertion failed: !self.data.is_index\\(\\)");
}

// The flag decides which side of the bound matters. Excluding "b", the leaf's lo, leaves keys
// above it, which are here (true), or keys below it, which belong to the left neighbour (false).
// An upper bound equal to hi fits only when excluded, since hi is not part of the range.
TEST(NodeIter, ContainsBounds) {
  Node n = leaf("b", "d", 0, {});
  EXPECT_TRUE(n.contains_lower_bound(Bound::excluded(IVec("b")), true));
  EXPECT_FALSE(n.contains_lower_bound(Bound::excluded(IVec("b")), false));
  EXPECT_TRUE(n.contains_lower_bound(Bound::included(IVec("b")), false));
  EXPECT_FALSE(n.contains_lower_bound(Bound::included(IVec("a")), true));
  EXPECT_TRUE(n.contains_lower_bound(Bound::excluded(IVec("c")), false));
  EXPECT_FALSE(n.contains_lower_bound(Bound::unbounded(), true));
  EXPECT_TRUE(n.contains_upper_bound(Bound::excluded(IVec("d"))));
  EXPECT_FALSE(n.contains_upper_bound(Bound::included(IVec("d"))));
  EXPECT_TRUE(n.contains_upper_bound(Bound::included(IVec("c"))));
  EXPECT_FALSE(n.contains_upper_bound(Bound::unbounded()));

  Node first = leaf("", "m", 0, {});
  // With no bound, true asks for the leaf with no lo and false for the one with no hi, the two
  // ends where a walk can start.
  EXPECT_TRUE(first.contains_lower_bound(Bound::unbounded(), true));
  EXPECT_FALSE(first.contains_lower_bound(Bound::unbounded(), false));
  EXPECT_TRUE(first.contains_lower_bound(Bound::excluded(IVec()), false));  // lo empty
  Node last = leaf("m", "", 0, {});
  EXPECT_TRUE(last.contains_lower_bound(Bound::unbounded(), false));
  EXPECT_TRUE(last.contains_upper_bound(Bound::unbounded()));
  EXPECT_TRUE(last.contains_upper_bound(Bound::included(IVec("zzz"))));
}

}  // namespace
}  // namespace kardo::node
