#pragma once
// The engine's process-wide IO thread pool. Slow file work (writing a sealed IO buffer,
// truncating the log, reading segment headers during recovery) runs here as jobs.
//
// Seven immortal workers "kardo-io-0".."kardo-io-6" start with the queue (first use);
// when a submission leaves more than 7 jobs queued, one short-lived worker is added at a
// time, up to 16 workers in all. A mortal worker retires after at least 5 jobs once it
// has seen a surplus of idle workers three passes in a row (an idle worker looks once a
// second). An immortal worker idle for a second gives its node memory back and then
// sleeps until the next job. The queue and its workers live until the process ends (the
// queue is deliberately never destroyed).
//
// A job that throws ends its worker: the job is destroyed while unwinding (so a result
// channel it owns completes empty), the failure is logged and the pool is marked broken;
// from then on no worker is started and a submission that would have started one
// reports `SpawnError::Broken` (its job stays queued and still runs).
//
// Results: the engine's `spawn` is `submit_with` over a one-shot pair, mapping
// `SpawnError::Broken` to the engine's ReportableBug error with `kBrokenText`.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include "kardo/expected.hpp"
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

namespace kardo::threadpool {

// A job: run once on a worker, then destroyed there.
using Job = std::move_only_function<void()>;

// The one way submitting can fail. The caller maps it to its ReportableBug error.
enum class SpawnError : std::uint8_t { Broken };

inline constexpr std::string_view kBrokenText =
    "an IO thread unexpectedly failed; please report this to the kardo project";

class Queue {
 public:
  // Appends `job` (first in, first out), wakes one idle worker and returns the number of
  // jobs queued after this one was added. Thread-safe.
  std::size_t send(Job job);

 private:
  friend void perform_work(bool immortal);
  // Sleeps, `lock` (on mu_, found without jobs) released meanwhile, until a job is sent
  // or `deadline` (if any) passes; true when it has passed. May end early for nothing.
  bool sleep(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline);
  std::mutex mu_;
  // Raised under mu_ by every send. An idle worker sleeps on it (a futex) from the value it
  // read under mu_, so a job sent after its look ends the sleep at once. A sender only
  // wakes: it never waits for a woken worker to get a processor, as a condition
  // variable's signal may (with every core busy, that held a writer sealing a log buffer).
  std::atomic<std::uint32_t> sent_{0};
  std::atomic<std::uint32_t> sleepers_{0};
  std::deque<Job> jobs_;
};

// The lazy process-wide queue; the first call creates it, which starts the seven
// immortal workers. Never destroyed.
Queue& queue();

// Creates the queue: starts seven immortal workers (a failure is logged at error level
// and the rest still start). Called once, by `queue()`.
Queue* init_queue();

// Queues `job`; when more than 7 jobs are then queued, may start one more worker.
// Errors: `Broken` when a worker was needed but the pool is broken (the job still runs).
expected<void, SpawnError> submit(Job job);

// Runs `work` on the pool and hands its result to `filler.fill(result)`. When `work`
// throws, the filler is dropped unfilled (its receiver completes empty).
template <class Filler, class Work>
expected<void, SpawnError> submit_with(Filler filler, Work work) {
  return submit([filler = std::move(filler), work = std::move(work)]() mutable {
    filler.fill(work());
  });
}

// Starts one worker named "kardo-io-N" (N from SPAWNS). A platform failure to start the
// thread is logged once per process as a warning and reported as success.
expected<void, SpawnError> spawn_new_thread(bool immortal);

// Starts a mortal worker when `may_start_worker` allows and no other start is under way.
expected<void, SpawnError> maybe_spawn_new_thread();

// The worker loop. Immortal workers never return; mortal ones return when they retire.
void perform_work(bool immortal);

// ---- pool state, for the pool itself and for diagnostics --------------------------

// Idle-worker gauge: +1 while a worker waits for a job, -1 while it runs one. It goes
// below zero whenever more workers run jobs than wait; below zero counts as none idle.
extern std::atomic<std::int64_t> WAITING_THREAD_COUNT;
extern std::atomic<std::uint64_t> TOTAL_THREAD_COUNT;  // workers started, not yet ended
extern std::atomic<std::uint64_t> SPAWNS;              // number for the next worker's name
extern std::atomic<bool> SPAWNING;                     // a started worker has not run yet
extern std::atomic<bool> BROKEN;                       // a worker ended unexpectedly
// Immortal workers waiting for a job without a deadline: each waited a whole second
// without one and sleeps until the next job.
extern std::atomic<std::uint64_t> RESTING_THREAD_COUNT;

// ---- the pool's decision rules (pure) ----------------------------------------------

// A mortal worker may be started: at most 15 workers now and at most 6 idle.
constexpr bool may_start_worker(std::uint64_t total, std::int64_t waiting) {
  const std::int64_t idle = waiting < 0 ? 0 : waiting;
  return total <= 15 && idle <= 6;
}

// The overshoot count after a pass that ends with `waiting` on the gauge.
constexpr std::uint64_t next_overshoots(std::int64_t waiting, std::uint64_t overshoots) {
  return waiting >= 8 ? overshoots + 1 : 0;
}

// A mortal worker retires after this pass.
constexpr bool mortal_should_retire(std::uint64_t performed, std::uint64_t overshoots) {
  return performed >= 5 && overshoots >= 3;
}

}  // namespace kardo::threadpool
