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
  Node n = leaf("abc", "abd", 2, {"c1", "c2", "c4"});
  struct Case {
    Bound bound;
    const char* expect;
  };
  const Case cases[] = {
      {Bound::unbounded(), "abc1"},
      {Bound::included(IVec("abc2")), "abc2"},
      {Bound::excluded(IVec("abc2")), "abc4"},
      {Bound::excluded(IVec("abc4")), "<none>"},
      {Bound::included(IVec("ab")), "abc1"},
      {Bound::included(IVec("abc3")), "abc4"},
      {Bound::included(IVec("abc5")), "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(n.successor(c.bound)), c.expect) << c.expect;
  Node big = leaf("", "", 0, {std::string(30, 'k')});
  auto r = big.successor(Bound::unbounded());
  EXPECT_EQ(r->second.data(), big.data.leaf().values[0].data());  // value shared
}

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
  Node r = Node::new_root(2);
  EXPECT_DEATH((void)r.successor(Bound::unbounded()), "assertion failed: !self.data.is_index\\(\\)");
  EXPECT_DEATH((void)r.predecessor(Bound::unbounded()), "assertion failed: !self.data.is_index\\(\\)");
}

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
