// The process-wide table of interned names.
#include "corla_core/nombre.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace corla_core::ast {
namespace {

struct Tabla {
  std::shared_mutex m;
  std::unordered_map<std::string_view, const std::string_view*> por_texto;  // keys view `bytes`
  std::deque<std::string_view> entradas;                                     // stable addresses
  std::vector<std::unique_ptr<char[]>> bloques;                               // the names' bytes
  char* libre = nullptr;
  std::size_t resto = 0;

  const char* guardar(std::string_view s) {
    if (s.size() > resto) {
      std::size_t n = std::max<std::size_t>(s.size(), 4096);
      bloques.push_back(std::make_unique<char[]>(n));
      libre = bloques.back().get();
      resto = n;
    }
    char* p = libre;
    std::memcpy(p, s.data(), s.size());
    libre += s.size();
    resto -= s.size();
    return p;
  }
};

// Never destroyed: names may be used by static destructors of other units.
Tabla& tabla() {
  static Tabla* t = new Tabla;
  return *t;
}

// Per thread, the most recent name of each of 256 hash buckets: repeated interning of the
// same few names (a store rebuilding a tree) takes no lock.
struct Reciente {
  std::array<const std::string_view*, 256> e{};
};

std::size_t dispersar(std::string_view s) {
  std::size_t h = 1469598103934665603ull;
  for (char c : s) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

const std::string_view* internar(std::string_view s) {
  if (s.empty()) return &detalle::kNombreVacio;
  thread_local Reciente reciente;
  const std::string_view*& r = reciente.e[dispersar(s) & 0xFF];
  if (r && *r == s) return r;
  Tabla& t = tabla();
  {
    std::shared_lock l(t.m);
    auto it = t.por_texto.find(s);
    if (it != t.por_texto.end()) return r = it->second;
  }
  std::unique_lock l(t.m);
  auto it = t.por_texto.find(s);
  if (it != t.por_texto.end()) return r = it->second;
  const std::string_view* e = &t.entradas.emplace_back(t.guardar(s), s.size());
  t.por_texto.emplace(*e, e);
  return r = e;
}

}  // namespace

Nombre::Nombre(std::string_view s) : e_(internar(s)) {}

std::ostream& operator<<(std::ostream& os, Nombre n) { return os << n.vista(); }

}  // namespace corla_core::ast
