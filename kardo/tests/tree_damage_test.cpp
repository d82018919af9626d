// Impossible page graphs (as damaged files could hold them): every read of the tree
// (counting included) returns Corruption instead of stopping the program, and
// verify_integrity finds them.

#include <gtest/gtest.h>

#include <functional>

#include "tree_helpers.hpp"

namespace kardo::test::tree_damage {
namespace {

using tree::PageId;
using tree::Tree;

struct GraphDamage {
  const char* name;
  // Rewrites the only leaf (page `leaf`) of a tree of one root over it.
  std::function<void(node::Node& leaf_node, PageId leaf, node::Node& root_node)> apply;
  bool on_root;  // the root is rewritten instead of the leaf
};

void PrintTo(const GraphDamage& d, std::ostream* os) { *os << d.name; }

class DamagedGraph : public ::testing::TestWithParam<GraphDamage> {};

TEST_P(DamagedGraph, ReadsReturnCorruptionAndVerifyFindsIt) {
  TempDb t;
  Tree tr = t.tree("damaged");  // a root over one empty leaf
  ASSERT_TRUE(tr.verify_integrity());
  const PageId root_pid = tr.inner()->root.load();
  {
    Guard g = pin();
    auto root = tr.view_for_pid(root_pid, g);
    ASSERT_TRUE(root && *root);
    ASSERT_TRUE((**root)->data.is_index());
    const PageId leaf_pid = (**root)->data.index().pointers.at(0);
    auto leaf = tr.view_for_pid(leaf_pid, g);
    ASSERT_TRUE(leaf && *leaf);
    node::Node leaf_copy = ***leaf;
    node::Node root_copy = ***root;
    GetParam().apply(leaf_copy, leaf_pid, root_copy);
    auto replaced = GetParam().on_root
                        ? tr.cache().replace(root_pid, (*root)->page(), std::move(root_copy), g)
                        : tr.cache().replace(leaf_pid, (*leaf)->page(), std::move(leaf_copy), g);
    ASSERT_TRUE(replaced && replaced->has_value());
  }

  auto got = tr.get(iv("a").bytes());
  ASSERT_FALSE(got) << "a read through an impossible graph succeeded";
  EXPECT_TRUE(got.error().is_corruption()) << got.error().display();

  auto first = tr.iter().next();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(*first);
  EXPECT_TRUE(first->error().is_corruption()) << first->error().display();

  // A count is a walk: the page it cannot read is its error, not a count of one.
  auto counted = tr.len();
  ASSERT_FALSE(counted.has_value()) << "counted " << *counted;
  EXPECT_TRUE(counted.error().is_corruption()) << counted.error().display();

  auto verified = tr.verify_integrity();
  ASSERT_FALSE(verified) << "verify_integrity passed a damaged tree";
  EXPECT_TRUE(verified.error().is_corruption()) << verified.error().display();
  EXPECT_FALSE(tr.debug().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedGraph,
    ::testing::Values(
        // The leaf claims a right sibling range and names itself as that sibling.
        GraphDamage{"LeafIsItsOwnRightSibling",
                    [](node::Node& leaf, PageId pid, node::Node&) {
                      leaf.hi = IVec("a");
                      leaf.next = pid;
                    },
                    false},
        // The root's only child is a page id that was never allocated.
        GraphDamage{"ChildNeverAllocated",
                    [](node::Node&, PageId, node::Node& root) { root.data.index().pointers[0] = 99'999; },
                    true}),
    [](const ::testing::TestParamInfo<GraphDamage>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kardo::test::tree_damage
