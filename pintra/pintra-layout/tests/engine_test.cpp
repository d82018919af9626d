#include <gtest/gtest.h>

#include "pintra_layout/engine.hpp"

using namespace pintra_layout;

TEST(Engine, Smoke) {
  Engine e;
  LayoutStyle leaf;
  leaf.size = {Dimension::length(50), Dimension::length(20)};
  LayoutStyle grow;
  grow.flex_grow = 1;
  auto a = *e.new_leaf(leaf);
  auto b = *e.new_leaf(grow);
  std::vector<NodeId> ch{a, b};
  auto root = *e.new_with_children(LayoutStyle{}, ch);
  ASSERT_TRUE(e.compute(root, {AvailableSpace::definite(200), AvailableSpace::definite(100)}));
  EXPECT_EQ(*e.layout(root), (Layout{0, 0, 200, 20}));
  EXPECT_EQ(*e.layout(a), (Layout{0, 0, 50, 20}));
  EXPECT_EQ(*e.layout(b), (Layout{50, 0, 150, 20}));
}
