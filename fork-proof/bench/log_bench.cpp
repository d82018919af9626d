// Cost of appending to and verifying a signed log (one Ed25519 signature or check per entry).
#include <benchmark/benchmark.h>

#include "fork_proof/log.hpp"

namespace {

fork_proof::Semilla semilla() {
  fork_proof::Semilla s{};
  s.fill(1);
  return s;
}

void BM_Anexar(benchmark::State& st) {
  auto e = fork_proof::Escritor::desde_semilla(semilla());
  codec::Bytes carga(static_cast<std::size_t>(st.range(0)), 0x5A);
  for (auto _ : st) e.anexar(carga);
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Anexar)->Arg(48)->Arg(4096);

void BM_Verificar(benchmark::State& st) {
  auto e = fork_proof::Escritor::desde_semilla(semilla());
  for (int i = 0; i < 1000; ++i) e.anexar(codec::Bytes(48, static_cast<std::uint8_t>(i)));
  for (auto _ : st) benchmark::DoNotOptimize(e.log.verificar());
  st.SetItemsProcessed(st.iterations() * 1000);
}
BENCHMARK(BM_Verificar);

}  // namespace

BENCHMARK_MAIN();
