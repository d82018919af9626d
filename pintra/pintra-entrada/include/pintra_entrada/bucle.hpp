#pragma once
// pintra_entrada::EventLoop — the toolkit's own event loop over a Shell. One pass:
// announce the pass (new_events), drain the shell's events, drain the proxy's user events,
// deliver the coalesced redraw
// requests, run the idle step (about_to_wait), then — unless a redraw was requested
// meanwhile or the loop polls — sleep per the control flow (wait-until rounded up to whole
// milliseconds). A user event posted from any thread enqueues and then wakes the shell,
// and the shell's wake is sticky, so a post racing the loop going to sleep is never lost.
//
// Threads: run and every EventLoop method on the loop's thread; sender() and waker()
// copies on any thread, also after the loop is gone (posts then fail or do nothing).

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pintra_base/channel.hpp"
#include "pintra_base/clock.hpp"
#include "pintra_entrada/shell.hpp"

namespace pintra_entrada {

struct ControlFlow {
  enum class Kind : std::uint8_t { Wait, Poll, WaitUntil };
  Kind kind = Kind::Wait;
  pintra_base::Instant until{};
  static ControlFlow wait() { return {}; }
  static ControlFlow poll() { return {Kind::Poll, {}}; }
  static ControlFlow wait_until(pintra_base::Instant t) { return {Kind::WaitUntil, t}; }
  friend bool operator==(const ControlFlow&, const ControlFlow&) = default;
};

// Whole milliseconds from `now` to `until`, rounded up; 0 when already due.
std::chrono::milliseconds ms_hasta(pintra_base::Instant now, pintra_base::Instant until);

// The non-generic part of the loop: control flow, redraw flags, exit, the wake target.
class BucleNucleo {
 public:
  BucleNucleo(Shell& shell, const pintra_base::Clock& clock);
  ~BucleNucleo();
  BucleNucleo(const BucleNucleo&) = delete;
  BucleNucleo& operator=(const BucleNucleo&) = delete;

  Shell& shell() { return shell_; }
  const pintra_base::Clock& clock() const { return clock_; }
  void exit() { exit_ = true; }
  bool exiting() const { return exit_; }
  void set_control_flow(ControlFlow cf) { cf_ = cf; }
  ControlFlow control_flow() const { return cf_; }
  // Coalesced: any number of requests before the next delivery give one redraw.
  void request_redraw(WindowId id) { redraws_.insert(id); }
  // A redraw was requested and not delivered yet (the pass will not sleep).
  bool redraw_pending() const { return !redraws_.empty(); }
  // Drops a pending redraw of a window that is going away.
  void forget_window(WindowId id) { redraws_.erase(id); }
  // A wake function for the proxy: any thread; a no-op once the loop is gone.
  std::shared_ptr<const std::function<void()>> waker() const { return waker_; }

 protected:
  std::vector<WindowId> take_redraws();
  // Sleeps per the control flow (nothing for Poll or a due deadline).
  void sleep();

 private:
  struct WakeTarget {
    std::mutex mu;
    Shell* shell;
  };
  Shell& shell_;
  const pintra_base::Clock& clock_;
  ControlFlow cf_;
  std::set<WindowId> redraws_;
  bool exit_ = false;
  std::shared_ptr<WakeTarget> target_;
  std::shared_ptr<const std::function<void()>> waker_;
};

template <class U>
class EventLoop;

// The loop's handler (the runtime). Every call happens on the loop's thread.
template <class U>
class Handler {
 public:
  virtual ~Handler() = default;
  // A pass begins: every shell event pending from here on is drained in this pass.
  virtual void new_events(EventLoop<U>&) {}
  virtual void resumed(EventLoop<U>& loop) = 0;
  virtual void suspended(EventLoop<U>& loop) = 0;
  virtual void window_event(EventLoop<U>& loop, WindowId id, WindowEvent ev) = 0;
  virtual void user_event(EventLoop<U>& loop, U ev) = 0;
  virtual void about_to_wait(EventLoop<U>& loop) = 0;
};

template <class U>
class EventLoop : public BucleNucleo {
 public:
  EventLoop(Shell& shell, const pintra_base::Clock& clock) : BucleNucleo(shell, clock) {
    auto [tx, rx] = pintra_base::channel<U>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  // The sending end of the user-event queue (pair it with waker() for a proxy).
  pintra_base::Sender<U> sender() const { return *tx_; }
  // Posts from the loop's own thread (no wake needed).
  void post(U ev) { (void)tx_->send(std::move(ev)); }

  // Runs until exit() is called or the shell reports Quit.
  void run(Handler<U>& h) {
    std::vector<PlatformEvent> evs;
    while (!exiting()) {
      evs.clear();
      h.new_events(*this);
      shell().pump(evs);
      for (auto& e : evs) {
        if (exiting()) break;
        if (std::holds_alternative<PlatformEvent::Resumed>(e.v)) h.resumed(*this);
        else if (std::holds_alternative<PlatformEvent::Suspended>(e.v)) h.suspended(*this);
        else if (auto* w = std::get_if<PlatformEvent::Window>(&e.v)) h.window_event(*this, w->id, std::move(w->event));
        else exit();
      }
      while (!exiting()) {
        auto u = rx_->try_recv();
        if (!u) break;
        h.user_event(*this, std::move(*u));
      }
      if (exiting()) break;
      for (WindowId id : take_redraws()) {
        if (exiting()) break;
        h.window_event(*this, id, WindowEvent{WindowEvent::RedrawRequested{}});
      }
      if (exiting()) break;
      h.about_to_wait(*this);
      if (exiting() || redraw_pending()) continue;
      sleep();
    }
  }

 private:
  std::optional<pintra_base::Sender<U>> tx_;
  std::optional<pintra_base::Receiver<U>> rx_;
};

}  // namespace pintra_entrada
