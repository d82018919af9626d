#pragma once
// Private: what the tree merge does with renames before it merges entry by entry. A
// file one side renamed is brought to its new path in the base and on the other side,
// so the entry-by-entry merge meets its three versions under one name; a file added by
// one side in a folder the other side renamed moves with the folder (unless the adding
// side moved that folder too). A folder counts as renamed only when its files went to a
// folder the renaming side made; one emptied into the root or into a folder already
// there keeps what the other side adds in it. What no rule of the merge would call a
// conflict but is one (renamed on one side and deleted on the other, renamed to two
// names, an addition in a folder whose files went equally to a new folder and elsewhere)
// is listed as a forced conflict.
// Threads: the caller's; new trees are written into the store.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "corla_object/objeto_store.hpp"
#include "corla_store/error.hpp"
#include "format/grafo_conflicto.hpp"

namespace corla_store::detalle {

// A conflict the merge keeps at a path whatever its rules say: the three versions'
// terms (none: no entry), the value being left + right - base, never simplified.
struct Forzado {
  std::optional<format::grafo::TerminoConflicto> base, izquierda, derecha;

  bool operator==(const Forzado&) const = default;
};

struct PlanRenombres {
  corla_object::Hash base{}, izquierda{}, derecha{};  // the trees with the renames followed
  std::map<std::string, Forzado> forzados;            // by path
  std::set<std::string> hacia_forzados;               // every folder above a forced path
};

// The plan for merging `izquierda` and `derecha` over `base`; the trees unchanged and
// nothing forced when no rename is followed. Errors: those of the tree walks below
// (absent or undecodable trees and files, a tree below itself).
error::Resultado<PlanRenombres> seguir_renombres(corla_object::ObjetoStore& store, const corla_object::Hash& base,
                                                 const corla_object::Hash& izquierda,
                                                 const corla_object::Hash& derecha);

}  // namespace corla_store::detalle
