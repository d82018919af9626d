// Merkle search tree: inserting n random keys, and the root hash of the result.
#include <benchmark/benchmark.h>

#include <random>

#include "corla_core/mst.hpp"

namespace {

// The seed is fixed, so each run measures the same keys, and a smaller set is a prefix of a larger
// one.
std::vector<corla_core::mst::Key> claves(std::size_t n) {
  std::mt19937_64 rng(1);
  std::vector<corla_core::mst::Key> v(n);
  for (auto& k : v)
    for (auto& b : k) b = static_cast<std::uint8_t>(rng());
  return v;
}

void BM_Insertar(benchmark::State& st) {
  auto v = claves(static_cast<std::size_t>(st.range(0)));
  // Each iteration fills a new tree, so creating and destroying it is timed too; the keys are made
  // beforehand.
  for (auto _ : st) {
    corla_core::mst::Mst m;
    for (const auto& k : v) m.insert(k);
    benchmark::DoNotOptimize(m.len());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
void BM_RootHash(benchmark::State& st) {
  // Built once, outside the timed loop: the hash is asked repeatedly of an unchanged tree.
  corla_core::mst::Mst m;
  for (const auto& k : claves(static_cast<std::size_t>(st.range(0)))) m.insert(k);
  for (auto _ : st) benchmark::DoNotOptimize(m.root_hash());
}
BENCHMARK(BM_Insertar)->Arg(1000)->Arg(100000);
BENCHMARK(BM_RootHash)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
