// The dependency graph: edges in both directions, dirty cones and the batch order.
#include <gtest/gtest.h>

#include "dataflow/dep_graph.hpp"

namespace dataflow {
namespace {

using V = std::vector<int>;

TEST(DepGraph, SetDepsDropsDuplicatesAndRecordsBothDirections) {
  DepGraph<int> g;
  g.set_deps(1, {2, 2, 3});
  EXPECT_EQ(g.deps().at(1), (V{2, 3}));
  EXPECT_EQ(g.dependents().at(2), (V{1}));
  EXPECT_EQ(g.dependents().at(3), (V{1}));
  EXPECT_EQ(g.nodes(), (std::set<int>{1}));
}

TEST(DepGraph, ReplacingDepsLeavesAnEmptyDependentsEntry) {
  DepGraph<int> g;
  g.set_deps(1, {2});
  g.set_deps(1, {3});
  ASSERT_TRUE(g.dependents().contains(2));
  EXPECT_TRUE(g.dependents().at(2).empty());
  EXPECT_EQ(g.dependents().at(3), (V{1}));
  EXPECT_EQ(g.deps().at(1), (V{3}));
  g.insert_node(1);
  EXPECT_EQ(g.deps().at(1), (V{3}));
  g.insert_node(7);
  EXPECT_TRUE(g.deps().at(7).empty());
  EXPECT_FALSE(g.dependents().contains(7));
}

TEST(DepGraph, TopoOrderTieBreakIsPerBatch) {
  DepGraph<int> g;
  g.insert_node(1);
  g.set_deps(4, {1});
  g.set_deps(2, {1});
  g.insert_node(3);
  EXPECT_EQ(g.topo_order(), std::optional<V>(V{1, 3, 2, 4}));
}

TEST(DepGraph, TopoOrderCases) {
  DepGraph<int> vacio;
  EXPECT_EQ(vacio.topo_order(), std::optional<V>(V{}));

  DepGraph<int> fuera;  // 9 is a dependency but no node
  fuera.set_deps(2, {9});
  fuera.insert_node(1);
  EXPECT_EQ(fuera.topo_order(), std::optional<V>(V{1, 2}));

  DepGraph<int> propio;
  propio.insert_node(1);
  propio.set_deps(2, {2});
  EXPECT_EQ(propio.topo_order(), std::nullopt);

  DepGraph<int> ciclo;
  ciclo.insert_node(0);
  ciclo.set_deps(1, {2});
  ciclo.set_deps(2, {1});
  EXPECT_EQ(ciclo.topo_order(), std::nullopt);

  DepGraph<int> cadena;  // 3 <- 2 <- 1 with keys reversed against the order
  cadena.set_deps(1, {2});
  cadena.set_deps(2, {3});
  cadena.insert_node(3);
  EXPECT_EQ(cadena.topo_order(), std::optional<V>(V{3, 2, 1}));
}

TEST(DepGraph, DirtyConeIsBreadthFirstInStoredOrder) {
  DepGraph<int> g;
  g.set_deps(3, {1});  // dependents of 1: [3, 2]
  g.set_deps(2, {1});
  g.set_deps(4, {2});
  EXPECT_EQ(g.dirty_cone(1), (V{3, 2, 4}));
  EXPECT_EQ(g.dirty_cone(4), V{});
  EXPECT_EQ(g.dirty_cone(99), V{});

  DepGraph<int> ciclo;
  ciclo.set_deps(1, {2});
  ciclo.set_deps(2, {1});
  EXPECT_EQ(ciclo.dirty_cone(1), (V{2}));
}

}  // namespace
}  // namespace dataflow
