#pragma once
// kardo-bench: the timed workloads, the same calls for every engine. Each returns the
// wall time of its timed part and the number of wrong results it saw (a missing key, a
// wrong value, a scan out of order or of the wrong length); engine errors are values.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine.hpp"

namespace kbench {

struct Timing {
  double seconds = 0;
  std::uint64_t wrong = 0;
  std::string first_wrong;  // what the first wrong result was
};

// Writes entries `order` (split into equal contiguous parts, one per thread) in batches of
// `batch` (1 = single puts), then `Engine::sync`. The time includes the sync.
Outcome<Timing> fill(Engine& engine, std::span<const std::uint32_t> order, unsigned threads, unsigned batch);

// Gets every entry of `order` once (split between threads) and checks each value.
Outcome<Timing> read_random(Engine& engine, std::span<const std::uint32_t> order, unsigned threads);

// Iterates the whole store from the first key; checks it holds exactly entries 0..n-1
// (every key, the first 8 bytes of every value, every 64th value whole).
Outcome<Timing> read_seq(Engine& engine, std::uint64_t n);

// `scans` scans of random 12-byte prefixes (split between threads) over a store holding
// entries 0..n-1; checks each returns its group in order.
Outcome<Timing> prefix_scans(Engine& engine, std::uint64_t n, std::uint64_t scans, unsigned threads);

// Opens `dir` and gets entry `probe` (timed together; some engines defer work to the
// first read); checks the value.
Outcome<Timing> timed_open(Engine& engine, const std::string& dir, Durability d, std::uint64_t probe);

}  // namespace kbench
