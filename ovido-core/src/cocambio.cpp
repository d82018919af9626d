// Co-change edges between listed entities of one level.
#include "ovido_core/cocambio.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "ovido_core/ruta.hpp"

namespace ovido_core::cocambio {
namespace {
// The key of the first link of the chain at `n`, or empty when there is none.
std::string_view clave_en(const std::vector<ruta::Eslabon>& c, nivel::Nivel n) {
  for (const auto& l : c) {
    if (l.nivel == n) return l.clave;
  }
  return {};
}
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
  auto buscar = [&](std::string_view k) -> std::optional<std::uint32_t> {
    if (k.empty()) return std::nullopt;
    auto it = indice.find(k);
    if (it == indice.end()) return std::nullopt;
    return it->second;
  };

  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> pesos;
  std::unordered_map<std::string_view, std::optional<std::uint32_t>> cache;  // path -> position
  std::vector<std::uint32_t> E;
  for (const auto& e : eventos) {
    if (sel != nullptr && !sel->contiene(e.orden)) continue;
    ++r.tandas;
    E.clear();
    for (const auto& t : e.tocados) {
      std::optional<std::uint32_t> pos;
      if (n == nivel::Nivel::Simbolo) {
        if (t.simbolo.empty()) continue;  // no symbol link, nothing to look up
        pos = buscar(clave_en(ruta::cadena(t.ruta, t.simbolo), n));
      } else {
        auto it = cache.find(t.ruta);
        if (it == cache.end()) {
          it = cache.emplace(t.ruta, buscar(clave_en(ruta::cadena(t.ruta, ""), n))).first;
        }
        pos = it->second;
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
      for (std::size_t j = i + 1; j < E.size(); ++j) {
        std::uint32_t& w = pesos[{E[i], E[j]}];
        if (w != std::numeric_limits<std::uint32_t>::max()) ++w;
      }
    }
  }

  r.aristas.reserve(pesos.size());
  for (const auto& [par, w] : pesos) {
    const std::string& x = claves[par.first];
    const std::string& y = claves[par.second];
    if (x <= y) r.aristas.push_back({x, y, w});
    else r.aristas.push_back({y, x, w});
  }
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
