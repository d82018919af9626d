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

// A key that counts how often the graph compares keys: the work of building a graph must
// grow as n log n, also for a source with many dependents and a node with many sources
// (a hostile document), not as n squared. Counted, not timed.
struct Contada {
  int v = 0;
  static inline std::size_t comparaciones = 0;
  friend bool operator==(const Contada& a, const Contada& b) {
    ++comparaciones;
    return a.v == b.v;
  }
  friend bool operator<(const Contada& a, const Contada& b) {
    ++comparaciones;
    return a.v < b.v;
  }
};

TEST(DepGraph, BuildingIsNLogNForWideFanOutAndFanIn) {
  constexpr int n = 4000;
  DepGraph<Contada> g;
  Contada::comparaciones = 0;
  g.insert_node(Contada{0});
  for (int i = 1; i <= n; ++i) g.set_deps(Contada{i}, {Contada{0}, Contada{0}});  // fan-out of 0
  std::vector<Contada> todas;
  for (int i = n; i >= 1; --i) todas.push_back(Contada{i});
  todas.push_back(Contada{n});  // a repeat after many distinct sources
  g.set_deps(Contada{n + 1}, todas);  // fan-in
  // n log2 n is about 48,000 here; the quadratic scans took over 8 million.
  EXPECT_LT(Contada::comparaciones, std::size_t{40} * n * 12);

  // Results and order as before: first occurrences in order, dependents in insertion order.
  ASSERT_EQ(g.dependents().at(Contada{0}).size(), std::size_t{n});
  EXPECT_EQ(g.dependents().at(Contada{0}).front().v, 1);
  EXPECT_EQ(g.dependents().at(Contada{0}).back().v, n);
  EXPECT_EQ(g.deps().at(Contada{1}).size(), 1u);
  const auto& fan_in = g.deps().at(Contada{n + 1});
  ASSERT_EQ(fan_in.size(), std::size_t{n});
  for (int i = 0; i < n; ++i) EXPECT_EQ(fan_in[static_cast<std::size_t>(i)].v, n - i);
  EXPECT_EQ(g.dependents().at(Contada{n}).size(), 1u);
}

TEST(DepGraph, ReplacedDepsAreListedOnceInInsertionOrder) {
  DepGraph<int> g;
  g.set_deps(1, {5});
  g.set_deps(2, {5, 6});
  g.set_deps(1, {6, 5, 6});  // 1 moves behind 2 under 5
  EXPECT_EQ(g.deps().at(1), (V{6, 5}));
  EXPECT_EQ(g.dependents().at(5), (V{2, 1}));
  EXPECT_EQ(g.dependents().at(6), (V{2, 1}));
  g.set_deps(1, {6});
  EXPECT_EQ(g.dependents().at(5), (V{2}));
  EXPECT_EQ(g.dependents().at(6), (V{2, 1}));
}

}  // namespace
}  // namespace dataflow
