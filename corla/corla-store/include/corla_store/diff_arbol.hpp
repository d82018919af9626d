#pragma once
// Comparing two stored trees: every leaf path (files, links, conflict entries; never a
// directory of its own) added, modified or removed between them. Unchanged subtrees
// (same kind and hash) are skipped without being read.
// Threads: the caller's; the store is only read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corla_object/objeto_store.hpp"
#include "corla_store/error.hpp"

namespace corla_store::diff_arbol {

using Hash = corla_object::Hash;

enum class TipoCambio : std::uint8_t {
  Agregado = 0,    // only in the second tree
  Modificado = 1,  // in both, another kind or another hash
  Borrado = 2,     // only in the first tree
};

// "agregado", "modificado", "borrado".
std::string_view etiqueta(TipoCambio t);

struct CambioArbol {
  std::string ruta;  // names joined with "/" from the compared roots
  TipoCambio tipo = TipoCambio::Agregado;

  bool operator==(const CambioArbol&) const = default;
};

// The changes from `primero` to `segundo` (an absent tree is an empty one), sorted by
// path bytewise with a stable sort. Errors: a tree to read that is absent or unreadable,
// StoreError::Objeto "árbol ausente en diff"; undecodable, the decoder's text; a tree
// that contains itself (possible only when a stored key is not its object's hash),
// StoreError::HashMismatch. The first error ends the diff.
error::Resultado<std::vector<CambioArbol>> diff_arboles(const corla_object::ObjetoStore& store,
                                                        const std::optional<Hash>& primero,
                                                        const std::optional<Hash>& segundo);

}  // namespace corla_store::diff_arbol
