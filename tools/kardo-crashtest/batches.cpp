// --mode kill-batches: a child process runs several threads of write batches on one tree
// of a database, their batches overlapping in time and sharing keys, and is killed with
// SIGKILL; the parent reopens and checks that every batch is whole or absent and that
// every batch a flush acknowledged is present.
//
// Thread t's batch of round r writes the stamp (t, r) to each of the thread's own keys
// and to a seeded set of keys shared by all threads. After every few rounds the thread
// flushes and acknowledges (t, r): that round and those before it are durable. Recovered,
// a thread's own keys must all hold one stamp, (t, R) for some R at least its last
// acknowledged round (or none when nothing was acknowledged and nothing survived); a
// shared key holds the stamp of a batch that wrote it and that survived (round at most
// that thread's R), the thread's latest such batch.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "kardo/tree.hpp"
#include "modes.hpp"

namespace crashtest {

namespace {

constexpr std::uint32_t kThreads = 4;
constexpr std::uint32_t kRounds = 60;
constexpr std::uint32_t kOwnKeys = 24;
constexpr std::uint32_t kSharedKeys = 96;
constexpr std::uint32_t kSharedPerBatch = 16;
constexpr std::uint32_t kFlushEvery = 3;

std::string own_key(std::uint32_t t, std::uint32_t i) { return "own-" + std::to_string(t) + "-" + std::to_string(i); }
std::string shared_key(std::uint32_t k) { return "shared-" + std::to_string(k); }
std::string stamp(std::uint32_t t, std::uint32_t r) { return std::to_string(t) + ":" + std::to_string(r); }
std::uint32_t ack_value(std::uint32_t t, std::uint32_t r) { return t << 16 | r; }

// The shared keys of every batch of thread t, by round (the same in parent and child).
std::vector<std::vector<std::uint32_t>> shared_of(std::uint64_t seed, std::uint32_t t) {
  std::mt19937_64 rng(seed * 31 + t);
  std::vector<std::vector<std::uint32_t>> out(kRounds);
  for (auto& keys : out) {
    for (std::uint32_t i = 0; i < kSharedPerBatch; ++i) keys.push_back(static_cast<std::uint32_t>(rng() % kSharedKeys));
  }
  return out;
}

kardo::Result<kardo::db::Db> open_db(const std::filesystem::path& dir) {
  return kardo::config::Config().path(dir).segment_size(1 << 16).flush_every_ms(std::nullopt).open();
}

std::string text(kardo::Bytes b) { return std::string(b.begin(), b.end()); }

}  // namespace

int child_batches(const std::filesystem::path& dir, std::uint64_t seed, int fd) {
  auto db = open_db(dir);
  if (!db) {
    std::fprintf(stderr, "child: open failed: %s\n", db.error().display().c_str());
    return 2;
  }
  kardo::tree::Tree tree = db->default_tree();
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto shared = shared_of(seed, t);
      for (std::uint32_t r = 0; r < kRounds; ++r) {
        kardo::batch::Batch b;
        for (std::uint32_t i = 0; i < kOwnKeys; ++i) b.insert(kardo::IVec(own_key(t, i)), kardo::IVec(stamp(t, r)));
        for (std::uint32_t k : shared[r]) b.insert(kardo::IVec(shared_key(k)), kardo::IVec(stamp(t, r)));
        if (auto applied = tree.apply_batch(std::move(b)); !applied) {
          std::fprintf(stderr, "child: batch failed: %s\n", applied.error().display().c_str());
          std::_Exit(2);
        }
        if ((r + 1) % kFlushEvery != 0) continue;
        if (auto flushed = tree.flush(); !flushed) {
          std::fprintf(stderr, "child: flush failed: %s\n", flushed.error().display().c_str());
          std::_Exit(2);
        }
        // The batches applied in runs so far, before the acknowledgement: a parent that
        // kills at that acknowledgement has read the report too.
        const std::uint64_t runs = kardo::tree::split_batches_applied();
        const std::uint32_t report = kSplitReport | static_cast<std::uint32_t>(std::min<std::uint64_t>(runs, ~kSplitReport));
        if (::write(fd, &report, sizeof report) != sizeof report) std::_Exit(3);
        const std::uint32_t v = ack_value(t, r);
        if (::write(fd, &v, sizeof v) != sizeof v) std::_Exit(3);  // one pipe write: never interleaved
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::uint32_t done = UINT32_MAX;
  if (::write(fd, &done, sizeof done) != sizeof done) std::_Exit(3);
  for (;;) ::pause();  // never closes cleanly: the parent kills it
}

namespace {

// Violations of the recovered database in `dir` given each thread's last acknowledged
// round (none: nothing acknowledged).
std::vector<std::string> check(const std::filesystem::path& dir, std::uint64_t seed,
                               const std::vector<std::optional<std::uint32_t>>& acked) {
  std::vector<std::string> out;
  auto db = open_db(dir);
  if (!db) return {"reopen failed: " + db.error().display()};
  kardo::tree::Tree tree = db->default_tree();
  auto get = [&](const std::string& key) -> std::optional<std::string> {
    auto got = tree.get(kardo::IVec(key).bytes());
    if (!got) {
      out.push_back("get " + key + ": " + got.error().display());
      return std::nullopt;
    }
    if (!*got) return std::nullopt;
    return text((*got)->bytes());
  };
  // Each thread's surviving round.
  std::vector<std::optional<std::uint32_t>> survived(kThreads);
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    std::map<std::optional<std::string>, std::uint32_t> stamps;
    for (std::uint32_t i = 0; i < kOwnKeys; ++i) ++stamps[get(own_key(t, i))];
    if (stamps.size() != 1) {
      out.push_back("thread " + std::to_string(t) + ": its own keys hold " + std::to_string(stamps.size()) +
                    " different stamps (half a batch)");
      continue;
    }
    const std::optional<std::string>& s = stamps.begin()->first;
    if (s) {
      const std::string want = std::to_string(t) + ":";
      if (s->rfind(want, 0) != 0) {
        out.push_back("thread " + std::to_string(t) + ": own keys hold a foreign stamp " + *s);
        continue;
      }
      survived[t] = static_cast<std::uint32_t>(std::stoul(s->substr(want.size())));
    }
    if (acked[t] && (!survived[t] || *survived[t] < *acked[t])) {
      out.push_back("thread " + std::to_string(t) + ": round " + std::to_string(*acked[t]) +
                    " was flushed, the database holds " + (s ? *s : std::string("nothing")));
    }
  }
  if (!out.empty()) return out;
  // Shared keys: the stamp of a surviving batch that wrote the key, the latest of its
  // thread's surviving batches that did; absent only when no surviving batch wrote it.
  std::vector<std::vector<std::vector<std::uint32_t>>> shared(kThreads);
  for (std::uint32_t t = 0; t < kThreads; ++t) shared[t] = shared_of(seed, t);
  for (std::uint32_t k = 0; k < kSharedKeys; ++k) {
    std::vector<std::optional<std::uint32_t>> latest(kThreads);  // per thread: its latest surviving writer round
    for (std::uint32_t t = 0; t < kThreads; ++t) {
      if (!survived[t]) continue;
      for (std::uint32_t r = 0; r <= *survived[t]; ++r) {
        if (std::count(shared[t][r].begin(), shared[t][r].end(), k)) latest[t] = r;
      }
    }
    const std::optional<std::string> got = get(shared_key(k));
    bool ok = false;
    for (std::uint32_t t = 0; t < kThreads; ++t) {
      if (latest[t] && got == stamp(t, *latest[t])) ok = true;
    }
    const bool none = std::none_of(latest.begin(), latest.end(), [](const auto& l) { return l.has_value(); });
    if (none && !got) ok = true;
    if (!ok) out.push_back("shared key " + std::to_string(k) + " holds " + got.value_or("nothing") +
                           ", the stamp of no surviving batch that wrote it last in its thread");
  }
  return out;
}

}  // namespace

std::uint64_t run_kill_batches(const Options& o, std::uint64_t& split_batches) {
  std::uint64_t violations = 0;
  split_batches = 0;
  std::filesystem::create_directories(o.dir);
  const std::optional<std::string> self_exe = self_path();
  if (!self_exe) return 1;
  const char* self = self_exe->c_str();
  for (std::uint64_t it = 0; it < o.iterations; ++it) {
    const std::uint64_t seed = mix(o.seed * 1'000'003 + it);
    std::mt19937_64 rng(seed ^ 0x62617463ull);
    const std::optional<std::filesystem::path> dir_or = work_path(o, "batches-" + std::to_string(it));
    if (!dir_or) return violations + 1;
    const std::filesystem::path& dir = *dir_or;
    const std::size_t kill_after = rng() % (kThreads * kRounds / kFlushEvery + 1);
    const long pause_us = static_cast<long>(rng() % 3000);
    Killed killed = run_child_and_kill(self, {"--child-batches", dir.string(), std::to_string(seed)}, kill_after, pause_us);
    std::vector<std::string> found = std::move(killed.violations);
    split_batches += killed.split_batches;
    std::vector<std::optional<std::uint32_t>> acked(kThreads);
    for (std::uint32_t v : killed.values) {
      const std::uint32_t t = v >> 16, r = v & 0xFFFF;
      if (t >= kThreads) {
        found.push_back("the child acknowledged an unknown thread");
        continue;
      }
      acked[t] = std::max(acked[t].value_or(0), r);
    }
    if (found.empty()) found = check(dir, seed, acked);
    for (const std::string& v : found) {
      std::printf("iteration %llu (seed %llu, %zu acknowledged): %s\n", static_cast<unsigned long long>(it),
                  static_cast<unsigned long long>(seed), killed.values.size(), v.c_str());
    }
    if (o.verbose) {
      std::printf("iteration %llu: %zu flushes acknowledged, %zu violations\n", static_cast<unsigned long long>(it),
                  killed.values.size(), found.size());
    }
    if (found.empty() || violations >= 5) std::filesystem::remove_all(dir);
    violations += found.size();
  }
  return violations;
}

}  // namespace crashtest
