// Costs of the runtime's hot paths: pinning, deferring, stack pushes, access reports
// and page-table lookups.

#include <atomic>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "kardo/ebr.hpp"
#include "kardo/lru.hpp"
#include "kardo/pagetable.hpp"
#include "kardo/stack.hpp"

namespace {

void BM_PinUnpin(benchmark::State& state) {
  for (auto _ : state) {
    kardo::Guard g = kardo::pin();
    benchmark::DoNotOptimize(&g);
  }
}
BENCHMARK(BM_PinUnpin)->ThreadRange(1, 4);

void BM_PinDeferDestroy(benchmark::State& state) {
  for (auto _ : state) {
    kardo::Guard g = kardo::pin();
    // The heap allocation is timed along with the deferral, and so is the unpin when g goes out of
    // scope.
    g.defer_destroy(new std::uint64_t(1));
  }
}
BENCHMARK(BM_PinDeferDestroy)->ThreadRange(1, 4);

// Shared by all threads of BM_StackPush and kept between its runs.
kardo::stack::Stack<std::uint64_t> bench_stack;

void BM_StackPush(benchmark::State& state) {
  std::uint64_t i = 0;
  for (auto _ : state) {
    kardo::Guard g = kardo::pin();
    bench_stack.push(i++, g);
    // i has already been incremented, so thread 0 first gets here after 1024 pushes of its own;
    // the walk to the iterator's end falls inside the timed loop.
    if ((i & 1023) == 0 && state.thread_index() == 0) {
      auto it = bench_stack.take_iter(g);
      while (it.next() != nullptr) {
      }
    }
  }
}
BENCHMARK(BM_StackPush)->ThreadRange(1, 4);

kardo::lru::Lru bench_lru(std::uint64_t{1} << 30);

void BM_LruAccessed(benchmark::State& state) {
  std::uint64_t pid = static_cast<std::uint64_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    kardo::Guard g = kardo::pin();
    // The product wraps modulo 2^64 and the remainder keeps pid in 0 to 99999. Thread 0 starts at
    // 0 and so reports page 63407 first; the other threads start from different multiples of 7919.
    pid = (pid * 6364136223846793005ull + 1442695040888963407ull) % 100000;
    benchmark::DoNotOptimize(bench_lru.accessed(pid, 512, g));
  }
}
BENCHMARK(BM_LruAccessed)->ThreadRange(1, 4);

void BM_PageTableGet(benchmark::State& state) {
  // Static, because the library may call this function several times; later calls find the pages
  // present and skip the inserts.
  static kardo::pagecache::pagetable::PageTable<std::uint64_t> table;
  if (state.thread_index() == 0) {
    kardo::Guard g = kardo::pin();
    for (std::uint64_t pid = 0; pid < 4096; ++pid) {
      if (!table.get(pid, g)) table.insert(pid, pid, g);
    }
  }
  std::uint64_t pid = 0;
  for (auto _ : state) {
    kardo::Guard g = kardo::pin();
    // The mask wraps 4096 back to 0, so each lookup asks for a pid filled above.
    benchmark::DoNotOptimize(table.get(pid++ & 4095, g));
  }
}
BENCHMARK(BM_PageTableGet);

}  // namespace

BENCHMARK_MAIN();
