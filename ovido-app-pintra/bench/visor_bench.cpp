// Opening a project of 10,000 batches (reading and ingest apart) and one update per
// message kind on it. Opening reports median and p95 over repetitions; each message
// reports the median and p95 of single update calls (counters med_us, p95_us).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/visor.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "presets.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ovido_app_pintra;

constexpr int kTandas = 10000;

// The project folder, written once per process into a fresh folder of its own (one of the
// same name, another process's, is never touched) and removed when the process exits.
const fs::path& carpeta() {
  static const fs::path dir = [] {
    std::string p = (fs::temp_directory_path() / "ovido-visor-bench-XXXXXX").string();
    if (::mkdtemp(p.data()) == nullptr) std::abort();
    static const fs::path made = p;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
    if (!ovido_fixture::escribir("big:" + std::to_string(kTandas), made)) std::abort();
    return made;
  }();
  return dir;
}

double p95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(s.size())))];
}

void BM_Leer(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(Proyecto::leer(carpeta()));
}

void BM_Ingerir(benchmark::State& st) {
  const auto leida = Proyecto::leer(carpeta());
  for (auto _ : st) {
    st.PauseTiming();
    auto copia = leida;
    st.ResumeTiming();
    benchmark::DoNotOptimize(Proyecto::desde_lectura(std::move(copia)));
  }
}

void BM_Abrir(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(Proyecto::abrir(carpeta()));
}

const Modelo& base() {
  static const Modelo m = [] {
    Modelo x = Modelo::con_proyecto(Proyecto::abrir(carpeta()));
    x.visible_lienzo.escribir(916, 670);
    x.visible_arbol.escribir(264, 628);
    x.visible_tandas.escribir(320, 628);
    return x;
  }();
  return m;
}

// Two messages applied alternately, so that every call has an effect to apply.
template <class F>
void por_mensaje(benchmark::State& st, std::uint8_t lienzo, F par) {
  Modelo m = base();
  m = Visor::update(std::move(m), msg::Nada{}, {});
  if (lienzo == 2) m = Visor::update(std::move(m), msg::CambiarLienzo{}, {});
  const auto [a, b] = par(m);
  bool uno = true;
  std::vector<double> us;  // per call, so that median and p95 are of single updates
  us.reserve(1 << 16);
  for (auto _ : st) {
    Msg x = uno ? a : b;
    const auto t0 = std::chrono::steady_clock::now();
    m = Visor::update(std::move(m), std::move(x), {});
    const auto t1 = std::chrono::steady_clock::now();
    if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    uno = !uno;
  }
  benchmark::DoNotOptimize(m.lente);
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    st.counters["med_us"] = us[us.size() / 2];
    st.counters["p95_us"] = us[std::min(us.size() - 1, us.size() * 95 / 100)];
  }
}

std::pair<Msg, Msg> dos(Msg a, Msg b) { return {std::move(a), std::move(b)}; }

std::string clave_fila(const Modelo& m, std::size_t i) { return textos::proyeccion(m).filas.at(i).clave; }

#define MENSAJE(nombre, lienzo, cuerpo)                                                        \
  void BM_##nombre(benchmark::State& st) { por_mensaje(st, lienzo, [](const Modelo& m) cuerpo); } \
  BENCHMARK(BM_##nombre)

MENSAJE(Lente, 0, { (void)m; return dos(msg::Lente{0}, msg::Lente{1}); });
MENSAJE(Enfocar, 0, { return dos(msg::Enfocar{Nivel::Cuadrante, clave_fila(m, 0)}, msg::Enfocar{Nivel::Cuadrante, clave_fila(m, 1)}); });
MENSAJE(Miga, 0, { return dos(msg::Enfocar{Nivel::Cuadrante, clave_fila(m, 0)}, msg::Miga{0}); });
MENSAJE(Afuera, 0, { return dos(msg::Enfocar{Nivel::Cuadrante, clave_fila(m, 0)}, msg::Afuera{}); });
MENSAJE(Ventana, 0, { (void)m; return dos(msg::Ventana{1}, msg::Ventana{0}); });
MENSAJE(Pagina, 0, { (void)m; return dos(msg::Pagina{1}, msg::Pagina{-1}); });
MENSAJE(Detalle, 0, { (void)m; return dos(msg::Detalle{}, msg::Detalle{}); });
MENSAJE(Desplegar, 0, { return dos(msg::Desplegar{Nivel::Cuadrante, clave_fila(m, 0)}, msg::Desplegar{Nivel::Cuadrante, clave_fila(m, 0)}); });
MENSAJE(DesplazarArbol, 0, { (void)m; return dos(msg::DesplazarArbol{3, 5}, msg::DesplazarArbol{-3, -5}); });
MENSAJE(DesplazarTandas, 0, { (void)m; return dos(msg::DesplazarTandas{40}, msg::DesplazarTandas{-40}); });
MENSAJE(Izq, 0, { (void)m; return dos(Msg::Izq(RagSidebarMsg::ToothClicked(0)), Msg::Izq(RagSidebarMsg::ToothClicked(0))); });
MENSAJE(Der, 0, { (void)m; return dos(Msg::Der(pintra_widget_rag_sidebar::ev::Resize{4}), Msg::Der(pintra_widget_rag_sidebar::ev::Resize{-4})); });
MENSAJE(DerBuscar, 0, { (void)m; return dos(Msg::Der(pintra_widget_rag_sidebar::ev::Buscar{"fix"}), Msg::Der(pintra_widget_rag_sidebar::ev::Buscar{""})); });
MENSAJE(AbiertoSinCarpeta, 0, { (void)m; return dos(msg::Abierto{}, msg::Abierto{}); });
MENSAJE(PlegarRaiz, 0, { (void)m; return dos(msg::PlegarRaiz{}, msg::PlegarRaiz{}); });
MENSAJE(Mover, 2, { (void)m; return dos(msg::Mover{2, 1}, msg::Mover{-2, -1}); });
MENSAJE(Zoom, 2, { (void)m; return dos(msg::Zoom{1}, msg::Zoom{-1}); });
MENSAJE(Cursor, 0, { (void)m; return dos(msg::Cursor{1}, msg::Cursor{-1}); });
MENSAJE(Entrar, 0, { (void)m; return dos(msg::Entrar{}, msg::Afuera{}); });
MENSAJE(Nada, 0, { (void)m; return dos(msg::Nada{}, msg::Nada{}); });
MENSAJE(LenteEnGrafo, 2, { (void)m; return dos(msg::Lente{0}, msg::Lente{1}); });
MENSAJE(EnfocarEnGrafo, 2, { return dos(msg::Enfocar{Nivel::Cuadrante, clave_fila(m, 0)}, msg::Enfocar{Nivel::Cuadrante, clave_fila(m, 1)}); });

// Entering graph mode with a new signature: the co-change pass over every batch.
void BM_CambiarLienzoEntrarAlGrafo(benchmark::State& st) {
  Modelo m = base();
  for (auto _ : st) {
    st.PauseTiming();
    m.lienzo = 0;
    m.firma.reset();
    st.ResumeTiming();
    m = Visor::update(std::move(m), msg::CambiarLienzo{}, {});
  }
}
// Leaving and re-entering graph mode with the signature unchanged.
MENSAJE(CambiarLienzoSinFirmaNueva, 0, { (void)m; return dos(msg::CambiarLienzo{}, msg::CambiarLienzo{}); });

// `Visor::view` per frame in one canvas mode, both drawers open (tree and batch cards),
// at the root and one level down (by-level: regions, then bubbles).
// Argument 2 (busca) = 1: the tree filtered by "a1", which unfolds about 1,100 rows.
void BM_Vista(benchmark::State& st) {
  Modelo m = base();
  m.izq.abierto = 0;
  m.der.abierto = 0;
  if (st.range(2) == 1) m.izq.busqueda = "a1";
  if (st.range(1) == 1) m = Visor::update(std::move(m), msg::Enfocar{Nivel::Cuadrante, clave_fila(m, 0)}, {});
  while (m.lienzo != st.range(0)) m = Visor::update(std::move(m), msg::CambiarLienzo{}, {});
  std::vector<double> us;
  us.reserve(1 << 14);
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    auto v = Visor::view(m);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(v.child_views.size());
    if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    st.counters["med_us"] = us[us.size() / 2];
    st.counters["p95_us"] = us[std::min(us.size() - 1, us.size() * 95 / 100)];
  }
}
BENCHMARK(BM_Vista)
    ->ArgNames({"lienzo", "hondo", "busca"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({0, 0, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK(BM_Leer)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->ComputeStatistics("p95", p95);
BENCHMARK(BM_Ingerir)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->ComputeStatistics("p95", p95);
BENCHMARK(BM_Abrir)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->ComputeStatistics("p95", p95);
BENCHMARK(BM_CambiarLienzoEntrarAlGrafo)->Repetitions(7)->ReportAggregatesOnly(true)->ComputeStatistics("p95", p95);

BENCHMARK_MAIN();
