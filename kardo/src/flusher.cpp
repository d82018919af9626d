// The periodic flusher thread and its shutdown.

#include <chrono>
#include <pthread.h>

#include <registro/registro.hpp>

#include "kardo/concurrency_control.hpp"
#include "kardo/fatal.hpp"
#include "kardo/flusher.hpp"
#include "kardo/pagecache_durable_log.hpp"

namespace kardo::flusher {

namespace {
constexpr std::string_view kTarget = "kardo::flusher";
using Clock = std::chrono::steady_clock;

// Seals the current buffer; the bytes it held (0 when none). Logs without a durable log
// roll nothing.
Result<std::size_t> roll(pagecache::PageCache& cache) {
  auto* durable = dynamic_cast<pagecache::DurableLog*>(&cache.log());
  if (durable == nullptr) return std::size_t{0};
  return durable->log().roll_iobuf();
}

// Syncs what the log wrote without a sync and makes it stable.
Result<void> sync_file(pagecache::PageCache& cache) {
  if (auto* durable = dynamic_cast<pagecache::DurableLog*>(&cache.log())) return durable->log().sync_written();
  auto s = (**cache.config().file).sync_data();
  if (!s) return std::unexpected(Error::io(s.error()));
  return {};
}
// Retires the segments that durable segment headers cover: a quiet log has no write job
// left to do it, and its closed segments would neither be cleaned nor freed.
Result<void> retire(pagecache::PageCache& cache) {
  if (auto* durable = dynamic_cast<pagecache::DurableLog*>(&cache.log())) {
    return durable->log().iobufs()->retire_covered_segments();
  }
  return {};
}
}  // namespace

Flusher::Flusher(const char* name, arc::Arc<pagecache::PageCache> cache, std::uint64_t period_ms)
    : shared_(arc::Arc<Shared>::make()) {
  arc::Arc<Shared> shared = shared_;
  try {
    thread_ = std::thread([shared, cache, period_ms] {
      const auto period = std::chrono::milliseconds(period_ms);
      std::unique_lock lock(shared->mu);
      bool wrote = false;
      while (shared->state == FlusherState::Running || wrote) {
        const auto start = Clock::now();
        Result<std::size_t> rolled = std::size_t{0};
        {
          auto protector = concurrency_control::read();
          rolled = roll(*cache);
        }
        if (!rolled) {
          registro::error(kTarget, "failed to flush from periodic flush thread: {}", rolled.error().display());
          break;
        }
        wrote = *rolled > 0;
        if (shared->state != FlusherState::Running) {
          if (wrote) continue;  // drain without syncing or sleeping
          break;
        }
        // Clean segments while it makes progress, for at most half the period.
        bool gc_failed = false;
        for (;;) {
          auto progressed = cache->attempt_gc();
          if (!progressed) {
            registro::error(kTarget, "failed to clean file from periodic flush thread: {}",
                            progressed.error().display());
            gc_failed = true;
            break;
          }
          if (!*progressed || shared->state != FlusherState::Running || Clock::now() - start > period / 2) break;
        }
        if (gc_failed) break;
        if (auto s = sync_file(*cache); !s) {
          registro::error(kTarget, "failed to fsync from periodic flush thread: {}", s.error().display());
          // Data this thread wrote may not be durable: every later flush must say so.
          cache->config().inner.set_global_error(std::move(s.error()));
        } else if (auto r = retire(*cache); !r) {
          registro::error(kTarget, "failed to retire segments from periodic flush thread: {}", r.error().display());
          cache->config().inner.set_global_error(std::move(r.error()));
        }
        const auto spent = Clock::now() - start;
        const auto sleep = spent > period ? std::chrono::milliseconds(1) : period - spent;
        if (shared->state == FlusherState::Running) {
          shared->signal.wait_until(lock, Clock::now() + sleep);
        }
      }
      shared->state = FlusherState::ShutDown;
      lock.unlock();
      shared->signal.notify_all();
    });
  } catch (const std::system_error&) {
    fatal("failed to spawn the log flusher thread");
  }
  pthread_setname_np(thread_.native_handle(), name);
}

Flusher::~Flusher() {
  {
    std::unique_lock lock(shared_->mu);
    if (shared_->state == FlusherState::Running) {
      shared_->state = FlusherState::ShuttingDown;
      shared_->signal.notify_all();
    }
    while (shared_->state != FlusherState::ShutDown) {
      shared_->signal.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  std::lock_guard jl(join_mu_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace kardo::flusher
