// The frame cycle of a window: fast path, full path, acquisition failures, the retained
// render's invalidation and the overlay's layout.
#include "pintra_ui/redraw.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "pintra_compositor/hit.hpp"
#include "pintra_compositor/medicion.hpp"
#include "pintra_compositor/otro_cuadro.hpp"
#include "pintra_compositor/pintado.hpp"
#include "pintra_raster/huella.hpp"
#include "pintra_ui/marcas.hpp"

namespace pintra_ui {

void detener(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void invalidar_render(MarcoEstado& m) {
  ++m.invalidaciones;
  m.etapas.latencia.armar();
  if (!m.render_cache) return;
  auto rc = std::move(*m.render_cache);
  m.render_cache.reset();
  m.recycled_mounted = std::move(rc.mounted);
  m.recycled_layout = std::move(rc.layout);
  // The overlay is mounted afresh by every frame: nothing of it is recycled.
}

namespace eventloop::helpers {
OverlayCache maquetar_overlay(std::unique_ptr<Arbol> mounted, pintra_layout::LayoutTree& tree, float w, float h,
                              pintra_text::Typesetter& ts, float cx, float cy) {
  namespace hit = pintra_compositor::render::hit;
  pintra_compositor::render::medicion::TextMeasurer medir{ts, mounted->medidas()};
  auto layout = tree.compute_with_measure_reciclando(mounted->raiz(), w, h, medir, std::nullopt);
  if (!layout) detener("layout");
  auto hovered = hit::hit_test_pred(mounted->list(), *layout, cx, cy, hit::Pred::Hover);
  return OverlayCache{hovered, std::move(mounted), std::move(*layout)};
}
}  // namespace eventloop::helpers

namespace redraw {
TrasFallo fallo_acquire(std::uint32_t& fallos, const pintra_hal::SurfaceError& e) {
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

bool hover_retenible(const MarcoEstado& m, std::uint32_t w, std::uint32_t h) {
  const auto& r = m.retained_frame;
  return !m.long_press_armado && !m.drag_activo && r && !r->animating && !r->ripples_live && !r->has_overlay &&
         !r->used_gpu_passes && r->width == w && r->height == h;
}

namespace eventloop::redraw::handle_redraw {

namespace {

namespace hit = pintra_compositor::render::hit;

// The main tree's part of the scene, the same for a full frame and a hover frame: the
// repaint-cached nodes, exit ghosts, the selection and the ripples. Whether ripples live.
bool pintar_principal(MarcoEstado& m, Arbol& mounted, const pintra_layout::ComputedLayout& layout,
                      std::optional<std::size_t> hovered, std::optional<std::size_t> drop, pintra_base::Instant now,
                      std::uint32_t w, std::uint32_t h) {
  const auto list = mounted.list();
  m.scene.reset();
  pintra_compositor::render::cache::paint_cached(m.scene, list, layout, m.typesetter, hovered, drop, m.repaint_cache);
  if (m.detector_boundaries) perf::reportar_boundaries(m.detector_boundaries->observar(list, layout, hovered, drop));
  etapas::salidas_y_fantasmas(m.scene, mounted, layout, m.typesetter, m.etapas, now, w, h);
  pintra_ui::redraw::pintar_seleccion(m.scene, list, layout, m.typesetter, m.seleccion);
  return m.ripples.paint(m.scene, list, layout, m.ahora);
}

// The rows whose pixels a change of node `i`'s hover highlight can touch: its box, a row
// more on each side for the edges' anti-aliasing. None when the node has no box or when
// the highlight could reach beyond it (a transform, a sticky offset, an animation, an over
// layer or an underlay on the node or around it).
std::optional<std::pair<std::int64_t, std::int64_t>> filas_de_hover(pintra_compositor::NodeList list,
                                                                    const pintra_layout::ComputedLayout& layout,
                                                                    std::size_t i) {
  if (i >= list.size()) return std::nullopt;
  auto movido = [](const pintra_compositor::NodeBase& n) {
    return n.transform || n.translate_fraction || n.sticky || n.anim || n.hero || n.over_layer || n.underlay;
  };
  for (std::size_t j = 0; j <= i; ++j) {
    const auto& n = list[j];
    const bool ancestro = j == i || n.subtree_end > i;
    if (ancestro && movido(n)) return std::nullopt;
  }
  const auto r = layout.get(list[i].layout_node);
  if (!r || !std::isfinite(r->y) || !std::isfinite(r->height)) return std::nullopt;
  return std::pair{std::int64_t(std::floor(r->y)) - 1, std::int64_t(std::ceil(r->y + r->height)) + 1};
}

// The present both paths end with: the first-present mark, the observers, the put and the
// latency and measuring marks.
void presentar(MarcoEstado& m, Grafico& g, pintra_hal::Frame f) {
  timing_primer_present();
  if (m.notificar_present) m.notificar_present();
  if (m.antes_de_present) m.antes_de_present(g.pixmap());
  g.present(std::move(f));
  m.etapas.latencia.presentado();
  marcas::presente();
}

}  // namespace

Hover frame_hover(MarcoEstado& m, const std::function<void()>& pedir_redraw) {
  if (!m.solo_hover) return Hover::NoAplica;
  const std::uint64_t marca = *std::exchange(m.solo_hover, std::nullopt);
  // Declined: the retained render goes, so no path shows the old highlight again.
  auto declinar = [&m] {
    invalidar_render(m);
    return Hover::NoAplica;
  };
  if (marca != m.invalidaciones || !m.grafico) return declinar();
  Grafico& g = *m.grafico;
  const auto [sw, sh] = g.tamano();
  if (!hover_retenible(m, sw, sh)) return declinar();
  // The tree on screen: still the retained render when the model did not move, else the
  // trees the enter and leave messages sent to recycling (read here, recycled by the full
  // frame that follows).
  const bool modelo_movido = !m.render_cache;
  Arbol* mounted = modelo_movido ? m.recycled_mounted.get() : m.render_cache->mounted.get();
  const pintra_layout::ComputedLayout* layout =
      modelo_movido ? (m.recycled_layout ? &*m.recycled_layout : nullptr) : &m.render_cache->layout;
  if (!mounted || !layout) return declinar();
  const auto list = mounted->list();
  const auto hovered = hit::hit_test_pred(list, *layout, float(m.cursor_x), float(m.cursor_y), hit::Pred::Hover);
  if (hovered == m.hover_pintado) return declinar();
  std::int64_t y0 = std::numeric_limits<std::int64_t>::max(), y1 = std::numeric_limits<std::int64_t>::min();
  for (auto i : {m.hover_pintado, hovered}) {
    if (!i) continue;
    auto f = filas_de_hover(list, *layout, *i);
    if (!f) return declinar();
    y0 = std::min(y0, f->first);
    y1 = std::max(y1, f->second);
  }
  y0 = std::clamp<std::int64_t>(y0, 0, sh);
  y1 = std::clamp<std::int64_t>(y1, y0, sh);
  auto f = g.acquire();
  if (!f) {
    // Booked as the full path books it (a lost device included); the next frame is a full one.
    invalidar_render(m);
    using pintra_ui::redraw::TrasFallo;
    switch (pintra_ui::redraw::fallo_acquire(m.acquire_failures, f.error())) {
      case TrasFallo::Nada: break;
      case TrasFallo::Redibujar: pedir_redraw(); break;
      case TrasFallo::Perdido: m.gpu_lost = true; break;
    }
    return Hover::Fallido;
  }
  if (f->width != sw || f->height != sh) return declinar();
  m.acquire_failures = 0;
  pintar_principal(m, *mounted, *layout, hovered, std::nullopt, m.etapas.ahora(), sw, sh);
  m.hover_pintado = hovered;
  m.last_fingerprint.present = false;
  if (auto r = g.render(m.scene, *f, kClearPrincipal, pintra_raster::RowRange{std::uint32_t(y0), std::uint32_t(y1 - y0)});
      !r)
    aviso_error("render error: " + r.error());
  presentar(m, g, std::move(*f));
  ++m.frames_hover;
  if (perf::interval()) m.fin_previo = std::chrono::steady_clock::now();
  if (g.perdido()) m.gpu_lost = true;
  return modelo_movido ? Hover::PresentadoModeloMovido : Hover::Presentado;
}

void frame(Aplicacion& app, MarcoEstado& m, const std::function<void()>& pedir_redraw) {
  using pintra_ui::redraw::TrasFallo;
  if (m.gpu_lost || !m.grafico || m.grafico->sin_surface()) {
    m.gpu_lost = true;
    m.solo_hover.reset();
    return;
  }
  // The hover shows first; a model the hover messages moved is drawn by the full path next.
  switch (frame_hover(m, pedir_redraw)) {
    case Hover::Presentado: case Hover::Fallido: return;
    case Hover::PresentadoModeloMovido:
      if (m.gpu_lost) return;
      break;
    case Hover::NoAplica: break;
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
      if (modo_vsync_activo() && !app.tiene_modelo()) detener("model");
      if (g.perdido()) m.gpu_lost = true;
      return;
    }
    // Any other failure: the full path runs instead.
  }
  // -- full path
  if (!app.tiene_modelo()) detener("model");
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
  const pintra_base::Instant now = m.etapas.ahora();
  std::unique_ptr<Arbol> prev;
  std::optional<pintra_layout::ComputedLayout> prev_layout = std::move(m.recycled_layout);
  bool prev_reciclo = false;
  m.recycled_layout.reset();
  if (m.recycled_mounted) {
    prev_reciclo = true;
    prev = std::move(m.recycled_mounted);
  } else if (m.render_cache) {
    prev_reciclo = true;
    prev = std::move(m.render_cache->mounted);
    prev_layout = std::move(m.render_cache->layout);
    m.render_cache.reset();
  }
  // View (mark 1) and mount (mark 2) are the application's side.
  auto [arbol, animating, recycled] = app.montar(m, std::move(prev), float(w), float(h), now, mp);
  Arbol& mounted = *arbol;
  const bool mount_reciclo = prev_reciclo;
  pintra_compositor::render::medicion::TextMeasurer medir{m.typesetter, mounted.medidas()};
  const bool layout_reciclo = prev_layout.has_value();
  auto layout = m.layout_tree.compute_with_measure_reciclando(mounted.raiz(), float(w), float(h), medir,
                                                              std::move(prev_layout));
  if (!layout) detener("layout");
  app.empalmar(mounted, *layout, m.typesetter);
  std::optional<OverlayCache> overlay;
  if (auto ov = app.montar_overlay(m.layout_tree_overlay))
    overlay = helpers::maquetar_overlay(std::move(ov), m.layout_tree_overlay, float(w), float(h), m.typesetter,
                                        float(m.cursor_x), float(m.cursor_y));
  mp.marcar(3);
  animating = etapas::animaciones_en_curso(mounted, *layout, m.etapas, now) || animating;
  mp.contar(3);

  const auto list = mounted.list();
  auto hovered = hit::hit_test_pred(list, *layout, float(m.cursor_x), float(m.cursor_y), hit::Pred::Hover);
  std::optional<std::size_t> drop;
  if (m.drag_payload) drop = hit::hit_test_pred(list, *layout, float(m.cursor_x), float(m.cursor_y), hit::Pred::Drop);
  const bool ripples = pintar_principal(m, mounted, *layout, hovered, drop, now, w, h);
  // The overlay, whole, over the main scene.
  std::optional<pases::ArbolPases> pases_overlay;
  if (overlay) {
    const auto ol = overlay->mounted->list();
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
      m.last_fingerprint.width == w && m.last_fingerprint.height == h && !app.tiene_modelo())
    detener("model");
  m.last_fingerprint = {true, huella, w, h};
  // A frame put through MIT-SHM has no device views; one with GPU passes takes a surface frame
  // when there is a device. Without one (CPU only), or when that acquisition fails, the CPU
  // raster is presented without its GPU passes; a failure still counts on the ladder.
  const bool quiere_pases = etapas::hay_pases_gpu(list, *layout, hovered, pases_overlay);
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
    etapas::over_en_escena(m.scene, list, *layout, hovered, drop, m.typesetter, pases_overlay);
  if (auto r = g.render(m.scene, *f, kClearPrincipal); !r) {
    aviso_error("render error: " + r.error());
    m.last_fingerprint.present = false;
  }
  mp.marcar(5);
  const auto pases = f->render_view.valido()
                         ? etapas::pases_gpu(m.etapas, list, *layout, hovered, drop, *g.dispositivo(), f->render_view, w,
                                             h, m.typesetter, mp.on, pases_overlay)
                         : pases::ResultadoPases{};
  const bool gpu = pases.usado;
  mp.marcar(6);
  presentar(m, g, std::move(*f));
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
    ps.nodos = list.size();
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
  if (modo_vsync_activo() && !app.tiene_modelo()) detener("model");
  // A size cell that changed while painting asks for the frame built with it: a full frame,
  // as while an animation runs, since the model (and so the retained frame) did not change.
  if (pintra_compositor::otro_cuadro::tomar()) animating = true;
  if (animating || ripples) pedir_redraw();
  // A frame whose passes were left out is not retained as complete: the next one tries again.
  m.retained_frame = RetainedFrame{w, h, animating, ripples, overlay.has_value(), gpu || quiere_pases};
  m.render_cache = RenderCache{drop, std::move(overlay), std::move(arbol), std::move(*layout)};
  if (g.perdido()) m.gpu_lost = true;
}

}  // namespace eventloop::redraw::handle_redraw

}  // namespace pintra_ui
