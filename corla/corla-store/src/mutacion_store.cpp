/*
 * Keeps signed mutations in a key-value tree, serialised under their own id, and turns them back
 * into objects on reading. The iterator decodes record by record; all() drains it into a vector,
 * from which cargar_grafo builds the graph.
 */
#include "corla_store/mutacion_store.hpp"

namespace corla_store::mutacion_store {

using error::StoreError;

error::Resultado<Id> KardoMutacionStore::put(const MutacionFirmada& m) {
  Id id = m.id();
  auto hay = arbol_->contains(id);
  if (!hay) return std::unexpected(std::move(hay.error()));
  // An id already present is left as stored, so putting the same mutation twice writes once and
  // returns the same id.
  if (!*hay) {
    if (auto r = arbol_->insert(id, m.serializar()); !r) return std::unexpected(std::move(r.error()));
  }
  return id;
}

error::Resultado<std::optional<MutacionFirmada>> KardoMutacionStore::get(const Id& id) const {
  auto v = arbol_->get(id);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<MutacionFirmada>{};
  auto m = MutacionFirmada::deserializar(**v);
  if (!m) return std::unexpected(StoreError::objeto("mutación corrupta"));
  return std::optional<MutacionFirmada>{std::move(*m)};
}

// Two layers: an empty optional means the end, while a held error means this record could not be
// read or decoded.
std::optional<error::Resultado<MutacionFirmada>> IterMutaciones::next() {
  auto item = it_.next();
  if (!item) return std::nullopt;
  if (!*item) return error::Resultado<MutacionFirmada>(std::unexpected(StoreError::kardo(std::move(item->error()))));
  auto m = MutacionFirmada::deserializar((*item)->second.bytes());
  if (!m) return error::Resultado<MutacionFirmada>(std::unexpected(StoreError::objeto("mutación corrupta")));
  return error::Resultado<MutacionFirmada>(std::move(*m));
}

error::Resultado<std::vector<MutacionFirmada>> KardoMutacionStore::all() const {
  std::vector<MutacionFirmada> out;
  auto it = iter();
  while (auto m = it.next()) {
    // One bad record fails the whole load, and with it cargar_grafo.
    if (!*m) return std::unexpected(std::move(m->error()));
    out.push_back(std::move(**m));
  }
  return out;
}

error::Resultado<GrafoMutaciones> KardoMutacionStore::cargar_grafo() const {
  auto ms = all();
  if (!ms) return std::unexpected(std::move(ms.error()));
  return GrafoMutaciones::desde(std::move(*ms));
}

}  // namespace corla_store::mutacion_store
