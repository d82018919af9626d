#pragma once
// The first-parent chain of a version and the indexed definitions of a whole tree.
// Threads: the caller's; the definition walk writes the definitions it had to compute
// into the repository's definition cache.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
// Blobs of more than `tope` bytes are not parsed: they contribute no definitions and, when
// `grandes` is given, their hashes are added to it.
void recolectar_defs_de_arbol(corla_store::repo::PersistentRepo& repo, const Hash& arbol, const std::string& prefijo,
                              std::vector<corla_index::DefIndexada>& out,
                              std::size_t tope = std::numeric_limits<std::size_t>::max(),
                              std::set<Hash>* grandes = nullptr);

// The largest source the history walk parses for definitions (4 MiB): parsing costs
// memory and time in proportion to the size, and generated files beyond this are rare.
inline constexpr std::size_t kTopeDefinicionesHistoria = std::size_t{4} << 20;

// Alpha hash -> (definition name, content hash) in collection order (tree walk order,
// then document order within a file).
using IndiceDefs = std::unordered_map<corla_core::cas::ContentHash,
                                      std::vector<std::pair<std::string, corla_core::cas::ContentHash>>>;

// The definition index of a whole tree (definitions from the definition cache).
IndiceDefs indexar_defs_de_arbol(corla_store::repo::PersistentRepo& repo, const Hash& arbol);

// The first pair under `alpha` whose name equals `nombre` byte for byte, else the first
// pair under `alpha`; none when there is none. The name points into `indice`.
std::optional<std::pair<std::string_view, corla_core::cas::ContentHash>> buscar_def(
    const IndiceDefs& indice, const corla_core::cas::ContentHash& alpha, std::string_view nombre);

// (file path, definition name) -> body-less hash of every public definition of the tree;
// a later definition of one file and name replaces an earlier one.
struct ClaveSuperficie {
  std::string ruta;
  std::string nombre;
  bool operator==(const ClaveSuperficie&) const = default;
};
struct HashClaveSuperficie {
  std::size_t operator()(const ClaveSuperficie& k) const;
};
using Superficie = std::unordered_map<ClaveSuperficie, corla_core::cas::ContentHash, HashClaveSuperficie>;
Superficie superficie_publica(corla_store::repo::PersistentRepo& repo, const Hash& arbol);

// Appends (file path, source text) of every definition named `nombre` of the source
// files below `arbol` (depth first, stored entry order; paths start with `prefijo`).
// Unreadable trees and blobs, files of no known dialect and non-UTF-8 files are skipped;
// a directory naming a tree already on the current path counts as unreadable.
void recolectar_def_texto_de_arbol(const corla_object::ObjetoStore& store, const Hash& arbol,
                                   const std::string& prefijo, std::string_view nombre,
                                   std::vector<std::pair<std::string, std::string>>& out);

// Appends (file path, name of the referring definition) for every definition below
// `arbol` that uses `nombre`; skips as recolectar_def_texto_de_arbol.
void recolectar_referencias_de_arbol(const corla_object::ObjetoStore& store, const Hash& arbol,
                                     const std::string& prefijo, std::string_view nombre,
                                     std::vector<std::pair<std::string, std::string>>& out);

}  // namespace corla_vista::defs
