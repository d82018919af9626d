// IO thread pool. The pool is process-wide and never torn down, so every scenario runs
// in a fresh child process (a "threadsafe" death test re-executes this binary for it)
// and reports through its exit code; failed checks are printed on standard error.

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <registro/registro.hpp>

#include "kardo/threadpool.hpp"

namespace {

namespace tp = kardo::threadpool;

[[noreturn]] void child_fail(const char* what, int line) {
  std::fprintf(stderr, "child check failed at line %d: %s\n", line, what);
  std::fflush(stderr);
  std::_Exit(1);
}
#define CHILD_CHECK(cond)                      \
  do {                                         \
    if (!(cond)) child_fail(#cond, __LINE__);  \
  } while (0)

template <class Pred>
void wait_until(Pred pred) {
  while (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Names of this process's threads that belong to the pool, sorted.
std::vector<std::string> io_thread_names() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("kardo-io-", 0) == 0) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> expected_names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("kardo-io-" + std::to_string(i));
  std::sort(names.begin(), names.end());
  return names;
}

// A result channel for tests: a promise whose drop without a value is an empty completion.
template <class T>
struct PromiseFiller {
  std::promise<T> promise;
  void fill(T value) { promise.set_value(std::move(value)); }
};

// Jobs that wait until the gate opens, counting starts and ends.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  tp::Job blocker() {
    return [this] {
      started.fetch_add(1);
      std::unique_lock lock(mu);
      cv.wait(lock, [this] { return open; });
      finished.fetch_add(1);
    };
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

void in_child(void (*scenario)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        scenario();
        std::_Exit(0);
      },
      // _Exit skips the sanitizers' exit-time verdict, so their reports are checked here.
      testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("Sanitizer")));
}

void first_submission_starts_seven_named_workers() {
  CHILD_CHECK(io_thread_names().empty());
  std::promise<int> promise;
  auto result = promise.get_future();
  CHILD_CHECK(tp::submit_with(PromiseFiller<int>{std::move(promise)}, [] { return 42; }));
  CHILD_CHECK(result.get() == 42);
  CHILD_CHECK(io_thread_names() == expected_names(7));
  CHILD_CHECK(tp::TOTAL_THREAD_COUNT.load() == 7);
  CHILD_CHECK(!tp::BROKEN.load());
}

TEST(RtThreadPool, FirstSubmissionStartsSevenNamedWorkers) {
  in_child(first_submission_starts_seven_named_workers);
}

void growth_rule_and_sixteen_thread_cap() {
  Gate gate;
  int submitted = 0;
  for (int i = 0; i < 7; ++i, ++submitted) CHILD_CHECK(tp::submit(gate.blocker()));
  wait_until([&] { return gate.started.load() == 7; });  // every immortal worker busy
  // Up to 7 queued jobs never start a worker.
  for (int depth = 1; depth <= 7; ++depth, ++submitted) {
    CHILD_CHECK(tp::submit(gate.blocker()));
    CHILD_CHECK(tp::TOTAL_THREAD_COUNT.load() == 7);
  }
  // The eighth queued job starts one (all workers busy: the idle gauge is negative).
  CHILD_CHECK(tp::WAITING_THREAD_COUNT.load() < 0);
  CHILD_CHECK(tp::submit(gate.blocker()));
  ++submitted;
  CHILD_CHECK(tp::TOTAL_THREAD_COUNT.load() == 8);
  // One start at a time, until the cap.
  for (int i = 0; i < 40; ++i, ++submitted) {
    wait_until([] { return !tp::SPAWNING.load(); });
    CHILD_CHECK(tp::submit(gate.blocker()));
    CHILD_CHECK(tp::TOTAL_THREAD_COUNT.load() <= 16);
  }
  wait_until([] { return !tp::SPAWNING.load(); });
  CHILD_CHECK(tp::TOTAL_THREAD_COUNT.load() == 16);
  CHILD_CHECK(io_thread_names() == expected_names(16));
  gate.release();
  wait_until([&] { return gate.finished.load() == submitted; });
  CHILD_CHECK(!tp::BROKEN.load());
}

TEST(RtThreadPool, GrowsOneWorkerAtATimeUpToSixteen) { in_child(growth_rule_and_sixteen_thread_cap); }

// One job at a time, at gaps from none to a few milliseconds, the worker that ran the
// last one going back to sleep in between or not. A job whose wake-up went to no worker
// would wait for the idle workers' once-a-second wake-up.
void jobs_sent_one_at_a_time_run_without_the_idle_wake_up() {
  const int gaps_us[] = {0, 10, 50, 100, 200, 500, 2000};
  for (int round = 0; round < 20; ++round) {
    for (int gap : gaps_us) {
      std::this_thread::sleep_for(std::chrono::microseconds(gap));
      std::promise<int> promise;
      auto done = promise.get_future();
      CHILD_CHECK(tp::submit_with(PromiseFiller<int>{std::move(promise)}, [] { return 1; }));
      // Far below the idle wake-up's second, far above any honest hand-over.
      CHILD_CHECK(done.wait_for(std::chrono::milliseconds(700)) == std::future_status::ready);
    }
  }
  CHILD_CHECK(!tp::BROKEN.load());
}

TEST(RtThreadPool, JobsSentOneAtATimeRunWithoutTheIdleWakeUp) {
  in_child(jobs_sent_one_at_a_time_run_without_the_idle_wake_up);
}

// Jobs sent while the workers go to rest, from several threads at once: at each round
// the burst starts once a given number of the seven immortal workers rest, so it meets
// some of them on their way from the timed wait to the untimed one. A job whose signal
// passed a worker by would wait forever (the time bound fails the test).
void jobs_sent_while_workers_go_to_rest_all_run() {
  constexpr int kSenders = 4;
  constexpr int kJobsPerSender = 200;
  std::atomic<int> ran{0};
  int expected = 0;
  CHILD_CHECK(tp::submit([&] { ran.fetch_add(1); }));
  ++expected;
  for (std::uint64_t resting : {1, 4, 7, 7}) {
    wait_until([&] { return tp::RESTING_THREAD_COUNT.load() >= resting; });
    // One job alone first: no other send follows to wake a worker for it.
    CHILD_CHECK(tp::submit([&] { ran.fetch_add(1); }));
    ++expected;
    wait_until([&] { return ran.load() == expected; });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < kJobsPerSender; ++i) {
          CHILD_CHECK(tp::submit([&] { ran.fetch_add(1); }));
          // Gaps from none to a few microseconds, so workers go back to waiting in between.
          // Kept on the clock: a yield on a core shared with busy threads hands over a whole
          // time slice, and thousands of them stretched the test past its time bound.
          const auto gap = std::chrono::nanoseconds(50 * ((i * (s + 1)) % 64));
          for (const auto until = std::chrono::steady_clock::now() + gap; std::chrono::steady_clock::now() < until;) {
          }
        }
      });
    }
    for (auto& t : senders) t.join();
    expected += kSenders * kJobsPerSender;
    wait_until([&] { return ran.load() == expected; });
  }
  // Idle again, every immortal worker comes to rest.
  wait_until([] { return tp::RESTING_THREAD_COUNT.load() == 7; });
  CHILD_CHECK(ran.load() == expected);
  CHILD_CHECK(!tp::BROKEN.load());
}

TEST(RtThreadPool, JobsSentWhileWorkersGoToRestAllRun) { in_child(jobs_sent_while_workers_go_to_rest_all_run); }

void throwing_job_breaks_the_pool() {
  registro::ScopedCapture capture;
  std::promise<int> promise;
  auto result = promise.get_future();
  CHILD_CHECK(tp::submit_with(PromiseFiller<int>{std::move(promise)},
                              []() -> int { throw std::runtime_error("disk on fire"); }));
  // The worker drops the job (and the promise with the stored error) before it marks the pool
  // broken. Waiting for that mark first orders the drop before our read of the error: the
  // reference count inside the standard library is invisible to ThreadSanitizer.
  wait_until([] { return tp::BROKEN.load(); });
  bool empty_completion = false;
  try {
    result.get();
  } catch (const std::future_error& e) {
    empty_completion = e.code() == std::future_errc::broken_promise;
  }
  CHILD_CHECK(empty_completion);
  CHILD_CHECK(tp::TOTAL_THREAD_COUNT.load() == 6);
  bool logged = false;
  for (const auto& r : capture.sink().records()) {
    logged |= r.level == registro::Level::Error && r.target == "kardo::threadpool" &&
              r.message.find("disk on fire") != std::string::npos;
  }
  CHILD_CHECK(logged);

  // Occupy the six survivors, queue seven more, then every submission that needs a new
  // worker reports the broken pool while its job still runs.
  Gate gate;
  int submitted = 0;
  for (int i = 0; i < 6; ++i, ++submitted) CHILD_CHECK(tp::submit(gate.blocker()));
  wait_until([&] { return gate.started.load() == 6; });
  for (int i = 0; i < 7; ++i, ++submitted) CHILD_CHECK(tp::submit(gate.blocker()));
  for (int i = 0; i < 2; ++i, ++submitted) {
    auto r = tp::submit(gate.blocker());
    CHILD_CHECK(!r && r.error() == tp::SpawnError::Broken);
  }
  CHILD_CHECK(tp::TOTAL_THREAD_COUNT.load() == 6);
  gate.release();
  wait_until([&] { return gate.finished.load() == submitted; });
}

TEST(RtThreadPool, ThrowingJobCompletesEmptyAndBreaksThePool) {
  in_child(throwing_job_breaks_the_pool);
}

TEST(RtThreadPool, DecisionRules) {
  struct StartCase {
    std::uint64_t total;
    std::int64_t waiting;
    bool start;
  };
  for (const auto& c : {StartCase{7, 0, true}, StartCase{15, 6, true}, StartCase{16, 0, false},
                        StartCase{15, 7, false}, StartCase{7, -7, true},
                        StartCase{15, -100, true}, StartCase{16, -3, false}}) {
    EXPECT_EQ(tp::may_start_worker(c.total, c.waiting), c.start) << c.total << " " << c.waiting;
  }
  struct OvershootCase {
    std::int64_t waiting;
    std::uint64_t before;
    std::uint64_t after;
  };
  for (const auto& c : {OvershootCase{8, 0, 1}, OvershootCase{9, 2, 3}, OvershootCase{7, 2, 0},
                        OvershootCase{-1, 5, 0}}) {
    EXPECT_EQ(tp::next_overshoots(c.waiting, c.before), c.after) << c.waiting;
  }
  EXPECT_FALSE(tp::mortal_should_retire(4, 3));
  EXPECT_FALSE(tp::mortal_should_retire(5, 2));
  EXPECT_TRUE(tp::mortal_should_retire(5, 3));
  EXPECT_TRUE(tp::mortal_should_retire(100, 9));
}

}  // namespace
