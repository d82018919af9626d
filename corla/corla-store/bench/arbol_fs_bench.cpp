// Building a tree from a directory, plain and with a warm snapshot cache, and storing a
// large file as chunks.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "corla_store/arbol_fs.hpp"
#include "corla_store/objeto_store.hpp"

namespace {

namespace fs = std::filesystem;
using corla_store::arbol_bytes::MemArbolBytes;
using corla_store::snapshot_cache_store::KardoSnapshotCacheStore;

// 20 directories of 100 files of about 2 KiB each; removed at exit.
class Arbol {
 public:
  // mkdtemp writes the chosen name over the X's, so it needs a mutable string.
  Arbol() {
    std::string p = (fs::temp_directory_path() / "corla-store-bench-XXXXXX").string();
    if (!::mkdtemp(p.data())) std::abort();
    raiz_ = p;
    std::string cuerpo(2000, 'x');
    for (int d = 0; d < 20; ++d) {
      fs::create_directory(raiz_ / ("d" + std::to_string(d)));
      for (int f = 0; f < 100; ++f) {
        std::ofstream o(raiz_ / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".rs"));
        // The first line holds both numbers, so no two files have equal contents.
        o << d << ' ' << f << '\n' << cuerpo;
      }
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Arbol() {
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }
  const fs::path& raiz() const { return raiz_; }

 private:
  fs::path raiz_;
};

// Built on the first call and shared by both tree benchmarks; as a function static it is destroyed
// at normal exit.
const Arbol& arbol() {
  static Arbol a;
  return a;
}

void BM_ConstruirArbol(benchmark::State& st) {
  corla_object::MemObjetoStore s;
  for (auto _ : st) benchmark::DoNotOptimize(corla_store::arbol_fs::construir_arbol(s, arbol().raiz()));
  // 2000 is 20 directories times 100 files; change it together with the loops in the constructor.
  st.SetItemsProcessed(st.iterations() * 2000);
}
BENCHMARK(BM_ConstruirArbol)->Unit(benchmark::kMillisecond);

void BM_ConstruirArbolCacheCaliente(benchmark::State& st) {
  corla_object::MemObjetoStore s;
  KardoSnapshotCacheStore cache(std::make_shared<MemArbolBytes>());
  auto nada = [](std::string_view) { return false; };
  // This untimed build fills the cache and the store, so each timed pass finds the unchanged tree
  // already recorded. Both must outlive the loop for the cache to stay warm.
  if (!corla_store::arbol_fs::construir_arbol_cacheado(s, cache, arbol().raiz(), nada)) std::abort();
  for (auto _ : st)
    benchmark::DoNotOptimize(corla_store::arbol_fs::construir_arbol_cacheado(s, cache, arbol().raiz(), nada));
  st.SetItemsProcessed(st.iterations() * 2000);
}
BENCHMARK(BM_ConstruirArbolCacheCaliente)->Unit(benchmark::kMillisecond);

void BM_InsertarArchivo8MiB(benchmark::State& st) {
  codec::Bytes datos(8 * corla_object::kTamTrozo);
  // Repeatable filler: the quotient shifts the pattern by one every 4096 bytes, so byte 0 is 0 and
  // byte 4096 is 28672 + 1, cut to 1.
  for (std::size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  for (auto _ : st) {
    // A fresh store for each pass, so no insertion finds chunks left by the one before.
    corla_object::MemObjetoStore s;
    benchmark::DoNotOptimize(corla_store::objeto_store::insertar_archivo(s, datos));
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(datos.size()));
}
BENCHMARK(BM_InsertarArchivo8MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
