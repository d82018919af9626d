// Pixel adjustments over a one-megapixel buffer, the curve table, and the canvas
// document's fingerprint and regeneration order.
#include <benchmark/benchmark.h>

#include <random>

#include "bercal_core/lienzo.hpp"
#include "bercal_core/pixel.hpp"

namespace {

using bercal_core::capa::OpLocal;

// Every benchmark builds its input before the timed loop and hands results to DoNotOptimize, so
// setup stays out of the figures and the calls are not optimised away. The adjustment runs share
// this noise buffer, whose fixed seed gives the same bytes on every run. The curve and canvas
// benchmarks scale with their Arg, read through state.range(0).
std::vector<std::uint8_t> imagen() {
  std::vector<std::uint8_t> px(1024 * 1024 * 4);
  std::mt19937 rng(7);
  for (auto& b : px) b = static_cast<std::uint8_t>(rng());
  return px;
}

void BM_Ajuste(benchmark::State& state, OpLocal op) {
  auto px = imagen();
  for (auto _ : state) {
    // The buffer is not refilled between iterations, so every pass after the first adjusts the
    // previous pass's output.
    benchmark::DoNotOptimize(bercal_core::pixel::ajustar_rgb_inplace(op, px));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * px.size()));
}
BENCHMARK_CAPTURE(BM_Ajuste, invertir, OpLocal{OpLocal::Invertir{}});
BENCHMARK_CAPTURE(BM_Ajuste, contraste, OpLocal{OpLocal::Contraste{1.3f}});
BENCHMARK_CAPTURE(BM_Ajuste, saturacion, OpLocal{OpLocal::Saturacion{1.5f}});
BENCHMARK_CAPTURE(BM_Ajuste, curvas, OpLocal{OpLocal::Curvas{{{0, 0}, {0.3f, 0.2f}, {0.7f, 0.9f}, {1, 1}}}});

void BM_LutCurva(benchmark::State& state) {
  std::vector<bercal_core::vector::Punto> p;
  for (int i = 0; i < state.range(0); ++i) {
    // 37 shares no factor with the sizes used, so each x occurs once; for 64 the numerators run 0,
    // 37, 10, 47, which gives the table's sort unsorted input.
    float x = static_cast<float>((i * 37) % state.range(0)) / static_cast<float>(state.range(0));
    p.emplace_back(x, x * x);
  }
  for (auto _ : state) benchmark::DoNotOptimize(bercal_core::pixel::lut_curva(p));
}
BENCHMARK(BM_LutCurva)->Arg(4)->Arg(64)->Arg(4096);

void BM_Lienzo(benchmark::State& state) {
  bercal_core::lienzo::Lienzo l;
  for (int i = 0; i < state.range(0); ++i) {
    auto c = bercal_core::capa::Capa::grupo("capa");
    if (i > 0) {
      // Halving the index makes a tree: layers 2 and 3 derive from 1, and layer 1023 reaches layer
      // 0 in ten steps.
      c.origen.v = bercal_core::capa::OrigenCapa::Derivada{
          l.capas[static_cast<std::size_t>(i / 2)].id,
          {bercal_core::capa::TransformacionPixel::Local{{OpLocal::Invertir{}}}},
          bercal_core::capa::Frescura::Fresca};
    }
    l.apilar(c);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(l.huella());
    benchmark::DoNotOptimize(l.orden_regeneracion());
  }
}
BENCHMARK(BM_Lienzo)->Arg(16)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
