#pragma once
// The mutation store (tree "mutaciones"): signed commit-rewrite records under their id
// (the signature is not hashed) as the bytes of `MutacionFirmada::serializar`.
// Insert-once; nothing is verified on write.
// Threads: a cheap handle; safe from any thread as its tree is.

#include <memory>
#include <optional>
#include <vector>

#include "corla_commit/mutacion.hpp"
#include "corla_store/arbol_kardo.hpp"

namespace corla_store::mutacion_store {

using corla_commit::mutacion::GrafoMutaciones;
using corla_commit::mutacion::MutacionFirmada;
using Id = corla_commit::mutacion::Id;

// A lazy walk of the stored mutations in ascending id order: one engine step and one
// decode per call, nothing collected. Keeps the tree alive; one thread at a time.
class IterMutaciones {
 public:
  explicit IterMutaciones(kardo::tree::Iter it) : it_(std::move(it)) {}
  // The next record, or none at the end. An engine failure gives Kardo, an undecodable
  // value Objeto "mutación corrupta"; the walk may go on after either.
  std::optional<error::Resultado<MutacionFirmada>> next();

 private:
  kardo::tree::Iter it_;
};

class KardoMutacionStore {
 public:
  explicit KardoMutacionStore(std::shared_ptr<arbol_kardo::ArbolKardo> arbol) : arbol_(std::move(arbol)) {}

  error::Resultado<Id> put(const MutacionFirmada& m);
  // None when absent; undecodable: Objeto "mutación corrupta".
  error::Resultado<std::optional<MutacionFirmada>> get(const Id& id) const;
  // The records one by one, in ascending id order (see IterMutaciones).
  IterMutaciones iter() const { return IterMutaciones(arbol_->iter()); }
  // Every record in ascending id order (`iter` collected); the first bad record or
  // engine failure fails the call.
  error::Resultado<std::vector<MutacionFirmada>> all() const;
  error::Resultado<GrafoMutaciones> cargar_grafo() const;
  error::Resultado<bool> contains(const Id& id) const { return arbol_->contains(id); }
  error::Resultado<std::uint64_t> len() const { return arbol_->len(); }
  bool is_empty() const { return arbol_->is_empty(); }
  error::Resultado<void> flush() const { return arbol_->flush(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> arbol_;
};

}  // namespace corla_store::mutacion_store
