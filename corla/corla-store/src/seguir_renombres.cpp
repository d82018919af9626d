// Sections: paths in a stored tree / folder renames / the plan.
#include "seguir_renombres.hpp"

#include <algorithm>
#include <vector>

#include "corla_store/diff_arbol.hpp"
#include "corla_store/objeto_store.hpp"
#include "corla_store/renombres.hpp"
#include "format/grafo.hpp"
#include "leer_arbol.hpp"

namespace corla_store::detalle {

using error::StoreError;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;
using format::grafo::TerminoConflicto;
using Hash = corla_object::Hash;

namespace {

// ---- paths in a stored tree ----

constexpr std::string_view kAusente = "árbol ausente en merge";

std::vector<std::string> componentes(std::string_view ruta) {
  std::vector<std::string> r;
  std::size_t desde = 0;
  for (;;) {
    std::size_t barra = ruta.find('/', desde);
    r.emplace_back(ruta.substr(desde, barra == std::string_view::npos ? barra : barra - desde));
    if (barra == std::string_view::npos) return r;
    desde = barra + 1;
  }
}

std::string padre(std::string_view ruta) {
  auto barra = ruta.rfind('/');
  return barra == std::string_view::npos ? std::string() : std::string(ruta.substr(0, barra));
}

std::string_view ultimo(std::string_view ruta) {
  auto barra = ruta.rfind('/');
  return barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
}

// What stands at a path: its entry, nothing (`libre`: no entry there nor a non-folder
// above it), or a non-folder above it.
struct Lugar {
  std::optional<EntradaArbol> entrada;
  bool libre = false;
};

error::Resultado<Lugar> lugar(const corla_object::ObjetoStore& store, const Hash& arbol, std::string_view ruta) {
  Hash actual = arbol;
  const auto comps = componentes(ruta);
  for (std::size_t k = 0; k < comps.size(); ++k) {
    auto a = leer_arbol_o(store, actual, kAusente);
    if (!a) return std::unexpected(std::move(a.error()));
    auto it = std::find_if(a->entradas.begin(), a->entradas.end(),
                           [&](const EntradaArbol& e) { return e.nombre.view() == comps[k]; });
    if (it == a->entradas.end()) return Lugar{std::nullopt, true};
    if (k + 1 == comps.size()) return Lugar{*it, false};
    if (it->modo != ModoEntrada::Directorio) return Lugar{std::nullopt, false};
    actual = it->hash;
  }
  return Lugar{std::nullopt, true};
}

// `arbol` with `e` at `ruta` (none: without what stood there), folders on the way created
// as needed; a folder left without entries by the removal goes too. Every folder on the
// way must be absent or a folder (the caller checked with `lugar`).
error::Resultado<Hash> con_entrada(corla_object::ObjetoStore& store, const std::optional<Hash>& arbol,
                                   const std::vector<std::string>& comps, std::size_t k,
                                   const std::optional<EntradaArbol>& e, bool* vacio) {
  std::vector<EntradaArbol> entradas;
  if (arbol) {
    auto a = leer_arbol_o(store, *arbol, kAusente);
    if (!a) return std::unexpected(std::move(a.error()));
    entradas = std::move(a->entradas);
  }
  auto it = std::find_if(entradas.begin(), entradas.end(),
                         [&](const EntradaArbol& x) { return x.nombre.view() == comps[k]; });
  std::optional<EntradaArbol> nueva;
  if (k + 1 == comps.size()) {
    nueva = e;
  } else {
    std::optional<Hash> sub;
    if (it != entradas.end() && it->modo == ModoEntrada::Directorio) sub = it->hash;
    bool sub_vacio = false;
    auto h = con_entrada(store, sub, comps, k + 1, e, &sub_vacio);
    if (!h) return h;
    if (!sub_vacio) nueva = EntradaArbol{format::Texto::de_confianza(comps[k]), ModoEntrada::Directorio, *h};
  }
  if (it != entradas.end()) entradas.erase(it);
  if (nueva) {
    nueva->nombre = format::Texto::de_confianza(comps[k]);
    entradas.push_back(std::move(*nueva));
  }
  if (vacio) *vacio = entradas.empty();
  return objeto_store::poner(store, format::grafo::objeto_arbol(std::move(entradas)));
}

// Moves the entry at `desde` to `hacia` (nothing when `desde` holds none).
error::Resultado<Hash> mover(corla_object::ObjetoStore& store, const Hash& arbol, const std::string& desde,
                             const std::string& hacia) {
  auto l = lugar(store, arbol, desde);
  if (!l) return std::unexpected(std::move(l.error()));
  if (!l->entrada) return arbol;
  auto sin = con_entrada(store, arbol, componentes(desde), 0, std::nullopt, nullptr);
  if (!sin) return sin;
  return con_entrada(store, *sin, componentes(hacia), 0, l->entrada, nullptr);
}

std::optional<TerminoConflicto> termino(const std::optional<EntradaArbol>& e) {
  if (!e) return std::nullopt;
  return TerminoConflicto{e->modo, e->hash};
}

bool es_archivo(const std::optional<EntradaArbol>& e) {
  return e && (e->modo == ModoEntrada::Archivo || e->modo == ModoEntrada::Ejecutable);
}

// ---- folder renames ----

// The folders one side emptied by renames, each with where its files went: each rename
// that keeps its file's name or its folder's votes for its old folder becoming its new
// one, and so on upwards while the two paths end in the same names; a folder goes to the
// targets most of its votes name (several on a tie). A file renamed into another folder
// under other names on both counts was moved on its own, not with its folder.
std::map<std::string, std::vector<std::string>> carpetas_renombradas(const std::vector<renombres::Renombre>& rs) {
  std::map<std::string, std::map<std::string, unsigned>> votos;
  for (const auto& r : rs) {
    std::string o = padre(r.origen), d = padre(r.destino);
    if (ultimo(r.origen) != ultimo(r.destino) && (d.empty() || ultimo(o) != ultimo(d))) continue;
    while (!o.empty() && o != d) {
      ++votos[o][d];
      if (d.empty() || ultimo(o) != ultimo(d)) break;
      o = padre(o);
      d = padre(d);
    }
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [o, destinos] : votos) {
    unsigned mejor = 0;
    for (const auto& [d, n] : destinos) mejor = std::max(mejor, n);
    auto& elegidos = out[o];
    for (const auto& [d, n] : destinos)
      if (n == mejor) elegidos.push_back(d);
  }
  return out;
}

// ---- the plan ----

// The walks below name their own absent tree; to the merge's caller it is the merge's.
StoreError del_merge(StoreError e) {
  if (e == StoreError::objeto("árbol ausente en diff") || e == StoreError::objeto("árbol ausente en renombres"))
    return StoreError::objeto(kAusente);
  return e;
}

struct Movida {
  int arbol;  // 0 base, 1 left, 2 right
  std::string desde, hacia;
};

}  // namespace

error::Resultado<PlanRenombres> seguir_renombres(corla_object::ObjetoStore& store, const Hash& base,
                                                 const Hash& izquierda, const Hash& derecha) {
  PlanRenombres p{base, izquierda, derecha, {}, {}};
  const Hash arboles[3] = {base, izquierda, derecha};
  // Per side: the paths it changed or removed, and whether it added any.
  std::set<std::string> tocadas[3];
  std::set<std::string> agregadas[3];
  for (int k = 1; k <= 2; ++k) {
    auto d = diff_arbol::diff_arboles(store, base, arboles[k]);
    if (!d) return std::unexpected(del_merge(std::move(d.error())));
    for (auto& c : *d)
      (c.tipo == diff_arbol::TipoCambio::Agregado ? agregadas[k] : tocadas[k]).insert(std::move(c.ruta));
  }
  // Renames by side; a rename matters only where the other side touched its source, or
  // added a file beside it (the rename then tells where that folder went), so only those
  // are looked for by similarity.
  std::set<std::string> carpetas_con_altas[3];
  for (int k = 1; k <= 2; ++k)
    for (const std::string& a : agregadas[k]) carpetas_con_altas[k].insert(padre(a));
  std::vector<renombres::Renombre> rs[3];
  std::map<std::string, std::string> destino[3];
  for (int k = 1; k <= 2; ++k) {
    if (agregadas[k].empty() || tocadas[k].empty()) continue;
    const auto& otro = tocadas[3 - k];
    const auto& con_altas = carpetas_con_altas[3 - k];
    auto r = renombres::detectar(store, base, arboles[k], [&](std::string_view ruta) {
      return otro.contains(std::string(ruta)) ||
             (ruta.find('/') != std::string_view::npos && con_altas.contains(padre(ruta)));
    });
    if (!r) return std::unexpected(del_merge(std::move(r.error())));
    rs[k] = std::move(*r);
    for (const auto& x : rs[k]) destino[k].emplace(x.origen, x.destino);
  }
  if (rs[1].empty() && rs[2].empty()) return p;

  auto lugar_en = [&](int k, const std::string& ruta) { return lugar(store, arboles[k], ruta); };
  // Whether `nuevo` is free in tree k once the rename's source `origen` is moved away: a
  // file may be moved into a folder taking its own old name (`x` -> `x/y`), and only that
  // file then stands in the way.
  auto libre_sin_origen = [&](int k, const Lugar& en_nuevo, const std::string& origen,
                              const std::string& nuevo) -> error::Resultado<bool> {
    if (en_nuevo.libre) return true;
    if (en_nuevo.entrada || !nuevo.starts_with(origen + "/")) return false;
    auto lo = lugar_en(k, origen);
    if (!lo) return std::unexpected(std::move(lo.error()));
    return lo->entrada && lo->entrada->modo != ModoEntrada::Directorio;
  };
  std::vector<Movida> movidas;
  auto forzar = [&](const std::string& ruta, Forzado f) {
    for (std::string a = padre(ruta); !a.empty(); a = padre(a)) p.hacia_forzados.insert(a);
    p.forzados.emplace(ruta, std::move(f));
  };
  std::set<std::string> destinos_tomados;  // paths a followed rename brings a file to

  for (int x = 1; x <= 2; ++x) {
    const int y = 3 - x;
    for (const auto& r : rs[x]) {
      const std::string &origen = r.origen, &nuevo = r.destino;
      auto lb = lugar_en(0, origen), lbn = lugar_en(0, nuevo), lyn = lugar_en(y, nuevo), lxn = lugar_en(x, nuevo);
      for (auto* l : {&lb, &lbn, &lyn, &lxn})
        if (!*l) return std::unexpected(std::move(l->error()));
      auto base_libre = libre_sin_origen(0, *lbn, origen, nuevo);
      if (!base_libre) return std::unexpected(std::move(base_libre.error()));
      if (!*base_libre) continue;
      if (auto otro = destino[y].find(origen); otro != destino[y].end()) {
        if (x == 2) continue;  // settled from the left
        if (otro->second == nuevo) {
          movidas.push_back({0, origen, nuevo});
        } else {
          if (!lyn->libre) continue;
          // Renamed to two names: both stay, each a conflict of the three versions.
          auto lbo = lugar_en(0, otro->second), lxo = lugar_en(x, otro->second), lyo = lugar_en(y, otro->second);
          for (auto* l : {&lbo, &lxo, &lyo})
            if (!*l) return std::unexpected(std::move(l->error()));
          if (!lbo->libre || !lxo->libre) continue;
          Forzado f{termino(lb->entrada), termino(lxn->entrada), termino(lyo->entrada)};
          forzar(nuevo, f);
          forzar(otro->second, f);
        }
        destinos_tomados.insert(nuevo);
        destinos_tomados.insert(otro->second);
        continue;
      }
      // The new path taken on the other side: added against added. Its own file in the way
      // there is the one followed below, when it is one.
      auto otro_libre = libre_sin_origen(y, *lyn, origen, nuevo);
      if (!otro_libre) return std::unexpected(std::move(otro_libre.error()));
      if (!*otro_libre) continue;
      auto ly = lugar_en(y, origen);
      if (!ly) return std::unexpected(std::move(ly.error()));
      if (es_archivo(ly->entrada)) {
        // Kept or changed on the other side: its version joins the renamed one.
        movidas.push_back({0, origen, nuevo});
        movidas.push_back({y, origen, nuevo});
      } else if (!ly->entrada) {
        // Renamed on one side, deleted on the other: a conflict that keeps the file.
        movidas.push_back({0, origen, nuevo});
        Forzado f{termino(lb->entrada), std::nullopt, std::nullopt};
        (x == 1 ? f.izquierda : f.derecha) = termino(lxn->entrada);
        forzar(nuevo, f);
      } else {
        continue;  // a folder or a link took its place: the rules decide
      }
      destinos_tomados.insert(nuevo);
    }
  }

  // Files one side added in a folder the other side renamed away go with the folder,
  // unless the adding side moved that folder too: it then put the file there knowingly.
  // A folder is renamed only when its files went to a folder the renaming side made: one
  // emptied into the root or into a folder that was already there was cleared out, not
  // renamed, and what the other side adds in it stays. Files gone equally to a new
  // folder and elsewhere leave no telling where an addition belongs: a conflict there.
  for (int x = 1; x <= 2; ++x) {
    const int y = 3 - x;
    const auto carpetas = carpetas_renombradas(rs[x]);
    if (carpetas.empty()) continue;
    const auto propias = carpetas_renombradas(rs[y]);
    // Whether the renaming side made the folder `d` (or took it over from one it moved away).
    auto hecha = [&](const std::string& d) -> error::Resultado<bool> {
      if (d.empty()) return false;
      auto l = lugar_en(0, d);
      if (!l) return std::unexpected(std::move(l.error()));
      return !(l->entrada && l->entrada->modo == ModoEntrada::Directorio) || carpetas.contains(d);
    };
    for (const std::string& agregada : agregadas[y]) {
      if (destinos_tomados.contains(agregada) || p.forzados.contains(agregada)) continue;
      // The deepest renamed folder above it.
      std::string c = padre(agregada);
      auto it = carpetas.end();
      for (; !c.empty(); c = padre(c))
        if ((it = carpetas.find(c)) != carpetas.end()) break;
      if (c.empty() || propias.contains(c)) continue;
      auto lx = lugar_en(x, c);
      if (!lx) return std::unexpected(std::move(lx.error()));
      if (lx->entrada) continue;  // the folder is still there on that side
      const std::string* hacia = nullptr;
      for (const std::string& d : it->second) {
        auto h = hecha(d);
        if (!h) return std::unexpected(std::move(h.error()));
        if (*h) hacia = &d;
      }
      if (!hacia) continue;  // cleared out, not renamed
      if (it->second.size() > 1) {
        auto ly = lugar_en(y, agregada);
        if (!ly) return std::unexpected(std::move(ly.error()));
        Forzado f{std::nullopt, std::nullopt, std::nullopt};
        (y == 1 ? f.izquierda : f.derecha) = termino(ly->entrada);
        forzar(agregada, f);
        continue;
      }
      const std::string nuevo = *hacia + agregada.substr(c.size());
      // Free in the base and on its own side; the renaming side may have put a file
      // there too, and the rules then merge the two added files (equal: one file).
      bool libre = !destinos_tomados.contains(nuevo);
      for (int k = 0; k < 3 && libre; ++k) {
        auto l = lugar_en(k, nuevo);
        if (!l) return std::unexpected(std::move(l.error()));
        libre = l->libre || (k == x && l->entrada && l->entrada->modo != ModoEntrada::Directorio);
      }
      if (!libre) continue;
      movidas.push_back({y, agregada, nuevo});
      destinos_tomados.insert(nuevo);
    }
  }

  Hash* salida[3] = {&p.base, &p.izquierda, &p.derecha};
  for (const auto& m : movidas) {
    auto h = mover(store, *salida[m.arbol], m.desde, m.hacia);
    if (!h) return std::unexpected(std::move(h.error()));
    *salida[m.arbol] = *h;
  }
  return p;
}

}  // namespace corla_store::detalle
