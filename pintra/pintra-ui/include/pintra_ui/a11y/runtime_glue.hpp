#pragma once
// pintra_ui accessibility glue — the main window's accessibility adapter as the runtime
// holds it: made by its factory (adapter.hpp) before the window is first shown, its three
// handlers posting through the loop's proxy; the tree pushed after full frames while an
// assistive client is active (built only then); the bridge's requests served on the UI
// thread.
//
// Threads: the UI thread, except the handlers, which the bridge may call on any thread.
//
// Sections: create_a11y_adapter · push_a11y_tree · handle_a11y_event

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "pintra_ui/a11y/adapter.hpp"
#include "pintra_ui/app.hpp"
#include "pintra_ui/mensaje.hpp"
#include "pintra_ui/redraw.hpp"

namespace pintra_ui::eventloop {

// ---- create_a11y_adapter ------------------------------------------------------------------

// The adapter for `window`, its three handlers each holding a copy of the proxy inside
// `handle`. Null without a factory or without a proxy (a detached or lifted handle has no
// loop to post to).
template <class Msg>
std::unique_ptr<a11y::Adapter> create_a11y_adapter(const a11y::AdapterFactory& factory, const Handle<Msg>& handle,
                                                   const std::string& title, std::uint64_t window) {
  if (!factory) return nullptr;
  const auto* p = std::get_if<typename Handle<Msg>::Proxy>(&handle.kind());
  if (!p) return nullptr;
  return factory(title, window, a11y::proxy_handlers<UserEvent<Msg>>(p->proxy));
}

// ---- push_a11y_tree -------------------------------------------------------------------------

// Hands the adapter the tree of the render cache's main mounted tree, focus on the first
// node whose focus key is `focused`, when a client is active. Nothing without an adapter
// or a render cache. Returns whether a tree was sent.
bool push_a11y_tree(a11y::Adapter* adapter, const MarcoEstado& m, std::optional<std::uint64_t> focused);

// ---- handle_a11y_event ------------------------------------------------------------------------

// One request of the bridge (UserEvent::Accessibility) with a runtime state present:
// - initial tree: pushed at once when a render cache exists, else `redraw()` (the frame
//   that follows pushes it);
// - action: served against the render cache (none: ignored). A Click's message goes to
//   `deliver(msg)` (update, invalidation and redraw are the caller's); a Focus rewrites
//   `focused`, discards the retained render and calls `redraw()`. An action while the model
//   slot is empty stops the program with "model";
// - deactivation: nothing.
void handle_a11y_event(a11y::Adapter* adapter, MarcoEstado& m, std::optional<std::uint64_t>& focused,
                       bool model_present, const AccessibilityEvent& ev, const std::function<void(Mensaje)>& deliver,
                       const std::function<void()>& redraw);

}  // namespace pintra_ui::eventloop
