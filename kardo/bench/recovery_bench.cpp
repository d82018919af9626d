// Reopen time of a database holding one tree of 1 M keys (recovery: snapshot, header
// scan, log replay, page installation).
//
//   kardo_recovery_bench [--benchmark_filter=...]   (KARDO_RECOVERY_BENCH_DIR: the store
//   to use, filled first when it does not exist and kept; a profiler can then watch the
//   opens alone. A folder there already is used only when this benchmark filled it: it
//   carries the file kardo-recovery-bench.filled; any other is left as it is)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "bench_dir.hpp"
#include "kardo/db.hpp"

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

}  // namespace

BENCHMARK_MAIN();
