// Forward iteration over one tree of 1 M entries (16-byte keys, 100-byte values), filled
// in batches of 1000 in key order, flushed and compacted as kardo-bench leaves it: a full
// scan, and scans of 100 entries under a 12-byte prefix on 1 and 8 threads, each walked
// three ways (argument 0: owned items from `next`, 1: views from `next_view`, 2: `visit`),
// reading each value's first byte; and random gets on 1 and 8 threads.
//
//   kardo_iter_bench [--benchmark_filter=...]   (KARDO_ITER_BENCH_ENTRIES overrides 1 M)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/core.h>

#include "bench_dir.hpp"
#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "kardo/pagecache.hpp"
#include "kardo/segment.hpp"

namespace {

constexpr std::uint64_t kGroup = 100;

std::uint64_t entries() {
  const char* env = std::getenv("KARDO_ITER_BENCH_ENTRIES");
  return env ? std::strtoull(env, nullptr, 10) : 1'000'000;
}

// Entry i: 12 digits of i / 100, then 4 of i % 100; the value is 100 bytes derived from i.
std::string key_of(std::uint64_t i) { return fmt::format("{:012}{:04}", i / kGroup, i % kGroup); }

std::string value_of(std::uint64_t i) {
  std::string v(100, '\0');
  std::mt19937_64 rng(i);
  for (char& c : v) c = static_cast<char>(rng());
  return v;
}

kardo::Bytes bytes(const std::string& s) { return kardo::as_bytes(s); }

const kardo::db::Db& db() {
  static const kardo::db::Db* opened = [] {
    // The database stays open for the whole run, so its folder goes when the process exits.
    const auto dir = kardo::bench::fresh_dir("kardo-iter-bench");
    auto d = kardo::config::Config().path(dir).flush_every_ms(std::nullopt).open();
    if (!d) std::abort();
    const std::uint64_t n = entries();
    for (std::uint64_t at = 0; at < n; at += 1000) {
      kardo::batch::Batch batch;
      for (std::uint64_t i = at; i < n && i < at + 1000; ++i) batch.insert(bytes(key_of(i)), kardo::IVec(bytes(value_of(i))));
      if (!(*d)->apply_batch(std::move(batch))) std::abort();
    }
    if (!(*d)->flush()) std::abort();
    if (!d->context().pagecache->compact(kardo::pagecache::segment::CLEANUP_THRESHOLD_PERCENT)) std::abort();
    if (!(*d)->flush()) std::abort();
    return new kardo::db::Db(std::move(*d));
  }();
  return *opened;
}

// Walks `it` to its end the way `mode` names, touching each value; the entry count.
std::uint64_t walk(kardo::tree::Iter it, std::int64_t mode, benchmark::State& state) {
  std::uint64_t n = 0;
  if (mode == 2) {
    auto r = it.visit([&](kardo::Bytes, kardo::Bytes value) {
      benchmark::DoNotOptimize(value.data()[0]);
      return true;
    });
    if (!r) state.SkipWithError("iteration error");
    return r ? *r : 0;
  }
  if (mode == 1) {
    while (auto item = it.next_view()) {
      if (!*item) state.SkipWithError("iteration error");
      benchmark::DoNotOptimize((*item)->second.data()[0]);
      ++n;
    }
    return n;
  }
  while (auto item = it.next()) {
    if (!*item) state.SkipWithError("iteration error");
    benchmark::DoNotOptimize((*item)->second.data()[0]);
    ++n;
  }
  return n;
}

void BM_ReadSeq(benchmark::State& state) {
  const auto& tree = db().default_tree();
  std::uint64_t seen = 0;
  for (auto _ : state) {
    const std::uint64_t n = walk(tree.iter(), state.range(0), state);
    if (n != entries()) state.SkipWithError("wrong entry count");
    seen += n;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(seen));
}
BENCHMARK(BM_ReadSeq)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PrefixScan100(benchmark::State& state) {
  const auto& tree = db().default_tree();
  std::mt19937_64 rng(0x5CA7 + state.thread_index());
  const std::uint64_t groups = entries() / kGroup;
  for (auto _ : state) {
    const std::string prefix = fmt::format("{:012}", rng() % groups);
    if (walk(tree.scan_prefix(bytes(prefix)), state.range(0), state) != kGroup) {
      state.SkipWithError("wrong entry count");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrefixScan100)->Arg(0)->Arg(1)->Arg(2)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

// Random gets of keys the tree holds (not a walk, but the same store): 1 and 8 threads.
void BM_ReadRandom(benchmark::State& state) {
  const auto& tree = db().default_tree();
  std::mt19937_64 rng(0x6E7 + state.thread_index());
  const std::uint64_t n = entries();
  for (auto _ : state) {
    const auto got = tree.get(bytes(key_of(rng() % n)));
    if (!got || !*got) state.SkipWithError("key missing");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRandom)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)db();
  std::fputs("kardo_iter_bench: tree filled\n", stderr);  // a profiler may start here
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
