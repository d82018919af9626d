// The scriptable fake shell.
#include "pintra_entrada/falso.hpp"

namespace pintra_entrada {

// Simulates a window system in memory: events are queued at once or for a set time, and window
// calls only update records that the accessors read back. One mutex guards the queues, records and
// counters. Both pump and wait first move timed events that are due into the pending queue, which
// pump then hands over. Given a clock and a time to aim for, wait advances the clock instead of
// sleeping; otherwise it can block until a push or a wake.
void FakeShell::push(PlatformEvent e) {
  {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void FakeShell::push_at(pintra_base::Instant t, PlatformEvent e) {
  {
    std::lock_guard lock(mu_);
    timed_.emplace(t, std::move(e));
  }
  cv_.notify_all();
}

void FakeShell::move_due_locked() {
  if (!clock_) return;
  auto now = clock_->now();
  // Stops at the first entry not yet due, which relies on timed_ being ordered by time. Without a
  // clock, timed events stay where they are.
  while (!timed_.empty() && timed_.begin()->first <= now) {
    pending_.push_back(std::move(timed_.begin()->second));
    timed_.erase(timed_.begin());
  }
}

const FakeShell::Ventana* FakeShell::ventana(WindowId id) const {
  std::lock_guard lock(mu_);
  auto it = ventanas_.find(id);
  return it == ventanas_.end() ? nullptr : &it->second;
}
std::vector<WindowId> FakeShell::ventanas() const {
  std::lock_guard lock(mu_);
  std::vector<WindowId> out;
  for (auto& [id, v] : ventanas_) out.push_back(id);
  return out;
}
std::vector<std::optional<std::chrono::milliseconds>> FakeShell::waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}
int FakeShell::wakes() const {
  std::lock_guard lock(mu_);
  return wakes_;
}
int FakeShell::pumps() const {
  std::lock_guard lock(mu_);
  return pumps_;
}

std::expected<WindowId, std::string> FakeShell::create_window(const WindowAttributes& a) {
  std::lock_guard lock(mu_);
  // Fails before an id is taken, so a refused creation leaves no gap in the ids.
  if (fail_create) return std::unexpected(*fail_create);
  Ventana v;
  v.attrs = a;
  v.width = a.width;
  v.height = a.height;
  WindowId id = next_id_++;
  ventanas_.emplace(id, std::move(v));
  return id;
}

void FakeShell::destroy_window(WindowId id) {
  std::lock_guard lock(mu_);
  // The record is marked, not erased, so a destroyed window can still be looked up and listed.
  if (auto it = ventanas_.find(id); it != ventanas_.end()) it->second.destroyed = true;
}
void FakeShell::show_window(WindowId id) {
  std::lock_guard lock(mu_);
  if (auto it = ventanas_.find(id); it != ventanas_.end()) {
    // Counts hidden-to-shown changes only: showing a visible window again adds nothing.
    if (!it->second.visible) ++it->second.shows_while_hidden;
    it->second.visible = true;
  }
}
void FakeShell::set_minimized(WindowId id, bool on) {
  std::lock_guard lock(mu_);
  if (auto it = ventanas_.find(id); it != ventanas_.end()) it->second.minimized = on;
}
void FakeShell::set_fullscreen(WindowId id, bool on) {
  std::lock_guard lock(mu_);
  if (auto it = ventanas_.find(id); it != ventanas_.end()) it->second.fullscreen = on;
}
std::pair<std::uint32_t, std::uint32_t> FakeShell::inner_size(WindowId id) const {
  std::lock_guard lock(mu_);
  auto it = ventanas_.find(id);
  if (it == ventanas_.end()) return {0, 0};
  return {it->second.width, it->second.height};
}
void FakeShell::set_cursor(WindowId id, CursorIcon c) {
  std::lock_guard lock(mu_);
  if (auto it = ventanas_.find(id); it != ventanas_.end()) it->second.cursor = c;
}
void FakeShell::pre_present_notify(WindowId id) {
  std::lock_guard lock(mu_);
  if (auto it = ventanas_.find(id); it != ventanas_.end()) ++it->second.pre_presents;
}
bool FakeShell::set_clipboard(std::string_view text) {
  std::lock_guard lock(mu_);
  clip_ = std::string(text);
  return true;
}
std::optional<std::string> FakeShell::clipboard() const {
  std::lock_guard lock(mu_);
  return clip_;
}

void FakeShell::pump(std::vector<PlatformEvent>& out) {
  std::lock_guard lock(mu_);
  ++pumps_;
  move_due_locked();
  for (auto& e : pending_) {
    // A resize reported by the shell is also the window's new size.
    if (auto* w = std::get_if<PlatformEvent::Window>(&e.v)) {
      if (auto* r = std::get_if<WindowEvent::Resized>(&w->event.v)) {
        if (auto it = ventanas_.find(w->id); it != ventanas_.end()) {
          it->second.width = r->width;
          it->second.height = r->height;
        }
      }
    }
    out.push_back(std::move(e));
  }
  pending_.clear();
}

void FakeShell::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mu_);
  // Recorded before the early returns, so waits() lists even the calls that did not sleep.
  waits_.push_back(timeout);
  move_due_locked();
  // Returns with the clock unmoved. Clearing the flag uses up all earlier wakes together: three
  // wakes end one wait, not three.
  if (woken_ || !pending_.empty()) {
    woken_ = false;
    return;
  }
  if (timeout && clock_) {
    auto deadline = clock_->now() + *timeout;
    // With a 100 ms timeout and an event due in 30 ms, the clock moves 30 ms. The event stays in
    // timed_ until the next pump or wait moves it.
    if (!timed_.empty() && timed_.begin()->first < deadline) deadline = timed_.begin()->first;
    clock_->set(deadline);
    return;
  }
  if (!timeout && clock_ && !timed_.empty()) {
    clock_->set(timed_.begin()->first);
    return;
  }
  // Reached with nothing pending and no time the clock could jump to: a Quit is queued so that the
  // loop can end instead of blocking.
  if (quit_when_idle) {
    pending_.push_back(PlatformEvent{PlatformEvent::Quit{}});
    return;
  }
  if (timeout) {
    // The condition is tested before sleeping and after each notification, so a spurious wakeup
    // does not end the wait.
    cv_.wait_for(lock, *timeout, [&] { return woken_ || !pending_.empty(); });
  } else {
    cv_.wait(lock, [&] { return woken_ || !pending_.empty(); });
  }
  woken_ = false;
}

void FakeShell::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
    ++wakes_;
  }
  cv_.notify_all();
}

}  // namespace pintra_entrada
