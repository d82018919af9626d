#pragma once
// The first-parent chain of a version and the indexed definitions of a whole tree.
// Threads: the caller's; the definition walk writes the definitions it had to compute
// into the repository's definition cache.

#include <string>
#include <vector>

#include "corla_commit/grafo.hpp"
#include "corla_index/definiciones.hpp"
#include "corla_store/repo.hpp"
#include "corla_vista/base.hpp"

namespace corla_vista::defs {

using base::Hash;

// Newest first: the tip (even when the graph lacks it), then first parents while the
// graph holds the current id, at most graph-size steps (ends on any graph).
std::vector<Hash> cadena_primer_padre(const corla_commit::grafo::GrafoCommits& g, const Hash& tip);

// The dialect of a file entry's name: the extension after the last dot (a name whose
// only dot is its first character has none), ASCII lower-cased; none when unknown.
std::optional<corla_core::parse::Dialect> dialecto_de_nombre(std::string_view nombre);

// Appends the definitions of every recognised source file under the tree `arbol`, in
// entry order, each with its full path ("prefijo/name", no leading "/") in `ruta`.
// Unreadable trees and blobs contribute nothing. A directory entry naming a tree already
// on the current path counts as absent, so a damaged database cannot recurse forever.
void recolectar_defs_de_arbol(corla_store::repo::PersistentRepo& repo, const Hash& arbol, const std::string& prefijo,
                              std::vector<corla_index::DefIndexada>& out);

}  // namespace corla_vista::defs
