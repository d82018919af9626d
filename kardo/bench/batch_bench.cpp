// Cost per entry of a batch of 1000 against 1000 single inserts, with keys in key order
// and in random order, into a tree already holding 100 k entries (see kStored) (16-byte keys, 100-byte
// values, as kardo-bench writes them). Each iteration writes 1000 new entries.
//
//   kardo_batch_bench [--benchmark_filter=...]
//
// BM_WriteProc repeats each case timed by the wall clock, its CPU time that of the whole
// process (the batch helpers, the log cleaner and the IO threads too). With
// KARDO_BATCH_BENCH_RUN=N in the environment a batch is cut into runs of N writes
// applied by the batch helpers wherever a helper is free (0: every batch applies on its
// caller alone), for comparing the two in one binary.
//
// For instruction counts, collect inside the writes only:
//   valgrind --tool=callgrind --toggle-collect='*write_thousand*' kardo_batch_bench
//       --benchmark_filter='BM_Write/batch:1/random:1'
// and divide the count by the entries written (1000 per iteration).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench_dir.hpp"
#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "kardo/tree.hpp"

namespace {

// A count from the environment, or `fallback` when it is not set.
std::uint64_t from_env(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// KARDO_BATCH_BENCH_STORED and KARDO_BATCH_BENCH_ITERATIONS set the tree's size and the
// batches timed (a tree of 1M entries keeps most leaves out of the processor's caches,
// as a large fill does).
const std::uint64_t kStored = from_env("KARDO_BATCH_BENCH_STORED", 100'000);
constexpr std::uint64_t kPerIteration = 1000;
const auto kIterations = static_cast<std::int64_t>(from_env("KARDO_BATCH_BENCH_ITERATIONS", 40));

std::string key_of(std::uint64_t i) { return fmt::format("{:012}{:04}", i / 100, i % 100); }

std::string value_of(std::uint64_t i) {
  std::string v(100, '\0');
  std::mt19937_64 rng(i);
  for (char& c : v) c = static_cast<char>(rng());
  return v;
}

struct Entries {
  std::vector<std::string> keys, values;
};

Entries entries_of(const std::vector<std::uint64_t>& ids) {
  Entries e;
  for (std::uint64_t i : ids) {
    e.keys.push_back(key_of(i));
    e.values.push_back(value_of(i));
  }
  return e;
}

void apply_thousand(const kardo::tree::Tree& tree, const Entries& e, std::size_t from) {
  kardo::batch::Batch b;
  b.writes.reserve(kPerIteration);
  for (std::size_t j = from; j < from + kPerIteration; ++j) {
    b.insert(kardo::as_bytes(e.keys[j]), kardo::IVec(kardo::as_bytes(e.values[j])));
  }
  if (!tree.apply_batch(std::move(b))) std::abort();
}

// The stored entries, in batches (not what is measured).
[[gnu::noinline]] void store_all(const kardo::tree::Tree& tree, const Entries& e) {
  for (std::size_t at = 0; at < e.keys.size(); at += kPerIteration) apply_thousand(tree, e, at);
}

// Writes entries [from, from + 1000): one batch, or one insert each. The only function
// named so: a profiler collects inside it alone.
// Not a tail call: a profiler that toggles on its entry sees it return.
[[gnu::noinline]] void write_thousand(const kardo::tree::Tree& tree, const Entries& e, std::size_t from, bool batch) {
  if (batch) {
    apply_thousand(tree, e, from);
    benchmark::ClobberMemory();
    return;
  }
  for (std::size_t j = from; j < from + kPerIteration; ++j) {
    if (!tree.insert(kardo::as_bytes(e.keys[j]), kardo::IVec(kardo::as_bytes(e.values[j])))) std::abort();
  }
}

// args: 0 single inserts / 1 batches; 0 keys in order / 1 random keys.
void BM_Write(benchmark::State& state) {
  if (const char* r = std::getenv("KARDO_BATCH_BENCH_RUN")) {
    kardo::tree::BatchSplit sp;
    sp.run = std::strtoul(r, nullptr, 10);
    sp.from = sp.run == 0 ? 1 << 30 : 2 * sp.run;
    kardo::tree::set_batch_split(sp);
  }
  const bool batch = state.range(0) == 1;
  const bool random = state.range(1) == 1;
  // Stored: the even ids (random) or the first ids (in order); written: the odd ids in a
  // seeded random order, or the ids after the stored ones.
  std::vector<std::uint64_t> stored(kStored), written(kPerIteration * kIterations);
  for (std::uint64_t i = 0; i < kStored; ++i) stored[i] = random ? 2 * i : i;
  for (std::uint64_t i = 0; i < written.size(); ++i) written[i] = random ? 2 * i + 1 : kStored + i;
  if (random) {
    std::mt19937_64 rng(0xBA7C4);
    std::shuffle(stored.begin(), stored.end(), rng);
    std::shuffle(written.begin(), written.end(), rng);
  }
  const auto dir = kardo::bench::fresh_dir("kardo-batch-bench");
  {
    auto db = kardo::config::Config().path(dir).flush_every_ms(std::nullopt).temporary(true).open();
    if (!db) std::abort();
    const kardo::tree::Tree& tree = db->default_tree();
    const Entries before = entries_of(stored);
    store_all(tree, before);
    if (!tree.flush()) std::abort();
    const Entries e = entries_of(written);
    std::size_t at = 0;
    for (auto _ : state) {
      write_thousand(tree, e, at, batch);
      at += kPerIteration;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(at));
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Write)
    ->ArgNames({"batch", "random"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)
    ->Name("BM_WriteProc")
    ->ArgNames({"batch", "random"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(kIterations)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
