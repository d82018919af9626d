// The sync buffer's drain over a history received child-first (the worst case of the
// pass-by-pass drain: one pass per chain link), and the seal check paid on intake.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

#include "corla_commit/sync.hpp"
#include "corla_core/identity.hpp"

namespace {

using corla_commit::commit::Commit;
using corla_commit::commit::CommitFirmado;
using corla_commit::commit::Id;
using corla_commit::grafo::GrafoCommits;
using corla_commit::sync::FusionadorCommits;

// Measures draining a sync buffer that received a sealed chain newest first, and the cost of
// receiving single commits. Both benchmarks take their chains from a per-length cache signed with
// one fixed key, so signing happens before the timed loops. The drain benchmark fills one buffer
// up front and copies it for each iteration; the intake benchmark keeps feeding a single buffer.
const corla_core::identity::Keypair& clave() {
  static auto* kp = new corla_core::identity::Keypair(corla_core::identity::Keypair::from_seed({}));
  return *kp;
}

// A sealed chain of n commits, newest first.
const std::vector<CommitFirmado>& cadena_inversa(std::size_t n) {
  static std::map<std::size_t, std::vector<CommitFirmado>> hechas;
  auto& v = hechas[n];
  if (!v.empty()) return v;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<Id> padres;
    // The list is still oldest first here, so back() is the parent; the first commit gets none.
    if (!v.empty()) padres.push_back(v.back().id());
    // The author field must be the signing key's own public bytes, or verificar_sello would reject
    // the seal.
    v.push_back(CommitFirmado::sellar(Commit::nuevo(Id{}, padres, clave().did().bytes,
                                                    format::Texto::de_confianza("c" + std::to_string(i)),
                                                    1'700'000'000u + i),
                                      clave()));
  }
  std::reverse(v.begin(), v.end());
  return v;
}

void BM_Drenar(benchmark::State& st) {
  const auto& cadena = cadena_inversa(static_cast<std::size_t>(st.range(0)));
  FusionadorCommits lleno;
  for (const auto& c : cadena) lleno.recibir(c);
  for (auto _ : st) {
    st.PauseTiming();
    FusionadorCommits f = lleno;
    GrafoCommits g;
    st.ResumeTiming();
    auto ids = f.drenar(g);
    benchmark::DoNotOptimize(ids.size());
    st.PauseTiming();
    // A drain that leaves commits behind did less work, so it is reported as an error rather than
    // as a good time.
    if (ids.size() != cadena.size()) st.SkipWithError("drenar dejó commits sin agregar");
    { auto basura = std::move(g); }
    st.ResumeTiming();
  }
  st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_Drenar)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_RecibirVerificaSello(benchmark::State& st) {
  const auto& cadena = cadena_inversa(1000);
  std::size_t i = 0;
  FusionadorCommits f;
  for (auto _ : st) benchmark::DoNotOptimize(f.recibir(cadena[i++ % cadena.size()]));
}
BENCHMARK(BM_RecibirVerificaSello)->Unit(benchmark::kMicrosecond);

}  // namespace
