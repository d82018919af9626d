// Loading a history file and appending to one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "fasco_store/historial.hpp"

namespace {

namespace fs = std::filesystem;

fasco_core::Tanda muestra(int i) {
  fasco_core::Tanda t;
  t.etiqueta = "t" + std::to_string(i);
  t.autor = "autor";
  t.ts = 1700000000u + static_cast<unsigned>(i);
  t.mensaje = "un cambio de prueba con un mensaje de largo corriente\ny un cuerpo";
  for (int k = 0; k < 6; ++k) t.tocados.push_back({"src/modulo/archivo" + std::to_string(k) + ".rs", "f" + std::to_string(k), "dentro"});
  return t;
}

fs::path dir_temporal() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so the path is built as a
  // mutable string.
  std::string p = std::string(base && *base ? base : "/tmp") + "/fasco-bench-XXXXXX";
  if (!::mkdtemp(p.data())) std::abort();
  return p;
}

// Records are written once without the writer (no fsync per record), then read per iteration.
void BM_Abrir(benchmark::State& state) {
  const fs::path dir = dir_temporal();
  const fs::path ruta = dir / "tandas.log";
  {
    codec::Writer w;
    for (int i = 0; i < state.range(0); ++i) {
      auto cuerpo = codec::codificar(fasco_store::Entrada{"id" + std::to_string(i), static_cast<std::uint64_t>(i), muestra(i)});
      // Length prefix, low byte first: a 300-byte body gives 2C 01 00 00, the framing the reader
      // expects before each body.
      for (int k = 0; k < 4; ++k) w.u8(static_cast<std::uint8_t>(cuerpo.size() >> (8 * k)));
      w.raw(cuerpo);
    }
    FILE* f = std::fopen(ruta.c_str(), "wb");
    std::fwrite(w.buffer().data(), 1, w.buffer().size(), f);
    std::fclose(f);
  }
  for (auto _ : state) {
    auto h = fasco_store::Historial::abrir(ruta);
    // Loading can succeed with fewer records when it stops at damage or a torn tail, so the count
    // is checked as well as the result.
    if (!h || h->entradas.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("lectura");
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // The size is taken from disk, so this has to run before the directory is removed.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(ruta)));
  fs::remove_all(dir);
}
BENCHMARK(BM_Abrir)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One durable append: open, lock, write, fsync, close.
void BM_Agregar(benchmark::State& state) {
  const fs::path dir = dir_temporal();
  // No file exists yet, so this yields an empty history. The first append creates the file and
  // syncs its directory, a cost that later iterations do not pay.
  auto h = fasco_store::Historial::abrir(dir / "tandas.log");
  int i = 0;
  for (auto _ : state) {
    if (!h->agregar("id" + std::to_string(i), muestra(i))) state.SkipWithError("escritura");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  fs::remove_all(dir);
}
BENCHMARK(BM_Agregar)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
