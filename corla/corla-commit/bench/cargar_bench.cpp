// Loading a commit graph from a store whose keys sort children before parents (the worst
// case of the pass-by-pass load): the release order against the literal passes.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "corla_commit/grafo.hpp"

namespace {

using corla_commit::commit::Commit;
using corla_commit::commit::CommitFirmado;
using corla_commit::commit::Id;
using corla_commit::grafo::GrafoCommits;

std::vector<CommitFirmado> cadena_inversa(int n) {
  std::vector<CommitFirmado> v;
  Id cero{};
  for (int i = 0; i < n; ++i) {
    std::vector<Id> padres;
    if (!v.empty()) padres.push_back(v.back().id());
    v.push_back(CommitFirmado{
        Commit::nuevo(cero, padres, cero, format::Texto::de_confianza("c" + std::to_string(i)), 1'700'000'000u + i),
        {}});
  }
  std::reverse(v.begin(), v.end());
  return v;
}

GrafoCommits por_pasadas(std::vector<CommitFirmado> pendientes) {
  GrafoCommits g;
  for (;;) {
    bool progreso = false;
    std::vector<CommitFirmado> siguiente;
    for (auto& c : pendientes) {
      bool falta = std::any_of(c.commit.padres.begin(), c.commit.padres.end(),
                               [&](const Id& p) { return !g.contiene(p); });
      if (falta) {
        siguiente.push_back(std::move(c));
      } else if (g.agregar(std::move(c))) {
        progreso = true;
      }
    }
    if (!progreso || siguiente.empty()) break;
    pendientes = std::move(siguiente);
  }
  return g;
}

void BM_Liberacion(benchmark::State& st) {
  auto base = cadena_inversa(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(corla_commit::grafo::construir_grafo(base).size());
  st.SetComplexityN(st.range(0));
}
void BM_Pasadas(benchmark::State& st) {
  auto base = cadena_inversa(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(por_pasadas(base).size());
  st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_Liberacion)->RangeMultiplier(4)->Range(64, 4096)->Complexity();
BENCHMARK(BM_Pasadas)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

}  // namespace

BENCHMARK_MAIN();
