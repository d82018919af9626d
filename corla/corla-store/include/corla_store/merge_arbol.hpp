#pragma once
// Three-way merge of stored trees, entry by entry and directory by directory: where only
// one side changed an entry that change wins; a source file changed on both sides is
// merged structurally, any other text by lines when that settles it; what stays unresolved is reported beside a merged tree that keeps
// the left version, or stored in it as a conflict entry (kind 4). Also what versioning
// asks: where a stored tree still holds conflict entries, and whether a text still
// carries conflict markers.
// Threads: the caller's; the merge writes merged trees, merged files and conflict
// objects into the store, the other calls only read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corla_object/objeto_store.hpp"
#include "corla_store/error.hpp"
#include "format/grafo.hpp"
#include "format/grafo_conflicto.hpp"

namespace corla_merge {
struct Rotulos;
}

namespace corla_store::merge_arbol {

using Hash = corla_object::Hash;

// One path the merge left unresolved.
struct ArchivoEnConflicto {
  std::string ruta;                              // from the merge root, names joined with "/"
  std::optional<std::string> texto_con_marcas;   // when the text merge ran and left conflicts
  std::optional<Hash> izquierda;                 // the left entry's hash; none without one

  bool operator==(const ArchivoEnConflicto&) const = default;
};

struct MergeArbol {
  enum class Tipo : std::uint8_t {
    Limpio,                 // nothing unresolved
    ConConflictos,          // unresolved paths hold the left entry (or nothing)
    ConObjetosDeConflicto,  // unresolved paths hold a conflict entry (kind 4)
  };
  Tipo tipo = Tipo::Limpio;
  Hash arbol{};                               // the merged tree
  std::vector<ArchivoEnConflicto> conflictos; // sorted by path; empty when Limpio

  // Copies of the conflict paths in list order.
  std::vector<std::string> rutas_en_conflicto() const;
  bool operator==(const MergeArbol&) const = default;
};

// Which rule of the merge decides one name, given the base, left and right entries of
// the same name (each may be absent). The first that applies:
//   IgualesLados      left and right present and equal         -> left
//   SoloIzquierda     base absent, left only                   -> left
//   SoloDerecha       base absent, right only                  -> right
//   AmbosBorran       left and right absent                    -> nothing
//   CambiaDerecha     base equals left                         -> right (or nothing)
//   CambiaIzquierda   base equals right                        -> left (or nothing)
//   Subarboles        left and right subtrees over a base      -> merged subtree
//                     subtree or none; or a base subtree one
//                     side deleted and the other changed (the
//                     deleted side counts as empty, and the
//                     name goes when nothing is left under it)
//   Archivos          all three present files of one kind 0/2  -> text merge (structural
//                     when the extension's dialect parses all
//                     three; else by lines, taken only when clean)
//   Conflicto         anything else                            -> conflict handling
enum class Regla : std::uint8_t {
  IgualesLados = 1, SoloIzquierda, SoloDerecha, AmbosBorran, CambiaDerecha, CambiaIzquierda, Subarboles,
  Archivos, Conflicto,
};
Regla regla_de(const std::optional<format::grafo::EntradaArbol>& base,
               const std::optional<format::grafo::EntradaArbol>& izquierda,
               const std::optional<format::grafo::EntradaArbol>& derecha);

// `merge_arboles_con` with the default labels ("izquierda", "base", "derecha") and
// `escribir_conflictos` false.
error::Resultado<MergeArbol> merge_arboles(corla_object::ObjetoStore& store, const std::optional<Hash>& base,
                                           const Hash& izquierda, const Hash& derecha);
error::Resultado<MergeArbol> merge_arboles_con_rotulos(corla_object::ObjetoStore& store,
                                                       const std::optional<Hash>& base, const Hash& izquierda,
                                                       const Hash& derecha, const corla_merge::Rotulos& rotulos);
// Merges `izquierda` and `derecha` against `base` (absent = empty tree). With a base,
// renames are followed first (`corla_store/renombres.hpp`): a file one side renamed meets
// the other side's version of it at its new path and the rules below decide there (renamed
// on both sides to one name: one file); a file the other side added in a folder one side
// renamed away moves with the folder (not when its own side moved that folder too).
// Renamed on one side and deleted on the other, or renamed to two names, is a conflict at each new path holding every version (stored
// unsimplified, so a version equal to the base keeps it); a new path the other side also
// took is followed by nothing, and the rules decide each path. Errors (the
// first ends the merge; objects already stored stay): a tree absent or unreadable at any
// depth, Objeto "árbol ausente en merge"; undecodable data, the decoder's text; a conflict
// entry whose object is absent, Objeto "objeto de conflicto ausente"; a stored conflicted
// value that does not decode or breaks its invariant, the value's own text; a tree that
// contains itself (possible only when a stored key is not its object's hash),
// HashMismatch; a write the store cannot make (the persistent store on a full disk), the
// store's error. Conflicts are data in the result, never errors.
error::Resultado<MergeArbol> merge_arboles_con(corla_object::ObjetoStore& store, const std::optional<Hash>& base,
                                               const Hash& izquierda, const Hash& derecha,
                                               const corla_merge::Rotulos& rotulos, bool escribir_conflictos);

// An entry as a conflicted value: absent -> [absent]; kinds 0 to 3 -> [(kind, hash)];
// kind 4 -> the stored value (absent object: Objeto "objeto de conflicto ausente";
// undecodable or not one more added than subtracted term: the value's text).
error::Resultado<format::grafo::ValorConflictuado> valor_de(const corla_object::ObjetoStore& store,
                                                           const std::optional<format::grafo::EntradaArbol>& e);

// The text after the last "/" (the whole path without one).
std::string_view nombre_de(std::string_view ruta);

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
