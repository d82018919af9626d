// The background cleaner: works off the cleaning debt that page swaps record, so that a
// writer pays for its garbage only past a bound (back-pressure), and its start, wake-ups
// and shutdown.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <fmt/core.h>
#include <pthread.h>
#include <registro/registro.hpp>

#include "kardo/concurrency_control.hpp"
#include "kardo/fatal.hpp"
#include "kardo/nodemem.hpp"
#include "kardo/pagecache.hpp"

namespace kardo::pagecache {

namespace {
constexpr std::string_view kCleanerTarget = "kardo::cleaner";

// The cleaner sleeps on `wakeups` as a plain futex: std::atomic::wait spins and then
// yields before it sleeps, and on a loaded machine each of those yields hands the time
// slice to another thread only to come back to an unchanged counter.
void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  while (word.load(std::memory_order_acquire) == seen) {
    syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  }
}

// Raises `wakeups` and wakes the cleaner if it sleeps on it (it alone does).
void raise_and_wake(std::atomic<std::uint32_t>& wakeups) {
  wakeups.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakeups), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
}  // namespace

PageCache::CleaningCounts PageCache::cleaning_counts() const {
  return {cleaner_.by_cleaner.load(std::memory_order_relaxed), cleaner_.by_writers.load(std::memory_order_relaxed)};
}

void PageCache::pause_cleaner(bool paused) {
  cleaner_.paused.store(paused, std::memory_order_seq_cst);
  // A resumed cleaner looks again at once.
  if (!paused) resume_cleaner();
}

void PageCache::resume_cleaner() {
  if (cleaner_.started.load(std::memory_order_acquire) && !cleaner_.orphaned.load(std::memory_order_relaxed)) {
    cleaner_.asleep.store(false, std::memory_order_seq_cst);
    raise_and_wake(cleaner_.wakeups);
  }
}

bool PageCache::cleaner_held() const {
  return cleaner_.paused.load(std::memory_order_seq_cst) || cleaner_.compactions.load(std::memory_order_seq_cst) != 0;
}

void PageCache::set_cleaning_bound(std::uint64_t bytes) {
  cleaning_bound_.store(static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX)), std::memory_order_relaxed);
}

void PageCache::wait_for_cleaner() {
  if (!background_cleaning_) return;
  if (!cleaner_.started.load(std::memory_order_acquire)) start_cleaner();
  if (!cleaner_.started.load(std::memory_order_acquire)) return;  // stopping
  // A log write still under way may retire segments and queue their pages after the
  // pass looked: its accounting is waited for first, and the pass's own moves are
  // written by such jobs too, so the look is repeated until a settled cleaner has no
  // work left.
  for (bool first = true;; first = false) {
    log_->wait_for_log_writes();
    if (!first && !cleaner_has_work()) return;
    const std::uint32_t asked = cleaner_.wakeups.fetch_add(1, std::memory_order_acq_rel) + 1;
    cleaner_.asleep.store(false, std::memory_order_seq_cst);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&cleaner_.wakeups), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    for (;;) {
      if (cleaner_.failed.load(std::memory_order_acquire)) return;
      const std::uint32_t settled = cleaner_.settled.load(std::memory_order_acquire);
      if (static_cast<std::int32_t>(settled - asked) >= 0) break;
      cleaner_.settled.wait(settled, std::memory_order_acquire);
    }
    if (cleaner_held()) return;
  }
}

void PageCache::set_cleaner_step_hook(std::function<Result<void>()> hook) {
  std::lock_guard lock(cleaner_.mu);
  cleaner_.has_hook.store(static_cast<bool>(hook), std::memory_order_release);
  cleaner_.hook = std::move(hook);
}

Result<std::uint64_t> PageCache::clean_after_write(bool caller_protected) {
  const std::int64_t owed = gc_owed_.load(std::memory_order_relaxed);
  if (owed <= 0 || !gc_due_.load(std::memory_order_relaxed)) return 0;
  if (!background_cleaning_ || cleaner_.failed.load(std::memory_order_relaxed) ||
      cleaner_.orphaned.load(std::memory_order_relaxed)) {
    return clean_owed(caller_protected);
  }
  const auto segment = static_cast<std::int64_t>(config_->segment_size);
  const std::int64_t bound = cleaning_bound_.load(std::memory_order_relaxed);
  std::uint64_t paid = 0;
  if (owed > bound) {
    auto moved = clean_owed_down_to(bound, caller_protected);
    if (!moved) return moved;
    paid = *moved;
    if (paid != 0) cleaner_.by_writers.fetch_add(paid, std::memory_order_relaxed);
  }
  if (owed >= segment / static_cast<std::int64_t>(kCleanerWakeDivisor)) wake_cleaner();
  return paid;
}

bool PageCache::cleaner_has_work() const {
  const auto segment = static_cast<std::int64_t>(config_->segment_size);
  return gc_owed_.load(std::memory_order_seq_cst) >= segment / static_cast<std::int64_t>(kCleanerWakeDivisor) &&
         log_->cleaning_queue_generation() != cleaner_.empty_at.load(std::memory_order_relaxed);
}

void PageCache::wake_cleaner_for_queued() {
  // Too little owed: the writer whose garbage brings the debt to the mark wakes it.
  const auto segment = static_cast<std::int64_t>(config_->segment_size);
  // Sequentially consistent, after the queue's generation was raised the same way: when
  // this misses the debt of a writer, that writer's look sees the new generation.
  if (gc_owed_.load(std::memory_order_seq_cst) < segment / static_cast<std::int64_t>(kCleanerWakeDivisor)) return;
  wake_cleaner();
}

void PageCache::wake_cleaner() {
  if (!cleaner_.started.load(std::memory_order_acquire)) {
    start_cleaner();
    return;
  }
  // The debt (owe_cleaning) and the queue's generation were raised by sequentially
  // consistent operations before this load, and the cleaner stores `asleep` the same way
  // before its last look at both: either that look sees them or this load sees it asleep.
  if (!cleaner_.asleep.load(std::memory_order_seq_cst)) return;
  if (log_->cleaning_queue_generation() == cleaner_.empty_at.load(std::memory_order_relaxed)) return;
  if (::getpid() != cleaner_.owner) {
    // A forked child has no cleaner thread: its writers pay as they did before.
    cleaner_.orphaned.store(true, std::memory_order_relaxed);
    return;
  }
  if (cleaner_.asleep.exchange(false, std::memory_order_acq_rel)) raise_and_wake(cleaner_.wakeups);
}

void PageCache::start_cleaner() {
  std::lock_guard lock(cleaner_.mu);
  if (cleaner_.started.load(std::memory_order_relaxed) || cleaner_.stopping.load(std::memory_order_relaxed)) return;
  cleaner_.owner = ::getpid();
  try {
    cleaner_.thread = std::thread([this] { cleaner_loop(); });
  } catch (const std::system_error&) {
    fatal("failed to spawn the log cleaner thread");
  }
  pthread_setname_np(cleaner_.thread.native_handle(), "log cleaner");
  cleaner_.started.store(true, std::memory_order_release);
  // Pages that a log write or a compaction step queues wake the cleaner too: no writer
  // may follow them, and the debt would wait, the cleaner asleep, for one.
  log_->set_cleaning_waker([this] { wake_cleaner_for_queued(); });
}

void PageCache::stop_cleaner() {
  std::thread thread;
  {
    std::lock_guard lock(cleaner_.mu);
    cleaner_.stopping.store(true, std::memory_order_seq_cst);
    if (!cleaner_.started.load(std::memory_order_relaxed)) return;
    // An IO job may outlive this cache: from here on it calls nothing of it.
    log_->set_cleaning_waker({});
    thread = std::move(cleaner_.thread);
    if (::getpid() != cleaner_.owner) {
      // The thread was not copied into this forked child: nothing to join, and the
      // handle must not be destroyed joinable.
      new std::thread(std::move(thread));
      return;
    }
  }
  // Joined without the lock: the cleaner takes it for the step hook.
  raise_and_wake(cleaner_.wakeups);
  if (thread.joinable()) thread.join();
}

void PageCache::cleaner_loop() {
  Cleaner& c = cleaner_;
  for (;;) {
    const std::uint32_t seen = c.wakeups.load(std::memory_order_acquire);
    if (c.stopping.load(std::memory_order_acquire)) return;
    bool more = false;
    if (!cleaner_held() && !c.failed.load(std::memory_order_relaxed)) {
      auto pass = cleaner_pass();
      if (!pass) {
        registro::error(kCleanerTarget, "background cleaning failed: {}", pass.error().display());
        // Moves may have reserved log space that is not written: every later flush and
        // write reports it. Writers clean for themselves from now on.
        config_.inner.set_global_error(std::move(pass.error()));
        c.failed.store(true, std::memory_order_release);
        c.settled.notify_all();
      } else {
        more = *pass;
      }
    }
    if (more) continue;
    // Pairs with a waker's load of `asleep` (wake_cleaner): all of these are sequentially
    // consistent, so either this look sees its debt or its queued pages, or the waker sees
    // this thread asleep.
    c.asleep.store(true, std::memory_order_seq_cst);
    if (!c.stopping.load(std::memory_order_seq_cst) && !cleaner_held() &&
        !c.failed.load(std::memory_order_relaxed) && cleaner_has_work()) {
      c.asleep.store(false, std::memory_order_relaxed);
      continue;
    }
    // The node memory this thread freed (the pages it moved replaced) goes back to its
    // spans rather than wait on this thread's list while it sleeps.
    nodemem::flush_thread();
    c.settled.store(seen, std::memory_order_release);
    c.settled.notify_all();
    sleep_while(c.wakeups, seen);
    c.asleep.store(false, std::memory_order_relaxed);
  }
}

Result<bool> PageCache::cleaner_pass() {
  Cleaner& c = cleaner_;
  const auto cap = static_cast<std::int64_t>(config_->segment_size);
  // Batches hold the group side of the protector once the process is in lock mode: the
  // cleaner joins their group rather than keep the next group out with the shared side.
  // Before lock mode the shared side is lock-free, and taking the group side would switch
  // the process into lock mode for good.
  const bool lock_mode =
      concurrency_control::CONCURRENCY_CONTROL->readers.load(std::memory_order_relaxed) >= concurrency_control::kWriterBit;
  auto protector = lock_mode ? concurrency_control::write_group() : concurrency_control::read();
  for (std::uint64_t n = 0; n < kCleanerPagesPerStretch; ++n) {
    if (gc_owed_.load(std::memory_order_relaxed) <= 0) return false;
    if (c.stopping.load(std::memory_order_relaxed) || cleaner_held()) return false;
    const std::uint64_t generation = log_->cleaning_queue_generation();
    auto cand = log_->pop_cleaning_candidate();
    if (!cand) {
      // Nothing to clean until more is queued; the debt is kept up to one segment (see
      // clean_owed_down_to).
      c.empty_at.store(generation, std::memory_order_relaxed);
      gc_due_.store(false, std::memory_order_relaxed);
      std::int64_t owed = gc_owed_.load(std::memory_order_relaxed);
      while (owed > cap && !gc_owed_.compare_exchange_weak(owed, cap, std::memory_order_relaxed)) {
      }
      return false;
    }
    if (c.has_hook.load(std::memory_order_acquire)) {
      std::function<Result<void>()> hook;
      {
        std::lock_guard lock(c.mu);
        hook = c.hook;
      }
      if (hook) {
        if (auto r = hook(); !r) return std::unexpected(std::move(r.error()));
      }
    }
    Guard guard = pin();
    if (auto rw = rewrite_page(cand->first, cand->second, guard); !rw) return std::unexpected(std::move(rw.error()));
    c.by_cleaner.fetch_add(1, std::memory_order_relaxed);
  }
  return gc_owed_.load(std::memory_order_relaxed) > 0;
}

}  // namespace kardo::pagecache
