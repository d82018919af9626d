// IO thread pool: queue, worker start, worker loop.

#include "kardo/threadpool.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include <registro/registro.hpp>

#include "kardo/nodemem.hpp"

namespace kardo::threadpool {

constinit std::atomic<std::int64_t> WAITING_THREAD_COUNT{0};
constinit std::atomic<std::uint64_t> TOTAL_THREAD_COUNT{0};
constinit std::atomic<std::uint64_t> SPAWNS{0};
constinit std::atomic<bool> SPAWNING{false};
constinit std::atomic<bool> BROKEN{false};
constinit std::atomic<std::uint64_t> RESTING_THREAD_COUNT{0};

namespace {

constexpr std::string_view kTarget = "kardo::threadpool";
constinit std::atomic<bool> start_failure_logged{false};

// Pops the front job, if any. Caller holds no lock.
bool try_pop(std::mutex& mu, std::deque<Job>& jobs, Job& out) {
  std::lock_guard lock(mu);
  if (jobs.empty()) return false;
  out = std::move(jobs.front());
  jobs.pop_front();
  return true;
}

void run_counted(Job& job, std::uint64_t& performed) {
  WAITING_THREAD_COUNT.fetch_sub(1, std::memory_order_acq_rel);
  job();
  job = nullptr;  // freed before the worker counts itself idle again
  WAITING_THREAD_COUNT.fetch_add(1, std::memory_order_acq_rel);
  ++performed;
}

void worker_body(bool immortal) {
  SPAWNING.store(false, std::memory_order_release);
  std::string outcome = "Ok(())";
  bool failed = false;
  try {
    perform_work(immortal);
  } catch (const std::exception& e) {
    failed = true;
    outcome = std::string("Err(") + e.what() + ")";
  } catch (...) {
    failed = true;
    outcome = "Err(unknown failure)";
  }
  TOTAL_THREAD_COUNT.fetch_sub(1, std::memory_order_acq_rel);
  if (immortal || failed) {
    registro::error(kTarget,
                    "IO thread unexpectedly terminated, please report this bug to the kardo "
                    "project: {}",
                    outcome);
    BROKEN.store(true, std::memory_order_release);
  }
}

}  // namespace

std::size_t Queue::send(Job job) {
  std::size_t len = 0;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    len = jobs_.size();
    sent_.fetch_add(1, std::memory_order_seq_cst);
  }
  // One idle worker for one job: waking them all would have every one of them contend
  // for the queue's lock, and all but one go back to sleep, on each log write (a durable
  // write pays for that herd in its latency). A woken worker keeps taking jobs while
  // there are any, so a job sent while it was waking up is not left behind. A worker
  // counts itself a sleeper under the lock taken above, before it reads `sent_`: one
  // that this load misses had not looked yet, and sees the job.
  if (sleepers_.load(std::memory_order_seq_cst) != 0) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&sent_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  return len;
}

bool Queue::sleep(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline) {
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  const std::uint32_t seen = sent_.load(std::memory_order_seq_cst);
  lock.unlock();
  bool passed = false;
  if (deadline == nullptr) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&sent_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  } else {
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      passed = true;
    } else {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec span{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&sent_), FUTEX_WAIT_PRIVATE, seen, &span, nullptr, 0);
      passed = std::chrono::steady_clock::now() >= *deadline;
    }
  }
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  lock.lock();
  return passed;
}

Queue& queue() {
  static Queue* const q = init_queue();
  return *q;
}

Queue* init_queue() {
  for (int i = 0; i < 7; ++i) {
    if (!spawn_new_thread(true)) {
      registro::error(kTarget, "failed to initialize threadpool: {}", kBrokenText);
    }
  }
  return new Queue;  // never destroyed: workers may outlive static destruction
}

expected<void, SpawnError> submit(Job job) {
  const std::size_t depth = queue().send(std::move(job));
  if (depth > 7) return maybe_spawn_new_thread();
  return {};
}

expected<void, SpawnError> maybe_spawn_new_thread() {
  if (!may_start_worker(TOTAL_THREAD_COUNT.load(std::memory_order_acquire),
                        WAITING_THREAD_COUNT.load(std::memory_order_acquire))) {
    return {};
  }
  bool expected = false;
  if (!SPAWNING.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return {};
  return spawn_new_thread(false);
}

expected<void, SpawnError> spawn_new_thread(bool immortal) {
  if (BROKEN.load(std::memory_order_acquire)) {
    // Give the start flag back, so later submissions report the broken pool too.
    SPAWNING.store(false, std::memory_order_release);
    return std::unexpected(SpawnError::Broken);
  }
  const std::uint64_t number = SPAWNS.fetch_add(1, std::memory_order_acq_rel);
  TOTAL_THREAD_COUNT.fetch_add(1, std::memory_order_acq_rel);
  try {
    std::thread worker([immortal] { worker_body(immortal); });
    // Named by the starter, so the name is in place before the start returns.
    const std::string name = "kardo-io-" + std::to_string(number);
    pthread_setname_np(worker.native_handle(), name.c_str());
    worker.detach();
  } catch (const std::system_error& e) {
    // No worker will lower the count for a thread that never started.
    TOTAL_THREAD_COUNT.fetch_sub(1, std::memory_order_acq_rel);
    SPAWNING.store(false, std::memory_order_release);
    bool logged = false;
    if (start_failure_logged.compare_exchange_strong(logged, true)) {
      registro::warn(kTarget, "Failed to dynamically increase the threadpool size: {}.",
                     e.what());
    }
  }
  return {};
}

void perform_work(bool immortal) {
  Queue& q = queue();
  std::uint64_t performed = 0;
  std::uint64_t overshoots = 0;
  // An immortal worker that waited out a whole second without a job (and then gave its
  // node memory back) has nothing to look at until the next job: it waits for that
  // without a deadline, so an idle process is not woken seven times a second. Every job
  // is pushed under the queue's lock and signalled after, and a worker looks at the queue
  // under that lock before it waits, so the signal cannot pass it by. A mortal worker
  // keeps waking up: it retires from one of those passes.
  bool rested = false;
  for (;;) {
    Job job;
    bool got = false;
    {
      std::unique_lock lock(q.mu_);
      const auto cutoff = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (q.jobs_.empty()) {
        WAITING_THREAD_COUNT.fetch_add(1, std::memory_order_acq_rel);
        if (rested) {
          RESTING_THREAD_COUNT.fetch_add(1, std::memory_order_acq_rel);
          q.sleep(lock, nullptr);
          RESTING_THREAD_COUNT.fetch_sub(1, std::memory_order_acq_rel);
          WAITING_THREAD_COUNT.fetch_sub(1, std::memory_order_acq_rel);
          continue;
        }
        const bool passed = q.sleep(lock, &cutoff);
        WAITING_THREAD_COUNT.fetch_sub(1, std::memory_order_acq_rel);
        if (passed) break;
      }
      if (!q.jobs_.empty()) {
        job = std::move(q.jobs_.front());
        q.jobs_.pop_front();
        got = true;
      }
    }
    if (got) run_counted(job, performed);
    while (try_pop(q.mu_, q.jobs_, job)) run_counted(job, performed);
    // Idle for a while: the node memory this worker kept for its next jobs goes back, or
    // its blocks would keep their spans mapped while it waits.
    if (!got) nodemem::flush_thread();
    rested = immortal && !got;

    overshoots = next_overshoots(WAITING_THREAD_COUNT.load(std::memory_order_acquire),
                                 overshoots);
    if (!immortal && mortal_should_retire(performed, overshoots)) return;
  }
}

}  // namespace kardo::threadpool
