#pragma once
// pintra_ui::a11y adapter — what the runtime sees of a platform accessibility bridge:
// whether an assistive client is active, and a place to hand complete tree updates.
// The bridge reports back through three handlers (activation, action, deactivation),
// which the runtime makes from copies of its event loop's proxy so that every request
// reaches the UI thread as UserEvent::Accessibility. Handlers may be called on any
// thread; they must not block.
//
// Sections: Handlers · Adapter (and its factory) · RecordingAdapter (tests)

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pintra_ui/a11y/event.hpp"
#include "pintra_ui/a11y/tree.hpp"

namespace pintra_ui::a11y {

// ---- Handlers -----------------------------------------------------------------------------

struct Handlers {
  std::function<void(AccessibilityEvent)> activation;    // initial tree requested
  std::function<void(AccessibilityEvent)> action;        // Click or Focus on a node id
  std::function<void(AccessibilityEvent)> deactivation;  // the client went away
};

// Three handlers, each holding its own copy of `proxy`, posting the event as
// UserEvent::Accessibility (dropped silently once the loop is gone). `Proxy` is an
// EventLoopProxy<Msg>; `Ev` its UserEvent<Msg>.
template <class Ev, class Proxy>
Handlers proxy_handlers(const Proxy& proxy) {
  auto post = [](Proxy p) {
    return [p = std::move(p)](AccessibilityEvent e) {
      (void)p.send_event(Ev{typename Ev::Accessibility{e}});
    };
  };
  return Handlers{post(proxy), post(proxy), post(proxy)};
}

// ---- Adapter ----------------------------------------------------------------------------

class Adapter;

// Makes the adapter of the main window `window` of the application titled `title`; the
// handlers post the bridge's requests into the event loop. Null when the platform has no
// bridge to offer (nothing is ever sent then). Called on the UI thread, before the window
// is first shown.
using AdapterFactory =
    std::function<std::unique_ptr<Adapter>(const std::string& title, std::uint64_t window, Handlers handlers)>;

class Adapter {
 public:
  virtual ~Adapter() = default;
  // True while an assistive client is active. Any thread.
  virtual bool active() const = 0;
  // Replaces the bridge's copy of the tree. UI thread.
  virtual void update(TreeUpdate u) = 0;

  // Builds and hands over an update only while a client is active (nothing is sent
  // otherwise). UI thread.
  template <class Build>
  bool update_if_active(Build&& build) {
    if (!active()) return false;
    update(std::forward<Build>(build)());
    return true;
  }
};

// ---- RecordingAdapter ---------------------------------------------------------------------

// A bridge without a platform: records every update and lets a test play the assistive
// client (activate, request actions, go away). Thread-safe.
class RecordingAdapter final : public Adapter {
 public:
  explicit RecordingAdapter(Handlers h) : h_(std::move(h)) {}

  bool active() const override;
  void update(TreeUpdate u) override;

  // The client connects: the adapter becomes active and asks for the initial tree.
  void client_connects();
  // The client asks for `action` on `target`; ignored while inactive, like a platform
  // bridge that is not serving.
  void client_requests(NodeId target, Action action);
  // The client goes away: inactive again, deactivation reported.
  void client_leaves();

  std::vector<TreeUpdate> updates() const;
  // JSON of the last update; empty when none was sent.
  std::string last_json() const;

 private:
  Handlers h_;
  mutable std::mutex mu_;
  bool active_ = false;
  std::vector<TreeUpdate> updates_;
};

}  // namespace pintra_ui::a11y
