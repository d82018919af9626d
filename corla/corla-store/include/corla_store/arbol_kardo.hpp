#pragma once
// One named tree of the repository database as the typed stores use it: the byte-map
// seam (`ArbolBytes`) plus removal, membership, ordered walks, counts and flush. Every
// engine failure comes back as StoreError::Kardo carrying the engine's error unchanged.
// Threads: a cheap shared handle on the engine's tree; safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>

#include "corla_store/arbol_bytes.hpp"
#include "corla_store/error.hpp"
#include "kardo/tree.hpp"

namespace corla_store::arbol_kardo {

// Called per entry in ascending key order; return false to stop the walk early.
using Visita = std::function<bool(codec::ByteView clave, codec::ByteView valor)>;

class ArbolKardo final : public arbol_bytes::ArbolBytes {
 public:
  explicit ArbolKardo(kardo::tree::Tree t) : t_(std::move(t)) {}

  error::Resultado<std::optional<codec::Bytes>> get(codec::ByteView clave) const override;
  error::Resultado<void> insert(codec::ByteView clave, codec::ByteView valor) override;
  // The removed value, or none when the key was absent.
  error::Resultado<std::optional<codec::Bytes>> remove(codec::ByteView clave);
  error::Resultado<bool> contains(codec::ByteView clave) const;
  // Every entry (or those whose key begins with `prefijo`), ascending by key; the first
  // engine failure ends the walk with its error.
  error::Resultado<void> recorrer(const Visita& visita) const;
  error::Resultado<void> recorrer_prefijo(codec::ByteView prefijo, const Visita& visita) const;
  // The engine's own iterators, for callers that want to step lazily.
  kardo::tree::Iter iter() const { return t_.iter(); }
  kardo::tree::Iter scan_prefix(codec::ByteView prefijo) const { return t_.scan_prefix(prefijo); }
  // The engine's count (a walk of the tree; an unreadable page is its error) and
  // emptiness test.
  error::Resultado<std::uint64_t> len() const {
    auto n = t_.len();
    if (!n) return std::unexpected(error::StoreError::kardo(std::move(n.error())));
    return *n;
  }
  bool is_empty() const { return t_.is_empty(); }
  // The engine's flush of the whole database; the byte count is dropped.
  error::Resultado<void> flush() const;

  const kardo::tree::Tree& tree() const { return t_; }

 private:
  kardo::tree::Tree t_;
};

}  // namespace corla_store::arbol_kardo
