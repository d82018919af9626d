// Sections: similarity / the files on one side only / pairing.
#include "corla_store/renombres.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "format/grafo.hpp"
#include "leer_arbol.hpp"

namespace corla_store::renombres {

using error::StoreError;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;

namespace {

// ---- similarity ----

// Each line (with its "\n") as its hash and length, sorted: two texts' shared lines are
// then one merge walk apart.
std::vector<std::pair<std::size_t, std::size_t>> lineas_de(std::string_view t) {
  std::vector<std::pair<std::size_t, std::size_t>> r;
  std::size_t desde = 0;
  while (desde < t.size()) {
    std::size_t fin = t.find('\n', desde);
    fin = fin == std::string_view::npos ? t.size() : fin + 1;
    std::string_view l = t.substr(desde, fin - desde);
    r.emplace_back(std::hash<std::string_view>{}(l), l.size());
    desde = fin;
  }
  std::sort(r.begin(), r.end());
  return r;
}

unsigned similitud_de(const std::vector<std::pair<std::size_t, std::size_t>>& a, std::size_t tam_a,
                      const std::vector<std::pair<std::size_t, std::size_t>>& b, std::size_t tam_b) {
  if (tam_a == 0 || tam_b == 0) return 0;
  std::size_t comun = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      comun += a[i].second;
      ++i;
      ++j;
    }
  }
  return static_cast<unsigned>(comun * 1000 / std::max(tam_a, tam_b));
}

// ---- the files on one side only ----

constexpr std::string_view kAusente = "árbol ausente en renombres";

using Hojas = std::map<std::string, EntradaArbol>;

bool es_archivo(const EntradaArbol& e) { return e.modo == ModoEntrada::Archivo || e.modo == ModoEntrada::Ejecutable; }

struct Recorrido {
  const corla_object::ObjetoStore& store;
  std::set<Hash> camino[2];
};

error::Resultado<void> hojas_de(Recorrido& r, int lado, const Hash& arbol, const std::string& prefijo, Hojas& out) {
  if (!r.camino[lado].insert(arbol).second) return std::unexpected(StoreError::hash_mismatch());
  auto a = detalle::leer_arbol_o(r.store, arbol, kAusente);
  if (!a) return std::unexpected(std::move(a.error()));
  for (const auto& e : a->entradas) {
    std::string ruta = prefijo.empty() ? e.nombre.str() : prefijo + "/" + e.nombre.str();
    if (e.modo == ModoEntrada::Directorio) {
      if (auto s = hojas_de(r, lado, e.hash, ruta, out); !s) return s;
    } else if (es_archivo(e)) {
      out.emplace(std::move(ruta), e);
    }
  }
  r.camino[lado].erase(arbol);
  return {};
}

// The files of `a` at paths where `b` holds no file, into `solo[0]`, and the other way
// round into `solo[1]`; subtrees equal on both sides are skipped unread.
error::Resultado<void> solo_en_uno(Recorrido& r, const std::optional<Hash> (&arboles)[2], const std::string& prefijo,
                                   Hojas (&solo)[2]) {
  format::grafo::Arbol leidos[2];
  std::map<std::string_view, const EntradaArbol*> mapas[2];
  std::set<std::string_view> nombres;
  if (auto l = detalle::leer_a_la_par(r.store, arboles, r.camino, kAusente, leidos, mapas, nombres); !l) return l;
  for (std::string_view n : nombres) {
    const EntradaArbol* e[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k)
      if (auto it = mapas[k].find(n); it != mapas[k].end()) e[k] = it->second;
    if (e[0] && e[1] && *e[0] == *e[1]) continue;
    std::string ruta = prefijo.empty() ? std::string(n) : prefijo + "/" + std::string(n);
    const bool dir[2] = {e[0] && e[0]->modo == ModoEntrada::Directorio, e[1] && e[1]->modo == ModoEntrada::Directorio};
    if (dir[0] && dir[1]) {
      const std::optional<Hash> sub[2] = {e[0]->hash, e[1]->hash};
      if (auto s = solo_en_uno(r, sub, ruta, solo); !s) return s;
      continue;
    }
    // A leaf on both sides is the same path changed, never a rename's end.
    if (e[0] && e[1] && !dir[0] && !dir[1]) continue;
    for (int k = 0; k < 2; ++k) {
      if (!e[k]) continue;
      if (dir[k]) {
        if (auto s = hojas_de(r, k, e[k]->hash, ruta, solo[k]); !s) return s;
      } else if (es_archivo(*e[k])) {
        solo[k].emplace(ruta, *e[k]);
      }
    }
  }
  for (int k = 0; k < 2; ++k)
    if (arboles[k]) r.camino[k].erase(*arboles[k]);
  return {};
}

std::string_view nombre_de(std::string_view ruta) {
  auto barra = ruta.rfind('/');
  return barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
}

// ---- pairing ----

struct Candidato {
  unsigned similitud;
  const std::string* origen;
  const std::string* destino;
};

// Higher similarity first; then a pair keeping its name; then by paths.
bool antes(const Candidato& a, const Candidato& b) {
  if (a.similitud != b.similitud) return a.similitud > b.similitud;
  const bool na = nombre_de(*a.origen) == nombre_de(*a.destino), nb = nombre_de(*b.origen) == nombre_de(*b.destino);
  if (na != nb) return na;
  return std::tie(*a.origen, *a.destino) < std::tie(*b.origen, *b.destino);
}

}  // namespace

unsigned similitud(std::string_view a, std::string_view b) {
  return similitud_de(lineas_de(a), a.size(), lineas_de(b), b.size());
}

error::Resultado<std::vector<Renombre>> detectar(const corla_object::ObjetoStore& store, const Hash& base,
                                                 const Hash& lado,
                                                 const std::function<bool(std::string_view)>& relevante) {
  Recorrido r{store, {}};
  Hojas solo[2];
  const std::optional<Hash> raices[2] = {base, lado};
  if (auto s = solo_en_uno(r, raices, "", solo); !s) return std::unexpected(std::move(s.error()));

  // Sizes come from the bytes; an empty file has nothing that makes it this file.
  struct Texto {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> lineas;
  };
  std::map<Hash, Texto> textos;
  auto texto = [&](const Hash& h) -> error::Resultado<Texto*> {
    auto it = textos.find(h);
    if (it != textos.end()) return &it->second;
    auto b = corla_object::leer_archivo(store, h);
    if (!b) return std::unexpected(StoreError::objeto("archivo ausente en renombres"));
    Texto t{std::string(b->begin(), b->end()), {}};
    return &textos.emplace(h, std::move(t)).first->second;
  };

  std::vector<Renombre> out;
  std::set<std::string_view> usados[2];
  // Equal bytes: every pair of one hash, ordered as the rest.
  {
    std::map<Hash, std::vector<const std::string*>> por_hash;
    for (const auto& [ruta, e] : solo[1]) por_hash[e.hash].push_back(&ruta);
    std::vector<Candidato> exactos;
    for (const auto& [ruta, e] : solo[0]) {
      auto it = por_hash.find(e.hash);
      if (it == por_hash.end()) continue;
      for (const std::string* d : it->second) exactos.push_back({1000, &ruta, d});
    }
    std::sort(exactos.begin(), exactos.end(), antes);
    // The empty file's hash: equal bytes are known without reading them.
    const Hash vacio = corla_object::hash_objeto(corla_object::Objeto{});
    for (const auto& c : exactos) {
      if (usados[0].contains(*c.origen) || usados[1].contains(*c.destino)) continue;
      if (solo[0].at(*c.origen).hash == vacio) continue;
      usados[0].insert(*c.origen);
      usados[1].insert(*c.destino);
      out.push_back({*c.origen, *c.destino, 1000});
    }
  }

  // The sources the caller cares about pair as they would among all sources: every other
  // source that competes with them for a destination (and so on, transitively) joins the
  // pairing, so that it takes the destination it would have taken; its own rename is not
  // returned. Only the destinations a wanted source reaches are competed for.
  std::vector<const std::string*> origenes, otros, destinos;
  for (const auto& [ruta, e] : solo[0])
    if (!usados[0].contains(ruta)) (!relevante || relevante(ruta) ? origenes : otros).push_back(&ruta);
  for (const auto& [ruta, e] : solo[1])
    if (!usados[1].contains(ruta)) destinos.push_back(&ruta);
  const auto pares = static_cast<std::uint64_t>(origenes.size()) * destinos.size();
  if (pares > 0 && pares <= kParesMaximos) {
    auto preparado = [&](const Hojas& hojas, const std::string& ruta) -> error::Resultado<const Texto*> {
      auto t = texto(hojas.at(ruta).hash);
      if (!t) return std::unexpected(std::move(t.error()));
      if ((*t)->lineas.empty() && !(*t)->bytes.empty()) (*t)->lineas = lineas_de((*t)->bytes);
      return *t;
    };
    // The similarity of a pair when it reaches the threshold, else 0.
    auto comparar = [&](const std::string& o, const std::string& d) -> error::Resultado<unsigned> {
      auto a = preparado(solo[0], o);
      if (!a) return std::unexpected(std::move(a.error()));
      auto b = preparado(solo[1], d);
      if (!b) return std::unexpected(std::move(b.error()));
      // The shared bytes are at most the smaller text: too unequal sizes never reach.
      const std::size_t menor = std::min((*a)->bytes.size(), (*b)->bytes.size());
      const std::size_t mayor = std::max((*a)->bytes.size(), (*b)->bytes.size());
      if (menor == 0 || menor * 1000 < mayor * kUmbral) return 0u;
      unsigned s = similitud_de((*a)->lineas, (*a)->bytes.size(), (*b)->lineas, (*b)->bytes.size());
      return s >= kUmbral ? s : 0u;
    };
    std::vector<Candidato> candidatos;
    std::vector<const std::string*> cola = origenes;
    std::vector<bool> dentro(otros.size(), false);
    std::set<const std::string*> alcanzados;
    std::uint64_t gastados = 0;
    bool incompleto = false;  // the competitors outgrew the budget of comparisons
    for (std::size_t i = 0; i < cola.size(); ++i) {
      const bool competidor = i >= origenes.size();
      if (competidor && (incompleto || gastados + destinos.size() > kParesMaximos)) {
        incompleto = true;
        break;
      }
      gastados += destinos.size();
      std::vector<const std::string*> nuevos;
      for (const std::string* d : destinos) {
        auto s = comparar(*cola[i], *d);
        if (!s) return std::unexpected(std::move(s.error()));
        if (*s == 0) continue;
        candidatos.push_back({*s, cola[i], d});
        if (alcanzados.insert(d).second) nuevos.push_back(d);
      }
      for (const std::string* d : nuevos) {
        if (incompleto || gastados + otros.size() > kParesMaximos) {
          incompleto = true;
          break;
        }
        gastados += otros.size();
        for (std::size_t j = 0; j < otros.size(); ++j) {
          if (dentro[j]) continue;
          auto s = comparar(*otros[j], *d);
          if (!s) return std::unexpected(std::move(s.error()));
          if (*s == 0) continue;
          dentro[j] = true;
          cola.push_back(otros[j]);
        }
      }
    }
    // Short of the whole competition, the wanted sources pair among themselves.
    std::set<const std::string*> propios(origenes.begin(), origenes.end());
    if (incompleto)
      std::erase_if(candidatos, [&](const Candidato& c) { return !propios.contains(c.origen); });
    std::sort(candidatos.begin(), candidatos.end(), antes);
    for (const auto& c : candidatos) {
      if (usados[0].contains(*c.origen) || usados[1].contains(*c.destino)) continue;
      usados[0].insert(*c.origen);
      usados[1].insert(*c.destino);
      if (propios.contains(c.origen)) out.push_back({*c.origen, *c.destino, c.similitud});
    }
  }
  std::sort(out.begin(), out.end(), [](const Renombre& a, const Renombre& b) { return a.origen < b.origen; });
  return out;
}

}  // namespace corla_store::renombres
