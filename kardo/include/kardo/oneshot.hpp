#pragma once
// kardo::oneshot — a channel that carries exactly one result. The filler delivers once;
// dropping it unfilled completes the channel empty, so no waiter hangs. The receiver
// blocks (`wait`), blocks with a limit (`wait_timeout`, which keeps the receiver usable
// and tells a timeout apart from an empty completion), or is polled with a waker.
// Filler and receiver may live on different threads; one waiter at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include "kardo/expected.hpp"
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "kardo/arc.hpp"

namespace kardo::oneshot {

// A task waker: called once to reschedule the task that registered it.
using Waker = std::function<void()>;

enum class RecvTimeoutError : std::uint8_t {
  Timeout,       // the time ran out; the channel stays waitable
  Disconnected,  // completed empty (filler dropped unfilled, or the item was taken)
};

template <class T>
struct OneShotState {
  bool filled = false;
  bool fused = false;
  std::optional<T> item;
  std::optional<Waker> waker;
};

template <class T>
struct Slot {
  std::mutex mu;
  OneShotState<T> state;
};

template <class T>
class OneShotFiller;

// Outcome of `poll`: not ready, or ready with the item (none for an empty completion).
template <class T>
struct Poll {
  bool ready = false;
  std::optional<T> item;
};

template <class T>
class OneShot {
 public:
  // A connected (filler, receiver) pair.
  static std::pair<OneShotFiller<T>, OneShot<T>> pair() {
    auto slot = arc::Arc<Slot<T>>::make();
    auto signal = arc::Arc<std::condition_variable>::make();
    return {OneShotFiller<T>(slot, signal), OneShot<T>(std::move(slot), std::move(signal))};
  }

  OneShot(OneShot&&) noexcept = default;
  OneShot& operator=(OneShot&&) noexcept = default;

  // Blocks until complete; the result, or none for an empty completion. Consumes.
  std::optional<T> wait() && {
    std::unique_lock lock(slot_->mu);
    signal_->wait(lock, [&] { return slot_->state.filled; });
    return std::exchange(slot_->state.item, std::nullopt);
  }

  // Blocks for at most `timeout` in total (spurious wake-ups do not extend it).
  kardo::expected<T, RecvTimeoutError> wait_timeout(std::chrono::nanoseconds timeout) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(slot_->mu);
    auto remaining = timeout;
    while (!slot_->state.filled) {
      const auto start = Clock::now();
      if (remaining > Clock::duration::max() - start.time_since_epoch()) {
        signal_->wait(lock);  // the deadline cannot be represented: no limit
      } else if (signal_->wait_until(lock, start + remaining) == std::cv_status::timeout &&
                 !slot_->state.filled) {
        return std::unexpected(RecvTimeoutError::Timeout);
      }
      const auto elapsed = Clock::now() - start;
      remaining = elapsed >= remaining ? std::chrono::nanoseconds::zero()
                                       : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             remaining - elapsed);
    }
    std::optional<T> item = std::exchange(slot_->state.item, std::nullopt);
    if (!item) return std::unexpected(RecvTimeoutError::Disconnected);
    return std::move(*item);
  }

  // Asynchronous form: registers `waker` while incomplete; ready once, then pending.
  Poll<T> poll(const Waker& waker) {
    std::lock_guard lock(slot_->mu);
    OneShotState<T>& s = slot_->state;
    if (s.fused) return {};
    if (s.filled) {
      s.fused = true;
      return {true, std::exchange(s.item, std::nullopt)};
    }
    s.waker = waker;
    return {};
  }

 private:
  friend class OneShotFiller<T>;
  OneShot(arc::Arc<Slot<T>> slot, arc::Arc<std::condition_variable> signal)
      : slot_(std::move(slot)), signal_(std::move(signal)) {}
  arc::Arc<Slot<T>> slot_;
  arc::Arc<std::condition_variable> signal_;
};

template <class T>
class OneShotFiller {
 public:
  OneShotFiller(OneShotFiller&& other) noexcept
      : slot_(std::move(other.slot_)), signal_(std::move(other.signal_)), live_(other.live_) {
    other.live_ = false;
  }
  OneShotFiller& operator=(OneShotFiller&&) = delete;
  OneShotFiller(const OneShotFiller&) = delete;

  // Delivers the result and consumes the filler.
  void fill(T item) && {
    complete(std::optional<T>(std::move(item)));
    live_ = false;
  }

  ~OneShotFiller() {
    if (live_) complete(std::nullopt);  // empty completion: nobody is left hanging
  }

 private:
  friend class OneShot<T>;
  OneShotFiller(arc::Arc<Slot<T>> slot, arc::Arc<std::condition_variable> signal)
      : slot_(std::move(slot)), signal_(std::move(signal)) {}

  void complete(std::optional<T> item) {
    {
      std::lock_guard lock(slot_->mu);
      OneShotState<T>& s = slot_->state;
      if (!item && s.filled) return;
      if (s.waker) {
        Waker w = std::move(*s.waker);
        s.waker.reset();
        w();
      }
      s.filled = true;
      if (item) s.item = std::move(item);
    }
    signal_->notify_all();
  }

  arc::Arc<Slot<T>> slot_;
  arc::Arc<std::condition_variable> signal_;
  bool live_ = true;
};

}  // namespace kardo::oneshot
