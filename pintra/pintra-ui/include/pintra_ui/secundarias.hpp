#pragma once
// pintra_ui secondary windows: further windows an application opens by key, each showing
// `App::view_window` for its key. A secondary window is rendered right after every change
// (no frame cycle): its view is mounted from scratch, laid out in physical pixels, painted
// whole and presented on a surface made on the main window's device. Input: hover fill,
// `on_hover_at`, the wheel through the scroll chain, left clicks on the press, the three drag
// kinds with drop, and keys to `App::on_key`. Every message goes through the application's
// `update` like the main window's.
//
// Faults handled here: consecutive failed acquisitions are counted per window like the main
// window's (the first 3 reported, a redraw asked up to the 7th, the GPU rebuild at the 8th),
// so a surface that keeps failing never spins the loop; a window is never drawn with objects
// of a lost device (its surface is dropped before the device is rebuilt and made again on
// the new one, at the latest at its next render); when the main window is CPU only (no
// device), a secondary window is put through MIT-SHM too, or its open is refused with one
// warning when it cannot be.
//
// Threads: the UI thread only. Ownership: the set owns its windows' states; dropping a state
// releases its surface before the shell window is destroyed.
//
// Sections: records · the set (open/close · rebuild · events · render)

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pintra_base/clock.hpp"
#include "pintra_compositor/capas.hpp"
#include "pintra_compositor/hit.hpp"
#include "pintra_compositor/medicion.hpp"
#include "pintra_compositor/montaje.hpp"
#include "pintra_compositor/pintado.hpp"
#include "pintra_entrada/bucle.hpp"
#include "pintra_entrada/rueda.hpp"
#include "pintra_entrada/teclas.hpp"
#include "pintra_hal/aviso.hpp"
#include "pintra_hal/presente_cpu.hpp"
#include "pintra_hal/subida.hpp"
#include "pintra_hal/surface.hpp"
#include "pintra_raster/cpu_renderer.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_ui/app.hpp"
#include "pintra_ui/gestos.hpp"
#include "pintra_ui/grafico.hpp"
#include "pintra_ui/redraw.hpp"

namespace pintra_ui {

// ---- records ------------------------------------------------------------------------------------

template <class Msg>
struct SecRenderCache {
  pintra_compositor::Mounted<Msg> mounted;
  pintra_layout::ComputedLayout layout;
};

// A drag in a secondary window: payload, handler by kind, last pointer position.
template <class Msg>
struct DragSec {
  using H = pintra_compositor::Handlers<Msg>;
  struct Plain { pintra_compositor::Shared<typename H::Drag> h; };
  struct At { pintra_compositor::Shared<typename H::DragAt> h; float x0, y0; };
  struct Velocity { pintra_compositor::Shared<typename H::DragVelocity> h; VelocitySamples samples; };
  std::optional<std::uint64_t> payload;
  std::variant<Plain, At, Velocity> kind;
  double last_x = 0, last_y = 0;
};

template <class Msg>
struct SecondaryState {
  std::optional<std::size_t> hovered;
  pintra_text::Typesetter typesetter;
  std::optional<DragSec<Msg>> drag;
  pintra_raster::Scene scene;
  pintra_layout::LayoutTree layout_tree;
  // Absent after a device loss until a surface is made on the new device.
  std::optional<pintra_hal::WindowSurface> surface;
  // The present path while the main window is CPU only (then there is no surface).
  std::unique_ptr<pintra_hal::presente::PresentadorCpu> cpu;
  std::optional<SecRenderCache<Msg>> cache;
  std::shared_ptr<VentanaDeShell> ventana;
  pintra_entrada::WindowId window = 0;
  std::uint64_t window_key = 0;
  double cursor_x = 0, cursor_y = 0;
  pintra_entrada::Modifiers modifiers;
  std::uint32_t acquire_failures = 0;
  pintra_raster::Pixmap pixmap;
  std::uint64_t renders = 0;  // presented renders (tests, diagnostics)
  bool sin_camino_avisado = false;  // the missing CPU present path was reported
};

// ---- the set --------------------------------------------------------------------------------------

template <App A>
class Secundarias {
 public:
  using Msg = typename A::Msg;
  using Model = typename A::Model;
  using Loop = pintra_entrada::EventLoop<UserEvent<Msg>>;

  // What the runtime lends for one call. `model` and `marco` are null without a main-window
  // state; `dispatch` delivers one message (update, the main render invalidated, a main redraw).
  struct Contexto {
    Loop& loop;
    std::optional<Model>* model = nullptr;
    MarcoEstado<Msg>* marco = nullptr;
    pintra_entrada::WindowId principal = 0;
    std::function<void(Msg)> dispatch;
  };

  // `app` and `clock` outlive the set.
  Secundarias(const A& app, const pintra_base::Clock& clock) : app_(app), clock_(clock) {}

  std::size_t size() const { return v_.size(); }
  SecondaryState<Msg>& at(std::size_t i) { return *v_.at(i); }
  std::optional<std::size_t> indice_de_ventana(pintra_entrada::WindowId id) const {
    for (std::size_t i = 0; i < v_.size(); ++i)
      if (v_[i]->window == id) return i;
    return std::nullopt;
  }
  std::optional<std::size_t> indice_de_clave(std::uint64_t key) const {
    for (std::size_t i = 0; i < v_.size(); ++i)
      if (v_[i]->window_key == key) return i;
    return std::nullopt;
  }

  // -- open/close ----------------------------------------------------------------------------
  void abrir(Contexto& c, std::uint64_t key, std::string title, std::uint32_t w, std::uint32_t h) {
    if (!c.marco) return;
    if (auto i = indice_de_clave(key)) {
      c.loop.shell().focus_window(v_[*i]->window);
      return;
    }
    auto id = c.loop.shell().create_window({std::move(title), w, h, false});
    if (!id) {
      pintra_hal::aviso::escribir("open_window: no pude crear la ventana: " + id.error());
      return;
    }
    auto st = std::make_unique<SecondaryState<Msg>>();
    st->window = *id;
    st->window_key = key;
    st->ventana = std::make_shared<VentanaDeShell>(c.loop.shell(), *id);
    if (!c.marco->grafico || c.marco->gpu_lost || c.marco->grafico->sin_surface()) {
      // A rebuild is pending: the surface is made on the new device at the first render.
    } else if (auto* hal = c.marco->grafico->dispositivo(); !hal) {
      // CPU only: the window's frames go through MIT-SHM like the main window's.
      auto p = pintra_hal::presente::crear_cpu(st->ventana->objetivo());
      if (!p) {
        pintra_hal::aviso::escribir("open_window: sin GPU ni MIT-SHM para la ventana: " + p.error());
        c.loop.shell().destroy_window(*id);
        return;
      }
      st->cpu = std::move(*p);
    } else if (auto s = pintra_hal::WindowSurface::nueva(*hal, st->ventana); !s) {
      pintra_hal::aviso::escribir("open_window: no pude crear la surface: " + s.error().display());
      c.loop.shell().destroy_window(*id);
      return;
    } else {
      st->surface.emplace(std::move(*s));
    }
    c.loop.shell().show_window(*id);
    c.loop.request_redraw(*id);
    v_.push_back(std::move(st));
  }

  void cerrar_clave(Loop& loop, std::uint64_t key) {
    if (auto i = indice_de_clave(key)) cerrar(loop, *i);
  }

  // Drops every window (suspend): surfaces first, then the shell windows.
  void soltar_todas(Loop& loop) {
    while (!v_.empty()) cerrar(loop, v_.size() - 1);
  }

  // -- rebuild ---------------------------------------------------------------------------------
  // Before the device is rebuilt: every surface belongs to the lost device and is released.
  void soltar_surfaces() {
    for (auto& s : v_) {
      if (s->surface) s->surface->soltar_vk_surface();
      s->surface.reset();
      s->cpu.reset();
      s->acquire_failures = 0;
    }
  }
  // After a successful rebuild: a surface on the new device for every window (one that cannot
  // be made is reported and retried at the window's next render), its render cache dropped
  // and a redraw asked. Without a device (`hal` null) the windows are put through MIT-SHM,
  // made at their next render. Returns the number of windows.
  std::size_t rehacer_surfaces(Loop& loop, pintra_hal::Hal* hal) {
    for (auto& s : v_) {
      if (!hal) {
        // made by the window's next render
      } else if (auto ns = pintra_hal::WindowSurface::nueva(*hal, s->ventana); !ns) {
        pintra_hal::aviso::escribir(
            "pintra-ui: no se pudo rehacer la surface de una ventana secundaria tras DeviceLost: " +
            ns.error().display());
      } else {
        s->surface.emplace(std::move(*ns));
      }
      s->cache.reset();
      loop.request_redraw(s->window);
    }
    return v_.size();
  }

  // -- events -------------------------------------------------------------------------------------
  void evento(Contexto& c, std::size_t i, pintra_entrada::WindowEvent ev) {
    using W = pintra_entrada::WindowEvent;
    SecondaryState<Msg>& s = *v_[i];
    if (auto* r = std::get_if<W::Resized>(&ev.v)) {
      if (s.surface && s.surface->tiene_surface()) s.surface->resize(std::max(r->width, 1u), std::max(r->height, 1u));
      render(c, i);
    } else if (std::holds_alternative<W::ScaleFactorChanged>(ev.v) || std::holds_alternative<W::RedrawRequested>(ev.v)) {
      render(c, i);
    } else if (std::holds_alternative<W::CloseRequested>(ev.v)) {
      if (c.marco && (!c.model || !*c.model)) detener("model");
      cerrar(c.loop, i);
    } else if (auto* m = std::get_if<W::ModifiersChanged>(&ev.v)) {
      s.modifiers = m->modifiers;
    } else if (auto* k = std::get_if<W::KeyboardInput>(&ev.v)) {
      pintra_entrada::KeyEvent key{pintra_entrada::tecla_de_ventana(k->event.logical), k->event.text, s.modifiers,
                                   static_cast<std::uint8_t>(k->event.pressed ? 0 : 1), k->event.repeat};
      if (!c.marco) return;
      if (!c.model || !*c.model) detener("model");
      if (auto msg = call_on_key(app_, **c.model, key)) despachar_y_render(c, i, std::move(*msg));
    } else if (auto* p = std::get_if<W::CursorMoved>(&ev.v)) {
      mover(c, i, p->x, p->y);
    } else if (auto* w = std::get_if<W::MouseWheel>(&ev.v)) {
      rueda(c, i, *w);
    } else if (auto* b = std::get_if<W::MouseInput>(&ev.v)) {
      if (b->button != pintra_entrada::BotonRaton::Left) return;
      if (b->pressed) pulsar(c, i);
      else soltar_boton(c, i);
    }
  }

  // -- render -------------------------------------------------------------------------------------
  void render(Contexto& c, std::size_t i) {
    namespace hit = pintra_compositor::render::hit;
    if (!c.marco) return;
    if (!c.model || !*c.model) detener("model");
    MarcoEstado<Msg>& m = *c.marco;
    // While the device is lost (or the main stack is being rebuilt) nothing of it is used.
    if (m.gpu_lost || !m.grafico || m.grafico->sin_surface()) return;
    SecondaryState<Msg>& s = *v_.at(i);
    auto view = call_view_window(app_, **c.model, s.window_key);
    pintra_hal::Hal* hal = m.grafico->dispositivo();
    auto [ww, wh] = s.ventana->tamano_interior();
    ww = std::max(ww, 1u);
    wh = std::max(wh, 1u);
    if (!hal) return render_cpu(c, i, std::move(view), ww, wh);
    s.cpu.reset();
    if (!s.surface) {
      auto ns = pintra_hal::WindowSurface::nueva(*hal, s.ventana);
      if (!ns) return;  // reported at the rebuild; retried at the next input or redraw
      s.surface.emplace(std::move(*ns));
    }
    const auto& cfg = s.surface->configuracion();
    if (cfg.width != ww || cfg.height != wh) s.surface->resize(ww, wh);
    auto f = s.surface->acquire();
    if (!f) {
      using T = pintra_hal::SurfaceError::Tipo;
      if (f.error().tipo() == T::Occluded) return;
      switch (pintra_ui::redraw::fallo_acquire(s.acquire_failures, f.error())) {
        case pintra_ui::redraw::TrasFallo::Nada: return;
        case pintra_ui::redraw::TrasFallo::Redibujar:
          s.surface->resize(s.surface->configuracion().width, s.surface->configuracion().height);
          c.loop.request_redraw(s.window);
          return;
        case pintra_ui::redraw::TrasFallo::Perdido:
          m.gpu_lost = true;
          c.loop.request_redraw(c.principal);
          return;
      }
    }
    s.acquire_failures = 0;
    const std::uint32_t w = f->width, h = f->height;
    auto [mounted, layout] = rasterizar(s, std::move(view), w, h);
    const auto list = mounted.list();
    if (auto u = pintra_hal::subida::render_to_view(hal->queue, f->render_view, s.pixmap.pixels, w, h, w); !u) {
      pintra_hal::aviso::escribir("render secundario error: " + u.error());
    }
    if (pintra_compositor::render::capas::has_gpu_painter(list)) {
      auto enc = hal->device.create_command_encoder("pintra-ui-sec-gpu");
      if (pintra_compositor::render::capas::paint_gpu(list, layout, hal->device, hal->queue, enc, f->render_view, w, h))
        hal->queue.submit(enc.finish());
    }
    eventloop::notificar_present(c.loop.shell(), s.window);
    s.surface->present(std::move(*f), *hal);
    ++s.renders;
    s.cache = SecRenderCache<Msg>{std::move(mounted), std::move(layout)};
  }

 private:
  // Mounts, lays out, paints and rasterises the window's view at (w, h) into its pixmap (a
  // raster failure is reported and leaves the pixmap as it was).
  SecRenderCache<Msg> rasterizar(SecondaryState<Msg>& s, pintra_compositor::View<Msg> view, std::uint32_t w,
                                 std::uint32_t h) {
    namespace hit = pintra_compositor::render::hit;
    s.layout_tree.clear();
    auto mounted = pintra_compositor::render::montaje::mount(s.layout_tree, std::move(view));
    pintra_compositor::render::medicion::TextMeasurer medir{s.typesetter, mounted.text_measures};
    auto layout = s.layout_tree.compute_with_measure_reciclando(mounted.root, float(w), float(h), medir, std::nullopt);
    if (!layout) detener("layout secundario");
    const auto list = mounted.list();
    const float cx = float(s.cursor_x), cy = float(s.cursor_y);
    auto hovered = hit::hit_test_pred(list, *layout, cx, cy, hit::Pred::Hover);
    std::optional<std::size_t> drop;
    if (s.drag && s.drag->payload) drop = hit::hit_test_pred(list, *layout, cx, cy, hit::Pred::Drop);
    s.scene.reset();
    auto xf = pintra_base::Affine::identity();
    pintra_compositor::render::rango::paint_range(s.scene, list, *layout, s.typesetter, hovered, drop, 0, list.size(),
                                                  xf);
    if (!renderer_) renderer_ = std::make_unique<pintra_raster::CpuRenderer>();
    if (s.pixmap.width != w || s.pixmap.height != h) s.pixmap = pintra_raster::Pixmap(w, h);
    if (auto r = renderer_->render(s.scene, s.pixmap, kClearPrincipal); !r)
      pintra_hal::aviso::escribir("render secundario error: " + r.error().display());
    return SecRenderCache<Msg>{std::move(mounted), std::move(*layout)};
  }

  // A render without a device: the CPU raster put whole through MIT-SHM (GPU painters are left
  // out). The path is made here when missing (after a rebuild); a window without one shows
  // nothing and the failure is written once.
  void render_cpu(Contexto& c, std::size_t i, pintra_compositor::View<Msg> view, std::uint32_t w, std::uint32_t h) {
    SecondaryState<Msg>& s = *v_.at(i);
    if (s.surface) s.surface->soltar_vk_surface();
    s.surface.reset();
    if (!s.cpu) {
      auto p = pintra_hal::presente::crear_cpu(s.ventana->objetivo());
      if (!p) {
        if (!s.sin_camino_avisado)
          pintra_hal::aviso::escribir("pintra-ui: una ventana secundaria no tiene GPU ni MIT-SHM: " + p.error());
        s.sin_camino_avisado = true;
        return;
      }
      s.cpu = std::move(*p);
    }
    auto rc = rasterizar(s, std::move(view), w, h);
    eventloop::notificar_present(c.loop.shell(), s.window);
    if (auto r = s.cpu->presentar(s.pixmap.pixels, w, h, true); !r) {
      pintra_hal::aviso::escribir("render secundario error: " + r.error());
    } else {
      ++s.renders;
    }
    // A GPU painter is the first use of the device: it is brought up now and the window is
    // drawn again with its painters (none comes up: it stays CPU only, with one warning).
    const bool pintores = pintra_compositor::render::capas::has_gpu_painter(rc.mounted.list());
    s.cache = std::move(rc);
    if (pintores && c.marco->grafico->dispositivo_para_pases()) c.loop.request_redraw(s.window);
  }

  void cerrar(Loop& loop, std::size_t i) {
    auto st = std::move(v_[i]);
    v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(i));
    const auto id = st->window;
    st.reset();  // the surface goes before the window it was made for
    loop.forget_window(id);
    loop.shell().destroy_window(id);
  }

  void despachar(Contexto& c, Msg msg) {
    if (!c.marco) return;
    c.dispatch(std::move(msg));
  }
  void despachar_y_render(Contexto& c, std::size_t i, Msg msg) {
    despachar(c, std::move(msg));
    if (i < v_.size()) render(c, i);
  }

  std::optional<pintra_layout::LayoutRect> rect_de(const SecRenderCache<Msg>& rc, std::size_t idx) const {
    return rc.layout.get(rc.mounted.nodes[idx].layout_node);
  }

  void mover(Contexto& c, std::size_t i, double x, double y) {
    namespace hit = pintra_compositor::render::hit;
    SecondaryState<Msg>& s = *v_[i];
    s.cursor_x = x;
    s.cursor_y = y;
    if (s.drag) {
      const float dx = float(x - s.drag->last_x), dy = float(y - s.drag->last_y);
      s.drag->last_x = x;
      s.drag->last_y = y;
      if (dx != 0.0f || dy != 0.0f) {
        std::optional<Msg> msg;
        auto& k = s.drag->kind;
        if (auto* p = std::get_if<typename DragSec<Msg>::Plain>(&k)) msg = (*p->h)(0, dx, dy);
        else if (auto* a = std::get_if<typename DragSec<Msg>::At>(&k)) msg = (*a->h)(0, dx, dy, a->x0, a->y0);
        else if (auto* v = std::get_if<typename DragSec<Msg>::Velocity>(&k)) {
          push_velocity_sample(v->samples, {clock_.now(), double(dx), double(dy)});
          msg = (*v->h)(0, dx, dy, 0, 0);
        }
        if (msg) despachar(c, std::move(*msg));
      }
      if (i < v_.size()) render(c, i);
      return;
    }
    if (!s.cache) return;
    bool marcar = false;
    const auto list = s.cache->mounted.list();
    auto nuevo = hit::hit_test_pred(list, s.cache->layout, float(x), float(y), hit::Pred::Hover);
    if (nuevo != s.hovered) {
      s.hovered = nuevo;
      marcar = true;
    }
    if (auto idx = hit::hit_test_pred(list, s.cache->layout, float(x), float(y), hit::Pred::PointerMove)) {
      const auto& n = s.cache->mounted.nodes[*idx];
      if (auto r = rect_de(*s.cache, *idx); r && n.on_hover_at) {
        if (auto msg = (*n.on_hover_at)(float(x) - r->x, float(y) - r->y, r->width, r->height)) {
          despachar(c, std::move(*msg));
          marcar = true;
        }
      }
    }
    if (marcar && i < v_.size()) render(c, i);
  }

  void rueda(Contexto& c, std::size_t i, const pintra_entrada::WindowEvent::MouseWheel& w) {
    namespace hit = pintra_compositor::render::hit;
    auto [dx, dy] = delta_rueda(w.lines, w.dx, w.dy, pintra_entrada::politica_rueda());
    SecondaryState<Msg>& s = *v_[i];
    if (!s.cache) return;
    auto chain = hit::hit_test_scroll_chain(s.cache->mounted.list(), s.cache->layout, float(s.cursor_x),
                                            float(s.cursor_y));
    auto msgs = hit::consume_scroll_chain(s.cache->mounted.nodes, chain, dx, dy);
    for (auto& msg : msgs) {
      if (i >= v_.size()) return;
      despachar_y_render(c, i, std::move(msg));
    }
  }

  void pulsar(Contexto& c, std::size_t i) {
    namespace hit = pintra_compositor::render::hit;
    SecondaryState<Msg>& s = *v_[i];
    if (!s.cache) return;
    const float x = float(s.cursor_x), y = float(s.cursor_y);
    auto idx = hit::hit_test_pred(s.cache->mounted.list(), s.cache->layout, x, y, hit::Pred::Click);
    if (!idx) return;
    // Copies: a message delivered below may be followed by a render that replaces the cache.
    const auto n = s.cache->mounted.nodes[*idx];
    const auto r = rect_de(*s.cache, *idx);
    using D = DragSec<Msg>;
    if (n.draggable_velocity) {
      s.drag = D{n.drag_payload, typename D::Velocity{n.draggable_velocity, {}}, s.cursor_x, s.cursor_y};
      render(c, i);
    } else if (n.draggable_at && r) {
      const float x0 = x - r->x, y0 = y - r->y;
      if (n.on_click_at)
        if (auto msg = (*n.on_click_at)(x0, y0, r->width, r->height)) despachar(c, std::move(*msg));
      if (i >= v_.size()) return;
      v_[i]->drag = D{n.drag_payload, typename D::At{n.draggable_at, x0, y0}, s.cursor_x, s.cursor_y};
      render(c, i);
    } else if (n.draggable) {
      s.drag = D{n.drag_payload, typename D::Plain{n.draggable}, s.cursor_x, s.cursor_y};
      render(c, i);
    } else if (n.on_click_at && r) {
      if (auto msg = (*n.on_click_at)(x - r->x, y - r->y, r->width, r->height)) despachar_y_render(c, i, std::move(*msg));
    } else if (n.click_msg) {
      despachar_y_render(c, i, *n.click_msg);
    }
  }

  void soltar_boton(Contexto& c, std::size_t i) {
    namespace hit = pintra_compositor::render::hit;
    SecondaryState<Msg>& s = *v_[i];
    if (!s.drag) return;
    auto d = std::move(*s.drag);
    s.drag.reset();
    if (d.payload && s.cache) {
      auto idx = hit::hit_test_pred(s.cache->mounted.list(), s.cache->layout, float(s.cursor_x), float(s.cursor_y),
                                    hit::Pred::Drop);
      if (idx) {
        auto on_drop = s.cache->mounted.nodes[*idx].on_drop;
        if (on_drop)
          if (auto msg = (*on_drop)(*d.payload)) despachar(c, std::move(*msg));
      }
    }
    std::optional<Msg> fin;
    if (auto* p = std::get_if<typename DragSec<Msg>::Plain>(&d.kind)) fin = (*p->h)(1, 0, 0);
    else if (auto* a = std::get_if<typename DragSec<Msg>::At>(&d.kind)) fin = (*a->h)(1, 0, 0, a->x0, a->y0);
    else if (auto* v = std::get_if<typename DragSec<Msg>::Velocity>(&d.kind)) {
      auto [vx, vy] = compute_drag_velocity(v->samples, clock_.now());
      fin = (*v->h)(1, 0, 0, vx, vy);
    }
    if (fin) despachar(c, std::move(*fin));
    if (i < v_.size()) render(c, i);
  }

  const A& app_;
  const pintra_base::Clock& clock_;
  std::vector<std::unique_ptr<SecondaryState<Msg>>> v_;
  // The vector renderer shared by every secondary window (CPU raster, then upload).
  std::unique_ptr<pintra_raster::CpuRenderer> renderer_;
};

}  // namespace pintra_ui
