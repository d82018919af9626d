// Sections: one level / leaves of one side / entry point.
#include "corla_store/diff_arbol.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "leer_arbol.hpp"

namespace corla_store::diff_arbol {

using error::StoreError;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;

std::string_view etiqueta(TipoCambio t) {
  switch (t) {
    case TipoCambio::Agregado:
      return "agregado";
    case TipoCambio::Modificado:
      return "modificado";
    case TipoCambio::Borrado:
      return "borrado";
  }
  // Reached only by a value outside the three enumerators, which then reads as a deletion.
  return "borrado";
}

namespace {

constexpr std::string_view kAusenteDiff = "árbol ausente en diff";

using Mapa = std::map<std::string_view, const EntradaArbol*>;

// Trees on the current path of each side: a tree met again below itself would never end.
struct Diff {
  const corla_object::ObjetoStore& store;
  std::vector<CambioArbol>& out;
  // A hash is added when its tree is entered and removed when it is left, so the same tree may
  // appear under two sibling names but not beneath itself. Each side has its own set because one
  // tree may be open on both sides at once.
  std::set<Hash> camino_a;
  std::set<Hash> camino_b;
};

// With an empty prefix the name stands alone, so root entries get no leading slash: "" and "a"
// give "a", then "a" and "b" give "a/b".
std::string unir_ruta(const std::string& prefijo, std::string_view nombre) {
  if (prefijo.empty()) return std::string(nombre);
  std::string r;
  r.reserve(prefijo.size() + 1 + nombre.size());
  r.append(prefijo).push_back('/');
  r.append(nombre);
  return r;
}

// ---- leaves of one side ----

error::Resultado<void> hojas_como(Diff& d, std::set<Hash>& camino, const Hash& arbol, const std::string& prefijo,
                                  TipoCambio tipo) {
  // A failed insert means this tree is already open further up, and the recursion would not end.
  // The error returns leave the hash in the set, which does no harm because an error ends the
  // whole diff.
  if (!camino.insert(arbol).second) return std::unexpected(StoreError::hash_mismatch());
  auto a = detalle::leer_arbol_o(d.store, arbol, kAusenteDiff);
  if (!a) return std::unexpected(std::move(a.error()));
  Mapa m;
  // The map holds views and pointers into a->entradas, so that tree must stay alive and unmodified
  // while the loop runs.
  for (const auto& e : a->entradas) m.emplace(e.nombre.view(), &e);
  for (const auto& [nombre, e] : m) {
    std::string ruta = unir_ruta(prefijo, nombre);
    // Only leaves are reported: a directory shows up through the files below it, and an empty one
    // yields no change.
    if (e->modo == ModoEntrada::Directorio) {
      if (auto r = hojas_como(d, camino, e->hash, ruta, tipo); !r) return r;
    } else {
      d.out.push_back(CambioArbol{std::move(ruta), tipo});
    }
  }
  camino.erase(arbol);
  return {};
}

error::Resultado<void> agregar_lado(Diff& d, std::set<Hash>& camino, const EntradaArbol& e, const std::string& ruta,
                                    TipoCambio tipo) {
  if (e.modo == ModoEntrada::Directorio) return hojas_como(d, camino, e.hash, ruta, tipo);
  d.out.push_back(CambioArbol{ruta, tipo});
  return {};
}

// ---- one level ----

error::Resultado<void> diff_rec(Diff& d, const std::optional<Hash>& a, const std::optional<Hash>& b,
                                const std::string& prefijo) {
  // A side without a hash stays an empty tree, so everything on the other side comes out as added
  // or deleted. With neither side given, the result is empty.
  format::grafo::Arbol ta, tb;
  if (a) {
    if (!d.camino_a.insert(*a).second) return std::unexpected(StoreError::hash_mismatch());
    auto r = detalle::leer_arbol_o(d.store, *a, kAusenteDiff);
    if (!r) return std::unexpected(std::move(r.error()));
    ta = std::move(*r);
  }
  if (b) {
    if (!d.camino_b.insert(*b).second) return std::unexpected(StoreError::hash_mismatch());
    auto r = detalle::leer_arbol_o(d.store, *b, kAusenteDiff);
    if (!r) return std::unexpected(std::move(r.error()));
    tb = std::move(*r);
  }
  Mapa ma, mb;
  for (const auto& e : ta.entradas) ma.emplace(e.nombre.view(), &e);
  for (const auto& e : tb.entradas) mb.emplace(e.nombre.view(), &e);

  auto ia = ma.begin();
  auto ib = mb.begin();
  // Merges the two sorted maps, taking the smaller name at each step. With x, y on the first side
  // and y, z on the second, x comes with only ea set, y with both, and z with only eb.
  while (ia != ma.end() || ib != mb.end()) {
    const EntradaArbol* ea = nullptr;
    const EntradaArbol* eb = nullptr;
    std::string_view nombre;
    if (ib == mb.end() || (ia != ma.end() && ia->first < ib->first)) {
      nombre = ia->first;
      ea = (ia++)->second;
    } else if (ia == ma.end() || ib->first < ia->first) {
      nombre = ib->first;
      eb = (ib++)->second;
    } else {
      nombre = ia->first;
      ea = (ia++)->second;
      eb = (ib++)->second;
    }
    std::string ruta = unir_ruta(prefijo, nombre);
    error::Resultado<void> r;
    if (!ea) {
      r = agregar_lado(d, d.camino_b, *eb, ruta, TipoCambio::Agregado);
    } else if (!eb) {
      r = agregar_lado(d, d.camino_a, *ea, ruta, TipoCambio::Borrado);
    } else if (ea->modo == eb->modo && ea->hash == eb->hash) {
      // Equal mode and hash mean equal content, so an unchanged subtree is skipped without being
      // read.
      continue;
    } else if (ea->modo == ModoEntrada::Directorio && eb->modo == ModoEntrada::Directorio) {
      r = diff_rec(d, ea->hash, eb->hash, ruta);
    } else if (ea->modo == ModoEntrada::Directorio) {
      // A directory replaced by a leaf: if d held x, this gives d/x deleted and d itself added.
      // The next branch is the mirror case.
      r = hojas_como(d, d.camino_a, ea->hash, ruta, TipoCambio::Borrado);
      if (r) d.out.push_back(CambioArbol{ruta, TipoCambio::Agregado});
    } else if (eb->modo == ModoEntrada::Directorio) {
      d.out.push_back(CambioArbol{ruta, TipoCambio::Borrado});
      r = hojas_como(d, d.camino_b, eb->hash, ruta, TipoCambio::Agregado);
    } else {
      // Also covers a leaf whose mode alone changed, such as a file that became a link with the
      // same hash.
      d.out.push_back(CambioArbol{std::move(ruta), TipoCambio::Modificado});
    }
    if (!r) return r;
  }
  if (a) d.camino_a.erase(*a);
  if (b) d.camino_b.erase(*b);
  return {};
}

}  // namespace

// ---- entry point ----

error::Resultado<std::vector<CambioArbol>> diff_arboles(const corla_object::ObjetoStore& store,
                                                        const std::optional<Hash>& primero,
                                                        const std::optional<Hash>& segundo) {
  std::vector<CambioArbol> out;
  Diff d{store, out, {}, {}};
  if (auto r = diff_rec(d, primero, segundo, ""); !r) return std::unexpected(std::move(r.error()));
  // The walk's order is not path order: directory a is entered before a-b is reached, giving a/x
  // first, yet "a-b" sorts before "a/x" because '-' is less than '/'.
  std::stable_sort(out.begin(), out.end(), [](const CambioArbol& x, const CambioArbol& y) { return x.ruta < y.ruta; });
  return out;
}

}  // namespace corla_store::diff_arbol
