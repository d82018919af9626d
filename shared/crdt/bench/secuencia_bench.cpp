// Joining two replicas of a 4,000-line document that each changed 1,000 lines, and
// bringing a replica to a new text (the line matching of a large document).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "crdt/secuencia.hpp"

namespace {

using Seq = crdt::secuencia::Secuencia<std::string>;

// The index makes every line distinct, so an unchanged line can match only itself.
std::vector<std::string> base_lineas() {
  std::vector<std::string> v;
  for (int i = 0; i < 4000; ++i) v.push_back("    let valor_" + std::to_string(i) + " = calcular(" + std::to_string(i) + ");");
  return v;
}

std::string unir(const std::vector<std::string>& v) {
  std::string t;
  for (const auto& l : v) t += l + "\n";
  return t;
}

// The base with `n` distinct lines changed, chosen by `semilla`.
std::string editado(std::uint64_t semilla, std::size_t n) {
  auto v = base_lineas();
  std::vector<std::size_t> pos(v.size());
  std::iota(pos.begin(), pos.end(), 0);
  std::mt19937_64 rng(semilla);
  std::shuffle(pos.begin(), pos.end(), rng);
  // The seed is part of the suffix, so two seeds that pick the same position still write different
  // lines. `n` must not exceed the 4000 positions.
  for (std::size_t k = 0; k < n; ++k) v[pos[k]] += " // r" + std::to_string(semilla);
  return unir(v);
}

// Both copies share the base ids (replica 0, counters 0 to 3999). Each edit tombstones 1000 lines
// and adds 1000 from counter 4000 on; only the replica number, 1 or 2, keeps those new ids apart,
// so the join holds 6000 elements.
struct Par {
  Seq a, b;
  Par() {
    Seq base = Seq::desde_texto(unir(base_lineas()), 0);
    a = base;
    b = base;
    a.aplicar_texto(editado(1, 1000), 1);
    b.aplicar_texto(editado(2, 1000), 2);
  }
};

// Built on the first call, which both join benchmarks make before their timed loop.
const Par& par() {
  static Par p;
  return p;
}

void BM_JoinSecuencias(benchmark::State& st) {
  const auto& p = par();
  for (auto _ : st) benchmark::DoNotOptimize(p.a.join(p.b).elementos().size());
}
BENCHMARK(BM_JoinSecuencias)->Unit(benchmark::kMillisecond);

void BM_JoinYTexto(benchmark::State& st) {
  const auto& p = par();
  for (auto _ : st) benchmark::DoNotOptimize(p.a.join(p.b).a_texto().size());
}
BENCHMARK(BM_JoinYTexto)->Unit(benchmark::kMillisecond);

void BM_AplicarTexto4000(benchmark::State& st) {
  Seq base = Seq::desde_texto(unir(base_lineas()), 0);
  std::string nuevo = editado(3, 1000);
  for (auto _ : st) {
    // A fresh copy each round, and part of the measured time: `aplicar_texto` changes `s`, so
    // reusing it would leave nothing to edit from the second round on.
    Seq s = base;
    s.aplicar_texto(nuevo, 1);
    benchmark::DoNotOptimize(s.elementos().size());
  }
}
BENCHMARK(BM_AplicarTexto4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
