#pragma once
// pintra_ui pointer input of the main window: the gesture records (pending taps and long
// presses, drags, what a double tap or long press delivers), the lookups in the hit cache,
// and the dispatcher of presses, releases, moves, focus loss, pinch and rotation, Ctrl+wheel
// and the Ctrl+C copy of a pointer selection.
//
// The dispatcher functions take the runtime's core and its event loop; they read and write
// the core's RuntimeState and deliver messages through it. UI thread only. Positions are
// window pixels. Messages travel boxed (Mensaje); no function here knows their type.
//
// Sections: records · hit-cache lookups · dispatcher

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "pintra_base/clock.hpp"
#include "pintra_compositor/hit.hpp"
#include "pintra_entrada/bucle.hpp"
#include "pintra_entrada/eventos.hpp"
#include "pintra_ui/arbol.hpp"
#include "pintra_ui/gestos.hpp"
#include "pintra_ui/redraw.hpp"
#include "pintra_ui/seleccion.hpp"

namespace pintra_ui {

class Nucleo;

// ---- records --------------------------------------------------------------------------------

// What a double tap or long press delivers: a ready message or a handler called with the
// press position relative to the view and the view's size.
struct GestureResolved {
  struct ConHandler {
    ManejadorEn h;
    float x, y, w, h_;
  };
  std::variant<Mensaje, ConHandler> v;
  // The message, consumed: a ready one is moved out, a handler is called.
  std::optional<Mensaje> producir() &&;
};

struct PendingLongPress {
  double x = 0, y = 0;
  GestureResolved deliver;
  pintra_base::Instant deadline;
};

struct PendingTap {
  std::optional<pintra_base::Instant> deadline;
  Mensaje msg;
  double x = 0, y = 0;
  bool released = false;
};

struct DragState {
  std::optional<std::uint64_t> payload;
  VelocitySamples samples;  // Velocity only
  DragHandlerKind kind = DragHandlerKind::Plain;
  ManejadorArrastre handler;  // of `kind`
  float press_x = 0, press_y = 0;  // At: the press relative to the view
  double last_x = 0, last_y = 0;
  // The handler with phase (0 moving, 1 end), delta and, for Velocity, (vx, vy).
  std::optional<Mensaje> llamar(std::uint8_t phase, float dx, float dy, float vx, float vy) const;
};

// The topmost clickable node's part of a press (handlers are looked up from `arbol` by index).
struct ClickHit {
  std::size_t index = 0;
  std::optional<std::uint64_t> payload;
  std::optional<pintra_layout::LayoutRect> rect;
};

// ---- hit-cache lookups ---------------------------------------------------------------------------

namespace eventloop::input {
std::optional<ClickHit> lookup_click_hit(const Arbol& m, const pintra_layout::ComputedLayout& layout, float x, float y);
}  // namespace eventloop::input

namespace eventloop::helpers {

// The topmost node under (x, y) that `pred` selects in the hit tree (RenderCache::hit), with
// its rectangle (zero without one). Every lookup below reads that tree.
std::optional<std::pair<std::size_t, pintra_layout::LayoutRect>> nodo_bajo(const RenderCache& rc, float x, float y,
                                                                          pintra_compositor::render::hit::Pred pred);
// The double-tap target's delivery (handler preferred) and whether it is exclusive.
std::optional<std::pair<GestureResolved, bool>> double_tap_hit_from_cache(const RenderCache& rc, float x, float y);
std::optional<GestureResolved> long_press_hit_from_cache(const RenderCache& rc, float x, float y);
// The ripple of the topmost ripple node with the press relative to its node (the window
// point itself when the node has no rectangle).
std::optional<std::pair<pintra_compositor::RippleSpec, std::pair<float, float>>> ripple_hit_from_cache(
    const RenderCache& rc, float x, float y);
std::optional<SelectableHit> selectable_hit_from_cache(const RenderCache& rc, float x, float y);
std::optional<SelectableHit> selectable_by_key(const RenderCache& rc, std::uint64_t key);

}  // namespace eventloop::helpers

// ---- dispatcher ------------------------------------------------------------------------------------

namespace eventloop::input {

using Loop = pintra_entrada::BucleNucleo;

// The view mounted afresh into a layout tree of its own and laid out at the surface size. The
// main tree's retained ids stay with the main tree (the next frame recycles against it), so
// no id of one tree is ever looked up in the other. The overlay view is mounted too (in a
// tree of its own), so that a press between an update and the next frame hits the overlay
// as the painted frame shows it, never the main view under it.
RenderCache arbol_hit(Aplicacion& app, MarcoEstado& m);
// Builds the hit-only cache into the state; the fast path stays closed until a full frame.
void build_hit_cache(Nucleo& rt);

// Hover tracking: a change of the hover-reactive node under the pointer sets the cursor,
// redraws, then delivers the old node's leave message and the new node's enter message.
// The leave message is the copy taken when the node became hovered: the node now at the
// old index may be another view.
void hover(Nucleo& rt, Loop& loop);
// The left press: rectangle click, focus, text selection, double tap, long press, ripple,
// then the click or the start of a drag.
void handle_left_press(Nucleo& rt, Loop& loop);
// The left release: the pending tap is delivered (or waits for its deadline), a selection
// stops following the pointer, a drag with a payload drops on the target under the pointer
// and then ends.
void handle_left_release(Nucleo& rt, Loop& loop);
// A pointer move: the selection follows while dragging, pending gestures are cancelled by
// distance, a drag moves (its messages leave the hit cache in place) and tracks the drop
// target, otherwise hover is tracked; then the pointer-move handler under the pointer.
void pointer_moved(Nucleo& rt, Loop& loop, double x, double y);
// A right or middle press against the hit cache (built when absent).
void press(Nucleo& rt, Loop& loop, pintra_entrada::BotonRaton boton);
// Losing window focus ends a drag where it is: no drop.
void focus_lost(Nucleo& rt, Loop& loop);

// The phase and value of a pinch (factor delta + 1, neutral 1) or rotation (degrees to
// radians, neutral 0): start 0, change 1, end or cancel 2.
std::pair<std::uint8_t, float> valor_pinch(pintra_entrada::Fase f, double delta);
std::pair<std::uint8_t, float> valor_rotacion(pintra_entrada::Fase f, float grados);
// The topmost scale (rotation) handler under the pointer gets (phase, value, position
// relative to its node).
void gesto(Nucleo& rt, Loop& loop, bool escala, std::uint8_t fase, float valor);
// With ctrl held over a scale handler the wheel is a zoom: factor 1.1^-dy. True when the
// handler took the wheel.
bool ctrl_wheel(Nucleo& rt, Loop& loop, float dy);
// Ctrl+C (or Super+C) with a non-empty selection: its text goes to the clipboard and the key
// is consumed (a clipboard that refuses loses the copy silently). False otherwise.
bool copiar_seleccion(Nucleo& rt, Loop& loop);

namespace detail {
// The [click-diag] lines of a left press at (x, y); `fria`: the cache was rebuilt for it.
void diagnostico_click(const RenderCache& rc, float x, float y, bool fria);
}  // namespace detail

}  // namespace eventloop::input

}  // namespace pintra_ui
