// Log benchmarks: claiming and finishing slots (one and several threads), durable
// appends (group commit), reading fragments back, and the segment accountant's page sets.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "bench_dir.hpp"
#include "kardo/config.hpp"
#include "kardo/logger.hpp"
#include "kardo/pid_set.hpp"
#include "kardo/snapshot.hpp"

namespace {

using namespace kardo::pagecache;

struct BenchLog {
  std::filesystem::path dir;
  std::optional<logger::Log> log;
  BenchLog() {
    dir = kardo::bench::fresh_dir("kardo-log-bench");
    auto rc = kardo::config::build(kardo::config::Config().path(dir)).value();
    log.emplace(logger::Log::start(rc, snapshot::Snapshot{}).value());
  }
  ~BenchLog() {
    log.reset();
    std::filesystem::remove_all(dir);
  }
};

BenchLog* shared_log = nullptr;

kardo::Link value_link(std::size_t n) {
  return kardo::Link::set(kardo::IVec(std::vector<std::uint8_t>{'k'}), kardo::IVec(std::vector<std::uint8_t>(n, 7)));
}

void BM_ReserveComplete(benchmark::State& state) {
  if (state.thread_index() == 0) shared_log = new BenchLog();
  const kardo::Link link = value_link(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = shared_log->log->reserve(LogKind::Link, 5, link);
    benchmark::DoNotOptimize(std::move(*r).complete());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  if (state.thread_index() == 0) {
    (void)shared_log->log->flush();
    delete shared_log;
    shared_log = nullptr;
  }
}
BENCHMARK(BM_ReserveComplete)->Arg(64)->Arg(4096)->Threads(1)->Threads(4)->UseRealTime();

// Durable appends: each thread waits for its own message to be stable (one sync on its
// own; from several threads, those that arrive during a sync share the next one).
void BM_DurableAppend(benchmark::State& state) {
  if (state.thread_index() == 0) shared_log = new BenchLog();
  const kardo::Link link = value_link(116);
  for (auto _ : state) {
    auto r = shared_log->log->reserve(LogKind::Link, 5, link);
    const Lsn lsn = r->lsn();
    benchmark::DoNotOptimize(std::move(*r).complete());
    benchmark::DoNotOptimize(shared_log->log->make_stable(lsn));
  }
  if (state.thread_index() == 0) {
    delete shared_log;
    shared_log = nullptr;
  }
}
BENCHMARK(BM_DurableAppend)->Threads(1)->Threads(8)->UseRealTime();

void BM_ReadInline(benchmark::State& state) {
  BenchLog b;
  const kardo::Link link = value_link(200);
  std::vector<std::pair<Lsn, disk_pointer::DiskPtr>> ptrs;
  for (int i = 0; i < 1000; ++i) ptrs.push_back(std::move(b.log->reserve(LogKind::Link, 5, link).value()).complete().value());
  (void)b.log->flush();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [lsn, ptr] = ptrs[i++ % ptrs.size()];
    benchmark::DoNotOptimize(b.log->read(5, lsn, ptr));
  }
}
BENCHMARK(BM_ReadInline);

// One segment's life in the accountant: every fragment written adds its page (a hot set
// of pages written again and again), some pages are replaced elsewhere while it is
// written, then deactivation removes those and draining reads the rest in order.
// Arg: fragments per segment. The node-based set is the reference.
template <class Set>
void BM_SegmentPages(benchmark::State& state) {
  const auto fragments = static_cast<std::size_t>(state.range(0));
  std::mt19937_64 rng(1);
  std::vector<PageId> writes(fragments);
  for (auto& p : writes) p = rng() % 4 == 0 ? rng() % 100000 : rng() % 300;
  for (auto _ : state) {
    Set pids;
    Set replaced;
    for (std::size_t i = 0; i < fragments; ++i) {
      pids.insert(writes[i]);
      if (i % 8 == 0) replaced.insert(writes[i / 2]);
    }
    benchmark::DoNotOptimize(pids.size());
    std::vector<PageId> left;
    if constexpr (std::is_same_v<Set, segment::PidSet>) {
      pids.erase_all(replaced);
      left = pids.to_vector();
    } else {
      for (auto p : replaced) pids.erase(p);
      left.assign(pids.begin(), pids.end());
    }
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fragments));
}
BENCHMARK(BM_SegmentPages<segment::PidSet>)->Arg(4000);
BENCHMARK(BM_SegmentPages<std::set<PageId>>)->Arg(4000);

}  // namespace
BENCHMARK_MAIN();
