// Benchmarks of the history model: ingestion rate and memory, counting over a
// selection as a node's history grows, projection of a wide focus, co-change, and the
// projection plus co-change a view rebuild costs on a 10,000-file project.
//
// Peak RSS is process-wide: run the ingestion benchmark alone for a clean figure:
//   build/bin/ovido_core_bench --benchmark_filter=Ingerir
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ovido_core/cocambio.hpp"
#include "ovido_core/grafo.hpp"
#include "ovido_core/proyeccion.hpp"

namespace {
using namespace ovido_core;
using evento::Evento;
using grafo::GrafoRepo;
using nivel::Nivel;

// A synthetic project: 4 quadrants x 10 domains x 5 crates x 50 files = 10,000 files.
struct Proyecto {
  std::vector<std::string> archivos;
  Proyecto() {
    const char* cuadrantes[] = {"00_tripal", "01_bolir", "02_hacel", "web"};
    char b[128];
    for (const char* q : cuadrantes) {
      for (int d = 0; d < 10; ++d) {
        for (int c = 0; c < 5; ++c) {
          for (int f = 0; f < 50; ++f) {
            std::snprintf(b, sizeof b, "%s/dominio%d/crate%d/src/archivo%02d.rs", q, d, c, f);
            archivos.emplace_back(b);
          }
        }
      }
    }
  }
};
const Proyecto& proyecto() {
  static const Proyecto p;
  return p;
}

constexpr std::uint64_t kT0 = 1577836800;  // 2020-01-01

// Batch `i`: 10 touches, mostly files of one crate (70%), the rest anywhere; a third of
// the touches name one of 20 symbols. One batch every 30 minutes.
void llenar(Evento& e, std::uint64_t i, std::mt19937_64& rng) {
  const auto& arch = proyecto().archivos;
  e.orden = i;
  e.ts = kT0 + i * 1800;
  e.tocados.resize(10);
  const std::size_t crate = (rng() % (arch.size() / 50)) * 50;
  static const char* acciones[] = {"toca", "toca", "toca", "nace", "muere"};
  static const char* simbolos[] = {"", "", "f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9",
                                   "", "", "g0", "g1", "g2", "g3", "g4", "g5"};
  for (auto& t : e.tocados) {
    const std::size_t k = rng() % 10 < 7 ? crate + rng() % 50 : rng() % arch.size();
    t.ruta = arch[k];
    t.simbolo = rng() % 3 == 0 ? simbolos[rng() % 20] : "";
    t.accion = acciones[rng() % 5];
  }
  e.descripcion = "feat: tanda " + std::to_string(i);
}

std::vector<Evento> historia(std::uint64_t n, std::uint64_t semilla) {
  std::mt19937_64 rng(semilla);
  std::vector<Evento> evs(n);
  for (std::uint64_t i = 0; i < n; ++i) llenar(evs[i], i, rng);
  return evs;
}

double rss_pico_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double rss_actual_mb() {
  long paginas = 0, residentes = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &paginas, &residentes) != 2) residentes = 0;
    std::fclose(f);
  }
  return static_cast<double>(residentes) * 4096.0 / (1024.0 * 1024.0);
}

// 1,000,000 batches x 10 touches, built one at a time (the events are not kept, as the
// application keeps only the graph's share of them).
void BM_Ingerir(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  std::size_t nodos = 0;
  double memoria = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double antes = rss_actual_mb();
    std::mt19937_64 rng(42);
    Evento e;
    auto g = std::make_unique<GrafoRepo>();
    state.ResumeTiming();
    for (std::uint64_t i = 0; i < n; ++i) {
      llenar(e, i, rng);
      g->ingerir(e);
    }
    state.PauseTiming();
    memoria = rss_actual_mb() - antes;
    nodos = 0;
    for (int lv = 0; lv < nivel::kNiveles; ++lv) nodos += g->cuantos(static_cast<Nivel>(lv));
    g.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["toques/s"] = benchmark::Counter(static_cast<double>(state.iterations() * n * 10),
                                                  benchmark::Counter::kIsRate);
  state.counters["nodos"] = static_cast<double>(nodos);
  state.counters["grafo_MB"] = memoria;
  state.counters["rss_pico_MB"] = rss_pico_mb();
}
BENCHMARK(BM_Ingerir)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
// A short run of the same history, small enough to count instructions under callgrind.
BENCHMARK(BM_Ingerir)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One batch that adds n symbols, ten per file, three hundred files per crate (a vendored
// tree or a large refactor), after a short ordinary history: the graph is all new nodes.
void BM_IngerirAncha(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  std::mt19937_64 rng(7);
  std::vector<Evento> evs(200);
  for (std::uint64_t i = 0; i < evs.size(); ++i) llenar(evs[i], i, rng);
  Evento& ancha = evs.emplace_back();
  ancha.orden = evs.size() - 1;
  ancha.ts = kT0 + ancha.orden * 1800;
  ancha.descripcion = "chore: importa el árbol de terceros";
  ancha.tocados.reserve(n);
  const char* cuadrantes[] = {"00_tripal", "01_bolir", "02_hacel", "web"};
  char b[128];
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t f = i / 10;
    const std::uint64_t crate = f / 300;
    std::snprintf(b, sizeof b, "%s/terceros%llu/c%llu/src/m%llu/a%llu.rs", cuadrantes[crate % 4],
                  static_cast<unsigned long long>(crate % 11), static_cast<unsigned long long>(crate),
                  static_cast<unsigned long long>(f % 17), static_cast<unsigned long long>(f));
    ancha.tocados.push_back({b, "s" + std::to_string(i % 10), "nace"});
  }
  std::size_t nodos = 0;
  for (auto _ : state) {
    auto g = std::make_unique<GrafoRepo>(GrafoRepo::desde(evs));
    state.PauseTiming();
    nodos = 0;
    for (int lv = 0; lv < nivel::kNiveles; ++lv) nodos += g->cuantos(static_cast<Nivel>(lv));
    g.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["nodos"] = static_cast<double>(nodos);
}
BENCHMARK(BM_IngerirAncha)->Arg(200000)->Unit(benchmark::kMillisecond);

// 40,000 batches that all touch one file (so four nodes with 40,000 entries each),
// ingested as a history is loaded: ordinals ascending (0), descending (1) or shuffled (2).
void BM_IngerirOrden(benchmark::State& state) {
  constexpr std::uint64_t n = 40000;
  std::vector<Evento> evs(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    evs[i].orden = i;
    evs[i].ts = kT0 + i * 60;
    evs[i].tocados = {{"02_hacel/libro/src/a.rs", "", "toca"}};
  }
  if (state.range(0) == 1) std::reverse(evs.begin(), evs.end());
  if (state.range(0) == 2) std::shuffle(evs.begin(), evs.end(), std::mt19937_64(3));
  for (auto _ : state) {
    auto g = GrafoRepo::desde(evs);
    benchmark::DoNotOptimize(g.eventos);
  }
  static const char* nombres[] = {"ascendente", "descendente", "barajado"};
  state.SetLabel(nombres[state.range(0)]);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_IngerirOrden)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Batches ingested one by one after a wide batch came twice, the second time with an
// older ordinal, so that 100,000 nodes once waited for the merge: what each later small
// batch costs.
void BM_IngerirTrasEspera(benchmark::State& state) {
  Evento ancha;
  ancha.orden = 10;
  ancha.ts = kT0;
  for (int i = 0; i < 100000; ++i) {
    ancha.tocados.push_back({"web/app/src/a" + std::to_string(i / 10) + ".ts", "s" + std::to_string(i % 10), "nace"});
  }
  GrafoRepo g;
  g.ingerir(ancha);
  ancha.orden = 5;
  g.ingerir(ancha);
  Evento e;
  e.tocados = {{"web/app/src/x.ts", "", "toca"}};
  std::uint64_t i = 0;
  for (auto _ : state) {
    e.orden = 100 + i;
    e.ts = kT0 + 1 + i;
    ++i;
    g.ingerir(e);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_IngerirTrasEspera)->Unit(benchmark::kMicrosecond);

// A node with n batches (every other ordinal) counted over a selection of 4 ranges.
void BM_Conteo(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  // Batch i touches one file three times (a birth every seventh batch) at ordinal 2i.
  GrafoRepo g;
  Evento e;
  for (std::uint64_t i = 0; i < n; ++i) {
    e.orden = 2 * i;
    e.ts = kT0 + i;
    e.tocados = {{"f.rs", "", i % 7 == 0 ? "nace" : "toca"}, {"f.rs", "", "toca"}, {"f.rs", "", "toca"}};
    g.ingerir(e);
  }
  const grafo::Nodo& nodo = *g.nodo(Nivel::Archivo, "f.rs");
  std::mt19937_64 rng(7);
  std::vector<seleccion::Seleccion> sels;
  for (int k = 0; k < 256; ++k) {
    std::vector<seleccion::Tramo> t;
    for (int r = 0; r < 4; ++r) t.emplace_back(rng() % (2 * n), rng() % (2 * n));
    sels.push_back(seleccion::Seleccion::de_tramos(std::move(t)));
  }
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nodo.conteo(&sels[k++ & 255]));
  }
  state.SetComplexityN(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Conteo)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oLogN);
BENCHMARK(BM_Conteo)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity()->Name("BM_Conteo_ajuste_libre");

// A crate with 5,000 files, each touched in some of 20,000 batches; one month's window.
struct Ancho {
  GrafoRepo g;
  Ancho() {
    std::mt19937_64 rng(5);
    Evento e;
    for (std::uint64_t i = 0; i < 20000; ++i) {
      e.orden = i;
      e.ts = kT0 + i * 600;  // about 4.6 months
      e.descripcion = "fix: tanda " + std::to_string(i);
      e.tocados.clear();
      for (int t = 0; t < 5; ++t) {
        e.tocados.push_back({"02_hacel/grande/motor/src/m" + std::to_string(rng() % 5000) + ".rs", "", "toca"});
      }
      g.ingerir(e);
    }
  }
};

void BM_Proyectar5000Hijos(benchmark::State& state) {
  static const Ancho a;
  const auto lente = static_cast<proyeccion::Lente>(state.range(0));
  proyeccion::Foco f{tiempo::Ventana::de_mes("2020-02"), Nivel::Crate, std::string("02_hacel/grande/motor"), 3};
  for (auto _ : state) {
    auto p = proyeccion::proyectar(a.g, lente, f);
    benchmark::DoNotOptimize(p);
  }
  state.SetLabel(std::string(proyeccion::nombre(lente)));
}
BENCHMARK(BM_Proyectar5000Hijos)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Co-change over 10,000 events of the 10,000-file project, at the file level (the 30
// rows of a crate's page) and at the domain level (40 domains).
struct Diez {
  std::vector<Evento> evs = historia(10000, 9);
  GrafoRepo g = GrafoRepo::desde(evs);
};
const Diez& diez() {
  static const Diez d;
  return d;
}

void BM_CoCambio10000(benchmark::State& state) {
  const auto& d = diez();
  const auto nivel = static_cast<Nivel>(state.range(0));
  std::vector<std::string> claves;
  if (nivel == Nivel::Archivo) {
    for (const auto* h : d.g.hijos_de(*d.g.nodo(Nivel::Crate, "02_hacel/dominio3/crate1"))) claves.emplace_back(h->clave);
    claves.resize(30);
  } else {
    for (const auto* n : d.g.en_orden(nivel)) claves.emplace_back(n->clave);
  }
  for (auto _ : state) {
    auto r = cocambio::co_cambio(d.evs, nivel, claves, nullptr);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(std::string(nivel::nombre(nivel)) + " " + std::to_string(claves.size()) + " claves");
}
BENCHMARK(BM_CoCambio10000)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// A view rebuild: the projection of a focus and the co-change of its page's rows over
// the 10,000 events, whole history.
void BM_VistaProyeccionMasCoCambio(benchmark::State& state) {
  const auto& d = diez();
  proyeccion::Foco f;
  if (state.range(0) == 1) f = proyeccion::Foco{tiempo::Ventana::todo(), Nivel::Crate, std::string("02_hacel/dominio3/crate1"), 0};
  if (state.range(0) == 2) f = proyeccion::Foco{tiempo::Ventana::todo(), Nivel::Cuadrante, std::string("web"), 0};
  for (auto _ : state) {
    auto p = proyeccion::proyectar(d.g, proyeccion::Lente::Cambio, f);
    std::vector<std::string> claves;
    for (const auto& fila : p.filas) claves.push_back(fila.clave);
    auto r = cocambio::co_cambio(d.evs, p.nivel, claves, nullptr);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(state.range(0) == 0 ? "raiz" : state.range(0) == 1 ? "crate" : "cuadrante");
}
BENCHMARK(BM_VistaProyeccionMasCoCambio)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
