#pragma once
// pintra_base::Clock — the monotonic "now" that every time-dependent part of the toolkit
// (gestures, animations, watchdog, key repeat) reads, so that tests can drive time by hand.
// Implementations must be safe to call from any thread.

#include <atomic>
#include <chrono>

namespace pintra_base {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The operating system's monotonic clock.
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told to; starts at a fixed instant. Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1)) : ns_(start.time_since_epoch().count()) {}
  Instant now() const override { return Instant{Duration{ns_.load(std::memory_order_acquire)}}; }
  void advance(Duration d) { ns_.fetch_add(d.count(), std::memory_order_acq_rel); }
  void set(Instant t) { ns_.store(t.time_since_epoch().count(), std::memory_order_release); }

 private:
  std::atomic<Duration::rep> ns_;
};

// The process's clock: the system clock unless a test installed another with
// set_process_clock. The returned reference stays valid until the next set_process_clock.
const Clock& process_clock();
// Installs `c` (which must outlive its use) or, with nullptr, restores the system clock.
void set_process_clock(const Clock* c);

// Milliseconds between two instants as f64 (seconds + nanoseconds / 1e9) * 1000.
inline double elapsed_ms(Instant from, Instant to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace pintra_base
