// The batch helpers: a fixed set of threads sleeping on one queue of parts.

#include "kardo/batch_helpers.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kardo::batch_helpers {

namespace {

// One caller's work shared with helpers: the helpers' runs not yet returned (or not
// yet begun), waited for by the caller.
struct Split {
  const std::function<void()>* work;
  std::mutex mu;
  std::condition_variable done;
  std::size_t running;
};

struct Job {
  Split* split;
};

class Pool {
 public:
  explicit Pool(std::size_t helpers) : helpers_(helpers) {
    for (std::size_t i = 0; i < helpers; ++i) {
      std::thread helper([this] { work(); });
      const std::string name = "kardo-batch-" + std::to_string(i);
      pthread_setname_np(helper.native_handle(), name.c_str());
      helper.detach();
    }
  }

  // Reserves up to `wanted` idle helpers for the jobs of `split` and hands them out.
  std::size_t take(std::size_t wanted, bool spare_cores_only, Split& split) {
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      n = std::min(wanted, idle_);
      if (spare_cores_only && usable_processors() < kLeastProcessorsToSplit) n = 0;
      if (spare_cores_only) {
        const std::size_t busy = helpers_ - idle_;
        const std::size_t used = applying_.load(std::memory_order_relaxed) + busy;
        const std::size_t cores = usable_processors();
        n = std::min(n, cores > used ? cores - used : 0);
      }
      if (n == 0) return 0;
      idle_ -= n;
      idle_hint_.store(idle_, std::memory_order_relaxed);
      split.running = n;
      for (std::size_t k = 0; k < n; ++k) jobs_.push_back(Job{&split});
    }
    if (n == 1) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
    return n;
  }

  // Takes back the jobs of `split` no helper has begun; returns how many.
  std::size_t cancel(const Split& split) {
    std::lock_guard lock(mu_);
    const auto kept = std::remove_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.split == &split; });
    const auto n = static_cast<std::size_t>(jobs_.end() - kept);
    jobs_.erase(kept, jobs_.end());
    // Their helpers never left the wait: they count as idle again.
    idle_ += n;
    idle_hint_.store(idle_, std::memory_order_relaxed);
    return n;
  }

  std::atomic<std::size_t> applying_{0};

 private:
  [[noreturn]] void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      idle_hint_.store(idle_, std::memory_order_relaxed);
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      // The taker counted this helper off the idle ones when it queued the job.
      const Job job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      (*job.split->work)();
      {
        // Under the split's mutex: its caller may return (and the split go) as soon as
        // it sees the count at zero, which it reads only under the same mutex.
        std::lock_guard done(job.split->mu);
        if (--job.split->running == 0) job.split->done.notify_one();
      }
      lock.lock();
    }
  }

  const std::size_t helpers_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;

 public:
  // idle_ as last set (read without the mutex, for a guess).
  std::atomic<std::size_t> idle_hint_{0};
};

Pool& pool() {
  // Never destroyed: helpers may be asleep on it while the process exits.
  static Pool* const p = new Pool(helper_count());
  return *p;
}

}  // namespace

std::size_t usable_processors() {
  static const std::size_t n = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max<std::size_t>(1, CPU_COUNT(&set));
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
  }();
  return n;
}

std::size_t helper_count() { return std::min<std::size_t>(4, usable_processors() - 1); }

bool may_take(bool spare_cores_only) {
  if (helper_count() == 0) return false;
  if (spare_cores_only && usable_processors() < kLeastProcessorsToSplit) return false;
  Pool& p = pool();
  const std::size_t idle = p.idle_hint_.load(std::memory_order_relaxed);
  if (idle == 0) return false;
  if (!spare_cores_only) return true;
  const std::size_t used = p.applying_.load(std::memory_order_relaxed) + (helper_count() - std::min(idle, helper_count()));
  return used < usable_processors();
}

Applying::Applying() { pool().applying_.fetch_add(1, std::memory_order_relaxed); }
Applying::~Applying() { pool().applying_.fetch_sub(1, std::memory_order_relaxed); }

std::size_t run_beside(std::size_t max_helpers, bool spare_cores_only, const std::function<void()>& work) {
  Split split{&work, {}, {}, 0};
  const std::size_t taken =
      max_helpers == 0 || helper_count() == 0 ? 0 : pool().take(max_helpers, spare_cores_only, split);
  work();
  if (taken == 0) return 0;
  const std::size_t cancelled = pool().cancel(split);
  std::unique_lock lock(split.mu);
  split.running -= cancelled;
  split.done.wait(lock, [&] { return split.running == 0; });
  return taken - cancelled;
}

}  // namespace kardo::batch_helpers
