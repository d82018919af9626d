#pragma once
// kardo::mpsc — a bounded first-in-first-out channel with many senders and one receiver.
// `send` blocks while the queue is full and fails once the receiver is gone; receiving
// blocks, blocks with a limit, or tries; the channel is closed for the receiver when
// every sender is gone and the queue is drained. Any thread may use either end; the
// receiver belongs to one thread at a time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kardo/expected.hpp"

namespace kardo::mpsc {

enum class RecvError : std::uint8_t { Empty, Timeout, Disconnected };

template <class T>
struct Shared {
  explicit Shared(std::size_t cap) : capacity(cap) {}
  std::mutex mu;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Shared<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& other) : s_(other.s_) {
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    if (--s_->senders == 0) s_->not_empty.notify_all();
  }

  // Blocks while full; gives the item back when the receiver is gone.
  kardo::expected<void, T> send(T item) {
    std::unique_lock lock(s_->mu);
    s_->not_full.wait(lock, [&] { return !s_->receiver_alive || s_->items.size() < s_->capacity; });
    if (!s_->receiver_alive) return std::unexpected(std::move(item));
    s_->items.push_back(std::move(item));
    s_->not_empty.notify_one();
    return {};
  }

 private:
  std::shared_ptr<Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() { close(); }

  // Refuses further sends and releases every blocked sender; queued items stay.
  void close() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->receiver_alive = false;
    s_->not_full.notify_all();
  }

  // Blocks; none once closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mu);
    s_->not_empty.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop_locked();
  }

  kardo::expected<T, RecvError> recv_timeout(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(s_->mu);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!s_->not_empty.wait_until(lock, deadline,
                                  [&] { return !s_->items.empty() || s_->senders == 0; })) {
      return std::unexpected(RecvError::Timeout);
    }
    auto item = pop_locked();
    if (!item) return std::unexpected(RecvError::Disconnected);
    return std::move(*item);
  }

  kardo::expected<T, RecvError> try_recv() {
    std::unique_lock lock(s_->mu);
    if (s_->items.empty()) {
      return std::unexpected(s_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }
    return std::move(*pop_locked());
  }

 private:
  std::optional<T> pop_locked() {
    if (s_->items.empty()) return std::nullopt;
    T item = std::move(s_->items.front());
    s_->items.pop_front();
    s_->not_full.notify_one();
    return item;
  }
  std::shared_ptr<Shared<T>> s_;
};

// A connected (sender, receiver) pair holding at most `capacity` items.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto s = std::make_shared<Shared<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace kardo::mpsc
