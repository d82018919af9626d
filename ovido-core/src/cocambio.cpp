// Co-change edges between listed entities of one level.
#include "ovido_core/cocambio.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "hash_texto.hpp"
#include "ruta_clave.hpp"

namespace ovido_core::cocambio {
namespace {
constexpr std::uint32_t kNinguna = std::numeric_limits<std::uint32_t>::max();

std::uint64_t hash_ruta(std::string_view s) { return detalle::hash_texto(s); }

// Path -> position (or kNinguna) for one call: open addressing over a power-of-two
// table, the paths copied into one packed buffer. Every touch of every event looks its
// path up here, so slots and texts are kept compact (they stay in cache, where the
// events' own strings would not), and both arrays are kept per thread between calls
// (cleared on entry) so that a call does not fault in fresh pages.
class CacheRutas {
 public:
  CacheRutas() : ranuras_(almacen(0)), textos_(textos()) {
    ranuras_.assign(1024, Ranura{});
    textos_.clear();
  }
  CacheRutas(const CacheRutas&) = delete;
  CacheRutas& operator=(const CacheRutas&) = delete;

  // The value stored for `ruta`, or null when absent.
  const std::uint32_t* buscar(std::string_view ruta, std::uint64_t h) const {
    const std::size_t mascara = ranuras_.size() - 1;
    for (std::size_t i = h & mascara;; i = (i + 1) & mascara) {
      const Ranura& r = ranuras_[i];
      if (r.largo == kVacia) return nullptr;
      if (r.hash == static_cast<std::uint32_t>(h) && r.largo == ruta.size() &&
          std::memcmp(textos_.data() + r.inicio, ruta.data(), ruta.size()) == 0) {
        return &r.valor;
      }
    }
  }

  // False (nothing stored) when the packed texts would pass 4 GiB.
  bool poner(std::string_view ruta, std::uint64_t h, std::uint32_t valor) {
    if (ruta.size() >= kVacia || textos_.size() + ruta.size() >= kVacia) return false;
    if ((usadas_ + 1) * 4 > ranuras_.size() * 3) crecer();
    insertar(Ranura{static_cast<std::uint32_t>(h), valor, static_cast<std::uint32_t>(textos_.size()),
                    static_cast<std::uint32_t>(ruta.size())});
    textos_.append(ruta);
    ++usadas_;
    return true;
  }

 private:
  static constexpr std::uint32_t kVacia = std::numeric_limits<std::uint32_t>::max();
  struct Ranura {
    std::uint32_t hash = 0;
    std::uint32_t valor = 0;
    std::uint32_t inicio = 0;
    std::uint32_t largo = kVacia;  // kVacia: empty slot
  };

  static std::vector<Ranura>& almacen(int cual) {
    thread_local std::vector<Ranura> v[2];
    return v[cual];
  }
  static std::string& textos() {
    thread_local std::string t;
    return t;
  }

  void insertar(const Ranura& nueva) {
    const std::size_t mascara = ranuras_.size() - 1;
    std::size_t i = nueva.hash & mascara;
    while (ranuras_[i].largo != kVacia) i = (i + 1) & mascara;
    ranuras_[i] = nueva;
  }

  void crecer() {
    std::vector<Ranura>& viejas = almacen(1);
    viejas.swap(ranuras_);
    ranuras_.assign(viejas.size() * 2, Ranura{});
    for (const Ranura& r : viejas) {
      if (r.largo != kVacia) insertar(r);
    }
  }

  std::vector<Ranura>& ranuras_;
  std::string& textos_;
  std::size_t usadas_ = 0;
};

// Pair weights (positions i < j), visited in ascending pair order. A dense triangle
// while the key list is short, a hash map beyond.
class Pesos {
 public:
  explicit Pesos(std::size_t k) : k_(k) {
    if (k_ <= kDensoMax) denso_.assign(k_ * k_, 0);
  }
  void sumar(std::uint32_t i, std::uint32_t j) {
    std::uint32_t& w = denso_.empty() ? disperso_[(std::uint64_t{i} << 32) | j] : denso_[i * k_ + j];
    if (w != std::numeric_limits<std::uint32_t>::max()) ++w;
  }
  template <class F>
  void visitar(F f) const {
    if (!denso_.empty()) {
      for (std::size_t i = 0; i < k_; ++i) {
        for (std::size_t j = i + 1; j < k_; ++j) {
          if (const std::uint32_t w = denso_[i * k_ + j]) {
            f(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), w);
          }
        }
      }
      return;
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> v(disperso_.begin(), disperso_.end());
    std::sort(v.begin(), v.end());
    for (const auto& [par, w] : v) f(static_cast<std::uint32_t>(par >> 32), static_cast<std::uint32_t>(par), w);
  }

 private:
  static constexpr std::size_t kDensoMax = 512;  // 1 MiB of counters at most
  std::size_t k_;
  std::vector<std::uint32_t> denso_;
  std::unordered_map<std::uint64_t, std::uint32_t> disperso_;
};
}  // namespace

Cocambio co_cambio(const std::vector<evento::Evento>& eventos, nivel::Nivel n,
                   const std::vector<std::string>& claves, const seleccion::Seleccion* sel) {
  Cocambio r;
  // Key -> position; a key listed twice keeps its last position.
  std::unordered_map<std::string_view, std::uint32_t> indice;
  indice.reserve(claves.size());
  for (std::size_t i = 0; i < claves.size(); ++i) {
    indice.insert_or_assign(claves[i], static_cast<std::uint32_t>(i));
  }
  auto buscar = [&](const std::optional<std::string>& k) -> std::optional<std::uint32_t> {
    if (!k) return std::nullopt;
    auto it = indice.find(*k);
    if (it == indice.end()) return std::nullopt;
    return it->second;
  };

  Pesos pesos(claves.size());
  CacheRutas cache;
  std::vector<std::uint32_t> E;
  for (const auto& e : eventos) {
    if (sel != nullptr && !sel->contiene(e.orden)) continue;
    ++r.tandas;
    E.clear();
    for (const auto& t : e.tocados) {
      std::optional<std::uint32_t> pos;
      if (n == nivel::Nivel::Simbolo) {
        if (t.simbolo.empty()) continue;  // no symbol link, nothing to look up
        pos = buscar(ruta::clave_en(t.ruta, t.simbolo, n));
      } else {
        // Above the symbol level the entity depends on the path alone: one chain per path.
        const std::uint64_t h = hash_ruta(t.ruta);
        if (const std::uint32_t* v = cache.buscar(t.ruta, h)) {
          if (*v != kNinguna) pos = *v;
        } else {
          pos = buscar(ruta::clave_en(t.ruta, "", n));
          cache.poner(t.ruta, h, pos.value_or(kNinguna));  // when full, the next touch recomputes
        }
      }
      if (pos && std::find(E.begin(), E.end(), *pos) == E.end()) E.push_back(*pos);
      // Past the limit the batch is wide whatever else it touches.
      if (E.size() > kMaxEntidades) break;
    }
    if (E.size() < 2) continue;
    if (E.size() > kMaxEntidades) {
      ++r.anchas;
      continue;
    }
    std::sort(E.begin(), E.end());
    for (std::size_t i = 0; i < E.size(); ++i) {
      for (std::size_t j = i + 1; j < E.size(); ++j) pesos.sumar(E[i], E[j]);
    }
  }

  pesos.visitar([&](std::uint32_t i, std::uint32_t j, std::uint32_t w) {
    const std::string& x = claves[i];
    const std::string& y = claves[j];
    if (x <= y) r.aristas.push_back({x, y, w});
    else r.aristas.push_back({y, x, w});
  });
  std::stable_sort(r.aristas.begin(), r.aristas.end(), [](const Arista& p, const Arista& q) {
    if (p.peso != q.peso) return p.peso > q.peso;
    if (p.a != q.a) return p.a < q.a;
    return p.b < q.b;
  });
  if (r.aristas.size() > kMaxAristas) {
    r.descartadas = r.aristas.size() - kMaxAristas;
    r.aristas.resize(kMaxAristas);
  }
  r.peso_max = r.aristas.empty() ? 0 : r.aristas.front().peso;
  return r;
}

std::optional<std::string> Cocambio::confesion() const {
  std::string out;
  if (descartadas > 0) {
    out += std::to_string(aristas.size()) + " aristas de " +
           std::to_string(aristas.size() + descartadas);
  }
  if (anchas > 0) {
    if (!out.empty()) out += " · ";
    out += std::to_string(anchas) + " tandas anchas afuera (tocaron más de " +
           std::to_string(kMaxEntidades) + " entidades)";
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::uint32_t> Cocambio::peso(std::string_view x, std::string_view y) const {
  if (y < x) std::swap(x, y);
  for (const auto& a : aristas) {
    if (a.a == x && a.b == y) return a.peso;
  }
  return std::nullopt;
}

}  // namespace ovido_core::cocambio
