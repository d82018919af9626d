// Secondary windows: open and close by key, surfaces across device loss, input, and the
// render of a window's whole view after every change.
#include "pintra_ui/secundarias.hpp"

#include <algorithm>

#include "pintra_compositor/capas.hpp"
#include "pintra_compositor/hit.hpp"
#include "pintra_compositor/medicion.hpp"
#include "pintra_compositor/pintado.hpp"
#include "pintra_entrada/rueda.hpp"
#include "pintra_entrada/teclas.hpp"
#include "pintra_hal/aviso.hpp"
#include "pintra_hal/subida.hpp"
#include "pintra_ui/marcas.hpp"

namespace pintra_ui {

namespace hit = pintra_compositor::render::hit;

// Keeps the secondary windows in one vector, each with its own surface or CPU path, scene, pixmap
// and cached tree. Events come in by index: input finds its target in the cached tree, sends a
// message to the model, and the window's view is then mounted and drawn again. The device belongs
// to the main window's state, so a loss seen here is flagged there, and the surfaces are dropped
// and remade around that rebuild. A dispatched message may close windows, which is why the index
// is checked again after a dispatch.
Secundarias::~Secundarias() = default;

std::optional<std::size_t> Secundarias::indice_de_ventana(pintra_entrada::WindowId id) const {
  for (std::size_t i = 0; i < v_.size(); ++i)
    if (v_[i]->window == id) return i;
  return std::nullopt;
}
std::optional<std::size_t> Secundarias::indice_de_clave(std::uint64_t key) const {
  for (std::size_t i = 0; i < v_.size(); ++i)
    if (v_[i]->window_key == key) return i;
  return std::nullopt;
}

// ---- open/close ----------------------------------------------------------------------------------

void Secundarias::abrir(Contexto& c, std::uint64_t key, std::string title, std::uint32_t w, std::uint32_t h) {
  if (!c.marco) return;
  // A key has one window at most. Opening it again only focuses that window; the new title and
  // size are ignored.
  if (auto i = indice_de_clave(key)) {
    c.loop.shell().focus_window(v_[*i]->window);
    return;
  }
  auto id = c.loop.shell().create_window({std::move(title), w, h, false});
  if (!id) {
    pintra_hal::aviso::escribir("open_window: no pude crear la ventana: " + id.error());
    return;
  }
  // The state joins the vector at the very end, so the failure paths below only have to destroy
  // the shell window and leave no half-made entry behind.
  auto st = std::make_unique<SecondaryState>();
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
  // Nothing is painted while opening: the first pixels come from the render this redraw brings.
  c.loop.request_redraw(*id);
  v_.push_back(std::move(st));
}

void Secundarias::cerrar_clave(Loop& loop, std::uint64_t key) {
  if (auto i = indice_de_clave(key)) cerrar(loop, *i);
}

void Secundarias::soltar_todas(Loop& loop) {
  while (!v_.empty()) cerrar(loop, v_.size() - 1);
}

// Takes the state out of the vector before tearing it down. The later windows move down one place
// (closing 1 of 0, 1, 2 turns 2 into 1), so an index held across this call may be stale.
void Secundarias::cerrar(Loop& loop, std::size_t i) {
  auto st = std::move(v_[i]);
  v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(i));
  const auto id = st->window;
  st.reset();  // the surface goes before the window it was made for
  loop.forget_window(id);
  loop.shell().destroy_window(id);
}

// ---- rebuild ---------------------------------------------------------------------------------------

void Secundarias::soltar_surfaces() {
  // Both presentation paths go, but the cached tree stays until rehacer_surfaces drops it. The
  // failure count restarts so that a new surface does not inherit the old one's failures.
  for (auto& s : v_) {
    if (s->surface) s->surface->soltar_vk_surface();
    s->surface.reset();
    s->cpu.reset();
    s->acquire_failures = 0;
  }
}

// Without a device only the cache is dropped and a redraw requested. A window whose surface cannot
// be made is reported and does not stop the others. The result counts the windows, not the
// surfaces that were made.
std::size_t Secundarias::rehacer_surfaces(Loop& loop, pintra_hal::Hal* hal) {
  for (auto& s : v_) {
    if (!hal) {
      // made by the window's next render
    } else if (auto ns = pintra_hal::WindowSurface::nueva(*hal, s->ventana); !ns) {
      pintra_hal::aviso::escribir("pintra-ui: no se pudo rehacer la surface de una ventana secundaria tras DeviceLost: " +
                                  ns.error().display());
    } else {
      s->surface.emplace(std::move(*ns));
    }
    s->cache.reset();
    loop.request_redraw(s->window);
  }
  return v_.size();
}

// ---- events ----------------------------------------------------------------------------------------

void Secundarias::evento(Contexto& c, std::size_t i, pintra_entrada::WindowEvent ev) {
  using W = pintra_entrada::WindowEvent;
  SecondaryState& s = *v_[i];
  if (auto* r = std::get_if<W::Resized>(&ev.v)) {
    // A zero width or height is raised to 1 before it reaches the surface.
    if (s.surface && s.surface->tiene_surface()) s.surface->resize(std::max(r->width, 1u), std::max(r->height, 1u));
    render(c, i);
  } else if (std::holds_alternative<W::ScaleFactorChanged>(ev.v) || std::holds_alternative<W::RedrawRequested>(ev.v)) {
    render(c, i);
  } else if (std::holds_alternative<W::CloseRequested>(ev.v)) {
    if (c.marco && !app_.tiene_modelo()) detener("model");
    cerrar(c.loop, i);
  } else if (auto* m = std::get_if<W::ModifiersChanged>(&ev.v)) {
    s.modifiers = m->modifiers;
  } else if (auto* k = std::get_if<W::KeyboardInput>(&ev.v)) {
    // The modifiers are those of the last ModifiersChanged event, not of this key event. The
    // number after them is 0 for a press and 1 for a release, the same phases the drag handlers
    // get.
    pintra_entrada::KeyEvent key{pintra_entrada::tecla_de_ventana(k->event.logical), k->event.text, s.modifiers,
                                 static_cast<std::uint8_t>(k->event.pressed ? 0 : 1), k->event.repeat};
    if (!c.marco) return;
    if (!app_.tiene_modelo()) detener("model");
    // A key that yields no message changes nothing, so nothing is drawn.
    if (auto msg = app_.al_teclear(key)) despachar_y_render(c, i, std::move(*msg));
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

// ---- render ----------------------------------------------------------------------------------------

void Secundarias::render(Contexto& c, std::size_t i) {
  if (!c.marco) return;
  if (!app_.tiene_modelo()) detener("model");
  MarcoEstado& m = *c.marco;
  // While the device is lost (or the main stack is being rebuilt) nothing of it is used.
  if (m.gpu_lost || !m.grafico || m.grafico->sin_surface()) return;
  // at() throws on an index past the end, where a plain subscript would read outside the vector.
  SecondaryState& s = *v_.at(i);
  // The whole view is mounted again from the model at every render, before it is known whether a
  // frame can be had.
  auto arbol = app_.montar_ventana(s.window_key, s.layout_tree);
  pintra_hal::Hal* hal = m.grafico->dispositivo();
  auto [ww, wh] = s.ventana->tamano_interior();
  ww = std::max(ww, 1u);
  wh = std::max(wh, 1u);
  if (!hal) return render_cpu(c, i, std::move(arbol), ww, wh);
  // A window that was presenting through MIT-SHM leaves that path as soon as there is a device.
  s.cpu.reset();
  if (!s.surface) {
    auto ns = pintra_hal::WindowSurface::nueva(*hal, s.ventana);
    if (!ns) return;  // reported at the rebuild; retried at the next input or redraw
    s.surface.emplace(std::move(*ns));
  }
  const auto& cfg = s.surface->configuracion();
  // The surface follows the window's present size even if no Resized event came first.
  if (cfg.width != ww || cfg.height != wh) s.surface->resize(ww, wh);
  auto f = s.surface->acquire();
  if (!f) {
    using T = pintra_hal::SurfaceError::Tipo;
    // An occluded window returns before fallo_acquire, so it neither counts as a failure nor adds
    // to the OCLUIDOS counter.
    if (f.error().tipo() == T::Occluded) return;
    switch (pintra_ui::redraw::fallo_acquire(s.acquire_failures, f.error())) {
      case pintra_ui::redraw::TrasFallo::Nada: return;
      case pintra_ui::redraw::TrasFallo::Redibujar:
        s.surface->resize(s.surface->configuracion().width, s.surface->configuracion().height);
        c.loop.request_redraw(s.window);
        return;
      case pintra_ui::redraw::TrasFallo::Perdido:
        // The device is shared, so the loss is marked on the main state and the main window is the
        // one asked to redraw. Until the mark is cleared, render returns early for all secondary
        // windows.
        m.gpu_lost = true;
        c.loop.request_redraw(c.principal);
        return;
    }
  }
  // Only failures in a row count: one acquired frame clears them.
  s.acquire_failures = 0;
  // From here the size is the acquired frame's, which need not be the one asked for above.
  const std::uint32_t w = f->width, h = f->height;
  auto rc = rasterizar(s, std::move(arbol), w, h);
  const auto list = rc.mounted->list();
  if (auto u = pintra_hal::subida::render_to_view(hal->queue, f->render_view, s.pixmap.pixels, w, h, w); !u) {
    pintra_hal::aviso::escribir("render secundario error: " + u.error());
  }
  // GPU painters run after the raster is in the view, so they land on top of it. The commands are
  // submitted only if paint_gpu reports that it drew something.
  if (pintra_compositor::render::capas::has_gpu_painter(list)) {
    auto enc = hal->device.create_command_encoder("pintra-ui-sec-gpu");
    if (pintra_compositor::render::capas::paint_gpu(list, rc.layout, hal->device, hal->queue, enc, f->render_view, w, h))
      hal->queue.submit(enc.finish());
  }
  eventloop::notificar_present(c.loop.shell(), s.window);
  s.surface->present(std::move(*f), *hal);
  ++s.renders;
  // Replaces the tree that input is tested against with the one just presented. Node indices and
  // references taken from the old tree are void after this.
  s.cache = std::move(rc);
}

// Lays out, paints and rasterises the window's mounted view at (w, h) into its pixmap (a
// raster failure is reported and leaves the pixmap as it was).
SecRenderCache Secundarias::rasterizar(SecondaryState& s, std::unique_ptr<Arbol> arbol, std::uint32_t w,
                                       std::uint32_t h) {
  pintra_compositor::render::medicion::TextMeasurer medir{s.typesetter, arbol->medidas()};
  auto layout = s.layout_tree.compute_with_measure_reciclando(arbol->raiz(), float(w), float(h), medir, std::nullopt);
  if (!layout) detener("layout secundario");
  const auto list = arbol->list();
  const float cx = float(s.cursor_x), cy = float(s.cursor_y);
  // Hover is tested afresh because indices belong to one tree. The result is only painted:
  // s.hovered, which mover compares against, is not updated here.
  auto hovered = hit::hit_test_pred(list, *layout, cx, cy, hit::Pred::Hover);
  std::optional<std::size_t> drop;
  // A drop target is looked for only while a drag with a payload is under way; other drags
  // highlight none.
  if (s.drag && s.drag->payload) drop = hit::hit_test_pred(list, *layout, cx, cy, hit::Pred::Drop);
  s.scene.reset();
  auto xf = pintra_base::Affine::identity();
  pintra_compositor::render::rango::paint_range(s.scene, list, *layout, s.typesetter, hovered, drop, 0, list.size(), xf);
  // One CPU renderer serves all secondary windows and is made at the first raster.
  if (!renderer_) renderer_ = std::make_unique<pintra_raster::CpuRenderer>();
  if (s.pixmap.width != w || s.pixmap.height != h) s.pixmap = pintra_raster::Pixmap(w, h);
  if (auto r = renderer_->render(s.scene, s.pixmap, kClearPrincipal); !r)
    pintra_hal::aviso::escribir("render secundario error: " + r.error().display());
  return SecRenderCache{std::move(arbol), std::move(*layout)};
}

// A render without a device: the CPU raster put whole through MIT-SHM (GPU painters are left
// out). The path is made here when missing (after a rebuild); a window without one shows
// nothing and the failure is written once.
void Secundarias::render_cpu(Contexto& c, std::size_t i, std::unique_ptr<Arbol> arbol, std::uint32_t w,
                             std::uint32_t h) {
  SecondaryState& s = *v_.at(i);
  // The two paths exclude each other: the surface is released before an MIT-SHM path is made for
  // the same window.
  if (s.surface) s.surface->soltar_vk_surface();
  s.surface.reset();
  if (!s.cpu) {
    auto p = pintra_hal::presente::crear_cpu(s.ventana->objetivo());
    if (!p) {
      if (!s.sin_camino_avisado)
        pintra_hal::aviso::escribir("pintra-ui: una ventana secundaria no tiene GPU ni MIT-SHM: " + p.error());
      // Later renders still try to make the path, but fail without writing again. The cache is
      // left as it was, since the tree is dropped on return.
      s.sin_camino_avisado = true;
      return;
    }
    s.cpu = std::move(*p);
  }
  auto rc = rasterizar(s, std::move(arbol), w, h);
  eventloop::notificar_present(c.loop.shell(), s.window);
  if (auto r = s.cpu->presentar(s.pixmap.pixels, w, h, true); !r) {
    pintra_hal::aviso::escribir("render secundario error: " + r.error());
  } else {
    ++s.renders;
  }
  // A GPU painter is the first use of the device: it is brought up now and the window is
  // drawn again with its painters (none comes up: it stays CPU only, with one warning).
  const bool pintores = pintra_compositor::render::capas::has_gpu_painter(rc.mounted->list());
  // The painters were looked up just before because the tree moves away here. It is cached even
  // when the put failed, so input still finds its targets.
  s.cache = std::move(rc);
  if (pintores && c.marco->grafico->dispositivo_para_pases()) c.loop.request_redraw(s.window);
}

// ---- input -----------------------------------------------------------------------------------------

SecRenderCache* Secundarias::arbol_hit(Contexto& c, SecondaryState& s) {
  // The pointer returned leads into s.cache: a render of this window replaces what it points to,
  // and closing the window frees it. Callers take what they need before dispatching.
  if (s.cache) return &*s.cache;
  // Input read in the same pass as the rebuild that dropped the cache, or before the first
  // render, comes before the window's redraw: a press must not wait for pixels to find its
  // target, as the main window's does not.
  if (!c.marco) return nullptr;
  if (!app_.tiene_modelo()) detener("model");
  auto arbol = app_.montar_ventana(s.window_key, s.layout_tree);
  auto [w, h] = s.ventana->tamano_interior();
  pintra_compositor::render::medicion::TextMeasurer medir{s.typesetter, arbol->medidas()};
  auto layout = s.layout_tree.compute_with_measure_reciclando(arbol->raiz(), float(std::max(w, 1u)),
                                                              float(std::max(h, 1u)), medir, std::nullopt);
  if (!layout) detener("layout secundario");
  // Laid out like a render but not painted. The next render replaces it with a tree of its own.
  s.cache = SecRenderCache{std::move(arbol), std::move(*layout)};
  return &*s.cache;
}

void Secundarias::despachar(Contexto& c, Mensaje msg) {
  if (!c.marco) return;
  c.dispatch(std::move(msg));
}
void Secundarias::despachar_y_render(Contexto& c, std::size_t i, Mensaje msg) {
  despachar(c, std::move(msg));
  // The message may have closed this window, and with it the last index, so the size is checked
  // before drawing.
  if (i < v_.size()) render(c, i);
}

void Secundarias::mover(Contexto& c, std::size_t i, double x, double y) {
  SecondaryState& s = *v_[i];
  s.cursor_x = x;
  s.cursor_y = y;
  // While a drag lasts the pointer belongs to it: neither s.hovered nor the HoverAt handlers are
  // touched.
  if (s.drag) {
    // The deltas run from the previous event, not from the press: a press at 100 followed by moves
    // to 103 and 107 gives 3 and then 4.
    const float dx = float(x - s.drag->last_x), dy = float(y - s.drag->last_y);
    s.drag->last_x = x;
    s.drag->last_y = y;
    if (dx != 0.0f || dy != 0.0f) {
      std::optional<Mensaje> msg;
      auto& d = *s.drag;
      // The first argument, 0, means the drag goes on. At repeats the point of the press inside
      // the node in the last two; the other kinds pass zeros there.
      switch (d.kind) {
        case DragHandlerKind::Plain: msg = d.h(0, dx, dy, 0, 0); break;
        case DragHandlerKind::At: msg = d.h(0, dx, dy, d.x0, d.y0); break;
        case DragHandlerKind::Velocity:
          // The samples hold timed deltas, not positions. They are turned into a velocity only at
          // the release.
          push_velocity_sample(d.samples, {clock_.now(), double(dx), double(dy)});
          msg = d.h(0, dx, dy, 0, 0);
          break;
      }
      if (msg) despachar(c, std::move(*msg));
    }
    if (i < v_.size()) render(c, i);
    return;
  }
  const SecRenderCache* rc = arbol_hit(c, s);
  if (!rc) return;
  bool marcar = false;
  const Arbol& a = *rc->mounted;
  const auto list = a.list();
  auto nuevo = hit::hit_test_pred(list, rc->layout, float(x), float(y), hit::Pred::Hover);
  if (nuevo != s.hovered) {
    s.hovered = nuevo;
    marcar = true;
  }
  // The node that takes pointer moves is searched with its own predicate and may differ from the
  // hovered one. Its handler gets the position relative to its box: x 130 over a box starting at
  // 100 gives 30.
  if (auto idx = hit::hit_test_pred(list, rc->layout, float(x), float(y), hit::Pred::PointerMove)) {
    auto h = a.en(*idx, En::HoverAt);
    if (auto r = rc->layout.get(list[*idx].layout_node); r && h) {
      if (auto msg = h(float(x) - r->x, float(y) - r->y, r->width, r->height)) {
        despachar(c, std::move(*msg));
        marcar = true;
      }
    }
  }
  // A changed hover and a delivered message share a single render; a move that causes neither
  // draws nothing.
  if (marcar && i < v_.size()) render(c, i);
}

void Secundarias::rueda(Contexto& c, std::size_t i, const pintra_entrada::WindowEvent::MouseWheel& w) {
  // The policy is read at every wheel event, so a change delivered by the configuration watcher
  // acts from the next one.
  auto [dx, dy] = delta_rueda(w.lines, w.dx, w.dy, pintra_entrada::politica_rueda());
  SecondaryState& s = *v_[i];
  SecRenderCache* rc = arbol_hit(c, s);
  if (!rc) return;
  auto chain = hit::hit_test_scroll_chain(rc->mounted->list(), rc->layout, float(s.cursor_x), float(s.cursor_y));
  // Messages are gathered first and delivered afterwards, because each delivery renders and so
  // replaces the tree that desplazar walks.
  std::vector<Mensaje> msgs;
  rc->mounted->desplazar(chain, dx, dy, msgs);
  for (auto& msg : msgs) {
    if (i >= v_.size()) return;
    despachar_y_render(c, i, std::move(msg));
  }
}

void Secundarias::pulsar(Contexto& c, std::size_t i) {
  SecondaryState& s = *v_[i];
  const SecRenderCache* rc = arbol_hit(c, s);
  if (!rc) return;
  const float x = float(s.cursor_x), y = float(s.cursor_y);
  const Arbol& a = *rc->mounted;
  auto idx = hit::hit_test_pred(a.list(), rc->layout, x, y, hit::Pred::Click);
  if (!idx) return;
  // Handles and copies: a message delivered below may be followed by a render that replaces
  // the cache.
  const auto payload = a.list()[*idx].drag_payload;
  const auto r = rc->layout.get(a.list()[*idx].layout_node);
  const auto vel = a.arrastre(*idx, DragHandlerKind::Velocity);
  const auto at = a.arrastre(*idx, DragHandlerKind::At);
  const auto plain = a.arrastre(*idx, DragHandlerKind::Plain);
  const auto click_at = a.en(*idx, En::ClickAt);
  // The first handler found wins, in the order Velocity, At, Plain, ClickAt, Click. A node with a
  // drag handler therefore never sends its plain Click from here, and ClickAt goes with a drag
  // only in the At case.
  if (vel) {
    s.drag = DragSec{payload, DragHandlerKind::Velocity, vel, 0, 0, {}, s.cursor_x, s.cursor_y};
    render(c, i);
  } else if (at && r) {
    // The press is kept relative to the node's box (130 on a box starting at 100 is 30) and handed
    // back unchanged with every move and at the release.
    const float x0 = x - r->x, y0 = y - r->y;
    if (click_at)
      if (auto msg = click_at(x0, y0, r->width, r->height)) despachar(c, std::move(*msg));
    if (i >= v_.size()) return;
    // Goes through the vector again instead of s, since the message above may have closed the
    // window that s refers to.
    v_[i]->drag = DragSec{payload, DragHandlerKind::At, at, x0, y0, {}, s.cursor_x, s.cursor_y};
    render(c, i);
  } else if (plain) {
    s.drag = DragSec{payload, DragHandlerKind::Plain, plain, 0, 0, {}, s.cursor_x, s.cursor_y};
    // No message was sent, but a drag with a payload may now have a drop target to highlight.
    render(c, i);
  } else if (click_at && r) {
    if (auto msg = click_at(x - r->x, y - r->y, r->width, r->height)) despachar_y_render(c, i, std::move(*msg));
  } else if (auto click = a.mensaje(*idx, Ranura::Click)) {
    despachar_y_render(c, i, std::move(*click));
  }
}

void Secundarias::soltar_boton(Contexto& c, std::size_t i) {
  SecondaryState& s = *v_[i];
  if (!s.drag) return;
  // The drag leaves the state before anything is dispatched, so the renders that follow show no
  // drop highlight, and d outlives the window should a message close it.
  auto d = std::move(*s.drag);
  s.drag.reset();
  // Without a payload there is nothing to drop, and the tree is not even looked for.
  if (const SecRenderCache* rc = d.payload ? arbol_hit(c, s) : nullptr) {
    auto idx = hit::hit_test_pred(rc->mounted->list(), rc->layout, float(s.cursor_x), float(s.cursor_y),
                                  hit::Pred::Drop);
    if (idx)
      if (auto msg = rc->mounted->soltar(*idx, *d.payload)) despachar(c, std::move(*msg));
  }
  std::optional<Mensaje> fin;
  // The drop target has had its message; now the dragged node gets phase 1 with zero deltas.
  // Velocity receives its speed in the two arguments where At receives the press point.
  switch (d.kind) {
    case DragHandlerKind::Plain: fin = d.h(1, 0, 0, 0, 0); break;
    case DragHandlerKind::At: fin = d.h(1, 0, 0, d.x0, d.y0); break;
    case DragHandlerKind::Velocity: {
      auto [vx, vy] = compute_drag_velocity(d.samples, clock_.now());
      fin = d.h(1, 0, 0, vx, vy);
      break;
    }
  }
  if (fin) despachar(c, std::move(*fin));
  if (i < v_.size()) render(c, i);
}

}  // namespace pintra_ui
