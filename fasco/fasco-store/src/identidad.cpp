/*
 * Links the places (path::symbol) that one symbol has passed through. Within a single history
 * entry, a symbol that dies in exactly one path and is born in exactly one other counts as a move,
 * and Identidad::de records it as a link from old root to new. raiz follows the links to the
 * latest place; familia gathers the known places with that same end, and biografia picks the
 * entries that touch one of them, in history order.
 */
#include "fasco_store/identidad.hpp"

#include <map>

namespace fasco_store::identidad {
namespace {

std::string lugar_de(std::string_view ruta, std::string_view simbolo) {
  std::string s;
  s.reserve(ruta.size() + 2 + simbolo.size());
  s.append(ruta).append("::").append(simbolo);
  return s;
}

}  // namespace

Identidad Identidad::de(const Historial& historial) {
  Identidad id;
  for (const Entrada& e : historial.entradas) {
    std::map<std::string_view, std::vector<std::string_view>> nacen, mueren;
    for (const auto& t : e.tanda.tocados) {
      if (t.accion == "nace") nacen[t.simbolo].push_back(t.ruta);
      if (t.accion == "MUERE") mueren[t.simbolo].push_back(t.ruta);
    }
    for (const auto& [simbolo, muertes] : mueren) {
      auto n = nacen.find(simbolo);
      if (n == nacen.end() || muertes.size() != 1 || n->second.size() != 1 || muertes[0] == n->second[0]) continue;
      std::string a = id.raiz(lugar_de(muertes[0], simbolo));
      std::string b = id.raiz(lugar_de(n->second[0], simbolo));
      if (a == b) continue;  // came back to a place of its own identity
      // Both strings are roots, so a has no outgoing link yet and emplace cannot meet an existing
      // key. Linking only different roots keeps the chains free of cycles, without which raiz
      // would not end.
      id.enlaces.emplace(std::move(a), std::move(b));
      ++id.movimientos;
    }
  }
  return id;
}

std::string Identidad::raiz(std::string_view lugar) const {
  std::string actual(lugar);
  for (;;) {
    auto it = enlaces.find(actual);
    if (it == enlaces.end() || it->second == actual) return actual;
    actual = it->second;
  }
}

std::set<std::string> Identidad::familia(std::string_view lugar) const {
  std::string r = raiz(lugar);
  std::set<std::string> f;
  for (const auto& [k, v] : enlaces)
    if (raiz(k) == r) f.insert(k);
  f.emplace(lugar);
  f.insert(std::move(r));
  return f;
}

std::vector<const Entrada*> biografia(const Historial& historial, const Identidad& identidad, std::string_view lugar) {
  auto familia = identidad.familia(lugar);
  std::vector<const Entrada*> out;
  for (const Entrada& e : historial.entradas)
    for (const auto& t : e.tanda.tocados)
      if (familia.contains(lugar_de(t.ruta, t.simbolo))) {
        out.push_back(&e);
        break;
      }
  return out;
}

}  // namespace fasco_store::identidad
