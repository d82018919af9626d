// Costs of the identity family: the point-decoding check, a full signature check, adding
// attestations, a corroboration query, and re-checking a graph read back from bytes.
#include <benchmark/benchmark.h>

#include "fiduro_graph/trust_graph.hpp"

namespace {

using fiduro_core::identity::Keypair;

// The index fills the first four seed bytes, lowest first (999999 gives 3F 42 0F 00), so distinct
// indices give distinct seeds and every run repeats the same keys.
Keypair par_bench(std::uint32_t i) {
  std::array<std::uint8_t, 32> s{};
  for (int b = 0; b < 4; ++b) s[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
  s[31] = 0x5A;
  return Keypair::from_seed(s);
}

fiduro_graph::TrustGraph grafo(std::size_t n, const fiduro_graph::IdentityId& sujeto) {
  fiduro_graph::TrustGraph g;
  for (std::size_t i = 0; i < n; ++i) {
    // A fresh issuer per turn keeps the records unequal; a repeat would be dropped by
    // `add_attestation`, leaving fewer than n.
    auto kp = par_bench(static_cast<std::uint32_t>(i));
    (void)g.add_attestation(fiduro_core::attest::Attestation::create(
        kp, {sujeto, format::Texto::de_confianza("k"), format::Texto::de_confianza("v"), i}));
  }
  return g;
}

void BM_ClaveDecodifica(benchmark::State& st) {
  auto k = par_bench(1).public_key();
  for (auto _ : st) benchmark::DoNotOptimize(fiduro_core::identity::clave_decodifica(k));
}
BENCHMARK(BM_ClaveDecodifica);

// Signing happens once, before the loop, so only the check is timed.
void BM_VerifySignature(benchmark::State& st) {
  auto kp = par_bench(1);
  std::vector<std::uint8_t> m(100, 7);
  auto f = kp.sign(m);
  for (auto _ : st) benchmark::DoNotOptimize(fiduro_core::identity::verify_signature(kp.public_key(), m, f));
}
BENCHMARK(BM_VerifySignature);

// With no rotations each issuer is its own party, and `corroborar` searches the parties already
// listed: 1000 issuers take 499,500 comparisons, so cost per item grows with n.
void BM_CorroboracionEn(benchmark::State& st) {
  auto s = par_bench(999999).identity_id();
  auto g = grafo(static_cast<std::size_t>(st.range(0)), s);
  for (auto _ : st) benchmark::DoNotOptimize(g.corroboration_at(s, "k", "v", 10));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_CorroboracionEn)->Arg(100)->Arg(1000);

// Building and encoding stay outside the loop; each pass decodes the same bytes, and `revalidar`
// verifies every attestation again.
void BM_LeerYRecomprobar(benchmark::State& st) {
  auto s = par_bench(999999).identity_id();
  auto bytes = codec::codificar(grafo(static_cast<std::size_t>(st.range(0)), s));
  for (auto _ : st) benchmark::DoNotOptimize(codec::decodificar<fiduro_graph::TrustGraph>(bytes));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_LeerYRecomprobar)->Arg(100);

}  // namespace
BENCHMARK_MAIN();
