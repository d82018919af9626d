// Prefix watchers: registration, reservation and delivery, the three receive forms.

#include "kardo/subscriber.hpp"

#include <algorithm>
#include <mutex>

namespace kardo::subscriber {

namespace {
// Delivers events to prefix watchers in two steps. A writer first queues an unfilled slot with the
// watchers whose prefix matches its key, then completing the reservation fills those slots and
// calls the wakers copied with them. A subscriber therefore sees events in reservation order, and
// waits on its oldest slot even when a later one is already filled. The prefix map's lock is taken
// before a table's lock, and the registration count, the in-use flag and the unordered lock keep
// new watchers from appearing while a batch holds that lock.
bool has_prefix(Bytes key, const std::vector<std::uint8_t>& prefix) {
  // The size test comes first, or std::equal would read past the end of a key shorter than the
  // prefix.
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}
}  // namespace

Subscriber Subscribers::register_prefix(Bytes prefix) {
  // Raised before waiting for the lock, so that new batches give up in hold_unordered instead of
  // keeping this registration out.
  registering_.fetch_add(1, std::memory_order_seq_cst);
  struct Registered {
    std::atomic<std::uint32_t>& count;
    ~Registered() { count.fetch_sub(1, std::memory_order_seq_cst); }
  } registered{registering_};
  std::unique_lock gate(unordered_lock_);
  in_use_.store(true, std::memory_order_seq_cst);
  std::vector<std::uint8_t> key(prefix.begin(), prefix.end());
  {
    std::shared_lock shared(prefixes_lock_);
    if (prefixes_.find(key) == prefixes_.end()) {
      // A shared_mutex cannot be upgraded: asking for the exclusive lock while still holding the
      // shared one would deadlock this thread.
      shared.unlock();
      std::unique_lock excl(prefixes_lock_);
      if (prefixes_.find(key) == prefixes_.end()) {
        prefixes_.emplace(key, std::make_shared<SenderTable>());
      }
    }
  }
  auto [tx, rx] = mpsc::bounded<Slot>(kQueueCapacity);
  std::shared_lock shared(prefixes_lock_);
  std::shared_ptr<SenderTable> table = prefixes_.at(key);
  std::uint64_t id;
  {
    std::unique_lock tl(table->lock);
    id = ID_GEN.fetch_add(1);
    table->entries.emplace(id, SenderEntry{std::nullopt, std::move(tx)});
  }
  return Subscriber(id, std::move(rx), std::move(table));
}

// Never waits: the caller must test owns_lock() on the result. With in_use_ set and no
// registration running, false gives back an unowned lock, while true can still get the lock.
std::shared_lock<std::shared_mutex> Subscribers::hold_unordered(bool even_watched) {
  if (registering_.load(std::memory_order_seq_cst) != 0) return {};
  std::shared_lock held(unordered_lock_, std::try_to_lock);
  // Checked again once held: a registration that began before is now done (in_use_ is
  // set) or has not taken the lock yet and waits for this batch.
  if (held.owns_lock() &&
      (registering_.load(std::memory_order_seq_cst) != 0 || (!even_watched && in_use_.load(std::memory_order_seq_cst)))) {
    held.unlock();
  }
  return held;
}

std::optional<ReservedBroadcast> Subscribers::reserve_watched(Bytes key) {
  std::shared_lock shared(prefixes_lock_);
  if (prefixes_.empty()) return std::nullopt;
  ReservedBroadcast out;
  for (auto& [prefix, table] : prefixes_) {
    if (!has_prefix(key, prefix)) continue;
    std::shared_lock tl(table->lock);
    for (auto& [id, entry] : table->entries) {
      auto [filler, receiver] = Slot::pair();
      auto sent = entry.sender.send(std::move(receiver));
      if (!sent) continue;  // the subscriber is gone
      // The waker is copied under the same table lock as the send. One that poll stores later is
      // missing here, but poll then looks at the queue again and finds this slot.
      out.slots_.emplace_back(entry.waker, std::move(filler));
    }
  }
  if (out.slots_.empty()) return std::nullopt;
  return out;
}

Subscribers::~Subscribers() {
  std::shared_lock shared(prefixes_lock_);
  for (auto& [prefix, table] : prefixes_) {
    std::unordered_map<std::uint64_t, SenderEntry> taken;
    {
      std::unique_lock tl(table->lock);
      // Entries are taken out under the lock but woken without it, since a woken poll may want
      // this same table lock.
      taken.swap(table->entries);
    }
    for (auto& [id, entry] : taken) {
      std::optional<Waker> waker = std::move(entry.waker);
      { mpsc::Sender<Slot> gone(std::move(entry.sender)); }
      if (waker) (*waker)();
    }
  }
}

void ReservedBroadcast::complete(const Event& event) && {
  for (auto& [waker, filler] : slots_) {
    // Filled before the wake-up, so that a woken poll finds the event.
    std::move(filler).fill(event);
    if (waker) (*waker)();
  }
  slots_.clear();
}

Subscriber::~Subscriber() {
  if (!table_) return;
  // Release a writer blocked on this full queue before waiting for the table lock it
  // holds in shared mode.
  queue_.close();
  std::unique_lock tl(table_->lock);
  table_->entries.erase(id_);
}

std::optional<Event> Subscriber::next() {
  for (;;) {
    std::optional<Slot> slot;
    if (pending_) {
      slot = std::move(pending_);
      // Moving from an optional leaves it engaged; without the reset the next call would take the
      // emptied slot again.
      pending_.reset();
    } else {
      slot = queue_.recv();
      if (!slot) return std::nullopt;
    }
    if (auto event = std::move(*slot).wait()) return event;
  }
}

// One budget covers all the waits of a call: of 100 ms, 30 spent on the queue leave 70 for the
// slot, and if that completes empty after 20, 50 remain for the next.
kardo::expected<Event, RecvTimeoutError> Subscriber::next_timeout(std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  auto remaining = timeout;
  auto spend = [&](Clock::time_point since) {
    const auto spent = Clock::now() - since;
    remaining = spent >= remaining ? std::chrono::nanoseconds::zero()
                                   : std::chrono::duration_cast<std::chrono::nanoseconds>(remaining - spent);
  };
  for (;;) {
    auto start = Clock::now();
    std::optional<Slot> slot;
    if (pending_) {
      slot = std::move(pending_);
      pending_.reset();
    } else {
      auto got = queue_.recv_timeout(remaining);
      if (!got) {
        return std::unexpected(got.error() == mpsc::RecvError::Disconnected
                                   ? RecvTimeoutError::Disconnected
                                   : RecvTimeoutError::Timeout);
      }
      slot.emplace(std::move(*got));
    }
    spend(start);
    start = Clock::now();
    auto item = slot->wait_timeout(remaining);
    if (item) return std::move(*item);
    if (item.error() == oneshot::RecvTimeoutError::Timeout) {
      pending_ = std::move(slot);  // keeps its place for the next call
      return std::unexpected(RecvTimeoutError::Timeout);
    }
    spend(start);  // completed empty: skip it
  }
}

oneshot::Poll<Event> Subscriber::poll(const Waker& waker) {
  for (;;) {
    std::optional<Slot> slot;
    if (pending_) {
      slot = std::move(pending_);
      pending_.reset();
    } else {
      auto got = queue_.try_recv();
      if (!got) {
        if (got.error() == mpsc::RecvError::Disconnected) return {true, std::nullopt};
        {
          std::unique_lock tl(table_->lock);
          auto it = table_->entries.find(id_);
          // The entry went with ~Subscribers, so no writer could find a waker stored now: report
          // the end instead of pending.
          if (it == table_->entries.end()) return {true, std::nullopt};
          it->second.waker = waker;
        }
        // A writer may have queued its slot before the waker was stored: look again so
        // that its wake-up is not lost.
        got = queue_.try_recv();
        if (!got) {
          if (got.error() == mpsc::RecvError::Disconnected) return {true, std::nullopt};
          return {};
        }
      }
      slot.emplace(std::move(*got));
    }
    auto p = slot->poll(waker);
    if (!p.ready) {
      pending_ = std::move(slot);
      return {};
    }
    // A slot that completed empty will not call the waker again, so the loop goes on to the next
    // one rather than returning pending.
    if (p.item) return p;
  }
}

}  // namespace kardo::subscriber
