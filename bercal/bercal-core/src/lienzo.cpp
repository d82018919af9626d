// The canvas document: stack edits, freshness, regeneration order and storage.
//
// Sections: lookups, stack edits, freshness, digests and storage.
#include <algorithm>
#include <set>
#include <utility>

#include "bercal_core/lienzo.hpp"
#include "format/cable.hpp"

namespace bercal_core {

// Keeps the layer stack as one flat vector, ordered from bottom to top, where groups and
// derivations are expressed by ids stored in the layers instead of by nesting. Edits find a layer
// by id and then swap or insert elements of that vector. The derivation graph is rebuilt from the
// layers when it is needed, so edits have no cached graph to invalidate. Staleness spreads along
// it by changing flags only, and marcar_fresca clears the flag of a single layer. The encoded
// document feeds both its own digest and the stored object.
Hash32 hash_bytes(codec::ByteView bytes) { return format::cable::hash(bytes); }

}  // namespace bercal_core

namespace bercal_core::lienzo {

using capa::Capa;

std::string Error::texto() const { return "codec: " + std::string(codec::texto(codec)); }

namespace {

// ---- lookups ------------------------------------------------------------------------

std::optional<std::size_t> indice_de(const std::vector<Capa>& capas, const Uuid& id) {
  for (std::size_t i = 0; i < capas.size(); ++i) {
    if (capas[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace

// The result points into capas: an insertion may leave it dangling, and a swap may leave it on a
// different layer.
const Capa* Lienzo::capa(const Uuid& id) const {
  auto i = indice_de(capas, id);
  return i ? &capas[*i] : nullptr;
}

// ---- stack edits ----------------------------------------------------------------------

void Lienzo::apilar(Capa c) { capas.push_back(std::move(c)); }

bool Lienzo::mover_arriba(const Uuid& id) {
  auto i = indice_de(capas, id);
  // With 3 layers, index 2 gives 2 + 1 >= 3 and stays put. The swap goes by stack position and
  // does not consult padre.
  if (!i || *i + 1 >= capas.size()) return false;
  std::swap(capas[*i], capas[*i + 1]);
  return true;
}

bool Lienzo::mover_abajo(const Uuid& id) {
  auto i = indice_de(capas, id);
  // Index 0 is refused first because *i - 1 is unsigned and would wrap.
  if (!i || *i == 0) return false;
  std::swap(capas[*i], capas[*i - 1]);
  return true;
}

// An empty padre selects the top-level layers, since two empty optionals compare equal.
std::vector<std::size_t> Lienzo::hijos_directos(const std::optional<Uuid>& padre) const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < capas.size(); ++i) {
    if (capas[i].padre == padre) out.push_back(i);
  }
  return out;
}

std::optional<Uuid> Lienzo::duplicar_con_id(const Uuid& id, const Uuid& nuevo_id) {
  auto i = indice_de(capas, id);
  if (!i) return std::nullopt;
  // Copied out before the insertion, which may reallocate capas. Apart from id and nombre the copy
  // keeps what the original holds, including its padre and hash.
  Capa copia = capas[*i];
  copia.id = nuevo_id;
  copia.nombre += " (copia)";
  capas.insert(capas.begin() + static_cast<std::ptrdiff_t>(*i + 1), std::move(copia));
  return nuevo_id;
}

std::optional<Uuid> Lienzo::duplicar(const Uuid& id) { return duplicar_con_id(id, uuid_v4()); }

std::optional<Uuid> Lienzo::agrupar_con_id(const std::vector<Uuid>& ids, std::string nombre,
                                           const Uuid& id) {
  // Scanning the stack against a set yields the members in stack order, whatever the order or
  // repetition in ids, so back() is the topmost one. Unknown ids are ignored.
  std::set<Uuid> buscados(ids.begin(), ids.end());
  std::vector<std::size_t> miembros;
  for (std::size_t i = 0; i < capas.size(); ++i) {
    if (buscados.contains(capas[i].id)) miembros.push_back(i);
  }
  if (miembros.empty()) return std::nullopt;
  std::size_t top = miembros.back();
  Capa grupo = Capa::grupo(std::move(nombre));
  grupo.id = id;
  // Read before the loop below overwrites padre; afterwards the group would name itself as its
  // parent.
  grupo.padre = capas[top].padre;
  for (std::size_t i : miembros) capas[i].padre = id;
  // Members stay where they are. With members at 1 and 3 the group lands at 4, and the layer that
  // was at 4 moves to 5.
  capas.insert(capas.begin() + static_cast<std::ptrdiff_t>(top + 1), std::move(grupo));
  return id;
}

// ---- freshness ----------------------------------------------------------------------------

dataflow::DepGraph<Uuid> Lienzo::grafo() const {
  std::set<Uuid> presentes;
  for (const Capa& c : capas) presentes.insert(c.id);
  dataflow::DepGraph<Uuid> g;
  for (const Capa& c : capas) {
    std::vector<Uuid> madres;
    for (const Uuid& m : c.madres()) {
      // Sources no longer in the stack are left out, so a layer that has lost its sources becomes
      // a plain root.
      if (presentes.contains(m)) madres.push_back(m);
    }
    if (madres.empty()) {
      g.insert_node(c.id);
    } else {
      g.set_deps(c.id, std::move(madres));
    }
  }
  return g;
}

std::size_t Lienzo::propagar_stale(const Uuid& id) {
  std::vector<Uuid> cono = grafo().dirty_cone(id);
  if (cono.empty()) return 0;
  // One sorted table of (id, index) instead of a scan of the stack per cone member, which
  // a document of many layers derived from one source made quadratic. Equal ids keep the
  // lowest index first: the first layer from the bottom wins, as in every lookup.
  std::vector<std::pair<Uuid, std::size_t>> por_id;
  por_id.reserve(capas.size());
  for (std::size_t i = 0; i < capas.size(); ++i) por_id.emplace_back(capas[i].id, i);
  std::sort(por_id.begin(), por_id.end());
  std::size_t cambiadas = 0;
  for (const Uuid& u : cono) {
    // The changed layer itself keeps its state; only what derives from it goes stale.
    if (u == id) continue;
    // Index 0 makes this the smallest possible key for u, so entries (u, 2) and (u, 5) resolve to
    // (u, 2).
    auto it = std::lower_bound(por_id.begin(), por_id.end(), std::pair<Uuid, std::size_t>(u, 0));
    if (it == por_id.end() || it->first != u) continue;
    capa::Frescura* f = capas[it->second].origen.frescura();
    // Layers already stale are not counted, so an immediate second call returns 0.
    if (f != nullptr && *f == capa::Frescura::Fresca) {
      *f = capa::Frescura::Stale;
      ++cambiadas;
    }
  }
  return cambiadas;
}

bool Lienzo::marcar_fresca(const Uuid& id, const Hash32& hash) {
  auto i = indice_de(capas, id);
  if (!i) return false;
  capa::Frescura* f = capas[*i].origen.frescura();
  // Tested before the hash is written: a layer without a freshness state keeps its old hash.
  if (f == nullptr) return false;
  *f = capa::Frescura::Fresca;
  capas[*i].hash = hash;
  return true;
}

std::vector<Uuid> Lienzo::orden_regeneracion() const {
  // A dependency cycle admits no topological order; when none is returned, plain stack order still
  // lists each layer.
  if (auto orden = grafo().topo_order()) return std::move(*orden);
  std::vector<Uuid> out;
  out.reserve(capas.size());
  for (const Capa& c : capas) out.push_back(c.id);
  return out;
}

// ---- digests and storage ------------------------------------------------------------------

std::vector<Hash32> Lienzo::hashes() const {
  std::vector<Hash32> out;
  for (const Capa& c : capas) {
    out.push_back(c.hash);
    if (c.hash_extra) out.push_back(*c.hash_extra);
  }
  return out;
}

// Depends on the exact encoded bytes, so changing the field order in encode changes the digest of
// existing documents.
Hash32 Lienzo::huella() const { return hash_bytes(codec::codificar(*this)); }

void encode(codec::Writer& w, const Lienzo& v) {
  w.varint(v.valor_a);
  w.varint(v.valor_b);
  w.varint(v.capas.size());
  for (const Capa& c : v.capas) capa::encode(w, c);
}

codec::Status decode(codec::Reader& r, Lienzo& v) {
  CODEC_TRY(codec::decode(r, v.valor_a));
  CODEC_TRY(codec::decode(r, v.valor_b));
  auto n = r.u64();
  if (!n) return std::unexpected(n.error());
  v.capas.clear();
  // The count comes from the input, so it passes through reserve_hint instead of sizing the
  // allocation directly. The loop stops at the first layer that fails, leaving v partly filled.
  v.capas.reserve(r.reserve_hint(*n, sizeof(Capa)));
  for (std::uint64_t i = 0; i < *n; ++i) {
    Capa c;
    CODEC_TRY(capa::decode(r, c));
    v.capas.push_back(std::move(c));
  }
  return {};
}

std::expected<format::tipos::Objeto, Error> lienzo_a_objeto(const Lienzo& l) {
  format::tipos::Objeto o;
  o.datos = codec::codificar(l);
  std::set<Hash32> vistos;
  auto agregar = [&](const Hash32& h) {
    // insert reports true only for a new hash, so links keep their order of first appearance and a
    // hash shared by two layers is linked once.
    if (vistos.insert(h).second) o.enlaces.push_back(h);
  };
  for (const Capa& c : l.capas) {
    bool con_blob = std::holds_alternative<capa::ClaseCapa::Raster>(c.clase.v) ||
                    std::holds_alternative<capa::ClaseCapa::Texto>(c.clase.v) ||
                    std::holds_alternative<capa::ClaseCapa::Vector>(c.clase.v);
    // The main hash is linked for these three classes only, while hash_extra is linked whatever
    // the class.
    if (con_blob) agregar(c.hash);
    if (c.hash_extra) agregar(*c.hash_extra);
  }
  return o;
}

std::expected<Lienzo, Error> lienzo_desde_objeto(const format::tipos::Objeto& o) {
  auto l = codec::decodificar<Lienzo>(o.datos);
  if (!l) return std::unexpected(Error{l.error()});
  return std::move(*l);
}

}  // namespace bercal_core::lienzo
