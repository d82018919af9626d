// Consensus of many weighted reviews and the approval threshold over verified reviews.
#include <benchmark/benchmark.h>

#include "corla_review/firma.hpp"

namespace {

using namespace corla_review;

void BM_Consenso(benchmark::State& st) {
  std::vector<Revision> rs;
  for (int i = 0; i < st.range(0); ++i) {
    Clave k{};
    k[0] = static_cast<std::uint8_t>(i);
    // Every index divisible by three rejects, starting with the first, so the fusion mixes about
    // two approvals with each rejection.
    rs.push_back(i % 3 ? Revision::aprueba(k, {}, 0.6f) : Revision::rechaza(k, {}, 0.4f));
  }
  for (auto _ : st) benchmark::DoNotOptimize(consenso(rs));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_Consenso)->Arg(10)->Arg(1000);

void BM_UmbralAprobacion(benchmark::State& st) {
  std::vector<firma::RevisionVerificada> vs;
  for (int i = 0; i < st.range(0); ++i) {
    corla_core::identity::Seed s{};
    // Two bytes of the index give each of the 100 reviews its own seed and so its own reviewer
    // key. Signing and verifying stay in this setup, outside the timed loop.
    s[0] = static_cast<std::uint8_t>(i);
    s[1] = static_cast<std::uint8_t>(i >> 8);
    auto kp = corla_core::identity::Keypair::from_seed(s);
    firma::RevisionFirmada r{firma::ContenidoRevision::nueva(kp.did().bytes, {}, Veredicto::Aprueba, 0.9f, 1), {}};
    r.firma = kp.sign(r.contenido.bytes_canonicos());
    vs.push_back(*firma::RevisionFirmada::verificado(r));
  }
  // With the threshold equal to the number of reviews, every distinct reviewer has to be counted
  // before it is met.
  for (auto _ : st) benchmark::DoNotOptimize(firma::umbral_aprobacion({}, vs, vs.size()));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_UmbralAprobacion)->Arg(100);

}  // namespace
BENCHMARK_MAIN();
