// Parsing one long flat list (a data file written as code): bytes per second should stay
// flat as the size grows; the tree build pays each child's field once.
#include <benchmark/benchmark.h>

#include <string>

#include "corla_core/parse.hpp"

namespace {

void BM_ParseListaPlana(benchmark::State& st) {
  std::string fuente = "x = [";
  for (std::int64_t i = 0; i < st.range(0); ++i) fuente += "1,";
  fuente += "]\n";
  for (auto _ : st) {
    auto arbol = corla_core::parse::python(fuente);
    benchmark::DoNotOptimize(arbol->children.size());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(fuente.size()));
}
BENCHMARK(BM_ParseListaPlana)->RangeMultiplier(4)->Range(1 << 14, 1 << 18)->Unit(benchmark::kMillisecond);

}  // namespace
