// View build of the viewer-sized graph: 30 nodes and 45 edges.
#include <benchmark/benchmark.h>

#include <string>

#include "pintra_widget_nodegraph/nodegraph.hpp"

namespace {
using namespace pintra_widget_nodegraph;

// The nodes form a grid of 6 columns and 5 rows, since `i / 6` is integer division.
void BM_NodegraphView30x45(benchmark::State& st) {
  std::vector<NodeSpec> nodos;
  for (std::uint32_t i = 0; i < 30; ++i)
    nodos.push_back(NodeSpec{"src/modulo_" + std::to_string(i) + ".cpp", {}, {}, i, float(i % 6) * 200, float(i / 6) * 80});
  std::vector<Edge> aristas;
  // No edge joins a node to itself, and the last 15 repeat the first 15.
  for (std::uint32_t i = 0; i < 45; ++i) aristas.emplace_back(i % 30, (i * 7 + 3) % 30);
  for (auto _ : st) {
    // The spec is moved into the view, so each pass refills it; copying nodes and edges is part of
    // the measured time.
    NodegraphSpec<int> s;
    s.nodes = nodos;
    s.edges = aristas;
    s.zoom = 0.8f;
    s.is_selected = [](std::uint32_t id) { return id == 4; };
    s.on_node_click = [](std::uint32_t id) -> std::optional<int> { return int(id); };
    auto v = nodegraph_view_spec<int>(std::move(s));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_NodegraphView30x45)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
