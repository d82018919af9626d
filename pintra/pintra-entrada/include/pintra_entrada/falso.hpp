#pragma once
// pintra_entrada::FakeShell — a scriptable shell for tests. Events are scripted either to
// be pending at once (push) or to become pending when the manual clock reaches a time
// (push_at). A timed wait advances the manual clock to the earlier of its deadline and the
// next scripted time; an untimed wait with nothing scripted blocks until push or wake,
// or — with `quit_when_idle` — ends the loop with a Quit so a test script terminates.
// It also emits what X11 cannot (suspend, touch, touchpad pixel deltas) since tests script
// them directly. Records windows, cursors, clipboard, waits and wakes for assertions.
//
// Threads: push, push_at and wake from any thread; the rest on the loop's thread.

#include <condition_variable>
#include <map>
#include <mutex>

#include "pintra_base/clock.hpp"
#include "pintra_entrada/shell.hpp"

namespace pintra_entrada {

class FakeShell final : public Shell {
 public:
  struct Ventana {
    WindowAttributes attrs;
    std::uint32_t width = 0, height = 0;
    bool visible = false, minimized = false, fullscreen = false, destroyed = false;
    CursorIcon cursor = CursorIcon::Default;
    int shows_while_hidden = 0;
    int pre_presents = 0;  // pre-present notifications received
  };

  // `clock` (may be null: timed scripts then never come due) must outlive the shell.
  explicit FakeShell(pintra_base::ManualClock* clock = nullptr) : clock_(clock) {}

  void push(PlatformEvent e);
  void push_window(WindowId id, WindowEvent e) { push(PlatformEvent{PlatformEvent::Window{id, std::move(e)}}); }
  void push_at(pintra_base::Instant t, PlatformEvent e);
  void push_window_at(pintra_base::Instant t, WindowId id, WindowEvent e) {
    push_at(t, PlatformEvent{PlatformEvent::Window{id, std::move(e)}});
  }

  bool quit_when_idle = true;
  std::optional<std::string> fail_create;  // create_window fails with this text

  // Recorded.
  const Ventana* ventana(WindowId id) const;
  std::vector<WindowId> ventanas() const;
  std::vector<std::optional<std::chrono::milliseconds>> waits() const;
  int wakes() const;
  int pumps() const;

  std::expected<WindowId, std::string> create_window(const WindowAttributes& a) override;
  void destroy_window(WindowId id) override;
  void show_window(WindowId id) override;
  void set_minimized(WindowId id, bool on) override;
  void set_fullscreen(WindowId id, bool on) override;
  void focus_window(WindowId) override {}
  std::pair<std::uint32_t, std::uint32_t> inner_size(WindowId id) const override;
  std::optional<X11Handles> x11_handles(WindowId) const override { return std::nullopt; }
  void set_cursor(WindowId id, CursorIcon c) override;
  bool set_clipboard(std::string_view text) override;
  std::optional<std::string> clipboard() const override;
  void pre_present_notify(WindowId id) override;
  void pump(std::vector<PlatformEvent>& out) override;
  void wait(std::optional<std::chrono::milliseconds> timeout) override;
  void wake() override;

 private:
  void move_due_locked();
  pintra_base::ManualClock* clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PlatformEvent> pending_;
  std::multimap<pintra_base::Instant, PlatformEvent> timed_;
  bool woken_ = false;
  int wakes_ = 0, pumps_ = 0;
  std::vector<std::optional<std::chrono::milliseconds>> waits_;
  std::map<WindowId, Ventana> ventanas_;
  WindowId next_id_ = 1;
  std::optional<std::string> clip_;
};

}  // namespace pintra_entrada
