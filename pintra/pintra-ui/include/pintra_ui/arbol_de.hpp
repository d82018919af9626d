/*
 * Gives the message-agnostic core a view of a typed tree by answering each Arbol call from `m`.
 * Queries take a node index plus a slot or kind; two private switches, `campo` and `manejador`,
 * pick the member, so the public methods only test, wrap or box it. Messages leave through `caja`
 * or the Mensaje constructor, while callbacks leave as a handle paired with a function that
 * restores their type. The index arguments are positions in `m.nodes` and must refer to an
 * existing node.
 */
#pragma once
// pintra_ui::ArbolDe<Msg> — the Arbol of a tree mounted from View<Msg>: its nodes' messages
// boxed in Mensaje, its handlers wrapped without copying the callbacks. The only place
// besides the application's adapter that knows the message type. UI thread only.

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "pintra_compositor/hit.hpp"
#include "pintra_compositor/mounted.hpp"
#include "pintra_ui/a11y/build.hpp"
#include "pintra_ui/arbol.hpp"

namespace pintra_ui {

// Msg must be copyable as well as movable, because `mensaje` copies out of a const tree.
template <class Msg>
class ArbolDe final : public Arbol {
 public:
  using H = pintra_compositor::Handlers<Msg>;
  pintra_compositor::Mounted<Msg> m;

  ArbolDe() = default;
  explicit ArbolDe(pintra_compositor::Mounted<Msg> mm) : m(std::move(mm)) {}

  // The tree behind `a`, which must have been made for this message type.
  static ArbolDe& de(Arbol& a) { return static_cast<ArbolDe&>(a); }

  pintra_compositor::NodeList list() const override { return m.list(); }
  // Gives mutable access to the nodes in place. It does not run `index_hot`; that is the separate
  // call `reindexar`.
  pintra_compositor::NodeListMut list_mut() override { return pintra_compositor::NodeListMut(m.nodes); }
  void reindexar() override { m.index_hot(); }
  std::uint64_t raiz() const override { return m.root; }
  std::unordered_map<std::uint64_t, pintra_compositor::TextMeasure>& medidas() override { return m.text_measures; }

  bool tiene(std::size_t i, Ranura r) const override { return campo(m.nodes[i], r).has_value(); }
  std::optional<Mensaje> mensaje(std::size_t i, Ranura r) const override {
    const auto& v = campo(m.nodes[i], r);
    if (!v) return std::nullopt;
    // Copies the message instead of moving it, so the node keeps its own and can yield it again on
    // the next event.
    return Mensaje(*v);
  }
  ManejadorEn en(std::size_t i, En e) const override {
    const auto& s = manejador(m.nodes[i], e);
    if (!s) return {};
    // The lambda captures nothing and receives the callback as `f`. The cast must name the same
    // function type that `manejador` returns, since the void pointer carries no type to check.
    return {s, [](const void* f, float x, float y, float w, float h) {
              return caja((*static_cast<const std::function<typename H::At>*>(f))(x, y, w, h));
            }};
  }
  ManejadorArrastre arrastre(std::size_t i, DragHandlerKind k) const override {
    const auto& n = m.nodes[i];
    switch (k) {
      case DragHandlerKind::Plain:
        if (!n.draggable) return {};
        // All three kinds share one call shape, and a plain drag ignores the last two floats: (p,
        // 3, -2, 10, 20) reaches the callback as (p, 3, -2).
        return {n.draggable, [](const void* f, std::uint8_t p, float dx, float dy, float, float) {
                  return caja((*static_cast<const std::function<typename H::Drag>*>(f))(p, dx, dy));
                }};
      case DragHandlerKind::At:
        if (!n.draggable_at) return {};
        return {n.draggable_at, [](const void* f, std::uint8_t p, float dx, float dy, float a, float b) {
                  return caja((*static_cast<const std::function<typename H::DragAt>*>(f))(p, dx, dy, a, b));
                }};
      case DragHandlerKind::Velocity:
        if (!n.draggable_velocity) return {};
        return {n.draggable_velocity, [](const void* f, std::uint8_t p, float dx, float dy, float a, float b) {
                  return caja((*static_cast<const std::function<typename H::DragVelocity>*>(f))(p, dx, dy, a, b));
                }};
    }
    // Reached only by a kind outside the three cases; it gives the same empty result as a node
    // without that handler.
    return {};
  }
  std::optional<Mensaje> soltar(std::size_t i, std::uint64_t payload) const override {
    const auto& h = m.nodes[i].on_drop;
    if (!h) return std::nullopt;
    return caja((*h)(payload));
  }
  std::optional<Mensaje> gesto(std::size_t i, bool escala, std::uint8_t fase, float valor, float x,
                               float y) const override {
    const auto& h = escala ? m.nodes[i].on_scale : m.nodes[i].on_rotate;
    return caja((*h)(fase, valor, x, y));
  }
  void desplazar(std::span<const std::size_t> chain, float dx, float dy, std::vector<Mensaje>& out) const override {
    // Appends in the order returned and leaves earlier entries of `out` in place, so one vector
    // can gather several calls.
    for (auto& msg : pintra_compositor::render::hit::consume_scroll_chain(m.nodes, chain, dx, dy))
      out.emplace_back(std::move(msg));
  }

  bool a11y_push(a11y::Adapter& adapter, const pintra_layout::ComputedLayout& layout,
                 std::optional<std::uint64_t> focused) const override {
    return a11y::push_tree(adapter, a11y::NodeSpan<Msg>(m.nodes), layout, focused);
  }
  AccionA11y a11y_accion(const pintra_layout::ComputedLayout& layout, const AccessibilityEvent& ev,
                         std::optional<std::uint64_t>& focused) const override {
    // `focused` is passed by reference so that serving the action can update the caller's focus.
    // The change is reported apart from the message, which may be absent.
    auto out = a11y::serve_action(a11y::NodeSpan<Msg>(m.nodes), layout, ev, focused);
    return {out.focus_changed, caja(std::move(out.deliver))};
  }

 private:
  // Nullopt passes straight through, so no Mensaje is built without a message; a present one is
  // moved in, not copied.
  static std::optional<Mensaje> caja(std::optional<Msg> v) {
    if (!v) return std::nullopt;
    return Mensaje(std::move(*v));
  }
  // Returns a reference to the node's own member, so an empty handler can be tested without
  // copying it. A new En value needs a case here.
  static const pintra_compositor::Shared<typename H::At>& manejador(const pintra_compositor::MountedNode<Msg>& n,
                                                                    En e) {
    switch (e) {
      case En::ClickAt: return n.on_click_at;
      case En::ClickScreen: return n.on_click_screen;
      case En::RightClickAt: return n.on_right_click_at;
      case En::RightClickScreen: return n.on_right_click_screen;
      case En::HoverAt: return n.on_hover_at;
      case En::DoubleTapAt: return n.on_double_tap_at;
      case En::LongPressAt: return n.on_long_press_at;
    }
    // With a reference to return there is no "none" value to fall back on, so an unlisted value
    // stops the program.
    std::fputs("manejador\n", stderr);
    std::abort();
  }
  // Also returns by reference: `tiene` can test for a message without copying a Msg.
  static const std::optional<Msg>& campo(const pintra_compositor::MountedNode<Msg>& n, Ranura r) {
    switch (r) {
      case Ranura::Click: return n.click_msg;
      case Ranura::RightClick: return n.on_right_click;
      case Ranura::MiddleClick: return n.on_middle_click;
      case Ranura::PointerEnter: return n.on_pointer_enter;
      case Ranura::PointerLeave: return n.on_pointer_leave;
      case Ranura::DoubleTap: return n.on_double_tap;
      case Ranura::LongPress: return n.on_long_press;
    }
    std::fputs("ranura\n", stderr);
    std::abort();
  }
};

}  // namespace pintra_ui
