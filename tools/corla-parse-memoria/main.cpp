// corla-parse-memoria [--reps N] FILE...: for each file, the peak of bytes held while
// parsing it into a syntax tree (the parser's own allocations included), per source
// byte, the bytes the finished tree keeps, the bytes of the parser runtime's own tree, and the median parse time of N runs.
//
// Every allocation of this process, C++ and the parser runtime's alike, is counted by
// its usable size, so the figures are what the heap really hands out.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "corla_core/parse.hpp"

namespace {

std::atomic<std::int64_t> g_vivos{0};
std::atomic<std::int64_t> g_pico{0};

void sumar(void* p) {
  if (!p) return;
  std::int64_t v = g_vivos.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t pico = g_pico.load();
  while (v > pico && !g_pico.compare_exchange_weak(pico, v)) {
  }
}
void restar(void* p) {
  if (p) g_vivos.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}

void* contar_malloc(std::size_t n) {
  void* p = std::malloc(n);
  sumar(p);
  return p;
}
void* contar_calloc(std::size_t n, std::size_t m) {
  void* p = std::calloc(n, m);
  sumar(p);
  return p;
}
void* contar_realloc(void* viejo, std::size_t n) {
  restar(viejo);
  void* p = std::realloc(viejo, n);
  sumar(p ? p : viejo);  // a failed realloc keeps the old block
  return p;
}
void contar_free(void* p) {
  restar(p);
  std::free(p);
}

bool leer(const char* ruta, std::string& out) {
  std::ifstream in(ruta, std::ios::binary | std::ios::ate);
  if (!in) return false;
  auto n = in.tellg();
  if (n < 0) return false;
  out.resize(static_cast<std::size_t>(n));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), n));
}

std::optional<corla_core::parse::Dialect> dialecto(std::string_view ruta) {
  auto punto = ruta.rfind('.');
  if (punto == std::string_view::npos) return std::nullopt;
  return corla_core::parse::detect_by_extension(ruta.substr(punto + 1));
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = contar_malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { contar_free(p); }
void operator delete[](void* p) noexcept { contar_free(p); }
void operator delete(void* p, std::size_t) noexcept { contar_free(p); }
void operator delete[](void* p, std::size_t) noexcept { contar_free(p); }

int main(int argc, char** argv) {
  ts_set_allocator(contar_malloc, contar_calloc, contar_realloc, contar_free);
  int reps = 5;
  std::vector<const char*> rutas;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else {
      rutas.push_back(argv[i]);
    }
  }
  if (rutas.empty()) {
    std::fprintf(stderr, "usage: corla-parse-memoria [--reps N] FILE...\n");
    return 2;
  }
  std::printf("%-10s %10s %12s %10s %12s %12s %10s  %s\n", "dialect", "bytes", "peak", "peak/B",
              "tree", "ts tree", "ms", "file");
  int estado = 0;
  for (const char* ruta : rutas) {
    std::string src;
    auto d = dialecto(ruta);
    if (!d || !leer(ruta, src)) {
      std::fprintf(stderr, "%s: not a readable source file of a known dialect\n", ruta);
      estado = 1;
      continue;
    }
    std::int64_t base = g_vivos.load();
    g_pico.store(base);
    std::int64_t arbol_bytes = 0;
    {
      auto arbol = corla_core::parse::parse(*d, src);
      if (!arbol) {
        std::fprintf(stderr, "%s: %s\n", ruta, std::string(corla_core::parse::texto(arbol.error())).c_str());
        estado = 1;
        continue;
      }
      arbol_bytes = g_vivos.load() - base;
    }
    std::int64_t pico = g_pico.load() - base;
    // The parser runtime's tree alone (it lives while the syntax tree is built).
    std::int64_t ts_bytes = 0;
    {
      TSParser* p = ts_parser_new();
      ts_parser_set_language(p, corla_core::parse::gramatica(*d));
      std::int64_t antes = g_vivos.load();
      TSTree* t = ts_parser_parse_string(p, nullptr, src.data(), static_cast<std::uint32_t>(src.size()));
      ts_parser_delete(p);
      ts_bytes = g_vivos.load() - antes;
      ts_tree_delete(t);
    }
    std::vector<double> ms;
    for (int r = 0; r < reps; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      auto arbol = corla_core::parse::parse(*d, src);
      auto t1 = std::chrono::steady_clock::now();
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-10s %10zu %12lld %10.1f %12lld %12lld %10.2f  %s\n",
                std::string(corla_core::parse::nombre(*d)).c_str(), src.size(),
                static_cast<long long>(pico), src.empty() ? 0.0 : double(pico) / double(src.size()),
                static_cast<long long>(arbol_bytes), static_cast<long long>(ts_bytes), ms[ms.size() / 2], ruta);
  }
  return estado;
}
