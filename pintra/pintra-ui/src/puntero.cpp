// Pointer input of the main window: gesture records, hit-cache lookups and the dispatcher.
#include "pintra_ui/puntero.hpp"

#include <chrono>
#include <cmath>
#include <string>

#include "pintra_compositor/medicion.hpp"
#include "pintra_entrada/cursor.hpp"
#include "pintra_hal/aviso.hpp"
#include "pintra_ui/nucleo.hpp"
#include "pintra_ui/switches.hpp"
#include "pintra_ui/teclado.hpp"

namespace pintra_ui {

namespace hit = pintra_compositor::render::hit;

// ---- records --------------------------------------------------------------------------------

std::optional<Mensaje> GestureResolved::producir() && {
  // Consumes the record. A ready message is moved out; otherwise the handler runs now with the
  // position and size stored at the press, so the app's code isn't called for a gesture that gets
  // cancelled first.
  if (auto* m = std::get_if<Mensaje>(&v)) return std::move(*m);
  const auto& c = std::get<ConHandler>(v);
  return c.h(c.x, c.y, c.w, c.h_);
}

// Adapts one call to the three handler kinds through the last two arguments: Plain gets zeros, At
// the press point inside the node, Velocity the speed. Callers pass phase 0 for a move and 1 for
// the end of the drag.
std::optional<Mensaje> DragState::llamar(std::uint8_t phase, float dx, float dy, float vx, float vy) const {
  switch (kind) {
    case DragHandlerKind::Plain: return handler(phase, dx, dy, 0, 0);
    case DragHandlerKind::At: return handler(phase, dx, dy, press_x, press_y);
    case DragHandlerKind::Velocity: return handler(phase, dx, dy, vx, vy);
  }
  return std::nullopt;
}

// ---- hit-cache lookups ---------------------------------------------------------------------------

namespace eventloop::input {
std::optional<ClickHit> lookup_click_hit(const Arbol& m, const pintra_layout::ComputedLayout& layout, float x,
                                         float y) {
  const auto list = m.list();
  auto i = hit::hit_test_pred(list, layout, x, y, hit::Pred::Click);
  if (!i) return std::nullopt;
  const auto& n = list[*i];
  // The rectangle stays optional here, so the caller can tell a node without layout from one
  // placed at the origin.
  return ClickHit{*i, n.drag_payload, layout.get(n.layout_node)};
}
}  // namespace eventloop::input

namespace eventloop::helpers {

// Finds the node under the point that satisfies pred, with its rectangle. A node without layout
// gets a default rectangle, so callers that need a real one must ask the layout again, as
// pointer_moved does.
std::optional<std::pair<std::size_t, pintra_layout::LayoutRect>> nodo_bajo(const RenderCache& rc, float x, float y,
                                                                          hit::Pred pred) {
  const auto t = rc.hit();
  const auto list = t.mounted.list();
  auto i = hit::hit_test_pred(list, t.layout, x, y, pred);
  if (!i) return std::nullopt;
  return std::pair{*i, t.layout.get(list[*i].layout_node).value_or(pintra_layout::LayoutRect{})};
}

std::optional<std::pair<GestureResolved, bool>> double_tap_hit_from_cache(const RenderCache& rc, float x, float y) {
  auto h = nodo_bajo(rc, x, y, hit::Pred::DoubleTap);
  if (!h) return std::nullopt;
  const auto& [i, r] = *h;
  const Arbol& a = rc.hit().mounted;
  const bool exclusivo = a.list()[i].double_tap_exclusive;
  // A handler that wants the position wins over a fixed message. It gets the point relative to the
  // node: a press at x = 130 on a node at x = 100 passes 30.
  if (auto at = a.en(i, En::DoubleTapAt))
    return std::pair{GestureResolved{GestureResolved::ConHandler{std::move(at), x - r.x, y - r.y, r.width, r.height}},
                     exclusivo};
  return std::pair{GestureResolved{std::move(*a.mensaje(i, Ranura::DoubleTap))}, exclusivo};
}

// Same preference as for the double tap. The result holds its own handler or message, so it can
// wait in PendingLongPress after the tree is gone.
std::optional<GestureResolved> long_press_hit_from_cache(const RenderCache& rc, float x, float y) {
  auto h = nodo_bajo(rc, x, y, hit::Pred::LongPress);
  if (!h) return std::nullopt;
  const auto& [i, r] = *h;
  const Arbol& a = rc.hit().mounted;
  if (auto at = a.en(i, En::LongPressAt))
    return GestureResolved{GestureResolved::ConHandler{std::move(at), x - r.x, y - r.y, r.width, r.height}};
  return GestureResolved{std::move(*a.mensaje(i, Ranura::LongPress))};
}

std::optional<std::pair<pintra_compositor::RippleSpec, std::pair<float, float>>> ripple_hit_from_cache(
    const RenderCache& rc, float x, float y) {
  const auto t = rc.hit();
  const auto list = t.mounted.list();
  auto i = hit::hit_test_pred(list, t.layout, x, y, hit::Pred::Ripple);
  if (!i || !list[*i].ripple) return std::nullopt;
  const auto& n = list[*i];
  auto r = t.layout.get(n.layout_node);
  // The ripple's centre is relative to the node; without a rectangle the window position is used
  // as it is.
  return std::pair{*n.ripple, r ? std::pair{x - r->x, y - r->y} : std::pair{x, y}};
}

std::optional<SelectableHit> selectable_hit_from_cache(const RenderCache& rc, float x, float y) {
  return selectable_hit(rc.hit().mounted.list(), rc.hit().layout, x, y);
}
// Looks the node up by key instead of by point, so a selection drag can go on after the pointer
// has left the text.
std::optional<SelectableHit> selectable_by_key(const RenderCache& rc, std::uint64_t key) {
  return selectable_node_in(rc.hit().mounted.list(), rc.hit().layout, key);
}

}  // namespace eventloop::helpers

// ---- dispatcher ------------------------------------------------------------------------------------

namespace eventloop::input {

// Mounts and lays out the app's view for hit testing, without painting it. It needs m.grafico for
// the window size. The overlay, when there is one, is laid out around the cursor position. The
// main tree is moved into the result only after its layout, because the measurer and the layout
// call still read it.
RenderCache arbol_hit(Aplicacion& app, MarcoEstado& m) {
  const auto [w, h] = m.grafico->tamano();
  pintra_layout::LayoutTree arbol, arbol_overlay;
  auto [mounted, vo] = app.montar_para_hit(arbol, arbol_overlay, float(w), float(h), m.typesetter);
  std::optional<OverlayCache> overlay;
  if (vo)
    overlay = eventloop::helpers::maquetar_overlay(std::move(vo), arbol_overlay, float(w), float(h), m.typesetter,
                                                   float(m.cursor_x), float(m.cursor_y));
  pintra_compositor::render::medicion::TextMeasurer medir{m.typesetter, mounted->medidas()};
  auto layout = arbol.compute_with_measure_reciclando(mounted->raiz(), float(w), float(h), medir, std::nullopt);
  if (!layout) detener("layout");
  return RenderCache{std::nullopt, std::move(overlay), std::move(mounted), std::move(*layout)};
}

// Stores a fresh hit tree in the frame state and drops the retained frame with it. References into
// the previous cache are invalid afterwards.
void build_hit_cache(Nucleo& rt) {
  if (!rt.state()) return;
  auto& s = *rt.state();
  if (!rt.app().tiene_modelo()) detener("model");
  s.marco->render_cache = arbol_hit(rt.app(), *s.marco);
  s.marco->retained_frame.reset();
}

void hover(Nucleo& rt, Loop& loop) {
  if (!rt.state()) return;
  auto& s = *rt.state();
  auto& m = *s.marco;
  // Without a tree nothing can be hit, so the old hover stays and the flag records that an update
  // is owed.
  if (!m.render_cache) {
    s.hover_atrasado = true;
    return;
  }
  const bool atrasado = std::exchange(s.hover_atrasado, false);
  const auto t = m.render_cache->hit();
  const auto list = t.mounted.list();
  const float x = float(s.cursor_x), y = float(s.cursor_y);
  auto nuevo = hit::hit_test_pred(list, t.layout, x, y, hit::Pred::Hover);
  if (nuevo == s.hovered) {
    // The node is unchanged, but after an owed update the screen may still show another highlight;
    // only then is a repaint asked for.
    if (atrasado && nuevo != m.hover_pintado) {
      invalidar_render(m);
      loop.request_redraw(s.window);
    }
    return;
  }
  // The leave message was taken when the pointer entered, so it can be sent even if that node's
  // tree is gone by now.
  auto leave = std::move(s.hover_leave);
  std::optional<Mensaje> enter;
  s.hover_leave.reset();
  if (nuevo) {
    // Both messages are fetched while the tree exists: enter is for now, leave is stored for when
    // the pointer moves off.
    enter = t.mounted.mensaje(*nuevo, Ranura::PointerEnter);
    s.hover_leave = t.mounted.mensaje(*nuevo, Ranura::PointerLeave);
  }
  s.hovered = nuevo;
  loop.shell().set_cursor(s.window, pintra_entrada::cursor_de_codigo(hit::hit_test_cursor(list, t.layout, x, y)));
  // The frame redraws the highlight in place when nothing but this hover changed on screen:
  // the retained render stays while no message moves the model (a click before the frame
  // still hits the tree on screen), else its trees wait in recycling for the full frame.
  const auto [w, h] = m.grafico ? m.grafico->tamano() : std::pair<std::uint32_t, std::uint32_t>{0, 0};
  // Decided before invalidar_render below, since it judges the render that is still held.
  const bool en_sitio = m.grafico && hover_retenible(m, w, h);
  loop.request_redraw(s.window);
  if (en_sitio && !leave && !enter) {
    m.etapas.latencia.armar();
    // Remembers the invalidation count at which only the hover had changed; a later invalidation
    // makes the two numbers differ.
    m.solo_hover = m.invalidaciones;
    return;
  }
  // The messages were already moved out of the tree, so nothing below reads t or list once the
  // render is invalidated.
  invalidar_render(m);
  if (leave) rt.deliver(loop, std::move(*leave));
  // Leave goes before enter. Delivering runs the app, so the state is checked again before each
  // further use.
  if (enter && rt.state()) rt.deliver(loop, std::move(*enter));
  // Reads the count after both deliveries, so that their own invalidations are included, and goes
  // through rt.state() again instead of the earlier references.
  if (en_sitio && rt.state()) rt.state()->marco->solo_hover = rt.state()->marco->invalidaciones;
}

namespace detail {
namespace {
std::string entero(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }
std::string rect_debug(const std::optional<pintra_layout::LayoutRect>& r) {
  if (!r) return "None";
  return "Some(LayoutRect { x: " + std::to_string(r->x) + ", y: " + std::to_string(r->y) +
         ", width: " + std::to_string(r->width) + ", height: " + std::to_string(r->height) + " })";
}
}  // namespace

// Only writes diagnostics: first the node that wins the click, then the overlay-layer nodes whose
// rectangle holds the cursor, which helps to see what lies over the target.
void diagnostico_click(const RenderCache& rc, float x, float y, bool fria) {
  using pintra_hal::aviso::escribir;
  const std::string pos = "cursor=(" + entero(x) + "," + entero(y) + ")";
  escribir("[click-diag] handle_left_press " + pos + " cache=" + (fria ? "fr\xc3\xado\xe2\x86\x92reconstruido" : "vigente"));
  const auto t = rc.hit();
  const auto list = t.mounted.list();
  if (auto i = hit::hit_test_pred(list, t.layout, x, y, hit::Pred::Click)) {
    const auto& n = list[*i];
    escribir("[click-diag] " + pos + " GANA idx=" + std::to_string(*i) + " rect=" +
             rect_debug(t.layout.get(n.layout_node)) + " on_click=" +
             (t.mounted.tiene(*i, Ranura::Click) ? "true" : "false") + " on_click_screen=" +
             (t.mounted.en(*i, En::ClickScreen) ? "true" : "false") + " over_layer=" + (n.over_layer ? "true" : "false"));
  } else {
    escribir("[click-diag] " + pos + " sin hit");
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& n = list[i];
    if (!n.over_layer) continue;
    auto r = t.layout.get(n.layout_node);
    // The right and bottom edges are outside: a node at x = 10 with width 100 holds 109.9 but not
    // 110.
    if (!r || !(x >= r->x && y >= r->y && x < r->x + r->width && y < r->y + r->height)) continue;
    escribir("[click-diag]   over idx=" + std::to_string(i) + " subtree_end=" + std::to_string(n.subtree_end) +
             " rect=(" + entero(r->x) + "," + entero(r->y) + "," + entero(r->width) + "," + entero(r->height) +
             ") \xe2\x86\x92 contiene el cursor");
  }
}
}  // namespace detail

// Runs the steps of a press in a fixed order: screen click, focus, selection, double tap, long
// press, ripple, then click or drag. A step may invalidate the render or run the app, so later
// ones test m.render_cache again instead of keeping a tree from before.
void handle_left_press(Nucleo& rt, Loop& loop) {
  namespace helpers = eventloop::helpers;
  if (!rt.state()) return;
  auto& s = *rt.state();
  auto& m = *s.marco;
  if (!rt.app().tiene_modelo()) detener("model");
  // Noted before the rebuild, because the diagnostic reports whether the cache had been missing.
  const bool fria = !m.render_cache;
  if (fria) build_hit_cache(rt);
  const float x = float(s.cursor_x), y = float(s.cursor_y);
  if (click_diag_enabled()) detail::diagnostico_click(*m.render_cache, x, y, fria);
  // Rectangle click: the press ends here.
  {
    const auto t = m.render_cache->hit();
    if (auto i = hit::hit_test_pred(t.mounted.list(), t.layout, x, y, hit::Pred::Click)) {
      if (auto screen = t.mounted.en(*i, En::ClickScreen)) {
        auto r = t.layout.get(t.mounted.list()[*i].layout_node);
        // The handler gets the node's rectangle in window coordinates. If the node has no layout
        // or is at most half a pixel wide, it gets the cursor with a size of zero.
        auto msg = r && r->width > 0.5f ? screen(r->x, r->y, r->width, r->height) : screen(x, y, 0, 0);
        if (msg) rt.deliver(loop, std::move(*msg));
        // Returns even when the handler gave no message, so this press starts no focus change,
        // selection, gesture or drag.
        return;
      }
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
    // Replaces an earlier selection with a caret at the press. The key lets pointer_moved find the
    // text again, and the last flag marks the drag as running.
    m.seleccion = TextSelection{helpers::caret_en(m.typesetter, *sel_hit, x, y), sel_hit->key, true};
    invalidar_render(m);
    loop.request_redraw(s.window);
  } else if (m.seleccion) {
    m.seleccion.reset();
    invalidar_render(m);
    loop.request_redraw(s.window);
  }
  // One reading serves the tap, the click delay, the long press and the ripple, so their times
  // share the same origin.
  const auto now = rt.clock().now();
  // Double tap (only while the cache survived the steps above).
  std::optional<pintra_base::Instant> demora;
  bool tragar_click = false;
  if (m.render_cache) {
    if (auto dt = helpers::double_tap_hit_from_cache(*m.render_cache, x, y)) {
      auto& [g, exclusivo] = *dt;
      // A first tap is only recorded. On an exclusive node it also holds the click back for 400
      // ms: a press at 1000 ms sets the deadline to 1400, leaving room for a second tap.
      if (!double_tap_qualifies(s.last_tap, now, s.cursor_x, s.cursor_y)) {
        s.last_tap = LastTap{now, s.cursor_x, s.cursor_y};
        if (exclusivo) demora = now + std::chrono::milliseconds(400);
      } else {
        // Clears the time so that this tap isn't taken as the first of another pair.
        s.last_tap.time.reset();
        // Exclusive means the double tap replaces the clicks: the first press's pending click is
        // dropped and this press's is swallowed. On other nodes the clicks go out as well.
        if (exclusivo) {
          s.tap.reset();
          tragar_click = true;
        }
        if (auto msg = std::move(g).producir()) rt.deliver(loop, std::move(*msg));
      }
    }
  }
  // Long press.
  if (m.render_cache) {
    // Armed here with the press position, so that pointer_moved can cancel it on drift; a release
    // cancels it too.
    if (auto lp = helpers::long_press_hit_from_cache(*m.render_cache, x, y))
      s.long_press = PendingLongPress{s.cursor_x, s.cursor_y, std::move(*lp), now + std::chrono::milliseconds(500)};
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
  std::optional<RenderCache> temporal;
  // The temporary tree serves this press only and is not stored in m.render_cache, so the frame
  // state still shows that its render was discarded.
  if (!m.render_cache) temporal.emplace(arbol_hit(rt.app(), m));
  const RenderCache& rc = m.render_cache ? *m.render_cache : *temporal;
  const Arbol& a = rc.hit().mounted;
  auto ch = lookup_click_hit(a, rc.hit().layout, x, y);
  if (!ch) return;
  const std::size_t i = ch->index;
  std::optional<Mensaje> click;
  std::optional<DragState> drag;
  // The first match wins: Velocity, At, Plain, ClickAt, then the fixed click message. Of the drag
  // kinds, only At can also produce a click.
  if (auto v = a.arrastre(i, DragHandlerKind::Velocity)) {
    drag.emplace();
    drag->kind = DragHandlerKind::Velocity;
    // The node isn't asked for a click here, so click stays empty and the press only starts a
    // drag.
    drag->handler = std::move(v);
  } else if (auto at = a.arrastre(i, DragHandlerKind::At); at && ch->rect) {
    const float px = x - ch->rect->x, py = y - ch->rect->y;
    if (auto c = a.en(i, En::ClickAt)) click = c(px, py, ch->rect->width, ch->rect->height);
    drag.emplace();
    drag->kind = DragHandlerKind::At;
    drag->handler = std::move(at);
    drag->press_x = px;
    drag->press_y = py;
  } else if (auto p = a.arrastre(i, DragHandlerKind::Plain)) {
    drag.emplace();
    drag->kind = DragHandlerKind::Plain;
    drag->handler = std::move(p);
    // Sets the starting drop target, so that pointer_moved asks for a redraw only when the target
    // really changes.
    if (ch->payload && m.render_cache)
      m.render_cache->drop_target =
          hit::hit_test_pred(m.render_cache->mounted->list(), m.render_cache->layout, x, y, hit::Pred::Drop);
  } else if (auto c = a.en(i, En::ClickAt); c && ch->rect) {
    click = c(x - ch->rect->x, y - ch->rect->y, ch->rect->width, ch->rect->height);
  } else {
    click = a.mensaje(i, Ranura::Click);
  }
  const bool con_payload = ch->payload.has_value();
  if (drag) {
    drag->payload = ch->payload;
    // Starts the deltas at the press: the first move reports its distance from here.
    drag->last_x = s.cursor_x;
    drag->last_y = s.cursor_y;
    s.drag = std::move(drag);
    loop.request_redraw(s.window);
  }
  // The click message and the drag handler are already held outside the tree, so it can go before
  // the app runs.
  temporal.reset();
  if (!click || tragar_click) return;
  // A click goes out at once unless the node can be dragged with a payload or a double tap may
  // follow. In those cases it waits in s.tap: without a deadline the release sends it, and moving
  // too far cancels it, so a drag doesn't end as a click.
  if (!con_payload && !demora) {
    rt.deliver(loop, std::move(*click));
  } else {
    s.tap = PendingTap{demora, std::move(*click), s.cursor_x, s.cursor_y, false};
  }
}

void handle_left_release(Nucleo& rt, Loop& loop) {
  if (!rt.state()) return;
  auto& s = *rt.state();
  auto& m = *s.marco;
  if (!rt.app().tiene_modelo()) detener("model");
  const auto now = rt.clock().now();
  // A long press that is still pending at the release has not lasted long enough and is dropped.
  s.long_press.reset();
  if (s.tap) {
    // Moved out and cleared before delivery, so that the app's code doesn't run with the tap still
    // pending.
    auto t = std::move(*s.tap);
    s.tap.reset();
    // Too early to rule out a second tap: with a deadline of 1400 ms, a release at 1100 puts the
    // tap back marked as released, while one at 1500 delivers it here.
    if (t.deadline && now < *t.deadline) {
      t.released = true;
      s.tap = std::move(t);
    } else {
      rt.deliver(loop, std::move(t.msg));
    }
  }
  // The selection itself stays; it just stops following the pointer.
  if (m.seleccion) m.seleccion->dragging = false;
  if (!s.drag) return;
  // Taken out of the state first, so the drag counts as over while the messages below are
  // delivered.
  auto d = std::move(*s.drag);
  s.drag.reset();
  if (d.payload) {
    // The tap delivered above may have discarded the cache, and the drop target is searched afresh
    // at the release point.
    if (!m.render_cache) build_hit_cache(rt);
    const auto& rc = *m.render_cache;
    if (auto i = hit::hit_test_pred(rc.mounted->list(), rc.layout, float(s.cursor_x), float(s.cursor_y),
                                    hit::Pred::Drop))
      if (auto msg = rc.mounted->soltar(*i, *d.payload)) rt.deliver(loop, std::move(*msg));
  }
  std::pair<float, float> v{0.f, 0.f};
  // Only Velocity drags collect samples, so the other kinds end with a speed of zero.
  if (d.kind == DragHandlerKind::Velocity) v = compute_drag_velocity(d.samples, now);
  // The end message follows the drop. It carries no movement, because pointer_moved has already
  // reported it.
  if (auto msg = d.llamar(1, 0.f, 0.f, v.first, v.second)) rt.deliver(loop, std::move(*msg));
  invalidar_render(m);
  loop.request_redraw(s.window);
}

void pointer_moved(Nucleo& rt, Loop& loop, double x, double y) {
  if (!rt.state()) return;
  auto& s = *rt.state();
  auto& m = *s.marco;
  if (!rt.app().tiene_modelo()) detener("model");
  // Stored before anything else, since hover and the later presses read the position from the
  // state.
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
  // Distances are measured from the press, not from the last move. A drift of (5, 5) is about 7.07
  // pixels: it cancels the pending tap but leaves the long press armed.
  if (s.long_press && std::hypot(x - s.long_press->x, y - s.long_press->y) > 8.0) s.long_press.reset();
  if (s.tap && std::hypot(x - s.tap->x, y - s.tap->y) > 6.0) s.tap.reset();
  if (s.drag) {
    auto& d = *s.drag;
    // Deltas run from the previous move, not from the press, so the handler must add them up if it
    // wants the total.
    const double dx = x - d.last_x, dy = y - d.last_y;
    d.last_x = x;
    d.last_y = y;
    bool entregado = false;
    if (dx != 0.0 || dy != 0.0) {
      // Recorded before the handler runs; the release computes the final speed from these samples.
      if (d.kind == DragHandlerKind::Velocity) push_velocity_sample(d.samples, VelocitySample{rt.clock().now(), dx, dy});
      if (auto msg = d.llamar(0, float(dx), float(dy), 0.f, 0.f)) {
        rt.deliver_sin_invalidar(std::move(*msg));
        entregado = true;
      }
    }
    bool cambio = false;
    // The drag is checked again because the delivery above may have changed the state; d is not
    // used from here on.
    if (s.drag && s.drag->payload && m.render_cache) {
      auto& rc = *m.render_cache;
      auto t = hit::hit_test_pred(rc.mounted->list(), rc.layout, fx, fy, hit::Pred::Drop);
      if (t != rc.drop_target) {
        rc.drop_target = t;
        cambio = true;
      }
    }
    if (cambio || entregado) loop.request_redraw(s.window);
  } else {
    // Hover is updated only without a drag, so the highlight stays where it was while something is
    // dragged.
    hover(rt, loop);
  }
  // The steps above may have discarded the cache. The move handler is then skipped, not run
  // against a rebuilt tree.
  if (!rt.state() || !m.render_cache) return;
  const auto& rc = *m.render_cache;
  if (auto h = eventloop::helpers::nodo_bajo(rc, fx, fy, hit::Pred::PointerMove)) {
    const Arbol& a = rc.hit().mounted;
    // nodo_bajo hides a missing layout behind a default rectangle, so it is checked here before
    // local coordinates are handed out.
    if (rc.hit().layout.get(a.list()[h->first].layout_node)) {
      const auto handler = a.en(h->first, En::HoverAt);
      if (auto msg = handler(fx - h->second.x, fy - h->second.y, h->second.width, h->second.height))
        rt.deliver(loop, std::move(*msg));
    }
  }
}

// Handles the right and middle buttons; any other produces no message. It expects rt.state() to
// exist, unlike the handlers that return early without it.
void press(Nucleo& rt, Loop& loop, pintra_entrada::BotonRaton boton) {
  using B = pintra_entrada::BotonRaton;
  auto& s = *rt.state();
  if (!rt.app().tiene_modelo()) detener("model");
  if (!s.marco->render_cache) build_hit_cache(rt);
  const auto rc = s.marco->render_cache->hit();
  const float x = float(s.cursor_x), y = float(s.cursor_y);
  const auto list = rc.mounted.list();
  std::optional<Mensaje> msg;
  if (boton == B::Right) {
    auto idx = hit::hit_test_pred(list, rc.layout, x, y, hit::Pred::RightClick);
    if (!idx) return;
    const auto r = rc.layout.get(list[*idx].layout_node).value_or(pintra_layout::LayoutRect{});
    // The screen handler wins and gets the cursor in window coordinates with the node's size,
    // whereas the left button's screen handler gets the node's origin. Next comes the handler with
    // local coordinates, then the fixed message.
    if (auto screen = rc.mounted.en(*idx, En::RightClickScreen)) msg = screen(x, y, r.width, r.height);
    else if (auto at = rc.mounted.en(*idx, En::RightClickAt)) msg = at(x - r.x, y - r.y, r.width, r.height);
    else msg = rc.mounted.mensaje(*idx, Ranura::RightClick);
  } else if (boton == B::Middle) {
    auto idx = hit::hit_test_pred(list, rc.layout, x, y, hit::Pred::MiddleClick);
    if (idx) msg = rc.mounted.mensaje(*idx, Ranura::MiddleClick);
  }
  if (msg) rt.deliver(loop, std::move(*msg));
}

// Ends a running drag when no release will be handled for it: the handler gets phase 1 with zero
// speed, and a payload is not dropped on any node.
void focus_lost(Nucleo& rt, Loop& loop) {
  if (!rt.state()) return;
  auto& s = *rt.state();
  if (!s.drag) return;
  auto d = std::move(*s.drag);
  s.drag.reset();
  if (auto msg = d.llamar(1, 0.f, 0.f, 0.f, 0.f)) rt.deliver(loop, std::move(*msg));
  invalidar_render(*s.marco);
  loop.request_redraw(s.window);
}

// Maps a pinch step to a phase code and a scale factor: a delta of 0.05 while moving gives 1.05. A
// delta that isn't finite gives the neutral 1, and phases other than Started and Moved end the
// gesture with 2.
std::pair<std::uint8_t, float> valor_pinch(pintra_entrada::Fase f, double delta) {
  using F = pintra_entrada::Fase;
  if (f == F::Started) return {0, 1.0f};
  if (f == F::Moved) return {1, std::isfinite(delta) ? float(delta + 1.0) : 1.0f};
  return {2, 1.0f};
}
// Same phase codes as valor_pinch, with the angle turned from degrees to radians: 90 gives about
// 1.5708. The neutral value here is 0, as angles add where scales multiply.
std::pair<std::uint8_t, float> valor_rotacion(pintra_entrada::Fase f, float grados) {
  using F = pintra_entrada::Fase;
  if (f == F::Started) return {0, 0.0f};
  if (f == F::Moved) return {1, std::isfinite(grados) ? grados * 0.017453292f : 0.0f};
  return {2, 0.0f};
}

void gesto(Nucleo& rt, Loop& loop, bool escala, std::uint8_t fase, float valor) {
  if (!rt.state()) return;
  auto& s = *rt.state();
  // A gesture step without a tree is dropped, not answered with a rebuild as a press is.
  if (!s.marco->render_cache) return;
  const auto& rc = *s.marco->render_cache;
  auto h = eventloop::helpers::nodo_bajo(rc, float(s.cursor_x), float(s.cursor_y),
                                         escala ? hit::Pred::Scale : hit::Pred::Rotate);
  if (!h) return;
  // The gesture's centre is passed relative to the node, so the app can scale or rotate around the
  // cursor.
  const float px = float(s.cursor_x) - h->second.x, py = float(s.cursor_y) - h->second.y;
  if (auto msg = rc.hit().mounted.gesto(h->first, escala, fase, valor, px, py)) rt.deliver(loop, std::move(*msg));
}

// Treats Ctrl and the wheel as a pinch on the node under the cursor. The result says whether such
// a node was found, even if it gave no message; false means the wheel was not used here.
bool ctrl_wheel(Nucleo& rt, Loop& loop, float dy) {
  if (!rt.state()) return false;
  auto& s = *rt.state();
  if (!s.modifiers.ctrl || !s.marco->render_cache) return false;
  const auto& rc = *s.marco->render_cache;
  auto h = eventloop::helpers::nodo_bajo(rc, float(s.cursor_x), float(s.cursor_y), hit::Pred::Scale);
  if (!h) return false;
  const float px = float(s.cursor_x) - h->second.x, py = float(s.cursor_y) - h->second.y;
  // Sent as phase 1 with no start or end around it. A dy of -1 gives 1.1 and +1 about 0.909, so
  // opposite steps cancel out.
  if (auto msg = rc.hit().mounted.gesto(h->first, true, 1, std::pow(1.1f, -dy), px, py))
    rt.deliver(loop, std::move(*msg));
  return true;
}

// Returns true only when text was handed to the clipboard; each missing piece on the way ends in
// false.
bool copiar_seleccion(Nucleo& rt, Loop& loop) {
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
  // An empty selection, such as a plain press on text, leaves the clipboard as it was.
  if (!t || t->empty()) return false;
  eventloop::helpers::copy_to_clipboard(loop.shell(), *t);
  return true;
}

}  // namespace eventloop::input

}  // namespace pintra_ui
