#pragma once
// kardo::subscriber — watchers of the changes to one tree's keys under a prefix.
// Writers reserve one slot (a one-shot) in every matching watcher's bounded queue
// (capacity 1024) before they link a change, and complete the slots after it took effect;
// a write that does not take effect leaves its slots empty and receivers skip them.
// A full queue makes matching writers wait (back-pressure).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "kardo/ivec.hpp"
#include "kardo/mpsc.hpp"
#include "kardo/oneshot.hpp"

namespace kardo::subscriber {

inline constexpr std::size_t kQueueCapacity = 1024;

struct Event {
  enum class Kind : std::uint8_t { Insert, Remove };
  Kind kind;
  IVec key;
  IVec value;  // Insert only
  static Event insert(IVec k, IVec v) { return {Kind::Insert, std::move(k), std::move(v)}; }
  static Event remove(IVec k) { return {Kind::Remove, std::move(k), IVec()}; }
  friend bool operator==(const Event&, const Event&) = default;
};

using Waker = oneshot::Waker;
using Slot = oneshot::OneShot<Event>;

struct SenderEntry {
  std::optional<Waker> waker;
  mpsc::Sender<Slot> sender;
};

struct SenderTable {
  std::shared_mutex lock;
  std::unordered_map<std::uint64_t, SenderEntry> entries;
};

// Process-wide subscriber ids.
inline std::atomic<std::uint64_t> ID_GEN{0};

enum class RecvTimeoutError : std::uint8_t { Timeout, Disconnected };

// One watcher. Used by one thread at a time; dropping it unregisters it (and releases a
// writer blocked on its full queue).
class Subscriber {
 public:
  Subscriber(Subscriber&&) noexcept = default;
  Subscriber& operator=(Subscriber&&) = delete;
  ~Subscriber();

  // Blocks until the next event; none once the subscription has ended.
  std::optional<Event> next();
  // The next event within `timeout`; a slot still pending at the timeout is kept.
  kardo::expected<Event, RecvTimeoutError> next_timeout(std::chrono::nanoseconds timeout);
  // Future form: ready with an event, ready with none at the end, or not ready (the
  // waker is kept and called by the next matching write).
  oneshot::Poll<Event> poll(const Waker& waker);

 private:
  friend class Subscribers;
  Subscriber(std::uint64_t id, mpsc::Receiver<Slot> queue, std::shared_ptr<SenderTable> table)
      : id_(id), queue_(std::move(queue)), table_(std::move(table)) {}
  std::uint64_t id_;
  mpsc::Receiver<Slot> queue_;
  std::optional<Slot> pending_;
  std::shared_ptr<SenderTable> table_;
};

// A writer's reservation; completing it delivers the event, dropping it completes every
// slot empty.
class ReservedBroadcast {
 public:
  void complete(const Event& event) &&;

 private:
  friend class Subscribers;
  std::vector<std::pair<std::optional<Waker>, oneshot::OneShotFiller<Event>>> slots_;
};

class Subscribers {
 public:
  Subscribers() = default;
  Subscribers(const Subscribers&) = delete;
  Subscribers& operator=(const Subscribers&) = delete;
  // Ends every subscription (queued events stay readable).
  ~Subscribers();

  // Waits for every batch holding `hold_unordered` to end, and keeps new ones from
  // taking it while the registration is made.
  Subscriber register_prefix(Bytes prefix);
  // Held by a batch whose events would leave key order (one applied in runs at once) for
  // as long as it delivers events: no registration is made meanwhile, so a subscriber
  // sees such a batch whole or not at all. Not taken (an empty lock) while a registration
  // waits or is made, or, unless `even_watched`, once anyone has watched here. Never
  // blocks.
  std::shared_lock<std::shared_mutex> hold_unordered(bool even_watched);
  // Whether any subscription was ever made here (it stays true once it is).
  bool ever_watched() const { return in_use_.load(std::memory_order_seq_cst); }
  // None when nobody watches a matching prefix (no lock taken when never watched).
  // Inline while nobody has ever watched: every write asks, and mostly nobody does.
  std::optional<ReservedBroadcast> reserve(Bytes key) {
    if (!in_use_.load(std::memory_order_seq_cst)) return std::nullopt;
    return reserve_watched(key);
  }

 private:
  // `reserve` once some subscription was made.
  std::optional<ReservedBroadcast> reserve_watched(Bytes key);

  std::shared_mutex prefixes_lock_;
  std::map<std::vector<std::uint8_t>, std::shared_ptr<SenderTable>> prefixes_;
  std::atomic<bool> in_use_{false};
  // Shared by batches holding `hold_unordered`, exclusive to a registration.
  std::shared_mutex unordered_lock_;
  // Registrations waiting for or holding `unordered_lock_`: batches keep off it meanwhile,
  // so a stream of batches cannot keep a registration waiting.
  std::atomic<std::uint32_t> registering_{0};
};

}  // namespace kardo::subscriber
