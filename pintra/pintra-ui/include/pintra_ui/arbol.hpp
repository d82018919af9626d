#pragma once
// pintra_ui::Arbol — a mounted view tree as the runtime's core sees it: the message-free node
// list that layout, painting and hit testing read, and the node's messages and handlers
// reached by index with their message type erased (boxed in Mensaje). Made only by the
// application's adapter (arbol_de.hpp), which knows the message type.
//
// Handles (ManejadorEn, ManejadorArrastre) share the node's callback: they stay valid after
// the tree is replaced, as a pending long press or a running drag needs.
// Threads: the UI thread only (the callbacks are the application's).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/computed_layout.hpp"
#include "pintra_ui/a11y/event.hpp"
#include "pintra_ui/mensaje.hpp"

namespace pintra_ui {

namespace a11y {
class Adapter;
}

// The plain messages a node may carry.
enum class Ranura : std::uint8_t { Click, RightClick, MiddleClick, PointerEnter, PointerLeave, DoubleTap, LongPress };
// The handlers called with a point and a size (x, y, width, height).
enum class En : std::uint8_t { ClickAt, ClickScreen, RightClickAt, RightClickScreen, HoverAt, DoubleTapAt, LongPressAt };

enum class DragHandlerKind : std::uint8_t { Plain, At, Velocity };

// A shared handler called with (x, y, width, height); empty when the node has none.
struct ManejadorEn {
  std::shared_ptr<const void> h;
  std::optional<Mensaje> (*fn)(const void*, float, float, float, float) = nullptr;
  explicit operator bool() const { return h != nullptr; }
  std::optional<Mensaje> operator()(float x, float y, float w, float hh) const { return fn(h.get(), x, y, w, hh); }
};

// A shared drag handler of one kind, called with (phase, dx, dy, a, b): a and b are unused by
// a plain drag, the press position for At, the velocity for Velocity.
struct ManejadorArrastre {
  std::shared_ptr<const void> h;
  std::optional<Mensaje> (*fn)(const void*, std::uint8_t, float, float, float, float) = nullptr;
  explicit operator bool() const { return h != nullptr; }
  std::optional<Mensaje> operator()(std::uint8_t fase, float dx, float dy, float a, float b) const {
    return fn(h.get(), fase, dx, dy, a, b);
  }
};

// What serving an accessibility action did (see a11y::serve_action).
struct AccionA11y {
  bool focus_changed = false;
  std::optional<Mensaje> deliver;
};

class Arbol {
 public:
  virtual ~Arbol() = default;

  // -- the message-free side
  virtual pintra_compositor::NodeList list() const = 0;
  // Writable bases; call reindexar() after changing hit-tested attributes.
  virtual pintra_compositor::NodeListMut list_mut() = 0;
  virtual void reindexar() = 0;
  virtual std::uint64_t raiz() const = 0;
  // Layout node -> the measuring copy of its text (what the layout's measure function reads).
  virtual std::unordered_map<std::uint64_t, pintra_compositor::TextMeasure>& medidas() = 0;
  std::size_t size() const { return list().size(); }

  // -- messages and handlers of node i (i must be an index of the list)
  virtual bool tiene(std::size_t i, Ranura r) const = 0;
  // A copy of the message, none when the node has none.
  virtual std::optional<Mensaje> mensaje(std::size_t i, Ranura r) const = 0;
  virtual ManejadorEn en(std::size_t i, En e) const = 0;
  virtual ManejadorArrastre arrastre(std::size_t i, DragHandlerKind k) const = 0;
  // The drop handler with the payload; none without a handler or when it declines.
  virtual std::optional<Mensaje> soltar(std::size_t i, std::uint64_t payload) const = 0;
  // The scale (escala) or rotation handler, which the node must have.
  virtual std::optional<Mensaje> gesto(std::size_t i, bool escala, std::uint8_t fase, float valor, float x,
                                       float y) const = 0;
  // Offers (dx, dy) to the scroll chain `chain` (indices of this list), appending the messages.
  virtual void desplazar(std::span<const std::size_t> chain, float dx, float dy, std::vector<Mensaje>& out) const = 0;

  // -- accessibility
  // Hands the adapter this tree laid out by `layout` (see a11y::push_tree).
  virtual bool a11y_push(a11y::Adapter& adapter, const pintra_layout::ComputedLayout& layout,
                         std::optional<std::uint64_t> focused) const = 0;
  virtual AccionA11y a11y_accion(const pintra_layout::ComputedLayout& layout, const AccessibilityEvent& ev,
                                 std::optional<std::uint64_t>& focused) const = 0;
};

}  // namespace pintra_ui
