// View build of the tree: a 10,000-node tree of which the caller passes the unfolded rows
// (the tree's normal use), and the same 10,000 nodes all unfolded (every row is built).
#include <benchmark/benchmark.h>

#include <string>

#include "pintra_widget_tree/tree.hpp"

namespace {
using namespace pintra_widget_tree;

struct NodoB {
  std::string nombre;
  std::uint32_t depth;
  bool hijos;
};

// 10,000 nodes: 100 folders of 99 files each (plus the folders themselves).
std::vector<NodoB> arbol_bench() {
  std::vector<NodoB> n;
  n.reserve(10000);
  for (int d = 0; d < 100; ++d) {
    n.push_back({"carpeta_" + std::to_string(d), 0, true});
    for (int f = 0; f < 99; ++f) n.push_back({"archivo_" + std::to_string(f) + ".cpp", 1, false});
  }
  return n;
}

// Flattens: a folder's children are rows only while it is unfolded.
std::vector<TreeRow<int>> filas_bench(const std::vector<NodoB>& n, int abiertas) {
  std::vector<TreeRow<int>> rows;
  int carpeta = -1;
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (n[i].depth == 0) ++carpeta;
    const bool abierta = n[i].depth == 0 && carpeta < abiertas;
    if (n[i].depth == 1 && carpeta >= abiertas) continue;
    TreeRow<int> r(n[i].nombre, n[i].depth, n[i].hijos, abierta, i == 5, int(i), int(i));
    r.share = float(i % 10) / 10.0f;
    rows.push_back(std::move(r));
  }
  return rows;
}

void construir(benchmark::State& st, int abiertas) {
  const auto nodos = arbol_bench();
  auto cb = std::make_shared<const std::function<int(float, float)>>([](float, float) { return 0; });
  std::size_t filas = 0;
  for (auto _ : st) {
    TreeSpec<int> s;
    s.rows = filas_bench(nodos, abiertas);
    s.guides = true;
    filas = s.rows.size();
    TreeScroll<int> sc;
    sc.on_scroll = cb;
    sc.viewport = {260, 628};
    sc.offset = {0, 220};
    sc.content_width = ancho_de_filas<int>(s.rows, s.indent, false);
    auto v = tree_view_2d<int>(std::move(s), std::move(sc));
    benchmark::DoNotOptimize(v);
  }
  st.counters["rows"] = double(filas);
}

void BM_Tree10kUnfoldedRows(benchmark::State& st) { construir(st, 1); }
void BM_Tree10kEveryRow(benchmark::State& st) { construir(st, 100); }
BENCHMARK(BM_Tree10kUnfoldedRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tree10kEveryRow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
