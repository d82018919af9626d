#pragma once
// What versioning asks of the three-way tree merge: where a stored tree still holds
// conflict entries, and whether a text still carries conflict markers.
// Threads: the caller's; the store is only read.

#include <string>
#include <string_view>
#include <vector>

#include "corla_object/objeto_store.hpp"
#include "corla_store/error.hpp"

namespace corla_store::merge_arbol {

// Paths (names joined with "/", from the tree's root) of every conflict entry (kind 4)
// below the tree, sorted bytewise over whole paths. An absent or unreadable tree at any
// depth: StoreError::Objeto "árbol ausente"; a tree whose data do not decode: the
// decoder's text; a tree that contains itself (possible only when a stored object's key
// is not its hash): StoreError::HashMismatch. Walks without recursion.
error::Resultado<std::vector<std::string>> rutas_en_conflicto(const corla_object::ObjetoStore& store,
                                                              const corla_object::Hash& arbol);

// True when a line (split at "\n", one "\r" before it dropped, the last line needs no
// terminator) of at least 7 bytes begins with "<<<<<<<", "=======" or ">>>>>>>".
bool tiene_marcas_de_conflicto(std::string_view texto);

}  // namespace corla_store::merge_arbol
