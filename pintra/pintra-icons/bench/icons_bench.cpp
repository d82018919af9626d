// Cost of painting the whole icon set (outlines rebuilt on every paint) into a scene.
#include <benchmark/benchmark.h>

#include "pintra_icons/icons.hpp"
#include "pintra_raster/scene.hpp"

static void BM_PaintAllIcons(benchmark::State& state) {
  pintra_raster::Scene s;
  for (auto _ : state) {
    // The one scene is reused for every pass, so without the reset the outlines would pile up from
    // pass to pass.
    s.reset();
    for (int v = 0; v < 117; ++v) {
      // Lays the icons out twelve to a row in 24-unit cells: v = 116 gives column 8, row 9, at
      // (192, 216).
      pintra_icons::paint_icon(s, {float(v % 12) * 24, float(v / 12) * 24, 20, 20},
                               pintra_icons::Icon::from_byte(static_cast<std::uint8_t>(v)), {1, 1, 1, 1}, 1.6f);
    }
    benchmark::DoNotOptimize(s.encoding().path_data.data());
  }
  state.SetItemsProcessed(state.iterations() * 117);
}
BENCHMARK(BM_PaintAllIcons);

static void BM_FromGlyph(benchmark::State& state) {
  // Space, U+2699, U+FE0F, space: both trims run before the search.
  for (auto _ : state) benchmark::DoNotOptimize(pintra_icons::Icon::from_glyph(" \xE2\x9A\x99\xEF\xB8\x8F "));
}
BENCHMARK(BM_FromGlyph);
BENCHMARK_MAIN();
