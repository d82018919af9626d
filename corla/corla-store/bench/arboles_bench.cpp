// Versions of 2,000 source files in a repository database: writing one out into a
// folder, diffing two that differ in 20 files, and merging three.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "corla_merge/texto.hpp"
#include "corla_store/arbol_fs.hpp"
#include "corla_store/diff_arbol.hpp"
#include "corla_store/merge_arbol.hpp"
#include "corla_store/objeto_store.hpp"
#include "corla_store/repo.hpp"

namespace arboles_bench {

namespace fs = std::filesystem;
using corla_object::Hash;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;

// mkdtemp rewrites the six X's of the template in place, so the path is built in a mutable string
// and the same string, now holding the real name, is returned. The folder exists on return; a
// failure ends the process.
fs::path temporal(const char* nombre) {
  std::string p = (fs::temp_directory_path() / (std::string(nombre) + "-XXXXXX")).string();
  if (!::mkdtemp(p.data())) std::abort();
  return p;
}

// A Rust file of two functions of about 1 KiB each; `a` and `b` vary their bodies.
std::string fuente(int d, int f, int a, int b) {
  // The filler has a newline at offsets 0, 60, ..., 840, so 15 line breaks separate the two
  // functions and a change to one body stays well away from the other. The d/f header makes each
  // file's content distinct, so equal bodies still give 2,000 different blobs.
  std::string relleno(900, ' ');
  for (std::size_t i = 0; i < relleno.size(); i += 60) relleno[i] = '\n';
  return "// " + std::to_string(d) + "/" + std::to_string(f) + relleno + "\nfn a() -> i32 {\n    " + std::to_string(a) +
         "\n}\n" + relleno + "\nfn b() -> i32 {\n    " + std::to_string(b) + "\n}\n";
}

// 20 directories of 100 files. `cambios(d, f)` gives the bodies of file f of directory d.
template <class F>
Hash version(corla_store::objeto_store::KardoObjetoStore& s, F cambios) {
  // Built from the leaves up, since a tree entry needs the hash of what it names: blobs, then one
  // tree per directory, then the root, whose hash stands for the whole version.
  std::vector<EntradaArbol> raiz;
  for (int d = 0; d < 20; ++d) {
    std::vector<EntradaArbol> dir;
    for (int f = 0; f < 100; ++f) {
      auto [a, b] = cambios(d, f);
      std::string t = fuente(d, f, a, b);
      Hash h = *s.insertar_archivo({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
      dir.push_back({format::Texto::de_confianza("f" + std::to_string(f) + ".rs"), ModoEntrada::Archivo, h});
    }
    raiz.push_back({format::Texto::de_confianza("d" + std::to_string(d)), ModoEntrada::Directorio,
                    s.put(format::grafo::objeto_arbol(std::move(dir)))});
  }
  return s.put(format::grafo::objeto_arbol(std::move(raiz)));
}

struct Banco {
  fs::path dir = temporal("corla-arboles-bench");
  // Optional so that the destructor can close the database before its folder is deleted.
  std::optional<corla_store::repo::PersistentRepo> repo;
  Hash base{}, izquierda{}, derecha{}, misma_izq{}, misma_der{};

  Banco() {
    repo.emplace(*corla_store::repo::PersistentRepo::open(dir / "repo"));
    auto& s = repo->objetos;
    // 20 files changed on each side: one file in each directory.
    base = version(s, [](int, int) { return std::pair{1, 2}; });
    // File 7 of each directory goes from bodies (1, 2) to (10, 2), while `derecha` takes file 42
    // to (1, 20). No file changes on both sides, yet all 20 directory hashes differ from the base.
    izquierda = version(s, [](int, int f) { return std::pair{f == 7 ? 10 : 1, 2}; });
    derecha = version(s, [](int, int f) { return std::pair{1, f == 42 ? 20 : 2}; });
    // The same 20 files changed on both sides, in different functions: 20 text merges.
    misma_izq = izquierda;
    // File 7 is (1, 2) in the base, (10, 2) on the left and (1, 20) here, so a clean merge has to
    // combine both edits into (10, 20).
    misma_der = version(s, [](int, int f) { return std::pair{1, f == 7 ? 20 : 2}; });
  }
  ~Banco() {
    repo.reset();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    fs::remove_all(dir, ec);
  }
};

Banco& banco() {
  // Built once, on the first call, and shared by the tree benchmarks. Each calls this before its
  // loop, which keeps the setup out of the measured time.
  static Banco b;
  return b;
}

void BM_Checkout2000Archivos(benchmark::State& st) {
  auto& b = banco();
  fs::path destino = temporal("corla-checkout-bench");
  for (auto _ : st) {
    st.PauseTiming();
    // Untimed: clears the previous checkout, or the empty folder from `temporal` the first time
    // round, so each pass writes new files instead of replacing old ones.
    fs::remove_all(destino);
    st.ResumeTiming();
    if (!corla_store::arbol_fs::materializar_arbol(b.repo->objetos, b.base, destino)) std::abort();
  }
  fs::remove_all(destino);
  st.SetItemsProcessed(st.iterations() * 2000);
}
BENCHMARK(BM_Checkout2000Archivos)->Unit(benchmark::kMillisecond);

void BM_Diff2000Archivos20Cambios(benchmark::State& st) {
  auto& b = banco();
  for (auto _ : st) {
    auto r = corla_store::diff_arbol::diff_arboles(b.repo->objetos, b.base, b.izquierda);
    // One changed file in each of 20 directories; any other count means the benchmark is measuring
    // the wrong work.
    if (!r || r->size() != 20) std::abort();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Diff2000Archivos20Cambios)->Unit(benchmark::kMillisecond);

void BM_Merge2000ArchivosSinFusionDeTexto(benchmark::State& st) {
  auto& b = banco();
  for (auto _ : st) {
    auto r = corla_store::merge_arbol::merge_arboles(b.repo->objetos, b.base, b.izquierda, b.derecha);
    if (!r || r->tipo != corla_store::merge_arbol::MergeArbol::Tipo::Limpio) std::abort();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Merge2000ArchivosSinFusionDeTexto)->Unit(benchmark::kMillisecond);

void BM_Merge2000ArchivosCon20FusionesDeTexto(benchmark::State& st) {
  auto& b = banco();
  for (auto _ : st) {
    auto r = corla_store::merge_arbol::merge_arboles(b.repo->objetos, b.base, b.misma_izq, b.misma_der);
    if (!r || r->tipo != corla_store::merge_arbol::MergeArbol::Tipo::Limpio) std::abort();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Merge2000ArchivosCon20FusionesDeTexto)->Unit(benchmark::kMillisecond);

// One of those text merges alone, to separate the tree walk from the file merges.
void BM_UnaFusionDeTexto(benchmark::State& st) {
  // The same three texts as d0/f7.rs in the `misma_izq` and `misma_der` merge.
  std::string base = fuente(0, 7, 1, 2), izq = fuente(0, 7, 10, 2), der = fuente(0, 7, 1, 20);
  for (auto _ : st) {
    auto r = corla_merge::merge_texto(corla_core::parse::Dialect::Rust, base, izq, der);
    if (!r || !r->conflictos.empty()) std::abort();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_UnaFusionDeTexto)->Unit(benchmark::kMicrosecond);

}  // namespace arboles_bench
