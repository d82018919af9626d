// The frame's GPU passes: blurs, filters, GPU painters and over layers, one encoder, one
// submission when something was recorded.
//
// Sections: crop rule · walks · over layers · the stage
#include "pintra_ui/pases.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <string>

#include "pintra_hal/subida.hpp"
#include "pintra_raster/huella.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_ui/switches.hpp"

namespace pintra_ui::pases {

namespace gpu = pintra_hal::gpu;
namespace capas = pintra_compositor::render::capas;
using Reloj = std::chrono::steady_clock;

// ---- crop rule ------------------------------------------------------------------------------

namespace {
// A NaN operand gives way to the other value. Plain std::min would depend on argument order:
// min(NaN, 3) is NaN while min(3, NaN) is 3.
float min_sin_nan(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }
float max_sin_nan(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }
}  // namespace

// Boxes are left, top, right, bottom, and an absent box adds nothing. Joining {10,10,50,50} with
// {40,0,90,30} gives {10,0,90,50}.
std::optional<OverBox> unir(std::optional<OverBox> a, std::optional<OverBox> b) {
  if (!a) return b;
  if (!b) return a;
  return OverBox{min_sin_nan((*a)[0], (*b)[0]), min_sin_nan((*a)[1], (*b)[1]), max_sin_nan((*a)[2], (*b)[2]),
                 max_sin_nan((*a)[3], (*b)[3])};
}

// Grows the box outwards to multiples of 32 pixels and clips it to the frame. In an 800x600 frame
// the box {40,10,100,70} becomes x 32, y 0, width 96, height 96. Moving it 3 pixels right gives
// the same crop, so the scratch texture keeps its size. No result means the whole frame to
// over_layers.
std::optional<Recorte> recorte_over(const std::optional<OverBox>& box, std::uint32_t W, std::uint32_t H) {
  if (!box) return std::nullopt;
  constexpr float k = 0.03125f;
  const float left = std::max(std::floor((*box)[0] * k) * 32.0f, 0.0f);
  const float top = std::max(std::floor((*box)[1] * k) * 32.0f, 0.0f);
  const float right = std::min(std::ceil((*box)[2] * k) * 32.0f, float(W));
  const float bottom = std::min(std::ceil((*box)[3] * k) * 32.0f, float(H));
  // Written as negated comparisons so that a NaN edge, which compares false with everything, is
  // also rejected.
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  return Recorte{left, top, right - left, bottom - top};
}

// Lets go of all that belongs to a device, the view before its texture. The CPU renderer and
// pixmap stay, and the compositors are made again when next needed. The cache flag must fall too,
// because the hash describes a texture that is gone.
void EstadoPases::soltar() {
  scratch_view.reset();
  scratch.reset();
  scratch_w = scratch_h = 0;
  cache_presente = false;
  cache_huella = 0;
  blur.reset();
  filtro.reset();
  overlay.reset();
}

// ---- walks ------------------------------------------------------------------------------------

namespace {

// A node without a layout entry has no rectangle; the walks in correr then refuse it and go on
// into its children.
std::optional<pintra_hal::Rect> rect_de(const ArbolPases& a, std::size_t i) {
  auto r = a.layout->get(a.nodes[i].layout_node);
  if (!r) return std::nullopt;
  return pintra_hal::Rect{r->x, r->y, r->width, r->height};
}

// Pre-order over the outermost nodes that `toma` accepts: an accepted node ends its subtree.
template <class Toma>
void por_externos(const ArbolPases& a, Toma&& toma) {
  std::size_t i = 0;
  while (i < a.nodes.size()) {
    const auto& n = a.nodes[i];
    // The max guarantees progress. An accepted node 2 with subtree_end 6 continues at 6, and one
    // with subtree_end 0 continues at 3 instead of looping.
    if (toma(i, n)) i = std::max(n.subtree_end, i + 1);
    else ++i;
  }
}

double us_entre(Reloj::time_point a, Reloj::time_point z) {
  return std::chrono::duration<double, std::micro>(z - a).count();
}

std::string corto(float v) { return fmt::format("{}", v); }

// ---- over layers --------------------------------------------------------------------------

bool tiene_over(const EntradaPases& in) {
  return capas::has_over_painter(in.principal.nodes) || (in.overlay && capas::has_over_painter(in.overlay->nodes));
}

// Paints, rasterises (unless cached) and composites the over layers. Whether a composite
// was recorded.
bool over_layers(EstadoPases& st, const EntradaPases& in, gpu::CommandEncoder& enc, ResultadoPases& res) {
  namespace hr = eventloop::redraw::handle_redraw;
  const auto t_ini = in.medir ? Reloj::now() : Reloj::time_point{};
  // Left empty in full-frame mode, which makes the crop empty and the scratch as large as the
  // frame.
  std::optional<OverBox> box;
  if (!hr::over_fullframe()) {
    box = capas::over_bbox(in.principal.nodes, *in.principal.layout);
    if (in.overlay) box = unir(box, capas::over_bbox(in.overlay->nodes, *in.overlay->layout));
  }
  const auto crop = recorte_over(box, in.width, in.height);
  const float ox = crop ? crop->x : 0.0f, oy = crop ? crop->y : 0.0f;
  if (hr::over_debug() && crop) {
    const double share = double(crop->width) * crop->height / (double(in.width) * in.height) * 100.0;
    eventloop::aviso_error(fmt::format("[over] recorte {}x{} en ({},{}) \xe2\x80\x94 {:.1f}% del frame {}x{}",
                                       corto(crop->width), corto(crop->height), corto(crop->x), corto(crop->y), share,
                                       in.width, in.height));
  }
  pintra_raster::Scene escena;
  bool pintado = capas::paint_over_at(escena, in.principal.nodes, *in.principal.layout, *in.typesetter, ox, oy);
  // Here and below the paint call stands left of the ||, so it runs even when something was
  // painted already; the other way round, short-circuiting would skip it.
  pintado = capas::paint_over_layers_at(escena, in.principal.nodes, *in.principal.layout, *in.typesetter,
                                        in.principal.hovered, in.drop_target, ox, oy) ||
            pintado;
  // The overlay tree is painted after the main one, so it lies on top. It has no drop target.
  if (in.overlay) {
    pintado = capas::paint_over_at(escena, in.overlay->nodes, *in.overlay->layout, *in.typesetter, ox, oy) || pintado;
    pintado = capas::paint_over_layers_at(escena, in.overlay->nodes, *in.overlay->layout, *in.typesetter,
                                          in.overlay->hovered, std::nullopt, ox, oy) ||
              pintado;
  }
  const auto t_pint = in.medir ? Reloj::now() : Reloj::time_point{};
  if (in.medir) res.over_paint_us = us_entre(t_ini, t_pint);
  // Nothing painted means no texture, no raster and no composite, and the scratch from an earlier
  // frame is left as it was.
  if (!pintado) return false;

  // Clamped before the cast because converting a float outside the range of uint32 is undefined;
  // the lower limit of 1 keeps a texture side from being zero.
  const auto a_u32 = [](float v) {
    v = std::max(v, 1.0f);
    return v >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(v);
  };
  const std::uint32_t sw = a_u32(crop ? crop->width : float(in.width));
  const std::uint32_t sh = a_u32(crop ? crop->height : float(in.height));
  std::optional<std::uint64_t> huella;
  // With the cache switched off the hash stays empty, which rules out a hit now and, through
  // cache_presente, in the next frame.
  if (!hr::over_nocache()) huella = pintra_raster::huella::huella_escena(escena);
  const bool reusada = st.scratch && st.scratch_view && st.scratch_w == sw && st.scratch_h == sh;
  if (!reusada) {
    gpu::TextureDescriptor d{"pintra-ui-over-scratch", {sw, sh, 1}, 1, 1, gpu::TextureFormat::Rgba8Unorm,
                             gpu::TextureUsage::TextureBinding | gpu::TextureUsage::StorageBinding |
                                 gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopyDst};
    st.scratch_view.reset();
    st.scratch = in.device->create_texture(d);
    st.scratch_view = st.scratch->create_view();
    st.scratch_w = sw;
    st.scratch_h = sh;
    // A new texture does not hold the picture the stored hash stands for.
    st.cache_presente = false;
  }
  // A hit needs the same texture, a finished earlier upload and an equal scene hash; only then are
  // raster and upload skipped and the scratch composited as it is.
  const bool acierto = reusada && huella && st.cache_presente && st.cache_huella == *huella;
  res.over_cache_hit = acierto;
  if (hr::over_debug()) {
    const auto tramos = pintra_raster::huella::huella_por_tramo(escena);
    std::string cambio;
    for (std::size_t i = 0; i < tramos.size(); ++i) {
      if (tramos[i].second == st.debug_secciones[i]) continue;
      if (!cambio.empty()) cambio += ",";
      cambio += tramos[i].first;
      st.debug_secciones[i] = tramos[i].second;
    }
    auto coords = pintra_raster::huella::coords_de_paths(escena);
    std::string difs;
    int listadas = 0;
    // Lists at most six changed coordinates, to keep the line readable. Only the indexes both
    // frames have are compared.
    for (std::size_t i = 0; i < std::min(coords.size(), st.debug_coords.size()) && listadas < 6; ++i) {
      const float a = st.debug_coords[i], b = coords[i];
      if (!(a == b) || std::isnan(a) || std::isnan(b)) {
        if (!difs.empty()) difs += " ";
        difs += fmt::format("[{}] {}\xe2\x86\x92{}", i, corto(a), corto(b));
        ++listadas;
      }
    }
    st.debug_coords = std::move(coords);
    eventloop::aviso_error(fmt::format("[over] {} scratch {}x{} reusa={} cambi\xc3\xb3: {} | {}",
                                       acierto ? "ACIERTO" : "falla  ", sw, sh, reusada ? "true" : "false",
                                       cambio.empty() ? "nada" : cambio, difs));
  }
  const auto t_tex = in.medir ? Reloj::now() : Reloj::time_point{};
  if (in.medir) res.over_tex_us = us_entre(t_pint, t_tex);
  if (!acierto) {
    if (!st.renderer) st.renderer = std::make_unique<pintra_raster::CpuRenderer>();
    if (st.pixmap.width != sw || st.pixmap.height != sh) st.pixmap = pintra_raster::Pixmap(sw, sh);
    std::expected<void, std::string> r;
    // Cleared to fully transparent, so pixels that no layer painted add nothing to the frame when
    // composited. The upload is tried only if the raster succeeded.
    if (auto rr = st.renderer->render(escena, st.pixmap, pintra_raster::Color{0, 0, 0, 0}); !rr)
      r = std::unexpected(rr.error().display());
    else
      r = pintra_hal::subida::render_to_view(*in.queue, *st.scratch_view, st.pixmap.pixels, sw, sh, sw);
    // Counts attempts, including those that fail.
    ++st.rasterizados;
    if (r) {
      st.cache_presente = huella.has_value();
      st.cache_huella = huella.value_or(0);
    } else {
      eventloop::aviso_error("render over-layer error: " + r.error());
      // Dropping the flag makes the next frame rasterise again even if its scene hash is the same.
      st.cache_presente = false;
    }
    if (in.medir) res.over_raster_us = us_entre(t_tex, Reloj::now());
  }
  if (!st.overlay) st.overlay = std::make_unique<pintra_hal::OverlayCompositor>(*in.device);
  // The composite goes to the same corner the layers were painted relative to, so crop and offset
  // must come from the same value.
  const pintra_hal::Rect destino =
      crop ? pintra_hal::Rect{crop->x, crop->y, crop->width, crop->height}
           : pintra_hal::Rect{0, 0, float(in.width), float(in.height)};
  st.overlay->composite_rect(*in.device, *in.queue, enc, *in.target, *st.scratch_view, destino, in.width, in.height);
  return true;
}

}  // namespace

// ---- the stage ----------------------------------------------------------------------------------

bool hay_pases(const EntradaPases& in) {
  // Asks ahead, without recording, whether correr would have work. It does not look up layout
  // rectangles, so it can answer yes where correr then finds nothing to draw and returns usado
  // false.
  const ArbolPases& p = in.principal;
  bool hay = false;
  por_externos(p, [&](std::size_t, const pintra_compositor::NodeBase& n) {
    if (n.backdrop_blur) hay = true;
    // Entries with code 2 are not passes here, and correr skips them by the same test; the two
    // must stay in step.
    for (const auto& f : n.shadows)
      if (f.code != 2) hay = true;
    return hay;
  });
  return hay || capas::has_gpu_painter(p.nodes) || (in.overlay && capas::has_gpu_painter(in.overlay->nodes)) ||
         (tiene_over(in) && !eventloop::redraw::handle_redraw::over_off());
}

// The route without a scratch texture: the over layers are painted into the given scene at offset
// 0, in the same order over_layers uses. The result tells whether anything was added.
bool over_en_escena(pintra_raster::Scene& scene, const EntradaPases& in) {
  if (!tiene_over(in) || eventloop::redraw::handle_redraw::over_off()) return false;
  bool pintado = capas::paint_over_at(scene, in.principal.nodes, *in.principal.layout, *in.typesetter, 0, 0);
  pintado = capas::paint_over_layers_at(scene, in.principal.nodes, *in.principal.layout, *in.typesetter,
                                        in.principal.hovered, in.drop_target, 0, 0) ||
            pintado;
  if (in.overlay) {
    pintado = capas::paint_over_at(scene, in.overlay->nodes, *in.overlay->layout, *in.typesetter, 0, 0) || pintado;
    pintado = capas::paint_over_layers_at(scene, in.overlay->nodes, *in.overlay->layout, *in.typesetter,
                                          in.overlay->hovered, std::nullopt, 0, 0) ||
              pintado;
  }
  return pintado;
}

// Records the passes in a fixed order, each working on what the ones before left in the target:
// backdrop blurs, filters, GPU painters, over layers. Compositors are created at first use and
// kept in st.
ResultadoPases correr(EstadoPases& st, const EntradaPases& in) {
  ResultadoPases res;
  gpu::CommandEncoder enc = in.device->create_command_encoder("pintra-ui-gpu-paint");
  bool pase = false;
  const ArbolPases& p = in.principal;

  std::vector<std::pair<pintra_hal::Rect, float>> blurs;
  // Only the outermost blurred node counts; a blur nested inside one that was taken is not applied
  // a second time.
  por_externos(p, [&](std::size_t i, const pintra_compositor::NodeBase& n) {
    if (!n.backdrop_blur) return false;
    auto r = rect_de(p, i);
    if (!r) return false;
    blurs.emplace_back(*r, *n.backdrop_blur);
    return true;
  });
  if (!blurs.empty() && !st.blur) st.blur = std::make_unique<pintra_hal::BlurCompositor>(*in.device);
  for (const auto& [r, sigma] : blurs) st.blur->blur(*in.device, *in.queue, enc, *in.target, in.width, in.height, r, sigma);
  pase = pase || !blurs.empty();

  // The entries are held by pointer into the nodes, which must not change until the loop below has
  // run.
  std::vector<std::pair<pintra_hal::Rect, const pintra_compositor::FilterEntry*>> filtros;
  por_externos(p, [&](std::size_t i, const pintra_compositor::NodeBase& n) {
    if (n.shadows.empty()) return false;
    auto r = rect_de(p, i);
    if (!r) return false;
    for (const auto& f : n.shadows)
      if (f.code != 2) filtros.emplace_back(*r, &f);
    return true;
  });
  for (const auto& [r, f] : filtros) {
    // Code 0 is a blur and shares its compositor with the backdrop blurs; the other codes kept
    // here apply a colour matrix.
    if (f->code == 0) {
      if (!st.blur) st.blur = std::make_unique<pintra_hal::BlurCompositor>(*in.device);
      st.blur->blur(*in.device, *in.queue, enc, *in.target, in.width, in.height, r, f->blur_radius);
    } else {
      if (!st.filtro) st.filtro = std::make_unique<pintra_hal::ColorFilterCompositor>(*in.device);
      st.filtro->apply(*in.device, *in.queue, enc, *in.target, in.width, in.height, r, f->matrix);
    }
  }
  pase = pase || !filtros.empty();

  if (capas::has_gpu_painter(p.nodes))
    pase = capas::paint_gpu(p.nodes, *p.layout, *in.device, *in.queue, enc, *in.target, in.width, in.height) || pase;
  if (in.overlay && capas::has_gpu_painter(in.overlay->nodes))
    pase = capas::paint_gpu(in.overlay->nodes, *in.overlay->layout, *in.device, *in.queue, enc, *in.target, in.width,
                            in.height) ||
           pase;

  if (tiene_over(in) && !eventloop::redraw::handle_redraw::over_off()) pase = over_layers(st, in, enc, res) || pase;

  // With nothing recorded the encoder is dropped unfinished and the queue gets no empty
  // submission.
  if (pase) {
    const auto t = in.medir ? Reloj::now() : Reloj::time_point{};
    in.queue->submit(enc.finish());
    if (in.medir) res.submit_us = us_entre(t, Reloj::now());
  }
  res.usado = pase;
  return res;
}

}  // namespace pintra_ui::pases
