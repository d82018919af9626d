// Reopen time of a database holding one tree of 1 M keys (recovery: snapshot, header
// scan, log replay, page installation); and the folder an explicit compaction leaves
// after every key was overwritten.
//
//   kardo_recovery_bench [--benchmark_filter=...]   (KARDO_RECOVERY_BENCH_DIR: the store
//   to use, filled first when it does not exist and kept; a profiler can then watch the
//   opens alone. A folder there already is used only when this benchmark filled it: it
//   carries the file kardo-recovery-bench.filled; any other is left as it is)

#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench_dir.hpp"
#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "kardo/pagecache.hpp"
#include "kardo/segment.hpp"

namespace {

// Written into a named store once it is filled. Opening a store writes to it and the
// replay case removes its snapshot files, so a folder without it (a mistyped path, another
// database, a half-filled store) is never used.
constexpr const char* kFilled = "kardo-recovery-bench.filled";

std::filesystem::path prepared(int keys) {
  static std::filesystem::path dir;
  if (!dir.empty()) return dir;
  const char* given = std::getenv("KARDO_RECOVERY_BENCH_DIR");
  if (given != nullptr) {
    dir = given;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) {
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / kFilled, ec))) return dir;
      std::fprintf(stderr, "kardo_recovery_bench: %s holds no %s, so this benchmark did not fill it; "
                   "name an absent folder\n", dir.c_str(), kFilled);
      std::exit(2);
    }
  } else {
    dir = kardo::bench::fresh_dir("kardo-recovery-bench");
  }
  auto d = kardo::config::Config().path(dir).flush_every_ms(std::nullopt).open();
  if (!d) std::abort();
  for (int i = 0; i < keys; ++i) {
    const std::string k = fmt::format("key{:09}", i);
    if (!(*d)->insert(kardo::Bytes(reinterpret_cast<const std::uint8_t*>(k.data()), k.size()),
                      kardo::IVec("v"))) {
      std::abort();
    }
  }
  if (!(*d)->flush()) std::abort();
  if (given != nullptr) std::ofstream(dir / kFilled) << "filled with " << keys << " keys\n";
  return dir;
}

void BM_Reopen1M(benchmark::State& state) {
  const auto dir = prepared(1'000'000);
  { auto first = kardo::config::Config().path(dir).flush_every_ms(std::nullopt).open(); }  // writes the snapshot
  for (auto _ : state) {
    auto d = kardo::config::Config().path(dir).flush_every_ms(std::nullopt).open();
    if (!d) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_Reopen1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same, many times: an idle reopen (nothing written since the last close) as a
// profiler sees it.
BENCHMARK(BM_Reopen1M)->Name("BM_IdleReopen1M")->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Reopen that replays the whole log (no snapshot file).
void BM_Reopen1MReplay(benchmark::State& state) {
  const auto dir = prepared(1'000'000);
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().rfind("snap.", 0) == 0) std::filesystem::remove(e.path());
    }
    state.ResumeTiming();
    auto d = kardo::config::Config().path(dir).flush_every_ms(std::nullopt).open();
    if (!d) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_Reopen1MReplay)->Unit(benchmark::kMillisecond)->Iterations(3);

// Bytes the folder takes on disk (allocated blocks, as du counts them).
double folder_bytes(const std::filesystem::path& dir) {
  double total = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0) total += 512.0 * static_cast<double>(st.st_blocks);
  }
  return total;
}

// Random 16-byte keys with 100-byte values, in batches of 1000; then every key again with
// new values; then `PageCache::compact` at the cleaning threshold. The counters give the
// folder against the raw bytes (keys + values): right after the compaction, and after the
// close that follows it (the figure a later open starts from).
void BM_CompactAfterOverwrite(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kKey = 16, kValue = 100, kBatch = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = kardo::bench::fresh_dir("kardo-compact-bench");
    {
      auto opened = kardo::config::Config().path(dir).flush_every_ms(std::nullopt).open();
      if (!opened) return state.SkipWithError("open failed");
      std::optional<kardo::db::Db> d(std::move(*opened));
      std::mt19937_64 rng(42);
      std::vector<std::string> keys(entries, std::string(kKey, '\0'));
      for (auto& k : keys) {
        for (auto& c : k) c = static_cast<char>(rng());
      }
      for (int round = 0; round < 2; ++round) {
        const std::string value(kValue, static_cast<char>('a' + round));
        for (std::size_t i = 0; i < entries; i += kBatch) {
          kardo::batch::Batch b;
          for (std::size_t j = i; j < std::min(entries, i + kBatch); ++j) {
            b.insert(kardo::Bytes(reinterpret_cast<const std::uint8_t*>(keys[j].data()), kKey),
                     kardo::IVec(kardo::Bytes(reinterpret_cast<const std::uint8_t*>(value.data()), kValue)));
          }
          if (!(*d)->apply_batch(std::move(b))) return state.SkipWithError("batch failed");
        }
      }
      if (!(*d)->flush()) return state.SkipWithError("flush failed");
      state.ResumeTiming();
      auto c = d->context().pagecache->compact(kardo::pagecache::segment::CLEANUP_THRESHOLD_PERCENT);
      if (!c) return state.SkipWithError("compact failed");
      state.PauseTiming();
      const double raw = static_cast<double>(entries * (kKey + kValue));
      state.counters["after_compact_x_raw"] = folder_bytes(dir) / raw;
      d.reset();
      state.counters["after_close_x_raw"] = folder_bytes(dir) / raw;
    }
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CompactAfterOverwrite)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
