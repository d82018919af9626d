#include "corla_store/merge_arbol.hpp"

#include <algorithm>
#include <set>

#include "format/grafo.hpp"

namespace corla_store::merge_arbol {

using error::StoreError;
using format::grafo::ModoEntrada;

namespace {

error::Resultado<format::grafo::Arbol> leer(const corla_object::ObjetoStore& store, const corla_object::Hash& h) {
  auto a = corla_object::leer_arbol(store, h);
  if (!a) return std::unexpected(StoreError::objeto("árbol ausente"));
  if (!*a) return std::unexpected(StoreError::objeto(format::texto(a->error())));
  return std::move(**a);
}

}  // namespace

error::Resultado<std::vector<std::string>> rutas_en_conflicto(const corla_object::ObjetoStore& store,
                                                              const corla_object::Hash& arbol) {
  struct Marco {
    corla_object::Hash hash;
    std::string prefijo;
    format::grafo::Arbol arbol;
    std::size_t siguiente = 0;
  };
  std::vector<std::string> rutas;
  std::vector<Marco> pila;
  std::set<corla_object::Hash> en_camino;  // trees on the current path from the root

  auto raiz = leer(store, arbol);
  if (!raiz) return std::unexpected(std::move(raiz.error()));
  pila.push_back(Marco{arbol, "", std::move(*raiz)});
  en_camino.insert(arbol);

  while (!pila.empty()) {
    Marco& m = pila.back();
    if (m.siguiente == m.arbol.entradas.size()) {
      en_camino.erase(m.hash);
      pila.pop_back();
      continue;
    }
    const auto& e = m.arbol.entradas[m.siguiente++];
    std::string ruta = m.prefijo.empty() ? e.nombre.str() : m.prefijo + "/" + e.nombre.str();
    if (e.modo == ModoEntrada::Conflicto) {
      rutas.push_back(std::move(ruta));
    } else if (e.modo == ModoEntrada::Directorio) {
      if (en_camino.contains(e.hash)) return std::unexpected(StoreError::hash_mismatch());
      auto sub = leer(store, e.hash);
      if (!sub) return std::unexpected(std::move(sub.error()));
      corla_object::Hash h = e.hash;  // `m` and `e` die with the push below
      en_camino.insert(h);
      pila.push_back(Marco{h, std::move(ruta), std::move(*sub)});
    }
  }
  std::stable_sort(rutas.begin(), rutas.end());
  return rutas;
}

bool tiene_marcas_de_conflicto(std::string_view texto) {
  std::size_t desde = 0;
  while (desde <= texto.size()) {
    std::size_t fin = texto.find('\n', desde);
    bool ultima = fin == std::string_view::npos;
    std::string_view linea = texto.substr(desde, ultima ? std::string_view::npos : fin - desde);
    if (!ultima && !linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    if (linea.size() >= 7 &&
        (linea.starts_with("<<<<<<<") || linea.starts_with("=======") || linea.starts_with(">>>>>>>")))
      return true;
    if (ultima) break;
    desde = fin + 1;
  }
  return false;
}

}  // namespace corla_store::merge_arbol
