#pragma once
// pintra_ui application contract: the App concept an application type satisfies, the
// loop's UserEvent, the event-loop proxy, the Handle lent to init and update (with
// spawn for background jobs), and the delivery of one message to update.
//
// Threads: everything of the application runs on the UI thread; spawn's jobs run on
// threads of their own and hand their message back through the proxy (which may be
// used from any thread) or the lifted sink (called on the job's thread).
//
// Sections: UserEvent · EventLoopProxy · Handle and spawn · App concept and defaults ·
// delivery

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "pintra_base/channel.hpp"
#include "pintra_compositor/view.hpp"
#include "pintra_ui/a11y/event.hpp"
#include "pintra_ui/vigia.hpp"

namespace pintra_entrada {
struct KeyEvent;
}

namespace pintra_ui {

// ---- UserEvent ------------------------------------------------------------------------------

template <class Msg>
struct UserEvent {
  struct Message { Msg msg; };
  struct Exit {};
  struct OpenWindow { std::uint64_t key; std::string title; std::uint32_t width, height; };
  struct CloseWindow { std::uint64_t key; };
  struct Minimize { bool on; };
  struct Fullscreen { bool on; };
  struct Wake {};
  struct Accessibility { AccessibilityEvent event; };
  struct FileDrop { std::filesystem::path path; };
  // In this order: Msg, Exit, OpenWindow, CloseWindow, Minimize, Fullscreen, Wake,
  // Accessibility, FileDrop.
  std::variant<Message, Exit, OpenWindow, CloseWindow, Minimize, Fullscreen, Wake, Accessibility, FileDrop> v;
};

// ---- EventLoopProxy ---------------------------------------------------------------------------

// The sending end of the loop's unbounded queue plus its wake target. Copies share the
// queue; the queue lives while any copy does (a detached job keeps it alive), and sends
// fail once the loop (the receiver) is gone.
template <class Msg>
class EventLoopProxy {
 public:
  EventLoopProxy(pintra_base::Sender<UserEvent<Msg>> tx, std::shared_ptr<const std::function<void()>> wake)
      : tx_(std::move(tx)), wake_(std::move(wake)) {}
  // Enqueues and wakes the loop; false (the event dropped) when the loop no longer exists.
  bool send_event(UserEvent<Msg> ev) const {
    if (!tx_.send(std::move(ev))) return false;
    if (wake_ && *wake_) (*wake_)();
    return true;
  }

 private:
  pintra_base::Sender<UserEvent<Msg>> tx_;
  std::shared_ptr<const std::function<void()>> wake_;
};

// ---- Handle and spawn ---------------------------------------------------------------------------

template <class Msg>
class Handle {
 public:
  using Sink = std::shared_ptr<const std::function<void(Msg)>>;
  struct Proxy { EventLoopProxy<Msg> proxy; };
  struct Detached {};
  struct Lifted { Sink sink; };

  static Handle proxy(EventLoopProxy<Msg> p) { return Handle(Proxy{std::move(p)}); }
  static Handle detached() { return Handle(Detached{}); }
  static Handle lifted(Sink s) { return Handle(Lifted{std::move(s)}); }

  bool is_proxy() const { return std::holds_alternative<Proxy>(kind_); }
  bool is_detached() const { return std::holds_alternative<Detached>(kind_); }
  bool is_lifted() const { return std::holds_alternative<Lifted>(kind_); }
  const std::variant<Proxy, Detached, Lifted>& kind() const { return kind_; }

  // Runs `job` (callable once, returning a Msg) on a new detached thread and brings its
  // message back: through the proxy as UserEvent::Message (dropped silently when the
  // loop is gone), to the sink on the job's thread, or nowhere (Detached). Returns at once.
  // A thread that cannot be created stops the program with "failed to spawn thread".
  template <class Job>
  void spawn(Job job) const {
    auto payload = kind_;  // the sender copy or sink share travels with the thread
    try {
      std::thread t([payload = std::move(payload), job = std::move(job)]() mutable {
        Msg m = std::move(job)();
        if (auto* p = std::get_if<Proxy>(&payload)) {
          (void)p->proxy.send_event(UserEvent<Msg>{typename UserEvent<Msg>::Message{std::move(m)}});
        } else if (auto* l = std::get_if<Lifted>(&payload)) {
          (*l->sink)(std::move(m));
        }
      });
      t.detach();
    } catch (const std::system_error&) {
      std::fprintf(stderr, "failed to spawn thread\n");
      std::abort();
    }
  }

 private:
  explicit Handle(std::variant<Proxy, Detached, Lifted> k) : kind_(std::move(k)) {}
  std::variant<Proxy, Detached, Lifted> kind_;
};

// ---- App concept and defaults ---------------------------------------------------------------------

// An application: a model type, a copyable message type that may cross threads, and
// title, init, update and view. view_overlay, on_key, on_file_drop and view_window are
// optional (see the call_* helpers for their defaults), and so is min_size, the smallest
// (width, height) the main window may be resized to (none by default).
template <class A>
concept App = requires(const A& app, typename A::Model model, typename A::Msg msg, Handle<typename A::Msg>& h) {
  requires std::copy_constructible<typename A::Msg>;
  requires std::move_constructible<typename A::Model>;
  { app.title() } -> std::convertible_to<std::string>;
  { app.init(h) } -> std::same_as<typename A::Model>;
  { app.update(std::move(model), msg, h) } -> std::same_as<typename A::Model>;
  { app.view(std::as_const(model)) } -> std::same_as<pintra_compositor::View<typename A::Msg>>;
};

// No overlay unless the application draws one.
template <App A>
std::optional<pintra_compositor::View<typename A::Msg>> call_view_overlay(const A& app, const typename A::Model& m) {
  if constexpr (requires { app.view_overlay(m); }) return app.view_overlay(m);
  else return std::nullopt;
}
template <App A>
std::optional<typename A::Msg> call_on_key(const A& app, const typename A::Model& m, const pintra_entrada::KeyEvent& k) {
  if constexpr (requires { app.on_key(m, k); }) return app.on_key(m, k);
  else return std::nullopt;
}
// The default drops the path: no message.
template <App A>
std::optional<typename A::Msg> call_on_file_drop(const A& app, const typename A::Model& m, std::filesystem::path p) {
  if constexpr (requires { app.on_file_drop(m, std::move(p)); }) return app.on_file_drop(m, std::move(p));
  else return std::nullopt;
}
// The default is an empty view: no text, no children, no handlers.
template <App A>
pintra_compositor::View<typename A::Msg> call_view_window(const A& app, const typename A::Model& m, std::uint64_t key) {
  if constexpr (requires { app.view_window(m, key); }) return app.view_window(m, key);
  else return {};
}

// ---- delivery ---------------------------------------------------------------------------------------

// Delivers one message: the model is taken out of its slot, update runs under the
// watchdog with `site` as its kind, and the result goes back. An empty slot is an
// internal fault: the program stops with "model".
template <App A>
void entregar(const A& app, std::optional<typename A::Model>& slot, typename A::Msg msg, Handle<typename A::Msg>& h,
              std::source_location site = std::source_location::current()) {
  if (!slot) {
    std::fprintf(stderr, "model\n");
    std::abort();
  }
  typename A::Model m = std::move(*slot);
  slot.reset();
  slot.emplace(eventloop::vigia::aplicar_update(app, std::move(m), std::move(msg), h, site));
}

}  // namespace pintra_ui
