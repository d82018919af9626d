// Impossible page graphs (as damaged files could hold them): every read and write of the
// tree (counting included) returns Corruption instead of stopping the program, and
// verify_integrity finds them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

  // A write's descent meets the same graph and must say the same.
  auto wrote = tr.insert(iv("a").bytes(), iv("v"));
  ASSERT_FALSE(wrote) << "a write through an impossible graph succeeded";
  EXPECT_TRUE(wrote.error().is_corruption()) << wrote.error().display();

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

// A descent that runs past its pass limit: a graph that leads nowhere is Corruption; its
// own splits, merges and hoists that never settle are the engine's fault, not the file's.
struct Runaway {
  const char* name;
  std::vector<std::pair<tree::DescentRestart, std::uint64_t>> restarts;
  std::uint64_t sibling_steps;
  bool engine_fault;
};

void PrintTo(const Runaway& r, std::ostream* os) { *os << r.name; }

class DescentRunaway : public ::testing::TestWithParam<Runaway> {};

TEST_P(DescentRunaway, ReportsTheGraphOrTheEngine) {
  tree::DescentTally tally;
  tally.sibling_steps = GetParam().sibling_steps;
  for (const auto& [why, n] : GetParam().restarts) tally.restarts[static_cast<std::size_t>(why)] = n;
  const Error e = tree::descent_runaway_error(tally);
  if (GetParam().engine_fault) {
    EXPECT_EQ(e.kind(), Error::Kind::ReportableBug) << e.display();
    EXPECT_NE(e.text().find("view_for_key"), std::string::npos) << e.text();
  } else {
    EXPECT_TRUE(e.is_corruption()) << e.display();
  }
}

using R = tree::DescentRestart;
constexpr std::uint64_t kPasses = tree::kMaxDescentPasses;

INSTANTIATE_TEST_SUITE_P(
    Tallies, DescentRunaway,
    ::testing::Values(
        Runaway{"SiblingLoop", {}, kPasses, false},
        Runaway{"DanglingChild", {{R::PageFreed, kPasses}}, 0, false},
        Runaway{"ChildOutOfRange", {{R::KeyBelowLowBound, kPasses / 2}}, kPasses / 2, false},
        Runaway{"NodeLeftMerging", {{R::NodeMerging, kPasses}}, 0, false},
        Runaway{"SplitsMostlyAmongObstacles", {{R::AfterSplit, kPasses / 4}, {R::PageFreed, kPasses / 2}},
                kPasses / 4, false},
        Runaway{"SplitAndMergeBack", {{R::AfterSplit, kPasses / 2}, {R::AfterMergeStart, kPasses / 2}}, 0, true},
        Runaway{"SplitsPastSiblings", {{R::AfterSplit, kPasses / 2 + 1}}, kPasses / 2 - 1, true},
        Runaway{"HoistsWithoutEnd", {{R::AfterRootHoist, kPasses}}, 0, true}),
    [](const ::testing::TestParamInfo<Runaway>& p) { return std::string(p.param.name); });

// An iterator walk that runs past its pass limit is told apart by the same helper: turns
// back from leaves the engine changed after the walk read them are the engine's; steps
// and turns back over leaves that stay as they were go round a damaged graph.
struct WalkRunaway {
  const char* name;
  std::uint64_t steps_on;     // on to the next leaf
  std::uint64_t steps_back;   // back to a lower leaf
  std::uint64_t changed;      // turns back from a leaf changed since it was read
  bool engine_fault;
};

void PrintTo(const WalkRunaway& r, std::ostream* os) { *os << r.name; }

class IterRunaway : public ::testing::TestWithParam<WalkRunaway> {};

TEST_P(IterRunaway, ReportsTheGraphOrTheEngine) {
  tree::DescentTally tally;
  tally.sibling_steps = GetParam().steps_on;
  tally.restarts[static_cast<std::size_t>(R::KeyBelowLowBound)] = GetParam().steps_back;
  tally.changed_under = GetParam().changed;
  const Error e = tree::descent_runaway_error(tally, "Iter::next");
  if (GetParam().engine_fault) {
    EXPECT_EQ(e.kind(), Error::Kind::ReportableBug) << e.display();
    EXPECT_NE(e.text().find("Iter::next"), std::string::npos) << e.text();
    EXPECT_EQ(e.text().find("view_for_key"), std::string::npos) << e.text();
  } else {
    EXPECT_TRUE(e.is_corruption()) << e.display();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tallies, IterRunaway,
    ::testing::Values(WalkRunaway{"LeafLoopOnward", kPasses, 0, 0, false},
                      WalkRunaway{"BackAndForthOverStillLeaves", kPasses / 2, kPasses / 2, 0, false},
                      WalkRunaway{"FewChangesAmongStillLeaves", kPasses / 2, kPasses / 4, kPasses / 4, false},
                      WalkRunaway{"LeavesChangedUnderEveryTurn", 0, 0, kPasses, true},
                      WalkRunaway{"MostlyChangedUnderTheWalk", kPasses / 4, kPasses / 4 - 1, kPasses / 2 + 1, true}),
    [](const ::testing::TestParamInfo<WalkRunaway>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kardo::test::tree_damage
