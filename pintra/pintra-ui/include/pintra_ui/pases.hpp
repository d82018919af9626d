#pragma once
// pintra_ui frame GPU passes: after the main vector scene is rasterised into the acquired
// frame, backdrop blurs, filters (blur and colour matrix), the views' GPU painters and the
// over layers are recorded on the GPU in that order into one command encoder, which is
// submitted only when at least one pass was recorded. Over layers are painted into a scene
// of their own, cropped to a 32-pixel-aligned box, rasterised on the CPU into a reusable
// scratch texture (skipped when the over scene's fingerprint did not change) and
// composited onto the frame.
//
// Threads: the UI thread only. Ownership: `EstadoPases` holds objects of one device (the
// scratch texture and the compositors); after a device loss `soltar` must run before the
// next frame, and they are made again on the new device when a frame needs them.
//
// Sections: crop rule · state · the stage

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pintra_compositor/capas.hpp"
#include "pintra_compositor/mounted.hpp"
#include "pintra_hal/compositores.hpp"
#include "pintra_hal/gpu.hpp"
#include "pintra_layout/computed_layout.hpp"
#include "pintra_raster/cpu_renderer.hpp"

namespace pintra_text {
class Typesetter;
}

namespace pintra_ui::pases {

// ---- crop rule ------------------------------------------------------------------------------

using OverBox = pintra_compositor::render::capas::OverBox;
struct Recorte {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Recorte&, const Recorte&) = default;
};
// The union of two boxes (min/max ignoring a NaN operand); either alone when the other is none.
std::optional<OverBox> unir(std::optional<OverBox> a, std::optional<OverBox> b);
// The box snapped outwards to the 32-pixel grid and clipped to the W x H frame; none when
// nothing remains (the over layer then covers the whole frame).
std::optional<Recorte> recorte_over(const std::optional<OverBox>& box, std::uint32_t W, std::uint32_t H);

// ---- state -------------------------------------------------------------------------------------

// Kept between frames of one window.
struct EstadoPases {
  std::optional<pintra_hal::gpu::Texture> scratch;
  std::optional<pintra_hal::gpu::TextureView> scratch_view;
  std::uint32_t scratch_w = 0, scratch_h = 0;
  bool cache_presente = false;
  std::uint64_t cache_huella = 0;
  std::array<std::uint64_t, 6> debug_secciones{};
  std::vector<float> debug_coords;
  // Compositors of the current device, made at first use.
  std::unique_ptr<pintra_hal::BlurCompositor> blur;
  std::unique_ptr<pintra_hal::ColorFilterCompositor> filtro;
  std::unique_ptr<pintra_hal::OverlayCompositor> overlay;
  // The over scene's rasteriser and its pixels (CPU raster, then uploaded to the scratch).
  std::unique_ptr<pintra_raster::CpuRenderer> renderer;
  pintra_raster::Pixmap pixmap;
  std::uint64_t rasterizados = 0;  // over-scene rasterisations (tests, diagnostics)

  // Drops every object of the current device: the scratch texture and its cache, and the
  // compositors. Called by the GPU rebuild; the next frame that needs them makes new ones.
  void soltar();
};

// ---- the stage ---------------------------------------------------------------------------------

struct ArbolPases {
  pintra_compositor::NodeList nodes;
  const pintra_layout::ComputedLayout* layout = nullptr;
  std::optional<std::size_t> hovered;  // passed to the over-layer painting
};

struct EntradaPases {
  ArbolPases principal;
  std::optional<ArbolPases> overlay;
  std::optional<std::size_t> drop_target;
  pintra_hal::gpu::Device* device = nullptr;
  pintra_hal::gpu::Queue* queue = nullptr;
  const pintra_hal::gpu::TextureView* target = nullptr;
  std::uint32_t width = 0, height = 0;
  pintra_text::Typesetter* typesetter = nullptr;
  bool medir = false;  // take the over timings (performance report on)
};

struct ResultadoPases {
  bool usado = false;  // a pass was recorded and submitted
  double over_paint_us = 0, over_tex_us = 0, over_raster_us = 0, submit_us = 0;
  bool over_cache_hit = false;
};

// Runs the stage on the frame's target. Writes the "[over]" lines with PINTRA_DEBUG_OVER and
// "render over-layer error: {}" when the over scene cannot be rasterised.
ResultadoPases correr(EstadoPases& st, const EntradaPases& in);
// Whether `correr` would record a pass (conservative: may say yes when a pass would find no
// rectangle). Needs only the trees: a frame without passes may skip the device entirely.
bool hay_pases(const EntradaPases& in);
// Without a device: the over layers painted straight into the frame's own scene, above what
// it holds, so they stay visible (blurs, filters and GPU painters are left out). Whether
// anything was painted.
bool over_en_escena(pintra_raster::Scene& scene, const EntradaPases& in);

}  // namespace pintra_ui::pases
