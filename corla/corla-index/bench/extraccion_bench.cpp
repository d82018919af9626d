// Throughput per language of: the bare tree-sitter parse (the peer figure), plus the
// syntax-node build, plus content hashes of every node, plus definition extraction.
// Corpora come from sources already on the machine (each capped at 2 MiB):
//   C: the parser runtime (node_modules); Rust: Debian's cargo registry; Python: the
//   standard library; JavaScript: npm's own sources; TypeScript: the .d.ts files found
//   plus the JavaScript corpus parsed as TypeScript; Go: the Go files of git's contrib
//   folder plus the test samples.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "corla_core/cas.hpp"
#include "corla_core/parse.hpp"
#include "corla_index/definiciones.hpp"

namespace {

namespace fs = std::filesystem;
using corla_core::parse::Dialect;
namespace parse = corla_core::parse;

// 2 shifted left by 20 bits is 2,097,152 bytes. It bounds a corpus's running total, not one file
// or one call of agregar.
constexpr std::size_t kTope = 2 << 20;

struct Corpus {
  std::vector<std::string> archivos;
  std::size_t bytes = 0;
};

// Adds the files under `raiz` whose path ends in `ext`, in path order, until the corpus holds
// `tope` bytes. The total carries over between calls on the same corpus, so an earlier folder can
// leave no room for a later one. A folder that can't be opened sets `ec`, which ends the walk and
// adds nothing.
void agregar(Corpus& c, const fs::path& raiz, std::string_view ext, std::size_t tope = kTope) {
  std::error_code ec;
  std::vector<fs::path> rutas;
  for (fs::recursive_directory_iterator it(raiz, ec), end; !ec && it != end; it.increment(ec)) {
    std::string p = it->path().string();
    if (it->is_regular_file() && p.size() > ext.size() && p.ends_with(ext) && it->file_size() < 512 * 1024)
      rutas.push_back(it->path());
  }
  // Directory iteration has no specified order; sorting makes the files that fit under the cap the
  // same on each run over the same folders.
  std::sort(rutas.begin(), rutas.end());
  for (const auto& r : rutas) {
    // The check comes before the read, so the last file is kept whole and the total may pass the
    // cap: at 2,000,000 bytes a 300,000-byte file still goes in, giving 2,300,000.
    if (c.bytes >= tope) break;
    std::ifstream in(r, std::ios::binary | std::ios::ate);
    std::string s(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    c.bytes += s.size();
    c.archivos.push_back(std::move(s));
  }
}

std::map<Dialect, Corpus>& corpora() {
  // Built on the first call and kept for the whole run. That call comes from correr ahead of its
  // timed loop, so reading the disk is not measured.
  static std::map<Dialect, Corpus> todos = [] {
    std::map<Dialect, Corpus> m;
    fs::path raiz = CORLA_SOURCE_DIR;
    agregar(m[Dialect::C], raiz / "node_modules/tree-sitter/vendor/tree-sitter/lib", ".c");
    agregar(m[Dialect::C], raiz / "node_modules/tree-sitter/vendor/tree-sitter/lib", ".h");
    agregar(m[Dialect::Rust], "/usr/share/cargo/registry", ".rs");
    agregar(m[Dialect::Python], "/usr/lib/python3.11", ".py");
    agregar(m[Dialect::JavaScript], "/usr/lib/node_modules/npm", ".js");
    // Declaration files come first; the npm JavaScript below only fills what they leave under the
    // cap.
    agregar(m[Dialect::TypeScript], "/usr/lib/node_modules", ".ts");
    agregar(m[Dialect::TypeScript], raiz / "node_modules", ".ts");
    agregar(m[Dialect::TypeScript], "/usr/lib/node_modules/npm", ".js");
    agregar(m[Dialect::Go], "/usr/share/doc/git/contrib", ".go");
    agregar(m[Dialect::Go], raiz / "corla/corla-core/tests/data", ".go");
    agregar(m[Dialect::Go], raiz / "tools/corla-parse/tests/defs", ".go");
    return m;
  }();
  return todos;
}

// Uses an explicit stack instead of recursion, so a deeply nested tree can't exhaust the call
// stack. The stack holds pointers into the tree, which must stay unchanged during the walk.
std::size_t contar_nodos(const corla_core::ast::SemanticNode& raiz) {
  std::size_t n = 0;
  std::vector<const corla_core::ast::SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    auto* x = pila.back();
    pila.pop_back();
    ++n;
    for (auto& c : x->children) pila.push_back(&c);
  }
  return n;
}

enum class Etapa { Parse, Arbol, Hashes, Extraccion };

// Runs one stage over the whole corpus per iteration, so the reported time is for all files
// together, not for one.
void correr(benchmark::State& st, Dialect d, Etapa etapa) {
  // operator[] adds an empty corpus for a dialect that corpora() did not fill; the check below
  // then reports it as skipped.
  const Corpus& c = corpora()[d];
  if (c.archivos.empty()) {
    st.SkipWithError("no corpus on this machine");
    return;
  }
  std::size_t nodos = 0, defs = 0;
  for (auto _ : st) {
    // Reset on each pass, so the counters after the loop describe a single pass however many
    // iterations ran.
    nodos = defs = 0;
    for (const auto& src : c.archivos) {
      switch (etapa) {
        case Etapa::Parse: {
          TSParser* p = ts_parser_new();
          ts_parser_set_language(p, parse::gramatica(d));
          TSTree* t = ts_parser_parse_string(p, nullptr, src.data(), static_cast<std::uint32_t>(src.size()));
          benchmark::DoNotOptimize(t);
          ts_tree_delete(t);
          ts_parser_delete(p);
          break;
        }
        case Etapa::Arbol: {
          auto t = parse::parse(d, src);
          // The counting walk is inside the timed loop, so this stage's time includes it as well
          // as the build.
          nodos += contar_nodos(*t);
          break;
        }
        case Etapa::Hashes: {
          auto t = parse::parse(d, src);
          benchmark::DoNotOptimize(corla_core::cas::hash_node(*t));
          break;
        }
        case Etapa::Extraccion: {
          // Extraction does its own parse, the one that also rescues definitions from error
          // regions, so its time is not simply the previous stage plus a fixed step.
          defs += corla_index::extraer_definiciones(d, "", src).size();
          break;
        }
      }
    }
  }
  // Total over all iterations, from which the library derives the rate: 10 passes over 2,000,000
  // bytes report 20,000,000.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * c.bytes));
  st.counters["files"] = static_cast<double>(c.archivos.size());
  st.counters["bytes"] = static_cast<double>(c.bytes);
  if (etapa == Etapa::Arbol) st.counters["nodes_per_byte"] = static_cast<double>(nodos) / static_cast<double>(c.bytes);
  if (etapa == Etapa::Extraccion)
    st.counters["defs_per_file"] = static_cast<double>(defs) / static_cast<double>(c.archivos.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<Etapa, const char*> etapas[] = {{Etapa::Parse, "1_parse"},
                                                  {Etapa::Arbol, "2_parse+tree"},
                                                  {Etapa::Hashes, "3_parse+tree+hashes"},
                                                  {Etapa::Extraccion, "4_extraction"}};
  // Registration must precede RunSpecifiedBenchmarks. The lambda copies `d` and `e` because it
  // runs after these loops have ended.
  for (Dialect d : parse::kDialectos)
    for (auto [e, nombre] : etapas)
      benchmark::RegisterBenchmark((std::string(parse::nombre(d)) + "/" + nombre).c_str(),
                                   [d, e](benchmark::State& st) { correr(st, d, e); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
