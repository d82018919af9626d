// Loading a commit graph from a store whose keys sort children before parents (the worst
// case of the pass-by-pass load): the release order against the literal passes. The same
// shape received from a peer: the sync buffer's drain of a child-first chain, and the seal
// check each received commit pays on intake.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

#include "corla_commit/grafo.hpp"
#include "corla_commit/sync.hpp"
#include "corla_core/identity.hpp"

namespace {

using corla_commit::commit::Commit;
using corla_commit::commit::CommitFirmado;
using corla_commit::commit::Id;
using corla_commit::grafo::GrafoCommits;
using corla_commit::sync::FusionadorCommits;

// Times two ways of loading a child-first commit chain into a graph, then the draining of a sync
// buffer and the intake of sealed commits. The chain builders create commits oldest first, because
// each needs its parent's id, and then reverse the list. The loading benchmarks use unsealed
// commits from this function, while the sync ones use sealed chains cached per length. Setup is
// done outside the timed region where it would distort the result.
std::vector<CommitFirmado> cadena_inversa(int n) {
  std::vector<CommitFirmado> v;
  Id cero{};
  for (int i = 0; i < n; ++i) {
    std::vector<Id> padres;
    if (!v.empty()) padres.push_back(v.back().id());
    v.push_back(CommitFirmado{
        Commit::nuevo(cero, padres, cero, format::Texto::de_confianza("c" + std::to_string(i)), 1'700'000'000u + i),
        {}});
  }
  std::reverse(v.begin(), v.end());
  return v;
}

// Repeats passes over the pending commits, adding those whose parents are already in the graph. In
// a newest-first chain just the last pending commit qualifies each time, so n commits take n
// passes and n(n+1)/2 visits: 2080 for 64.
GrafoCommits por_pasadas(std::vector<CommitFirmado> pendientes) {
  GrafoCommits g;
  for (;;) {
    bool progreso = false;
    std::vector<CommitFirmado> siguiente;
    for (auto& c : pendientes) {
      bool falta = std::any_of(c.commit.padres.begin(), c.commit.padres.end(),
                               [&](const Id& p) { return !g.contiene(p); });
      if (falta) {
        siguiente.push_back(std::move(c));
      } else if (g.agregar(std::move(c))) {
        progreso = true;
      }
    }
    // No progress means the remaining commits lack a parent or were not accepted; they are
    // dropped, and stopping here prevents an endless loop.
    if (!progreso || siguiente.empty()) break;
    pendientes = std::move(siguiente);
  }
  return g;
}

void BM_Liberacion(benchmark::State& st) {
  auto base = cadena_inversa(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(corla_commit::grafo::construir_grafo(base).size());
  st.SetComplexityN(st.range(0));
}
void BM_Pasadas(benchmark::State& st) {
  auto base = cadena_inversa(static_cast<int>(st.range(0)));
  // por_pasadas takes its list by value, so copying the chain is part of the measured time and
  // base stays intact for the next iteration.
  for (auto _ : st) benchmark::DoNotOptimize(por_pasadas(base).size());
  st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_Liberacion)->RangeMultiplier(4)->Range(64, 4096)->Complexity();
BENCHMARK(BM_Pasadas)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

const corla_core::identity::Keypair& clave() {
  // Built once from a fixed seed, so runs use the same key; never deleted, so no destructor runs
  // at exit.
  static auto* kp = new corla_core::identity::Keypair(corla_core::identity::Keypair::from_seed({}));
  return *kp;
}

// A sealed chain of n commits, newest first.
const std::vector<CommitFirmado>& cadena_sellada_inversa(std::size_t n) {
  static std::map<std::size_t, std::vector<CommitFirmado>> hechas;
  // References to map values stay valid when other lengths are added, so returned chains can be
  // held. Signing is paid once per non-zero length.
  auto& v = hechas[n];
  if (!v.empty()) return v;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<Id> padres;
    if (!v.empty()) padres.push_back(v.back().id());
    v.push_back(CommitFirmado::sellar(Commit::nuevo(Id{}, padres, clave().did().bytes,
                                                    format::Texto::de_confianza("c" + std::to_string(i)),
                                                    1'700'000'000u + i),
                                      clave()));
  }
  std::reverse(v.begin(), v.end());
  return v;
}

void BM_Drenar(benchmark::State& st) {
  const auto& cadena = cadena_sellada_inversa(static_cast<std::size_t>(st.range(0)));
  FusionadorCommits lleno;
  for (const auto& c : cadena) lleno.recibir(c);
  for (auto _ : st) {
    st.PauseTiming();
    // Each iteration drains a fresh copy of the filled buffer into an empty graph, and the copying
    // happens while the clock is paused.
    FusionadorCommits f = lleno;
    GrafoCommits g;
    st.ResumeTiming();
    auto ids = f.drenar(g);
    benchmark::DoNotOptimize(ids.size());
    // Keeps the count check and the graph's teardown untimed: moving g into a block-local object
    // releases its contents before timing resumes.
    st.PauseTiming();
    if (ids.size() != cadena.size()) st.SkipWithError("drenar dejó commits sin agregar");
    { auto basura = std::move(g); }
    st.ResumeTiming();
  }
  st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_Drenar)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_RecibirVerificaSello(benchmark::State& st) {
  const auto& cadena = cadena_sellada_inversa(1000);
  std::size_t i = 0;
  FusionadorCommits f;
  // The index wraps, so iteration 1001 offers the first commit again to the same buffer, which is
  // kept across iterations.
  for (auto _ : st) benchmark::DoNotOptimize(f.recibir(cadena[i++ % cadena.size()]));
}
BENCHMARK(BM_RecibirVerificaSello)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main; the BENCHMARK lines have already registered their functions during static
// initialisation.
BENCHMARK_MAIN();
