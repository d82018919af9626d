// Costs of the record codecs and node lookups on typical page sizes.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "kardo/binary_search.hpp"
#include "kardo/node.hpp"
#include "kardo/serialization.hpp"

namespace {

// Zero padding to eight digits makes byte order follow i, so the keys go in already ascending;
// each is 21 bytes, well inside the 32-byte buffer, and each value is 40.
kardo::node::Node make_leaf(int n) {
  kardo::node::Node node;
  kardo::node::Leaf leaf;
  for (int i = 0; i < n; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "user/%08d/profile", i);
    leaf.keys.emplace_back(key);
    leaf.values.emplace_back(std::string(40, 'v'));
  }
  node.data.v = std::move(leaf);
  return node;
}

void BM_VarintRoundTrip(benchmark::State& state) {
  std::uint8_t buf[9];
  std::uint64_t v = 1;
  for (auto _ : state) {
    kardo::serialization::Out out(buf);
    kardo::serialization::write_varint(out, v);
    kardo::serialization::In in(buf);
    benchmark::DoNotOptimize(kardo::serialization::read_varint(in));
    // Unsigned wraparound is harmless here; v runs 1, 4, 13, 40, 121, 364 and on up the 64-bit
    // range, so the loop times small and large numbers alike.
    v = v * 3 + 1;
  }
}
BENCHMARK(BM_VarintRoundTrip);

void BM_NodeSerialize(benchmark::State& state) {
  const auto node = make_leaf(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kardo::serialization::serialize(node));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(node.serialized_size()));
}
BENCHMARK(BM_NodeSerialize)->Arg(16)->Arg(256);

void BM_NodeDeserialize(benchmark::State& state) {
  // Encoded once before the loop, so only decoding is timed.
  const auto bytes = kardo::serialization::serialize(make_leaf(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // A new reader each pass starts again at the first byte.
    kardo::serialization::In in(bytes);
    benchmark::DoNotOptimize(kardo::node::Node::deserialize(in));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_NodeDeserialize)->Arg(16)->Arg(256);

void BM_LeafLookup(benchmark::State& state) {
  const auto node = make_leaf(static_cast<int>(state.range(0)));
  // Entry 7 exists at both sizes, 16 and 256, so the lookup hits; the text must keep matching the
  // format in make_leaf.
  const std::string key = "user/00000007/profile";
  for (auto _ : state) benchmark::DoNotOptimize(node.leaf_pair_for_key(kardo::as_bytes(key)));
}
BENCHMARK(BM_LeafLookup)->Arg(16)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
