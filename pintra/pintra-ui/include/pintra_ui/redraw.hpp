#pragma once
// pintra_ui frame cycle: one frame of a window, either the fast path (the vector scene kept
// from the last full frame re-rendered into a new surface frame) or the full path (view,
// incremental mount, layout with text measure, painting with the repaint cache,
// fingerprint, raster, upload, present), plus the retained render that pointer input uses
// as its hit cache and its invalidation.
//
// Threads: the UI thread only.
//
// Sections: records · invalidar_render ·
// resolve_layout_builders · overlay · acquisition failures · handle_redraw (fast path · full path)

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pintra_compositor/cache.hpp"
#include "pintra_compositor/hit.hpp"
#include "pintra_compositor/medicion.hpp"
#include "pintra_compositor/otro_cuadro.hpp"
#include "pintra_compositor/montaje.hpp"
#include "pintra_compositor/ripple.hpp"
#include "pintra_raster/huella.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_text/typesetter.hpp"
#include "pintra_ui/app.hpp"
#include "pintra_ui/etapas.hpp"
#include "pintra_ui/grafico.hpp"
#include "pintra_ui/marcas.hpp"
#include "pintra_ui/perf.hpp"
#include "pintra_ui/seleccion.hpp"
#include "pintra_ui/switches.hpp"
#include "pintra_ui/vigia.hpp"

namespace pintra_ui {

// Stops the program with a fixed message naming the operation.
[[noreturn]] inline void detener(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// ---- records --------------------------------------------------------------------------------

// The application's overlay view as last mounted: its own tree and layout, and the node its
// painting shows as hovered (the overlay's hover-reactive node under the pointer).
template <class Msg>
struct OverlayCache {
  std::optional<std::size_t> hovered;
  pintra_compositor::Mounted<Msg> mounted;
  pintra_layout::ComputedLayout layout;
};

// A tree the pointer hit-tests: borrowed from a RenderCache, valid while it is unchanged.
template <class Msg>
struct ArbolHit {
  const pintra_compositor::Mounted<Msg>& mounted;
  const pintra_layout::ComputedLayout& layout;
};

template <class Msg>
struct RenderCache {
  std::optional<std::size_t> drop_target;
  std::optional<OverlayCache<Msg>> overlay;
  pintra_compositor::Mounted<Msg> mounted;
  pintra_layout::ComputedLayout layout;
  // Pointer hit tests read the overlay's tree when there is an overlay (it lies above the
  // main view), the main tree otherwise. Drop targets, Tab order and the selection's
  // painting always read the main tree.
  ArbolHit<Msg> hit() const {
    return overlay ? ArbolHit<Msg>{overlay->mounted, overlay->layout} : ArbolHit<Msg>{mounted, layout};
  }
};

struct RetainedFrame {
  std::uint32_t width = 0, height = 0;
  bool animating = false, ripples_live = false, has_overlay = false, used_gpu_passes = false;
};

struct LastFingerprint {
  bool present = false;
  std::uint64_t fingerprint = 0;
  std::uint32_t width = 0, height = 0;
};

// Clear colour of the main scene: opaque black.
inline constexpr pintra_raster::Color kClearPrincipal{0, 0, 0, 1};
inline constexpr std::uint32_t kLimiteFallosAcquire = 8;

// What the frame cycle keeps between frames for one window.
template <class Msg>
struct MarcoEstado {
  std::unique_ptr<Grafico> grafico;
  pintra_text::Typesetter typesetter;
  pintra_layout::LayoutTree layout_tree;
  pintra_layout::LayoutTree layout_tree_builders;
  pintra_layout::LayoutTree layout_tree_overlay;  // the overlay view, mounted afresh each frame
  std::optional<pintra_compositor::render::retenido::RetainedLayout> retained_layout;
  pintra_compositor::render::cache::RepaintCache repaint_cache;
  // Present while repaint-boundary suggestions are asked for (PINTRA_BOUNDARY_HINT).
  std::optional<pintra_compositor::sugerencia::DetectorBoundaries> detector_boundaries;
  pintra_raster::Scene scene;
  std::optional<RenderCache<Msg>> render_cache;
  // The hover-reactive node the last full frame painted as hovered, in the tree that hit
  // tests use (the overlay's when there is one): it follows the pointer at paint time.
  std::optional<std::size_t> hover_pintado;
  std::optional<pintra_compositor::Mounted<Msg>> recycled_mounted;
  std::optional<pintra_layout::ComputedLayout> recycled_layout;
  std::optional<RetainedFrame> retained_frame;
  LastFingerprint last_fingerprint;
  std::uint32_t acquire_failures = 0;
  bool gpu_lost = false;
  // Input read by the frame.
  double cursor_x = 0, cursor_y = 0;
  bool drag_activo = false;
  bool drag_payload = false;  // the drag carries a payload: the frame tracks its drop target
  bool long_press_armado = false;
  pintra_base::Instant ahora{};  // the frame's instant (ripples)
  // Pointer state the frame paints: the text selection and the live press ripples.
  std::optional<TextSelection> seleccion;
  pintra_compositor::ripple::RippleRegistry ripples;
  // Called with the frame's pixels (premultiplied ARGB) right before present, when set.
  std::function<void(const pintra_raster::Pixmap&)> antes_de_present;
  // The window's pre-present notification (eventloop::notificar_present), when set.
  std::function<void()> notificar_present;
  std::uint64_t frames_completos = 0;  // full-path frames presented
  // End of the previous presented frame, while the performance report is on.
  std::optional<std::chrono::steady_clock::time_point> fin_previo;
  // Memo, animation and hero registries, the frame clock, the GPU passes' state.
  EtapasMarco<Msg> etapas;
};

// ---- performance marks -----------------------------------------------------------------------

// The instants and allocation counters of one full frame, taken only while the report is on.
struct MarcasPerf {
  using Reloj = std::chrono::steady_clock;
  bool on = false;
  std::array<std::optional<Reloj::time_point>, 8> t;  // t0..t7
  std::array<std::uint64_t, 5> n{}, b{};               // allocations at t0, t1, t2, t3, t4
  void marcar(std::size_t i) {
    if (on) t[i] = Reloj::now();
  }
  void contar(std::size_t i) {
    if (!on) return;
    n[i] = alloc::ASIGNACIONES.load(std::memory_order_relaxed);
    b[i] = alloc::BYTES.load(std::memory_order_relaxed);
  }
  double us(std::size_t a, std::size_t z) const {
    if (!t[a] || !t[z]) return 0;
    return std::chrono::duration<double, std::micro>(*t[z] - *t[a]).count();
  }
};

// ---- invalidar_render --------------------------------------------------------------------------

template <class Msg>
void invalidar_render(MarcoEstado<Msg>& m) {
  m.etapas.latencia.armar();
  if (!m.render_cache) return;
  auto rc = std::move(*m.render_cache);
  m.render_cache.reset();
  m.recycled_mounted = std::move(rc.mounted);
  m.recycled_layout = std::move(rc.layout);
  // The overlay is mounted afresh by every frame: nothing of it is recycled.
}

namespace eventloop::helpers {
// The application's view for a window of (w, h). A view without layout builders is built
// once; with one, it is mounted and laid out at (w, h) in a scratch tree, built again, and
// each builder gets the size its view was laid out at.
template <App A>
pintra_compositor::View<typename A::Msg> resolve_layout_builders(const A& app, const typename A::Model& model, float w,
                                                                  float h, pintra_text::Typesetter& ts) {
  return pintra_compositor::layout_builder::build_expanded<typename A::Msg>(
      [&] { return vigia::aplicar_view(app, model); }, w, h, ts);
}

// ---- overlay ------------------------------------------------------------------------------------

// The application's overlay view through the watchdog ("view_overlay()"); none when the
// application has no overlay operation or its operation yields none.
template <App A>
std::optional<pintra_compositor::View<typename A::Msg>> vista_overlay(const A& app, const typename A::Model& model) {
  if constexpr (requires { app.view_overlay(model); })
    return std::optional<pintra_compositor::View<typename A::Msg>>(vigia::aplicar_view_overlay(app, model));
  else
    return std::nullopt;
}

// Mounts the overlay view from scratch into `tree` (cleared first) and lays it out at
// (w, h); its hovered node is the hover-reactive node at (cx, cy). A layout failure stops
// the program with "layout".
template <class Msg>
OverlayCache<Msg> montar_overlay(pintra_compositor::View<Msg> view, pintra_layout::LayoutTree& tree, float w, float h,
                                 pintra_text::Typesetter& ts, float cx, float cy) {
  namespace hit = pintra_compositor::render::hit;
  tree.clear();
  auto mounted = pintra_compositor::render::montaje::mount(tree, std::move(view));
  pintra_compositor::render::medicion::TextMeasurer medir{ts, mounted.text_measures};
  auto layout = tree.compute_with_measure_reciclando(mounted.root, w, h, medir, std::nullopt);
  if (!layout) detener("layout");
  auto hovered = hit::hit_test_pred(mounted.list(), *layout, cx, cy, hit::Pred::Hover);
  return OverlayCache<Msg>{hovered, std::move(mounted), std::move(*layout)};
}
}  // namespace eventloop::helpers

// ---- acquisition failures ------------------------------------------------------------------------

namespace redraw {
enum class TrasFallo : std::uint8_t { Nada, Redibujar, Perdido };
// Books one failed acquisition on the full path and says what follows: Occluded counts and
// ends silently; DeviceLost marks the device lost; anything else counts, reports the first
// three, asks for a redraw up to the 7th and marks the device lost at the 8th.
inline TrasFallo fallo_acquire(std::uint32_t& fallos, const pintra_hal::SurfaceError& e) {
  using T = pintra_hal::SurfaceError::Tipo;
  if (e.tipo() == T::Occluded) {
    eventloop::perf::OCLUIDOS.fetch_add(1, std::memory_order_relaxed);
    return TrasFallo::Nada;
  }
  if (e.tipo() == T::DeviceLost) return TrasFallo::Perdido;
  fallos += 1;
  if (fallos < 4)
    eventloop::aviso_error("pintra-ui: acquire falló (" + e.debug() + "), salteo el frame (" + std::to_string(fallos) +
                           "/" + std::to_string(kLimiteFallosAcquire) + ")");
  if (fallos < kLimiteFallosAcquire) return TrasFallo::Redibujar;
  eventloop::aviso_error("pintra-ui: " + std::to_string(kLimiteFallosAcquire) + " acquire fallidos seguidos (último: " +
                         e.debug() + ") \xe2\x86\x92 rehago el stack GPU");
  fallos = 0;
  return TrasFallo::Perdido;
}
}  // namespace redraw

// ---- handle_redraw ---------------------------------------------------------------------------------

// The switches of the frame live in this namespace too (switches.hpp).
namespace eventloop::redraw::handle_redraw {

// Draws one frame. `pedir_redraw` asks the window for another frame. Skips everything while
// the device is marked lost or the platform surface is gone (the rebuild runs next).
template <App A>
void frame(const A& app, const std::optional<typename A::Model>& model, MarcoEstado<typename A::Msg>& m,
           const std::function<void()>& pedir_redraw) {
  using pintra_ui::redraw::TrasFallo;
  if (m.gpu_lost || !m.grafico || m.grafico->sin_surface()) {
    m.gpu_lost = true;
    return;
  }
  Grafico& g = *m.grafico;
  // -- fast path
  const auto [sw, sh] = g.tamano();
  if (!m.long_press_armado && m.render_cache && !m.drag_activo && m.retained_frame &&
      !m.retained_frame->animating && !m.retained_frame->ripples_live && !m.retained_frame->has_overlay &&
      !m.retained_frame->used_gpu_passes && m.retained_frame->width == sw && m.retained_frame->height == sh) {
    m.last_fingerprint.present = false;
    perf::RETENIDOS.fetch_add(1, std::memory_order_relaxed);
    auto f = g.acquire();
    if (!f && f.error().tipo() == pintra_hal::SurfaceError::Tipo::DeviceLost) {
      m.gpu_lost = true;
      return;
    }
    g.pedir_frame_entero();  // a redraw without a new model: the window may have lost its pixels
    if (f && g.render(m.scene, *f, kClearPrincipal)) {
      timing_primer_present();
      if (m.notificar_present) m.notificar_present();
      if (m.antes_de_present) m.antes_de_present(g.pixmap());
      g.present(std::move(*f));
      m.etapas.latencia.presentado();
      marcas::presente();
      if (perf::interval()) m.fin_previo = std::chrono::steady_clock::now();
      if (modo_vsync_activo() && !model) detener("model");
      if (g.perdido()) m.gpu_lost = true;
      return;
    }
    // Any other failure: the full path runs instead.
  }
  // -- full path
  if (!model) detener("model");
  MarcasPerf mp;
  mp.on = perf::interval().has_value();
  const auto inicio = std::chrono::steady_clock::now();
  auto f = g.acquire();
  if (!f) {
    switch (pintra_ui::redraw::fallo_acquire(m.acquire_failures, f.error())) {
      case TrasFallo::Nada: break;
      case TrasFallo::Redibujar: pedir_redraw(); break;
      case TrasFallo::Perdido: m.gpu_lost = true; break;
    }
    return;
  }
  // The failure count is per frame: a frame that still has to take a GPU frame below resets it
  // only once it has one.
  bool frame_completo = true;
  const std::uint32_t w = f->width, h = f->height;
  mp.marcar(0);
  mp.contar(0);
  auto view = helpers::resolve_layout_builders(app, *model, float(w), float(h), m.typesetter);
  const pintra_base::Instant now = m.etapas.ahora();
  bool animating = etapas::transiciones_de_tamano(view, m.etapas, now);
  auto vista_overlay = helpers::vista_overlay(app, *model);
  auto memos = etapas::tomar_memos(view);

  mp.marcar(1);
  mp.contar(1);
  std::optional<pintra_compositor::Mounted<typename A::Msg>> prev;
  std::optional<pintra_layout::ComputedLayout> prev_layout = std::move(m.recycled_layout);
  bool prev_reciclo = false;
  m.recycled_layout.reset();
  if (m.recycled_mounted) {
    prev_reciclo = true;
    prev = std::move(m.recycled_mounted);
    m.recycled_mounted.reset();
  } else if (m.render_cache) {
    prev_reciclo = true;
    prev = std::move(m.render_cache->mounted);
    prev_layout = std::move(m.render_cache->layout);
    m.render_cache.reset();
  }
  auto [mounted, retained, recycled] = pintra_compositor::render::retenido::mount_incremental_reciclando(
      m.layout_tree, std::move(view), std::move(m.retained_layout), std::move(prev));
  const bool mount_reciclo = prev_reciclo;
  m.retained_layout = std::move(retained);
  mp.marcar(2);
  mp.contar(2);
  pintra_compositor::render::medicion::TextMeasurer medir{m.typesetter, mounted.text_measures};
  const bool layout_reciclo = prev_layout.has_value();
  auto layout = m.layout_tree.compute_with_measure_reciclando(mounted.root, float(w), float(h), medir,
                                                              std::move(prev_layout));
  if (!layout) detener("layout");
  etapas::empalmar_memos(mounted, *layout, memos, m.etapas, m.typesetter);
  std::optional<OverlayCache<typename A::Msg>> overlay;
  if (vista_overlay)
    overlay = helpers::montar_overlay(std::move(*vista_overlay), m.layout_tree_overlay, float(w), float(h),
                                      m.typesetter, float(m.cursor_x), float(m.cursor_y));
  mp.marcar(3);
  animating = etapas::animaciones_en_curso(mounted, *layout, m.etapas, now) || animating;
  mp.contar(3);

  namespace hit = pintra_compositor::render::hit;
  const auto list = mounted.list();
  auto hovered = hit::hit_test_pred(list, *layout, float(m.cursor_x), float(m.cursor_y), hit::Pred::Hover);
  std::optional<std::size_t> drop;
  if (m.drag_payload) drop = hit::hit_test_pred(list, *layout, float(m.cursor_x), float(m.cursor_y), hit::Pred::Drop);
  m.scene.reset();
  pintra_compositor::render::cache::paint_cached(m.scene, list, *layout, m.typesetter, hovered, drop, m.repaint_cache);
  if (m.detector_boundaries) perf::reportar_boundaries(m.detector_boundaries->observar(list, *layout, hovered, drop));
  etapas::salidas_y_fantasmas(m.scene, mounted, *layout, m.typesetter, m.etapas, now, w, h);
  pintra_ui::redraw::pintar_seleccion(m.scene, list, *layout, m.typesetter, m.seleccion);
  const bool ripples = m.ripples.paint(m.scene, list, *layout, m.ahora);
  // The overlay, whole, over the main scene.
  std::optional<pases::ArbolPases> pases_overlay;
  if (overlay) {
    const auto ol = overlay->mounted.list();
    auto xf = pintra_base::Affine::identity();
    pintra_compositor::render::rango::paint_range(m.scene, ol, overlay->layout, m.typesetter, overlay->hovered,
                                                  std::nullopt, 0, ol.size(), xf);
    pases_overlay = pases::ArbolPases{ol, &overlay->layout, overlay->hovered};
  }
  m.hover_pintado = overlay ? overlay->hovered : hovered;

  mp.marcar(4);
  mp.contar(4);
  const auto huella = pintra_raster::huella::huella_escena(m.scene).value_or(0);
  if (skip_habilitado() && m.last_fingerprint.present && m.last_fingerprint.fingerprint == huella &&
      m.last_fingerprint.width == w && m.last_fingerprint.height == h && !model)
    detener("model");
  m.last_fingerprint = {true, huella, w, h};
  // A frame put through MIT-SHM has no device views; one with GPU passes takes a surface frame
  // when there is a device. Without one (CPU only), or when that acquisition fails, the CPU
  // raster is presented without its GPU passes; a failure still counts on the ladder.
  const bool quiere_pases = etapas::hay_pases_gpu(mounted, *layout, hovered, pases_overlay);
  if (!f->render_view.valido() && quiere_pases && g.dispositivo_para_pases()) {
    auto fg = g.acquire(true);
    if (!fg) {
      frame_completo = false;
      m.last_fingerprint.present = false;
      switch (pintra_ui::redraw::fallo_acquire(m.acquire_failures, fg.error())) {
        case TrasFallo::Nada: return;
        case TrasFallo::Redibujar: pedir_redraw(); break;
        case TrasFallo::Perdido: m.gpu_lost = true; return;
      }
    } else {
      f = std::move(fg);
    }
  }
  if (frame_completo) m.acquire_failures = 0;
  // Passes that cannot run: the over layers go into the CPU raster, above everything.
  if (quiere_pases && !f->render_view.valido())
    etapas::over_en_escena(m.scene, mounted, *layout, hovered, drop, m.typesetter, pases_overlay);
  if (auto r = g.render(m.scene, *f, kClearPrincipal); !r) {
    aviso_error("render error: " + r.error());
    m.last_fingerprint.present = false;
  }
  mp.marcar(5);
  const auto pases = f->render_view.valido()
                         ? etapas::pases_gpu(m.etapas, mounted, *layout, hovered, drop, *g.dispositivo(), f->render_view, w,
                                             h, m.typesetter, mp.on, pases_overlay)
                         : pases::ResultadoPases{};
  const bool gpu = pases.usado;
  mp.marcar(6);
  timing_primer_present();
  if (m.notificar_present) m.notificar_present();
  if (m.antes_de_present) m.antes_de_present(g.pixmap());
  g.present(std::move(*f));
  m.etapas.latencia.presentado();
  marcas::presente();
  ++m.frames_completos;
  if (mp.on) {
    mp.marcar(7);
    perf::FrameSample ps;
    ps.view_us = mp.us(0, 1);
    ps.mount_us = mp.us(1, 2);
    ps.layout_us = mp.us(2, 3);
    ps.paint_us = mp.us(3, 4);
    ps.raster_us = mp.us(4, 5);
    ps.gpu_us = mp.us(5, 6);
    ps.over_paint_us = pases.over_paint_us;
    ps.over_tex_us = pases.over_tex_us;
    ps.over_raster_us = pases.over_raster_us;
    ps.submit_us = pases.submit_us;
    ps.over_cache_hit = pases.over_cache_hit;
    ps.present_us = mp.us(6, 7);
    ps.acquire_us = std::chrono::duration<double, std::micro>(*mp.t[0] - inicio).count();
    ps.otros_us = perf::tomar_otros();
    if (m.fin_previo) ps.entre_us = std::chrono::duration<double, std::micro>(inicio - *m.fin_previo).count();
    ps.total_us = mp.us(0, 7);
    ps.nodos = mounted.nodes.size();
    const auto dif = [](std::uint64_t a, std::uint64_t z) { return z > a ? z - a : 0; };
    const std::uint64_t n7 = alloc::ASIGNACIONES.load(std::memory_order_relaxed);
    const std::uint64_t b7 = alloc::BYTES.load(std::memory_order_relaxed);
    ps.alloc_n = dif(mp.n[0], n7);
    ps.alloc_bytes = dif(mp.b[0], b7);
    ps.alloc_view_n = dif(mp.n[0], mp.n[1]);
    ps.alloc_view_bytes = dif(mp.b[0], mp.b[1]);
    ps.alloc_mount_n = dif(mp.n[1], mp.n[2]);
    ps.alloc_mount_bytes = dif(mp.b[1], mp.b[2]);
    ps.alloc_layout_n = dif(mp.n[2], mp.n[3]);
    ps.alloc_layout_bytes = dif(mp.b[2], mp.b[3]);
    ps.alloc_paint_n = dif(mp.n[3], mp.n[4]);
    ps.alloc_paint_bytes = dif(mp.b[3], mp.b[4]);
    ps.layout_reuso = recycled;
    ps.mount_reciclo = mount_reciclo;
    ps.layout_reciclo = layout_reciclo;
    m.fin_previo = std::chrono::steady_clock::now();
    perf::submit(ps);
  }
  if (modo_vsync_activo() && !model) detener("model");
  // A size cell that changed while painting asks for the frame built with it: a full frame,
  // as while an animation runs, since the model (and so the retained frame) did not change.
  if (pintra_compositor::otro_cuadro::tomar()) animating = true;
  if (animating || ripples) pedir_redraw();
  // A frame whose passes were left out is not retained as complete: the next one tries again.
  m.retained_frame = RetainedFrame{w, h, animating, ripples, overlay.has_value(), gpu || quiere_pases};
  m.render_cache = RenderCache<typename A::Msg>{drop, std::move(overlay), std::move(mounted), std::move(*layout)};
  if (g.perdido()) m.gpu_lost = true;
}

}  // namespace eventloop::redraw::handle_redraw

}  // namespace pintra_ui
