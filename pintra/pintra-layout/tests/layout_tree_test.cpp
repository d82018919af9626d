/*
 * Builds small trees through LayoutTree, computes them and checks the absolute rectangles in the
 * resulting ComputedLayout; the map is also tested on its own. Children are created first and
 * their ids handed to node, then a compute call lays out the tree below the root and flattens it
 * into the map. Expected values are whole pixels because rounding is on. Ids belong to the tree
 * that made them and end with clear, after which they give an error or stop the program, depending
 * on the call.
 */
#include <gtest/gtest.h>

#include "pintra_layout/layout_tree.hpp"

using namespace pintra_layout;

namespace {
LayoutStyle fixed_size(float w, float h) {
  LayoutStyle s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}
// Stands for leaves without content: known dimensions are passed back and the rest is zero.
Size<float> no_content(const KnownDimensions& k, const Size<AvailableSpace>&, NodeId) {
  return {k.width.value_or(0), k.height.value_or(0)};
}
}  // namespace

// The size of 100.4 x 50.6 rounds to 100 x 51.
TEST(LayoutTree, LoneRootIsOneEntryAtOrigin) {
  LayoutTree t;
  NodeId root = *t.leaf(fixed_size(100.4f, 50.6f));
  auto m = t.compute(root, 800, 600);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 1u);
  EXPECT_EQ(m->get(root), (LayoutRect{0, 0, 100, 51}));
}

// The child's offset of 10.4 is stored as 10, and adding the parent's 20 gives 30. Summing whole
// numbers keeps the map free of fractions.
TEST(LayoutTree, ParentRelativeOffsetsAreRoundedBeforeSumming) {
  LayoutTree t;
  LayoutStyle child = fixed_size(10, 10);
  child.margin.left = Dimension::length(10.4f);
  NodeId c = *t.leaf(child);
  LayoutStyle parent = fixed_size(100, 50);
  parent.margin.left = Dimension::length(20);
  parent.margin.top = Dimension::length(5);
  std::vector<NodeId> pc{c};
  NodeId p = *t.node(parent, pc);
  std::vector<NodeId> rp{p};
  NodeId root = *t.node(LayoutStyle{}, rp);
  auto m = t.compute(root, 400, 300);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get(p), (LayoutRect{20, 5, 100, 50}));
  EXPECT_EQ(m->get(c), (LayoutRect{30, 5, 10, 10}));
}

TEST(LayoutTree, ThirdsRoundWithoutGapOrOverlap) {
  LayoutTree t;
  std::vector<NodeId> kids;
  for (int i = 0; i < 3; ++i) kids.push_back(*t.leaf(fixed_size(33.3f, 10)));
  NodeId root = *t.node(LayoutStyle{}, kids);
  // The available width equals three times 33.3, so the children need not shrink. The last edge
  // and the root's width both round from 99.9 to 100.
  auto m = t.compute(root, 99.9f, 10);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get(kids[0]), (LayoutRect{0, 0, 33, 10}));
  EXPECT_EQ(m->get(kids[1]), (LayoutRect{33, 0, 34, 10}));
  EXPECT_EQ(m->get(kids[2]), (LayoutRect{67, 0, 33, 10}));
  EXPECT_EQ(m->get(root)->width, 100);
}

// The walk starts at the root, so b is left out although it lives in the same engine.
TEST(LayoutTree, NodesOutsideTheRootHaveNoEntry) {
  LayoutTree t;
  NodeId a = *t.leaf(fixed_size(10, 10));
  NodeId b = *t.leaf(fixed_size(10, 10));
  std::vector<NodeId> ka{a};
  NodeId root = *t.node(LayoutStyle{}, ka);
  auto m = t.compute(root, 100, 100);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->get(a));
  EXPECT_FALSE(m->get(b));
  EXPECT_EQ(m->size(), 2u);
}

TEST(LayoutTree, AutomaticRootFillsTheAvailableWidth) {
  LayoutTree t;
  NodeId root = *t.leaf(LayoutStyle{});
  auto m = t.compute(root, 1280, 800);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get(root)->width, 1280);
}

// Ids from two trees can coincide, so entries of the large tree left in the recycled map could
// pass for nodes of the small one. The map must be emptied before it is filled.
TEST(LayoutTree, ReusedMapEqualsAFreshOne) {
  LayoutTree big;
  std::vector<NodeId> many;
  for (int i = 0; i < 200; ++i) many.push_back(*big.leaf(fixed_size(5, 5)));
  NodeId big_root = *big.node(LayoutStyle{}, many);
  auto large = big.compute_with_measure_reciclando(big_root, 2000, 100, no_content, std::nullopt);
  ASSERT_TRUE(large);

  LayoutTree t;
  std::vector<NodeId> kids{*t.leaf(fixed_size(20, 10)), *t.leaf(LayoutStyle{})};
  NodeId root = *t.node(LayoutStyle{}, kids);
  auto fresh = t.compute_with_measure_reciclando(root, 300, 100, no_content, std::nullopt);
  // The large map is moved in and must not be read afterwards.
  auto recycled = t.compute_with_measure_reciclando(root, 300, 100, no_content, std::move(*large));
  ASSERT_TRUE(fresh && recycled);
  EXPECT_EQ(*fresh, *recycled);
  // The root and its two leaves; a leftover from the 201 earlier entries would raise this count.
  EXPECT_EQ(recycled->size(), 3u);
}

TEST(LayoutTree, MeasureFunctionSizesLeaves) {
  LayoutTree t;
  NodeId l = *t.leaf(LayoutStyle{});
  std::vector<NodeId> k{l};
  LayoutStyle row;
  row.align_items = AlignItems::FlexStart;
  NodeId root = *t.node(row, k);
  auto m = t.compute_with_measure_reciclando(
      root, 300, 100, [&](const KnownDimensions&, const Size<AvailableSpace>&, NodeId id) {
        EXPECT_EQ(id, l);
        return Size<float>{42.4f, 17.6f};
      },
      std::nullopt);
  ASSERT_TRUE(m);
  // The measured 42.4 x 17.6 rounds to 42 x 18.
  EXPECT_EQ(m->get(l), (LayoutRect{0, 0, 42, 18}));
}

TEST(ComputedLayout, LimpiarShrinksOnlyAFarTooLargeMap) {
  ComputedLayout m;
  m.reserve(1000);
  m.insert(7, {1, 2, 3, 4});
  ASSERT_GE(m.capacity(), 1000u);
  // One entry in room for at least 1000 is far too much, so the storage shrinks to a few places.
  m.limpiar();
  EXPECT_TRUE(m.empty());
  EXPECT_GE(m.capacity(), 2u);
  EXPECT_LT(m.capacity(), 8u);

  ComputedLayout steady;
  steady.reserve(850);  // rounds to 1024 slots, room for 896: about the 900 of the rule
  for (std::uint64_t i = 0; i < 300; ++i) steady.insert(i, {});
  std::size_t cap = steady.capacity();
  // At most 1200 places for 300 entries is four per entry, which is not wasteful enough to shrink.
  // The entries go all the same, as the last check shows.
  ASSERT_LE(cap, 1200u);
  steady.limpiar();
  EXPECT_EQ(steady.capacity(), cap);
  EXPECT_FALSE(steady.get(5));
}

TEST(ComputedLayout, InsertReplacesAndTopRangeIdsWork) {
  ComputedLayout m;
  // The largest 64-bit value and the one below it must work as ordinary keys, so the map cannot
  // reserve them to mark empty places.
  const std::uint64_t memo = ~std::uint64_t{0};
  m.insert(memo, {1, 1, 1, 1});
  m.insert(memo - 1, {2, 2, 2, 2});
  m.insert(memo, {3, 3, 3, 3});
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.get(memo), (LayoutRect{3, 3, 3, 3}));
  // These keys differ only above their low 20 bits, which tests how the map spreads them while it
  // grows. None can equal the two top keys, so the total is 5000 + 2.
  for (std::uint64_t i = 0; i < 5000; ++i) m.insert(i << 20, {float(i), 0, 0, 0});
  EXPECT_EQ(m.size(), 5002u);
  EXPECT_EQ(m.get(4999ull << 20)->x, 4999);
}

TEST(LayoutTree, ErrorsAndTheirForms) {
  LayoutTree t;
  NodeId a = *t.leaf(LayoutStyle{});
  // clear ends the life of a. As a child it yields an error that the caller can handle, whereas a
  // stale root is fatal.
  t.clear();
  std::vector<NodeId> stale{a};
  auto r = t.node(LayoutStyle{}, stale);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "layout: stale node id");
  EXPECT_EQ(r.error().debug(), "Engine(\"stale node id\")");
}

TEST(LayoutTreeDeathTest, StaleRootStopsTheProgram) {
  LayoutTree t;
  NodeId a = *t.leaf(LayoutStyle{});
  t.clear();
  // EXPECT_DEATH runs the call in a child process, so this process goes on and can try flatten
  // with the same stale id. That second call shows that flatten checks the id itself.
  EXPECT_DEATH((void)t.compute(a, 10, 10), "layout node");
  ComputedLayout m;
  EXPECT_DEATH((void)flatten(t, a, 0, 0, m), "layout node");
}
