// Log benchmarks: claiming and finishing slots (one and several threads), and reading
// fragments back.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "kardo/config.hpp"
#include "kardo/logger.hpp"
#include "kardo/snapshot.hpp"

namespace {

using namespace kardo::pagecache;

struct BenchLog {
  std::filesystem::path dir;
  std::optional<logger::Log> log;
  BenchLog() {
    dir = std::filesystem::temp_directory_path() /
          ("kardo-log-bench-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::remove_all(dir);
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

}  // namespace
BENCHMARK_MAIN();
