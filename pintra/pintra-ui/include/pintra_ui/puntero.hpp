#pragma once
// pintra_ui pointer input of the main window: the gesture records (pending taps and long
// presses, drags, what a double tap or long press delivers), the lookups in the hit cache,
// and the dispatcher of presses, releases, moves, focus loss, pinch and rotation, Ctrl+wheel
// and the Ctrl+C copy of a pointer selection.
//
// The dispatcher functions take the runtime (`Rt`, a pintra_ui::Runtime<A>) and its event
// loop; they read and write the runtime's State and deliver messages through it. UI thread
// only. Positions are window pixels.
//
// Sections: records · hit-cache lookups · hit-only cache · hover · press · release · move ·
// focus loss · pinch and rotation · Ctrl+wheel · copy

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "pintra_base/clock.hpp"
#include "pintra_compositor/hit.hpp"
#include "pintra_compositor/montaje.hpp"
#include "pintra_entrada/cursor.hpp"
#include "pintra_entrada/eventos.hpp"
#include "pintra_hal/aviso.hpp"
#include "pintra_ui/app.hpp"
#include "pintra_ui/gestos.hpp"
#include "pintra_ui/redraw.hpp"
#include "pintra_ui/seleccion.hpp"
#include "pintra_ui/switches.hpp"
#include "pintra_ui/teclado.hpp"

namespace pintra_ui {

// ---- records --------------------------------------------------------------------------------

// What a double tap or long press delivers: a ready message or a handler called with the
// press position relative to the view and the view's size.
template <class Msg>
struct GestureResolved {
  using Handler = std::shared_ptr<const std::function<std::optional<Msg>(float, float, float, float)>>;
  struct ConHandler { Handler h; float x, y, w, h_; };
  std::variant<Msg, ConHandler> v;
  std::optional<Msg> producir() const {
    if (auto* m = std::get_if<Msg>(&v)) return *m;
    const auto& c = std::get<ConHandler>(v);
    return (*c.h)(c.x, c.y, c.w, c.h_);
  }
};

template <class Msg>
struct PendingLongPress {
  double x = 0, y = 0;
  GestureResolved<Msg> deliver;
  pintra_base::Instant deadline;
};

template <class Msg>
struct PendingTap {
  std::optional<pintra_base::Instant> deadline;
  Msg msg;
  double x = 0, y = 0;
  bool released = false;
};

enum class DragHandlerKind : std::uint8_t { Plain, At, Velocity };

template <class Msg>
struct DragState {
  using H = pintra_compositor::Handlers<Msg>;
  std::optional<std::uint64_t> payload;
  VelocitySamples samples;  // Velocity only
  DragHandlerKind kind = DragHandlerKind::Plain;
  pintra_compositor::Shared<typename H::Drag> plain;
  pintra_compositor::Shared<typename H::DragAt> at;
  pintra_compositor::Shared<typename H::DragVelocity> velocity;
  float press_x = 0, press_y = 0;  // At: the press relative to the view
  double last_x = 0, last_y = 0;
  // The handler of this kind with phase (0 moving, 1 end), delta and, for Velocity, (vx, vy).
  std::optional<Msg> llamar(std::uint8_t phase, float dx, float dy, float vx, float vy) const {
    switch (kind) {
      case DragHandlerKind::Plain: return (*plain)(phase, dx, dy);
      case DragHandlerKind::At: return (*at)(phase, dx, dy, press_x, press_y);
      case DragHandlerKind::Velocity: return (*velocity)(phase, dx, dy, vx, vy);
    }
    return std::nullopt;
  }
};

// The topmost clickable node's part of a press.
template <class Msg>
struct ClickHit {
  using H = pintra_compositor::Handlers<Msg>;
  std::optional<std::uint64_t> payload;
  std::optional<Msg> click;
  pintra_compositor::Shared<typename H::Drag> draggable;
  pintra_compositor::Shared<typename H::DragAt> draggable_at;
  pintra_compositor::Shared<typename H::DragVelocity> draggable_velocity;
  pintra_compositor::Shared<typename H::At> on_click_at;
  std::optional<pintra_layout::LayoutRect> rect;
};

// ---- hit-cache lookups ---------------------------------------------------------------------------

namespace eventloop::input {

template <class Msg>
std::optional<ClickHit<Msg>> lookup_click_hit(const pintra_compositor::Mounted<Msg>& m,
                                              const pintra_layout::ComputedLayout& layout, float x, float y) {
  namespace hit = pintra_compositor::render::hit;
  auto i = hit::hit_test_pred(m.list(), layout, x, y, hit::Pred::Click);
  if (!i) return std::nullopt;
  const auto& n = m.nodes[*i];
  return ClickHit<Msg>{n.drag_payload,        n.click_msg,   n.draggable, n.draggable_at,
                       n.draggable_velocity,  n.on_click_at, layout.get(n.layout_node)};
}

}  // namespace eventloop::input

namespace eventloop::helpers {

// The topmost node under (x, y) that `pred` selects in the hit tree (RenderCache::hit), with
// its rectangle (zero without one). Every lookup below reads that tree.
template <class Msg>
std::optional<std::pair<std::size_t, pintra_layout::LayoutRect>> nodo_bajo(const RenderCache<Msg>& rc, float x, float y,
                                                                          pintra_compositor::render::hit::Pred pred) {
  const auto t = rc.hit();
  auto i = pintra_compositor::render::hit::hit_test_pred(t.mounted.list(), t.layout, x, y, pred);
  if (!i) return std::nullopt;
  return std::pair{*i, t.layout.get(t.mounted.nodes[*i].layout_node).value_or(pintra_layout::LayoutRect{})};
}

// The double-tap target's delivery (handler preferred) and whether it is exclusive.
template <class Msg>
std::optional<std::pair<GestureResolved<Msg>, bool>> double_tap_hit_from_cache(const RenderCache<Msg>& rc, float x,
                                                                                float y) {
  auto h = nodo_bajo(rc, x, y, pintra_compositor::render::hit::Pred::DoubleTap);
  if (!h) return std::nullopt;
  const auto& [i, r] = *h;
  const auto& n = rc.hit().mounted.nodes[i];
  if (n.on_double_tap_at)
    return std::pair{GestureResolved<Msg>{typename GestureResolved<Msg>::ConHandler{n.on_double_tap_at, x - r.x, y - r.y,
                                                                                    r.width, r.height}},
                     n.double_tap_exclusive};
  return std::pair{GestureResolved<Msg>{*n.on_double_tap}, n.double_tap_exclusive};
}

template <class Msg>
std::optional<GestureResolved<Msg>> long_press_hit_from_cache(const RenderCache<Msg>& rc, float x, float y) {
  auto h = nodo_bajo(rc, x, y, pintra_compositor::render::hit::Pred::LongPress);
  if (!h) return std::nullopt;
  const auto& [i, r] = *h;
  const auto& n = rc.hit().mounted.nodes[i];
  if (n.on_long_press_at)
    return GestureResolved<Msg>{
        typename GestureResolved<Msg>::ConHandler{n.on_long_press_at, x - r.x, y - r.y, r.width, r.height}};
  return GestureResolved<Msg>{*n.on_long_press};
}

// The topmost handler of a scale (rotation) gesture with the point relative to its node.
template <class Msg>
std::optional<std::pair<pintra_compositor::Shared<typename pintra_compositor::Handlers<Msg>::Gesture>, std::pair<float, float>>>
gesture_hit_from_cache(const RenderCache<Msg>& rc, float x, float y, bool escala) {
  auto h = nodo_bajo(rc, x, y, escala ? pintra_compositor::render::hit::Pred::Scale : pintra_compositor::render::hit::Pred::Rotate);
  if (!h) return std::nullopt;
  const auto& n = rc.hit().mounted.nodes[h->first];
  return std::pair{escala ? n.on_scale : n.on_rotate, std::pair{x - h->second.x, y - h->second.y}};
}
template <class Msg>
auto scale_hit_from_cache(const RenderCache<Msg>& rc, float x, float y) { return gesture_hit_from_cache(rc, x, y, true); }
template <class Msg>
auto rotate_hit_from_cache(const RenderCache<Msg>& rc, float x, float y) { return gesture_hit_from_cache(rc, x, y, false); }

// The ripple of the topmost ripple node with the press relative to its node (the window
// point itself when the node has no rectangle).
template <class Msg>
std::optional<std::pair<pintra_compositor::RippleSpec, std::pair<float, float>>> ripple_hit_from_cache(
    const RenderCache<Msg>& rc, float x, float y) {
  const auto t = rc.hit();
  auto i = pintra_compositor::render::hit::hit_test_pred(t.mounted.list(), t.layout, x, y,
                                                          pintra_compositor::render::hit::Pred::Ripple);
  if (!i || !t.mounted.nodes[*i].ripple) return std::nullopt;
  const auto& n = t.mounted.nodes[*i];
  auto r = t.layout.get(n.layout_node);
  return std::pair{*n.ripple, r ? std::pair{x - r->x, y - r->y} : std::pair{x, y}};
}

template <class Msg>
std::optional<SelectableHit> selectable_hit_from_cache(const RenderCache<Msg>& rc, float x, float y) {
  return selectable_hit(rc.hit().mounted.list(), rc.hit().layout, x, y);
}
template <class Msg>
std::optional<SelectableHit> selectable_by_key(const RenderCache<Msg>& rc, std::uint64_t key) {
  return selectable_node_in(rc.hit().mounted.list(), rc.hit().layout, key);
}

}  // namespace eventloop::helpers

// ---- hit-only cache ------------------------------------------------------------------------------

namespace eventloop::input {

// The view mounted afresh into a layout tree of its own and laid out at the surface size. The
// main tree's retained ids stay with the main tree (the next frame recycles against it), so
// no id of one tree is ever looked up in the other. The overlay view is mounted too (in a
// tree of its own), so that a press between an update and the next frame hits the overlay
// as the painted frame shows it, never the main view under it.
template <App A>
RenderCache<typename A::Msg> arbol_hit(const A& app, const typename A::Model& model, MarcoEstado<typename A::Msg>& m) {
  const auto [w, h] = m.grafico->tamano();
  auto view = eventloop::helpers::resolve_layout_builders(app, model, float(w), float(h), m.typesetter);
  std::optional<OverlayCache<typename A::Msg>> overlay;
  if (auto vo = eventloop::helpers::vista_overlay(app, model)) {
    pintra_layout::LayoutTree arbol_overlay;
    overlay = eventloop::helpers::montar_overlay(std::move(*vo), arbol_overlay, float(w), float(h), m.typesetter,
                                                 float(m.cursor_x), float(m.cursor_y));
  }
  pintra_layout::LayoutTree arbol;
  auto mounted = pintra_compositor::render::montaje::mount(arbol, std::move(view));
  pintra_compositor::render::medicion::TextMeasurer medir{m.typesetter, mounted.text_measures};
  auto layout = arbol.compute_with_measure_reciclando(mounted.root, float(w), float(h), medir, std::nullopt);
  if (!layout) detener("layout");
  return RenderCache<typename A::Msg>{std::nullopt, std::move(overlay), std::move(mounted), std::move(*layout)};
}

// Builds the hit-only cache into the state; the fast path stays closed until a full frame.
template <class Rt>
void build_hit_cache(Rt& rt) {
  if (!rt.state()) return;
  auto& s = *rt.state();
  if (!s.model) detener("model");
  s.marco->render_cache = arbol_hit(rt.app(), *s.model, *s.marco);
  s.marco->retained_frame.reset();
}

// ---- hover ------------------------------------------------------------------------------------

// Hover tracking: a change of the hover-reactive node under the pointer sets the cursor,
// redraws, then delivers the old node's leave message and the new node's enter message.
// The leave message is the copy taken when the node became hovered: the node now at the
// old index may be another view. A move that came while no hit cache existed was not
// tracked, yet the frames since painted the hover at the pointer: when the next tracked
// move finds the tracked node but not the painted one, the frame is repainted (no message).
template <class Rt>
void hover(Rt& rt, typename Rt::Loop& loop) {
  if (!rt.state()) return;
  auto& s = *rt.state();
  auto& m = *s.marco;
  if (!m.render_cache) {
    s.hover_atrasado = true;
    return;
  }
  const bool atrasado = std::exchange(s.hover_atrasado, false);
  namespace hit = pintra_compositor::render::hit;
  const auto t = m.render_cache->hit();
  const auto list = t.mounted.list();
  const float x = float(s.cursor_x), y = float(s.cursor_y);
  auto nuevo = hit::hit_test_pred(list, t.layout, x, y, hit::Pred::Hover);
  if (nuevo == s.hovered) {
    if (atrasado && nuevo != m.hover_pintado) {
      invalidar_render(m);
      loop.request_redraw(s.window);
    }
    return;
  }
  auto leave = std::move(s.hover_leave);
  decltype(leave) enter;
  s.hover_leave.reset();
  if (nuevo) {
    enter = t.mounted.nodes[*nuevo].on_pointer_enter;
    s.hover_leave = t.mounted.nodes[*nuevo].on_pointer_leave;
  }
  s.hovered = nuevo;
  loop.shell().set_cursor(s.window, pintra_entrada::cursor_de_codigo(hit::hit_test_cursor(list, t.layout, x, y)));
  invalidar_render(m);
  loop.request_redraw(s.window);
  if (leave) rt.deliver(loop, std::move(*leave));
  if (enter && rt.state()) rt.deliver(loop, std::move(*enter));
}

// ---- press -------------------------------------------------------------------------------------

namespace detail {
inline std::string entero(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }
inline std::string rect_debug(const std::optional<pintra_layout::LayoutRect>& r) {
  if (!r) return "None";
  return "Some(LayoutRect { x: " + std::to_string(r->x) + ", y: " + std::to_string(r->y) +
         ", width: " + std::to_string(r->width) + ", height: " + std::to_string(r->height) + " })";
}
template <class Msg>
void diagnostico_click(const RenderCache<Msg>& rc, float x, float y, bool fria) {
  namespace hit = pintra_compositor::render::hit;
  using pintra_hal::aviso::escribir;
  const std::string pos = "cursor=(" + entero(x) + "," + entero(y) + ")";
  escribir("[click-diag] handle_left_press " + pos + " cache=" + (fria ? "fr\xc3\xado\xe2\x86\x92reconstruido" : "vigente"));
  const auto t = rc.hit();
  const auto list = t.mounted.list();
  if (auto i = hit::hit_test_pred(list, t.layout, x, y, hit::Pred::Click)) {
    const auto& n = t.mounted.nodes[*i];
    escribir("[click-diag] " + pos + " GANA idx=" + std::to_string(*i) + " rect=" +
             rect_debug(t.layout.get(n.layout_node)) + " on_click=" + (n.click_msg ? "true" : "false") +
             " on_click_screen=" + (n.on_click_screen ? "true" : "false") + " over_layer=" +
             (n.over_layer ? "true" : "false"));
  } else {
    escribir("[click-diag] " + pos + " sin hit");
  }
  for (std::size_t i = 0; i < t.mounted.nodes.size(); ++i) {
    const auto& n = t.mounted.nodes[i];
    if (!n.over_layer) continue;
    auto r = t.layout.get(n.layout_node);
    if (!r || !(x >= r->x && y >= r->y && x < r->x + r->width && y < r->y + r->height)) continue;
    escribir("[click-diag]   over idx=" + std::to_string(i) + " subtree_end=" + std::to_string(n.subtree_end) +
             " rect=(" + entero(r->x) + "," + entero(r->y) + "," + entero(r->width) + "," + entero(r->height) +
             ") \xe2\x86\x92 contiene el cursor");
  }
}
}  // namespace detail

// The left press: rectangle click, focus, text selection, double tap, long press, ripple,
// then the click or the start of a drag (see the steps below).
template <class Rt>
void handle_left_press(Rt& rt, typename Rt::Loop& loop) {
  using Msg = typename Rt::Msg;
  namespace hit = pintra_compositor::render::hit;
  namespace helpers = eventloop::helpers;
  if (!rt.state()) return;
  auto& s = *rt.state();
  auto& m = *s.marco;
  if (!s.model) detener("model");
  const bool fria = !m.render_cache;
  if (fria) build_hit_cache(rt);
  const float x = float(s.cursor_x), y = float(s.cursor_y);
  if (click_diag_enabled()) detail::diagnostico_click(*m.render_cache, x, y, fria);
  // Rectangle click: the press ends here.
  {
    const auto t = m.render_cache->hit();
    if (auto i = hit::hit_test_pred(t.mounted.list(), t.layout, x, y, hit::Pred::Click);
        i && t.mounted.nodes[*i].on_click_screen) {
      const auto& n = t.mounted.nodes[*i];
      auto r = t.layout.get(n.layout_node);
      auto msg = r && r->width > 0.5f ? (*n.on_click_screen)(r->x, r->y, r->width, r->height)
                                      : (*n.on_click_screen)(x, y, 0, 0);
      if (msg) rt.deliver(loop, std::move(*msg));
      return;
    }
  }
  // Focus: a press where no focusable node is hit keeps the focus.
  {
    const auto t = m.render_cache->hit();
    if (auto f = hit::hit_test_focusable(t.mounted.list(), t.layout, x, y); f && f != s.focused) {
      s.focused = f;
      invalidar_render(m);
      loop.request_redraw(s.window);
    }
  }
  // Text selection: started on selectable text, cleared by a press elsewhere.
  std::optional<SelectableHit> sel_hit;
  if (m.render_cache) sel_hit = helpers::selectable_hit_from_cache(*m.render_cache, x, y);
  if (sel_hit) {
    m.seleccion = TextSelection{helpers::caret_en(m.typesetter, *sel_hit, x, y), sel_hit->key, true};
    invalidar_render(m);
    loop.request_redraw(s.window);
  } else if (m.seleccion) {
    m.seleccion.reset();
    invalidar_render(m);
    loop.request_redraw(s.window);
  }
  const auto now = rt.clock().now();
  // Double tap (only while the cache survived the steps above).
  std::optional<pintra_base::Instant> demora;
  bool tragar_click = false;
  if (m.render_cache) {
    if (auto dt = helpers::double_tap_hit_from_cache(*m.render_cache, x, y)) {
      auto& [g, exclusivo] = *dt;
      if (!double_tap_qualifies(s.last_tap, now, s.cursor_x, s.cursor_y)) {
        s.last_tap = LastTap{now, s.cursor_x, s.cursor_y};
        if (exclusivo) demora = now + std::chrono::milliseconds(400);
      } else {
        s.last_tap.time.reset();
        if (exclusivo) {
          s.tap.reset();
          tragar_click = true;
        }
        if (auto msg = g.producir()) rt.deliver(loop, std::move(*msg));
      }
    }
  }
  // Long press.
  if (m.render_cache) {
    if (auto lp = helpers::long_press_hit_from_cache(*m.render_cache, x, y))
      s.long_press = PendingLongPress<Msg>{s.cursor_x, s.cursor_y, std::move(*lp), now + std::chrono::milliseconds(500)};
  }
  // Ripple.
  if (m.render_cache) {
    if (auto r = helpers::ripple_hit_from_cache(*m.render_cache, x, y)) {
      const auto& [spec, p] = *r;
      m.ripples.trigger(spec.key, p.first, p.second, spec.color, spec.duration, now);
      invalidar_render(m);
      loop.request_redraw(s.window);
    }
  }
  // Click or drag, against a temporary tree when a step above discarded the cache.
  std::optional<RenderCache<Msg>> temporal;
  if (!m.render_cache) temporal.emplace(arbol_hit(rt.app(), *s.model, m));
  const RenderCache<Msg>& rc = m.render_cache ? *m.render_cache : *temporal;
  auto ch = lookup_click_hit(rc.hit().mounted, rc.hit().layout, x, y);
  if (!ch) return;
  std::optional<Msg> click;
  std::optional<DragState<Msg>> drag;
  if (ch->draggable_velocity) {
    drag.emplace();
    drag->kind = DragHandlerKind::Velocity;
    drag->velocity = ch->draggable_velocity;
  } else if (ch->draggable_at && ch->rect) {
    const float px = x - ch->rect->x, py = y - ch->rect->y;
    if (ch->on_click_at) click = (*ch->on_click_at)(px, py, ch->rect->width, ch->rect->height);
    drag.emplace();
    drag->kind = DragHandlerKind::At;
    drag->at = ch->draggable_at;
    drag->press_x = px;
    drag->press_y = py;
  } else if (ch->draggable) {
    drag.emplace();
    drag->kind = DragHandlerKind::Plain;
    drag->plain = ch->draggable;
    if (ch->payload && m.render_cache)
      m.render_cache->drop_target =
          hit::hit_test_pred(m.render_cache->mounted.list(), m.render_cache->layout, x, y, hit::Pred::Drop);
  } else if (ch->on_click_at && ch->rect) {
    click = (*ch->on_click_at)(x - ch->rect->x, y - ch->rect->y, ch->rect->width, ch->rect->height);
  } else if (ch->click) {
    click = ch->click;
  }
  const bool con_payload = ch->payload.has_value();
  if (drag) {
    drag->payload = ch->payload;
    drag->last_x = s.cursor_x;
    drag->last_y = s.cursor_y;
    s.drag = std::move(drag);
    loop.request_redraw(s.window);
  }
  temporal.reset();
  if (!click || tragar_click) return;
  if (!con_payload && !demora) {
    rt.deliver(loop, std::move(*click));
  } else {
    s.tap = PendingTap<Msg>{demora, std::move(*click), s.cursor_x, s.cursor_y, false};
  }
}

// ---- release -----------------------------------------------------------------------------------

// The left release: the pending tap is delivered (or waits for its deadline), a selection
// stops following the pointer, a drag with a payload drops on the target under the pointer
// and then ends.
template <class Rt>
void handle_left_release(Rt& rt, typename Rt::Loop& loop) {
  namespace hit = pintra_compositor::render::hit;
  if (!rt.state()) return;
  auto& s = *rt.state();
  auto& m = *s.marco;
  if (!s.model) detener("model");
  const auto now = rt.clock().now();
  s.long_press.reset();
  if (s.tap) {
    auto t = std::move(*s.tap);
    s.tap.reset();
    if (t.deadline && now < *t.deadline) {
      t.released = true;
      s.tap = std::move(t);
    } else {
      rt.deliver(loop, std::move(t.msg));
    }
  }
  if (m.seleccion) m.seleccion->dragging = false;
  if (!s.drag) return;
  auto d = std::move(*s.drag);
  s.drag.reset();
  if (d.payload) {
    if (!m.render_cache) build_hit_cache(rt);
    const auto& rc = *m.render_cache;
    if (auto i = hit::hit_test_pred(rc.mounted.list(), rc.layout, float(s.cursor_x), float(s.cursor_y),
                                    hit::Pred::Drop)) {
      const auto handler = rc.mounted.nodes[*i].on_drop;
      if (handler)
        if (auto msg = (*handler)(*d.payload)) rt.deliver(loop, std::move(*msg));
    }
  }
  std::pair<float, float> v{0.f, 0.f};
  if (d.kind == DragHandlerKind::Velocity) v = compute_drag_velocity(d.samples, now);
  if (auto msg = d.llamar(1, 0.f, 0.f, v.first, v.second)) rt.deliver(loop, std::move(*msg));
  invalidar_render(m);
  loop.request_redraw(s.window);
}

// ---- move --------------------------------------------------------------------------------------

// A pointer move: the selection follows while dragging, pending gestures are cancelled by
// distance, a drag moves (its messages leave the hit cache in place) and tracks the drop
// target, otherwise hover is tracked; then the pointer-move handler under the pointer.
template <class Rt>
void pointer_moved(Rt& rt, typename Rt::Loop& loop, double x, double y) {
  namespace hit = pintra_compositor::render::hit;
  if (!rt.state()) return;
  auto& s = *rt.state();
  auto& m = *s.marco;
  if (!s.model) detener("model");
  s.cursor_x = x;
  s.cursor_y = y;
  const float fx = float(x), fy = float(y);
  if (m.seleccion && m.seleccion->dragging && m.render_cache) {
    if (auto h = eventloop::helpers::selectable_by_key(*m.render_cache, m.seleccion->key)) {
      m.seleccion->sel = eventloop::helpers::extender_a(m.typesetter, *h, m.seleccion->sel, fx, fy);
      invalidar_render(m);
      loop.request_redraw(s.window);
    }
  }
  if (s.long_press && std::hypot(x - s.long_press->x, y - s.long_press->y) > 8.0) s.long_press.reset();
  if (s.tap && std::hypot(x - s.tap->x, y - s.tap->y) > 6.0) s.tap.reset();
  if (s.drag) {
    auto& d = *s.drag;
    const double dx = x - d.last_x, dy = y - d.last_y;
    d.last_x = x;
    d.last_y = y;
    bool entregado = false;
    if (dx != 0.0 || dy != 0.0) {
      if (d.kind == DragHandlerKind::Velocity) push_velocity_sample(d.samples, VelocitySample{rt.clock().now(), dx, dy});
      if (auto msg = d.llamar(0, float(dx), float(dy), 0.f, 0.f)) {
        rt.deliver_sin_invalidar(std::move(*msg));
        entregado = true;
      }
    }
    bool cambio = false;
    if (s.drag && s.drag->payload && m.render_cache) {
      auto& rc = *m.render_cache;
      auto t = hit::hit_test_pred(rc.mounted.list(), rc.layout, fx, fy, hit::Pred::Drop);
      if (t != rc.drop_target) {
        rc.drop_target = t;
        cambio = true;
      }
    }
    if (cambio || entregado) loop.request_redraw(s.window);
  } else {
    hover(rt, loop);
  }
  if (!rt.state() || !m.render_cache) return;
  const auto& rc = *m.render_cache;
  if (auto h = eventloop::helpers::nodo_bajo(rc, fx, fy, hit::Pred::PointerMove)) {
    const auto& n = rc.hit().mounted.nodes[h->first];
    if (rc.hit().layout.get(n.layout_node)) {
      const auto handler = n.on_hover_at;
      if (auto msg = (*handler)(fx - h->second.x, fy - h->second.y, h->second.width, h->second.height))
        rt.deliver(loop, std::move(*msg));
    }
  }
}

// ---- focus loss --------------------------------------------------------------------------------

// Losing window focus ends a drag where it is: no drop.
template <class Rt>
void focus_lost(Rt& rt, typename Rt::Loop& loop) {
  if (!rt.state()) return;
  auto& s = *rt.state();
  if (!s.drag) return;
  auto d = std::move(*s.drag);
  s.drag.reset();
  if (auto msg = d.llamar(1, 0.f, 0.f, 0.f, 0.f)) rt.deliver(loop, std::move(*msg));
  invalidar_render(*s.marco);
  loop.request_redraw(s.window);
}

// ---- pinch and rotation ------------------------------------------------------------------------

// The phase and value of a pinch (factor delta + 1, neutral 1) or rotation (degrees to
// radians, neutral 0): start 0, change 1, end or cancel 2.
inline std::pair<std::uint8_t, float> valor_pinch(pintra_entrada::Fase f, double delta) {
  using F = pintra_entrada::Fase;
  if (f == F::Started) return {0, 1.0f};
  if (f == F::Moved) return {1, std::isfinite(delta) ? float(delta + 1.0) : 1.0f};
  return {2, 1.0f};
}
inline std::pair<std::uint8_t, float> valor_rotacion(pintra_entrada::Fase f, float grados) {
  using F = pintra_entrada::Fase;
  if (f == F::Started) return {0, 0.0f};
  if (f == F::Moved) return {1, std::isfinite(grados) ? grados * 0.017453292f : 0.0f};
  return {2, 0.0f};
}

// The topmost scale (rotation) handler under the pointer gets (phase, value, position
// relative to its node).
template <class Rt>
void gesto(Rt& rt, typename Rt::Loop& loop, bool escala, std::uint8_t fase, float valor) {
  namespace hit = pintra_compositor::render::hit;
  if (!rt.state()) return;
  auto& s = *rt.state();
  if (!s.marco->render_cache) return;
  auto h = eventloop::helpers::gesture_hit_from_cache(*s.marco->render_cache, float(s.cursor_x), float(s.cursor_y), escala);
  if (!h) return;
  const auto& [handler, p] = *h;
  if (auto msg = (*handler)(fase, valor, p.first, p.second)) rt.deliver(loop, std::move(*msg));
}

// ---- Ctrl+wheel --------------------------------------------------------------------------------

// With ctrl held over a scale handler the wheel is a zoom: factor 1.1^-dy. True when the
// handler took the wheel.
template <class Rt>
bool ctrl_wheel(Rt& rt, typename Rt::Loop& loop, float dy) {
  namespace hit = pintra_compositor::render::hit;
  if (!rt.state()) return false;
  if (!rt.state()) return false;
  auto& s = *rt.state();
  if (!s.modifiers.ctrl || !s.marco->render_cache) return false;
  auto h = eventloop::helpers::scale_hit_from_cache(*s.marco->render_cache, float(s.cursor_x), float(s.cursor_y));
  if (!h) return false;
  const auto& [handler, p] = *h;
  if (auto msg = (*handler)(1, std::pow(1.1f, -dy), p.first, p.second)) rt.deliver(loop, std::move(*msg));
  return true;
}

// ---- copy --------------------------------------------------------------------------------------

// Ctrl+C (or Super+C) with a non-empty selection: its text goes to the clipboard and the key
// is consumed (a clipboard that refuses loses the copy silently). False otherwise.
template <class Rt>
bool copiar_seleccion(Rt& rt, typename Rt::Loop& loop) {
  if (!rt.state()) return false;
  auto& s = *rt.state();
  auto& m = *s.marco;
  if (!m.seleccion) return false;
  // A message since the last frame (the Ctrl press itself may be one) dropped the cache:
  // the text is found in a hit-only cache, as a press between frames finds its target.
  if (!m.render_cache) build_hit_cache(rt);
  if (!m.render_cache) return false;
  auto h = eventloop::helpers::selectable_by_key(*m.render_cache, m.seleccion->key);
  if (!h) return false;
  auto t = eventloop::helpers::texto_seleccionado(m.seleccion->sel, h->spec->content);
  if (!t || t->empty()) return false;
  eventloop::helpers::copy_to_clipboard(loop.shell(), *t);
  return true;
}

}  // namespace eventloop::input

}  // namespace pintra_ui
