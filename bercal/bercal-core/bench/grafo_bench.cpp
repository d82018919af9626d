// The freshness steps on a document of many layers all derived from one source (the
// shape a hostile document takes): building the graph and marking the cone stale must
// grow linearly (up to a log factor) with the number of layers.
#include <benchmark/benchmark.h>

#include "bercal_core/lienzo.hpp"

namespace {

using bercal_core::Uuid;
using bercal_core::capa::Capa;
using bercal_core::capa::Frescura;
using bercal_core::capa::OpLocal;
using bercal_core::capa::OrigenCapa;
using bercal_core::capa::TransformacionPixel;

Uuid id_de(std::int64_t i) {
  Uuid u{};
  for (int b = 0; b < 8; ++b) u[static_cast<std::size_t>(15 - b)] = static_cast<std::uint8_t>(i >> (8 * b));
  return u;
}

bercal_core::lienzo::Lienzo abanico(std::int64_t capas) {
  bercal_core::lienzo::Lienzo l;
  Capa fuente = Capa::grupo("fuente");
  fuente.id = id_de(0);
  l.apilar(fuente);
  for (std::int64_t i = 1; i < capas; ++i) {
    Capa c = Capa::grupo("derivada");
    c.id = id_de(i);
    c.origen.v = OrigenCapa::Derivada{id_de(0), {TransformacionPixel::Local{{OpLocal::Invertir{}}}},
                                      Frescura::Fresca};
    l.apilar(std::move(c));
  }
  return l;
}

void BM_PropagarStaleAbanico(benchmark::State& state) {
  auto l = abanico(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(l.propagar_stale(id_de(0)));
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PropagarStaleAbanico)
    ->Arg(10'000)->Arg(40'000)->Arg(160'000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

void BM_GrafoAbanico(benchmark::State& state) {
  auto l = abanico(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(l.grafo());
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GrafoAbanico)
    ->Arg(10'000)->Arg(40'000)->Arg(160'000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

}  // namespace
