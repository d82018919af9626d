// GPU layer figures on the CPU drivers: blur at sigma 8 over 1280x800 and the upload of a
// 1280x800 frame, each on Vulkan (lavapipe) and GL (llvmpipe). Each iteration waits for the GPU.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "pintra_hal/compositores.hpp"
#include "pintra_hal/hal.hpp"
#include "pintra_hal/lectura.hpp"
#include "pintra_hal/referencia.hpp"
#include "pintra_hal/subida.hpp"

namespace {

using namespace pintra_hal;
constexpr std::uint32_t W = 1280, H = 800;

// The variable is set only while the Hal is created and then removed, so a value inherited from
// the environment is lost after the first call. Empty when creation fails.
std::optional<Hal> hal_para(const char* backend) {
  ::setenv("PINTRA_GPU_BACKEND", backend, 1);
  auto h = Hal::new_inner(nullptr);
  ::unsetenv("PINTRA_GPU_BACKEND");
  if (!h) return std::nullopt;
  return std::move(*h);
}

// Setup stays outside the timed loop. The blur works in place, so each iteration blurs the
// previous one's result, over the same area and at the same sigma.
void BM_Blur(benchmark::State& st, const char* backend) {
  auto hal = hal_para(backend);
  if (!hal) return st.SkipWithError("sin adapter");
  BlurCompositor blur(hal->device);
  auto t = lectura::textura_con(*hal, referencia::patron(W, H));
  auto v = t.create_view();
  for (auto _ : st) {
    auto enc = hal->device.create_command_encoder("pintra-bench");
    blur.blur(hal->device, hal->queue, enc, v, W, H, {0, 0, float(W), float(H)}, 8.0f);
    hal->queue.submit(enc.finish());
    hal->queue.wait_idle();
  }
}

void BM_Subida(benchmark::State& st, const char* backend) {
  auto hal = hal_para(backend);
  if (!hal) return st.SkipWithError("sin adapter");
  auto t = lectura::textura_con(*hal, referencia::patron(W, H));
  auto v = t.create_view();
  std::vector<std::uint32_t> px(std::size_t(W) * H);
  // The multiplication scatters the index over the low 24 bits and the OR forces the top byte to
  // FF: i = 1 gives 0xFF9E3779.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | std::uint32_t(i * 2654435761u >> 8);
  for (auto _ : st) {
    if (!subida::render_to_view(hal->queue, v, px, W, H, W)) return st.SkipWithError("subida");
    // Nothing is recorded in this encoder; the timed step is upload, empty submit and wait.
    hal->queue.submit(hal->device.create_command_encoder("pintra-bench").finish());
    hal->queue.wait_idle();
  }
  // 4,096,000 bytes per iteration, multiplied in 64 bits.
  st.SetBytesProcessed(std::int64_t(st.iterations()) * W * H * 4);
}

// Wall time also counts the wait for driver threads, which the benchmark thread's CPU time leaves
// out.
BENCHMARK_CAPTURE(BM_Blur, vk, "vulkan")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Blur, gl, "gl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Subida, vk, "vulkan")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Subida, gl, "gl")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
