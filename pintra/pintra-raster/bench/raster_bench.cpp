// Scene fingerprint and CPU raster costs on viewer-shaped scenes.

#include <benchmark/benchmark.h>

#include "pintra_raster/cpu_renderer.hpp"
#include "pintra_raster/huella.hpp"

namespace {

using namespace pintra_raster;

// Cards with shadows, borders and fills, a few gradients and clipped groups: the shape of a
// viewer frame at 1280 x 800.
void viewer_scene(Scene& s, int cards) {
  const Color bg{0.11f, 0.12f, 0.14f, 1}, card{0.17f, 0.18f, 0.21f, 1}, border{0.3f, 0.32f, 0.36f, 1};
  s.fill(Fill::NonZero, Affine::identity(), bg, std::nullopt, Rect{0, 0, 1280, 800});
  Gradient g;
  g.kind = LinearGradient{{0, 0}, {1280, 0}};
  g.stops = {{0, Color{0.2f, 0.3f, 0.5f, 1}}, {1, Color{0.1f, 0.1f, 0.2f, 1}}};
  s.fill(Fill::NonZero, Affine::identity(), g, std::nullopt, Rect{0, 0, 1280, 48});
  Stroke st;
  st.width = 1;
  for (int i = 0; i < cards; ++i) {
    // Eight cards to a row, using integer division for the row. With 64 cards, the last (i = 63)
    // lands at x = 1108, y = 694 and ends at 1248 x 770, inside the frame.
    const double x = 16 + (i % 8) * 156, y = 64 + (i / 8) * 90;
    const Rect r{x, y, x + 140, y + 76};
    // The shadow sits 2 units lower than the card. Its size, radius and deviation are the same for
    // every card; only the position changes.
    s.draw_blurred_rounded_rect(Affine::identity(), Rect{x, y + 2, x + 140, y + 78}, Color{0, 0, 0, 0.35f}, 8, 6);
    // The default blend is a normal source-over layer, so at alpha 1 it serves to clip the fills
    // to the rounded corners.
    s.push_layer({}, 1, Affine::identity(), pintra_base::RoundedRect(r, 8));
    s.fill(Fill::NonZero, Affine::identity(), card, std::nullopt, pintra_base::RoundedRect(r, 8));
    s.fill(Fill::NonZero, Affine::identity(), border, std::nullopt, Rect{x + 8, y + 12, x + 110, y + 18});
    s.fill(Fill::NonZero, Affine::identity(), border, std::nullopt, Rect{x + 8, y + 28, x + 80, y + 32});
    s.pop_layer();
    // Drawn after the pop, so the card's clip does not touch it. The half-unit inset keeps the
    // 1-unit line inside the card's edge.
    s.stroke(st, Affine::identity(), border, std::nullopt, pintra_base::RoundedRect(r.inset(0.5), 8));
  }
}

void BM_Fingerprint10k(benchmark::State& state) {
  Scene s;
  // Neighbouring commands never share a translation (i = 250 gives 50, 2), so each path records
  // its own transform and the hasher has a full stream to read.
  for (int i = 0; i < 10000; ++i)
    s.fill(Fill::NonZero, Affine::translate(i % 100, i / 100), Color{1, 0, 0, 1}, std::nullopt, Rect{0, 0, 8, 8});
  for (auto _ : state) benchmark::DoNotOptimize(huella::huella_escena(s));
  state.counters["commands"] = 10000;
}
BENCHMARK(BM_Fingerprint10k)->Unit(benchmark::kMicrosecond);

void BM_RasterViewerFrame(benchmark::State& state) {
  Scene s;
  viewer_scene(s, 64);
  // Renderer and target live outside the timed loop, so later iterations reuse the caches that the
  // first one filled.
  CpuRenderer r;
  Pixmap p(1280, 800);
  const auto bands = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto ok = r.render(s, p, Color{0, 0, 0, 1}, {bands});
    benchmark::DoNotOptimize(ok);
  }
  state.counters["bands"] = bands;
}
// The argument is the number of bands. Wall time is measured because bands run concurrently, and
// the calling thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_RasterViewerFrame)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneRecordViewerFrame(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    // Resetting keeps the streams' capacity, so after the first pass the timing reflects recording
    // rather than vector growth.
    s.reset();
    viewer_scene(s, 64);
    benchmark::DoNotOptimize(s.encoding().draw_tags.data());
  }
}
BENCHMARK(BM_SceneRecordViewerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
