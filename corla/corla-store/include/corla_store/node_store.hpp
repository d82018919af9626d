#pragma once
// The node store (tree "nodes"): syntax nodes under their content hash (32 raw bytes) as
// the compact encoding of `StoredNode`. Insert-once: a stored key is never rewritten or
// compared. `KardoNodeStore` offers the fallible operations under their own names and
// implements the `NodeStore` interface, which reports no errors: a failed `put_chunked`
// prints one "corla: put_chunked descartado (...)" line on standard error, failed reads
// give none or false, iteration skips bad entries, and a failed `put` stops the program
// ("kardo node_store put (escritura irrecuperable)").
// Threads: a cheap handle; safe from any thread as its tree is. No lock of its own.

#include <memory>
#include <optional>
#include <vector>

#include "corla_core/store.hpp"
#include "corla_store/arbol_kardo.hpp"

namespace corla_store::node_store {

using corla_core::cas::ContentHash;
using corla_core::store::StoredNode;

class KardoNodeStore final : public corla_core::store::NodeStore {
 public:
  explicit KardoNodeStore(std::shared_ptr<arbol_kardo::ArbolKardo> arbol) : arbol_(std::move(arbol)) {}

  // ---- fallible operations ----
  // Stores the tree children first (one lookup per node; only missing ones are written)
  // and returns the root's hash. The first failure is returned; children stored stay.
  error::Resultado<ContentHash> put_nodo(const corla_core::ast::SemanticNode& n);
  // HashMismatch (nothing written) when `hash_stored(n)` is not `h`; insert-if-absent.
  error::Resultado<void> put_chunked_nodo(const ContentHash& h, const StoredNode& n);
  // None when absent; an undecodable value: Codec.
  error::Resultado<std::optional<StoredNode>> leer(const ContentHash& h) const;
  error::Resultado<std::optional<std::vector<ContentHash>>> children_of(const ContentHash& h) const;
  // The whole subtree without source; none when it or any descendant is absent.
  error::Resultado<std::optional<corla_core::ast::SemanticNode>> reconstruir(const ContentHash& h) const;
  error::Resultado<bool> remove(const ContentHash& h);
  error::Resultado<bool> contiene(const ContentHash& h) const;
  // Each entry in ascending key order: a key not 32 bytes long gives HashMismatch, a
  // value that does not decode Codec, an engine failure Kardo; `visita` sees each result
  // and returns false to stop.
  void iter_nodos(const std::function<bool(error::Resultado<std::pair<ContentHash, StoredNode>>)>& visita) const;
  kardo::tree::Iter iter_hashes() const { return arbol_->iter(); }
  error::Resultado<std::uint64_t> len() const { return arbol_->len(); }
  bool is_empty() const { return arbol_->is_empty(); }
  error::Resultado<void> flush() const { return arbol_->flush(); }

  // ---- NodeStore ----
  void put_chunked(const ContentHash& h, StoredNode n) override;
  std::optional<corla_core::ast::SemanticNode> reconstruct(const ContentHash& h) const override;
  std::optional<StoredNode> get(const ContentHash& h) const override;
  ContentHash put(const corla_core::ast::SemanticNode& node) override;
  // Reads the whole tree when created; bad entries are skipped.
  std::unique_ptr<corla_core::store::NodeIter> iter() const override;
  bool contains(const ContentHash& h) const override;

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> arbol_;
};

}  // namespace corla_store::node_store
