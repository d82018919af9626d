// kardo-bench: the timed workloads (see workloads.hpp).

#include "workloads.hpp"

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "data.hpp"

namespace kbench {
namespace {

using Clock = std::chrono::steady_clock;

// A full scan checks every key, the head of every value and every 64th value whole.
constexpr std::uint64_t kFullCheckEvery = 64;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Wrong results and the first error of a multi-threaded run.
struct Tally {
  // Guards `timing` and `error` while the threads run. The workloads read and set `timing` without
  // it only after run_threads has joined them.
  std::mutex mu;
  Timing timing;
  std::string error;

  void wrong(std::string what) {
    std::lock_guard lock(mu);
    // Each wrong result is counted but only the first is described; with several threads, first
    // means first to take the lock.
    if (timing.wrong++ == 0) timing.first_wrong = std::move(what);
  }
  void fail(std::string what) {
    std::lock_guard lock(mu);
    // Keeps the first error only. The other threads are not told to stop: each goes on until its
    // own part ends or fails.
    if (error.empty()) error = std::move(what);
  }
  bool failed() {
    std::lock_guard lock(mu);
    return !error.empty();
  }
};

// Makes one session per thread, then times `body(thread, session)` on every thread.
template <class Body>
Outcome<double> run_threads(Engine& engine, unsigned threads, Tally& tally, Body body) {
  // The sessions are opened before the clock starts and destroyed after it is read, so neither
  // cost is in the result. If one cannot be opened, nothing has been timed or run yet.
  std::vector<std::unique_ptr<Session>> sessions;
  for (unsigned t = 0; t < threads; ++t) {
    auto s = engine.session();
    if (!s) return std::unexpected("session: " + s.error());
    sessions.push_back(std::move(*s));
  }
  const auto start = Clock::now();
  if (threads == 1) {
    // A single thread's work runs on the caller's thread, which keeps the cost of starting and
    // joining a thread out of the figure.
    body(0u, *sessions[0]);
  } else {
    std::vector<std::thread> pool;
    // `t` is captured by copy because the loop changes it while the threads run; the rest is
    // captured by reference and outlives them thanks to the joins below.
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&, t] { body(t, *sessions[t]); });
    for (auto& th : pool) th.join();
  }
  const double secs = since(start);
  if (tally.failed()) return std::unexpected(tally.error);
  return secs;
}

std::span<const std::uint32_t> part(std::span<const std::uint32_t> all, unsigned t, unsigned threads) {
  // Each part ends where the next begins, so no entry is lost or done twice when the division is
  // uneven: 10 entries over 3 threads give 0..3, 3..6 and 6..10 (ends excluded).
  const std::size_t lo = all.size() * t / threads, hi = all.size() * (t + 1) / threads;
  return all.subspan(lo, hi - lo);
}

std::string show(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 32 && c < 127) {
      out += c;
    } else {
      out += '.';
    }
  }
  return out;
}

}  // namespace

Outcome<Timing> fill(Engine& engine, std::span<const std::uint32_t> order, unsigned threads, unsigned batch) {
  Tally tally;
  auto secs = run_threads(engine, threads, tally, [&](unsigned t, Session& s) {
    const auto mine = part(order, t, threads);
    // One set of buffers per thread, reused for each batch. `batch` is also the step of the loop
    // below, so it must be at least 1.
    std::vector<Key> keys(batch);
    std::vector<Value> values(batch);
    std::vector<Entry> entries(batch);
    for (std::size_t at = 0; at < mine.size(); at += batch) {
      // The last batch may be short: 10 entries in batches of 4 are written as 4, 4 and 2, and
      // only the first n slots are passed on.
      const std::size_t n = std::min<std::size_t>(batch, mine.size() - at);
      for (std::size_t j = 0; j < n; ++j) {
        keys[j] = key_of(mine[at + j]);
        values[j] = value_of(mine[at + j]);
        entries[j] = {keys[j].view(), values[j].view()};
      }
      auto r = batch == 1 ? s.put(entries[0].key, entries[0].value)
                          : s.put_batch(std::span<const Entry>(entries.data(), n));
      // Ends this thread's part only; run_threads turns the recorded error into the result after
      // the join.
      if (!r) return tally.fail(r.error());
    }
  });
  if (!secs) return std::unexpected(secs.error());
  // The sync runs once, after all writers have joined, and its time is added to theirs, so an
  // engine that puts off its writing still pays for it here.
  const auto sync_start = Clock::now();
  if (auto s = engine.sync(); !s) return std::unexpected("sync: " + s.error());
  tally.timing.seconds = *secs + since(sync_start);
  return tally.timing;
}

Outcome<Timing> read_random(Engine& engine, std::span<const std::uint32_t> order, unsigned threads) {
  Tally tally;
  auto secs = run_threads(engine, threads, tally, [&](unsigned t, Session& s) {
    std::string out;
    for (std::uint32_t i : part(order, t, threads)) {
      const Key k = key_of(i);
      auto r = s.get(k.view(), out);
      if (!r) return tally.fail(r.error());
      // A missing key or a wrong value is tallied and the reading goes on, while an engine error
      // above ends this thread's part.
      if (!*r) {
        tally.wrong("key " + show(k.view()) + " missing");
      } else if (out != value_of(i).view()) {
        tally.wrong("key " + show(k.view()) + " has a wrong value");
      }
    }
  });
  if (!secs) return std::unexpected(secs.error());
  tally.timing.seconds = *secs;
  return tally.timing;
}

Outcome<Timing> read_seq(Engine& engine, std::uint64_t n) {
  Tally tally;
  std::uint64_t seen = 0;
  auto secs = run_threads(engine, 1, tally, [&](unsigned, Session& s) {
    auto r = s.scan_from("", [&](std::string_view key, std::string_view value) {
      // Entries are checked by position, so one gap makes all later ones wrong: with n = 10 and
      // entry 5 missing, positions 5 to 8 mismatch and the short end adds one more, 5 in all.
      if (seen >= n) {
        tally.wrong("extra key " + show(key));
      } else if (key != key_of(seen).view()) {
        tally.wrong("entry " + std::to_string(seen) + " is key " + show(key) + ", expected " +
                    show(key_of(seen).view()));
      } else if (!value_head_matches(seen, value) ||
                 (seen % kFullCheckEvery == 0 && value != value_of(seen).view())) {
        tally.wrong("key " + show(key) + " has a wrong value");
      }
      ++seen;
      return true;
    });
    if (!r) return tally.fail(r.error());
  });
  if (!secs) return std::unexpected(secs.error());
  // A short iteration adds a single wrong result, however many entries are missing.
  if (seen < n) tally.wrong("iteration ended after " + std::to_string(seen) + " of " + std::to_string(n) + " entries");
  tally.timing.seconds = *secs;
  return tally.timing;
}

Outcome<Timing> prefix_scans(Engine& engine, std::uint64_t n, std::uint64_t scans, unsigned threads) {
  Tally tally;
  // Rounds up so that a partly filled last group is scanned too; were kGroup 100, n = 250 would
  // give 3 groups, the last with `want` = 50. `n` must not be 0, or the modulo below divides by
  // zero.
  const std::uint64_t groups = (n + kGroup - 1) / kGroup;
  auto secs = run_threads(engine, threads, tally, [&](unsigned t, Session& s) {
    // The seed depends only on the thread's index, so with the same arguments each engine is asked
    // for the same prefixes in the same order.
    std::mt19937_64 rng(0x5CA7 + t);
    // The difference of two rounded-down shares, so the parts add up to `scans`: 10 scans over 3
    // threads are 3, 3 and 4.
    const std::uint64_t mine = scans * (t + 1) / threads - scans * t / threads;
    for (std::uint64_t q = 0; q < mine; ++q) {
      const std::uint64_t g = rng() % groups;
      const std::uint64_t first = g * kGroup, want = std::min(kGroup, n - first);
      std::uint64_t j = 0;
      bool bad = false;
      auto r = s.scan_prefix(prefix_of_group(g), [&](std::string_view key, std::string_view) {
        // Once set, `bad` stays set. `j` still counts the surplus entries, so the message below
        // gives the real length.
        bad = bad || j >= want || key != key_of(first + j).view();
        ++j;
        return true;
      });
      if (!r) return tally.fail(r.error());
      // Counts one wrong result for a scan, not one for each bad entry as read_seq does.
      if (bad || j != want) tally.wrong("prefix " + prefix_of_group(g) + " gave " + std::to_string(j) + " entries");
    }
  });
  if (!secs) return std::unexpected(secs.error());
  tally.timing.seconds = *secs;
  return tally.timing;
}

Outcome<Timing> timed_open(Engine& engine, const std::string& dir, Durability d, std::uint64_t probe) {
  Timing timing;
  const auto start = Clock::now();
  if (auto o = engine.open(dir, d); !o) return std::unexpected("open: " + o.error());
  auto s = engine.session();
  if (!s) return std::unexpected("session: " + s.error());
  std::string out;
  auto r = (*s)->get(key_of(probe).view(), out);
  // The clock stops before the result is looked at, so checking the value is not timed. The engine
  // is not closed here: it stays open for the caller.
  timing.seconds = since(start);
  if (!r) return std::unexpected(r.error());
  if (!*r || out != value_of(probe).view()) {
    timing.wrong = 1;
    timing.first_wrong = "probe key " + show(key_of(probe).view()) + (*r ? " has a wrong value" : " missing");
  }
  return timing;
}

}  // namespace kbench
