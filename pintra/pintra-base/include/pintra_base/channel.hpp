#pragma once
// pintra_base::channel — an unbounded first-in-first-out queue with many senders and one
// receiver. `send` never blocks and fails (giving the value back) once the receiver is
// gone; the receiver blocks, blocks with a time limit, or tries. The channel is
// disconnected for the receiver when the last sender is gone and the queue is drained.
// Senders are copyable and may be used from any thread; the receiver is move-only and
// used by one thread at a time. Order is FIFO per sender, and across senders in the
// order in which their sends completed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace pintra_base {

enum class RecvError : std::uint8_t { Empty, Timeout, Disconnected };

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Enqueues and wakes the receiver; returns the value when the receiver is gone.
  std::expected<void, T> send(T v) const {
    if (!s_) return std::unexpected(std::move(v));
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return std::unexpected(std::move(v));
      s_->items.push_back(std::move(v));
    }
    s_->ready.notify_one();
    return {};
  }

 private:
  void reset() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lock(s_->mu);
      last = --s_->senders == 0;
    }
    if (last) s_->ready.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::deque<T> drop;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      drop.swap(s_->items);
    }
  }

  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(s_->mu);
    return take_locked(RecvError::Empty);
  }
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(s_->mu);
    s_->ready.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    return take_locked(RecvError::Disconnected);
  }
  // Waits at most `timeout` (measured on the steady clock) for a value.
  template <class Rep, class Period>
  std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(s_->mu);
    bool got = s_->ready.wait_for(lock, timeout, [&] { return !s_->items.empty() || s_->senders == 0; });
    if (!got) return std::unexpected(RecvError::Timeout);
    return take_locked(RecvError::Disconnected);
  }

 private:
  std::expected<T, RecvError> take_locked(RecvError when_empty) {
    if (!s_->items.empty()) {
      T v = std::move(s_->items.front());
      s_->items.pop_front();
      return v;
    }
    return std::unexpected(s_->senders == 0 ? RecvError::Disconnected : when_empty);
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace pintra_base
