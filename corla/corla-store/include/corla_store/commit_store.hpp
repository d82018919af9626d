#pragma once
// The commit store (tree "commits"): signed commits under their commit id (the seal is
// not hashed) as the bytes of `CommitFirmado::serializar`. Insert-once: the first record
// written under an id stays, whatever seal a later one carries. Neither version nor seal
// is checked on write; the commit graph checks them when a commit enters it.
// Implements the commit library's `FuenteCommits`, so `cargar_grafo` reuses its loader.
// Threads: a cheap handle, safe from any thread as its tree is; the FuenteCommits walk
// keeps the engine's failure in the handle, so one walk at a time per handle.

#include <memory>
#include <optional>

#include "corla_commit/grafo.hpp"
#include "corla_store/arbol_kardo.hpp"

namespace corla_store::commit_store {

using corla_commit::commit::CommitFirmado;
using corla_commit::commit::Id;

class KardoCommitStore final : public corla_commit::grafo::FuenteCommits {
 public:
  explicit KardoCommitStore(std::shared_ptr<arbol_kardo::ArbolKardo> arbol) : arbol_(std::move(arbol)) {}
  KardoCommitStore(const KardoCommitStore& o) : arbol_(o.arbol_) {}
  KardoCommitStore(KardoCommitStore&& o) noexcept : arbol_(std::move(o.arbol_)) {}

  // The commit's id; writes only when the id is not stored yet.
  error::Resultado<Id> put(const CommitFirmado& c);
  // None when absent; a value that does not decode: Objeto "commit corrupto".
  error::Resultado<std::optional<CommitFirmado>> get(const Id& id) const;
  // Writes the graph's commits that are not stored yet (ascending id); returns how many.
  // The first engine failure is returned; commits written before it stay.
  error::Resultado<std::uint64_t> guardar_grafo(const corla_commit::grafo::GrafoCommits& g);
  // Every stored commit offered to the graph in passes (those whose ancestry never
  // completes are left out). Undecodable value: Objeto "commit corrupto"; engine: Kardo.
  error::Resultado<corla_commit::grafo::GrafoCommits> cargar_grafo();
  error::Resultado<bool> contains(const Id& id) const { return arbol_->contains(id); }
  error::Resultado<std::uint64_t> len() const { return arbol_->len(); }
  bool is_empty() const { return arbol_->is_empty(); }
  // (id, encoded signed commit) pairs in ascending id order.
  kardo::tree::Iter iter() const { return arbol_->iter(); }
  error::Resultado<void> flush() const { return arbol_->flush(); }
  arbol_kardo::ArbolKardo& arbol() const { return *arbol_; }

  // FuenteCommits: every stored value in ascending key order; false after an engine
  // failure, whose error `cargar_grafo` then reports.
  bool recorrer(const std::function<void(codec::ByteView valor)>& visita) override;

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> arbol_;
  std::optional<error::StoreError> fallo_;
};

}  // namespace corla_store::commit_store
