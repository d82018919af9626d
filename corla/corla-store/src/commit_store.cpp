/*
 * Stores signed commits in a byte tree, with the commit's id as key and its serialized form as
 * value. Single puts and whole graphs follow the same rule: look the id up first and write only
 * when it is absent. Loading a graph goes the other way, through the value walk below.
 */
#include "corla_store/commit_store.hpp"

namespace corla_store::commit_store {

using error::StoreError;

error::Resultado<Id> KardoCommitStore::put(const CommitFirmado& c) {
  Id id = c.id();
  auto hay = arbol_->contains(id);
  if (!hay) return std::unexpected(std::move(hay.error()));
  if (!*hay) {
    if (auto r = arbol_->insert(id, c.serializar()); !r) return std::unexpected(std::move(r.error()));
  }
  return id;
}

error::Resultado<std::optional<CommitFirmado>> KardoCommitStore::get(const Id& id) const {
  auto v = arbol_->get(id);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<CommitFirmado>{};
  auto c = CommitFirmado::deserializar(**v);
  if (!c) return std::unexpected(StoreError::objeto("commit corrupto"));
  return std::optional<CommitFirmado>{std::move(*c)};
}

error::Resultado<std::uint64_t> KardoCommitStore::guardar_grafo(const corla_commit::grafo::GrafoCommits& g) {
  // Counts only the commits written here: a graph of 5 with 2 already stored returns 3. Inserts
  // made before a failure are not undone.
  std::uint64_t nuevos = 0;
  for (const auto& [id, c] : g.commits()) {
    auto hay = arbol_->contains(id);
    if (!hay) return std::unexpected(std::move(hay.error()));
    if (*hay) continue;
    if (auto r = arbol_->insert(id, c.serializar()); !r) return std::unexpected(std::move(r.error()));
    ++nuevos;
  }
  return nuevos;
}

bool KardoCommitStore::recorrer(const std::function<void(codec::ByteView valor)>& visita) {
  // Cleared on each walk so that an old tree error is not reported for a new load.
  fallo_.reset();
  auto r = arbol_->recorrer([&](codec::ByteView, codec::ByteView v) {
    visita(v);
    return true;
  });
  if (!r) {
    // The bool result cannot carry the cause, so it is kept here for cargar_grafo to return.
    fallo_ = std::move(r.error());
    return false;
  }
  return true;
}

error::Resultado<corla_commit::grafo::GrafoCommits> KardoCommitStore::cargar_grafo() {
  auto g = corla_commit::grafo::cargar_grafo(*this);
  if (g) return std::move(*g);
  if (g.error() == corla_commit::grafo::ErrorCarga::Almacen && fallo_) return std::unexpected(*fallo_);
  return std::unexpected(StoreError::objeto("commit corrupto"));
}

}  // namespace corla_store::commit_store
