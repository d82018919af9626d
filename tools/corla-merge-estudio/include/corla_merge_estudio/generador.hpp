#pragma once
// Merge cases made from a real source file: a left and a right version, each from one
// edit script of a given class, and the oracle (the base with both scripts applied).
// Edits act on the base's syntax tree (identifier leaves, top-level items), so every
// version stays well-formed except where the class says otherwise.
// Threads: pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corla_core/parse.hpp"

namespace corla_merge_estudio {

enum class Clase : std::uint8_t {
  CuerposDisjuntos,       // body edits in two distant definitions
  DefinicionesAdyacentes, // edits on the facing lines of two neighbouring definitions
  AltasDistintas,         // both add a different definition at one place
  AltaIgual,              // both add the same definition at one place
  MoverContraEditar,      // one moves a definition, the other edits its body
  RenombrarContraEditar,  // one renames a definition, the other edits its body
  Imports,                // both add an import at one place
  ConflictoReal,          // both change one identifier differently
  BorrarContraModificar,  // one deletes a definition, the other edits its body
  ReformatearContraEditar,// one re-indents a definition, the other edits its body
  ErrorSintaxis,          // one side breaks the syntax, the other edits elsewhere
  ComentarioContraCambio, // one adds a comment line in a definition, the other edits another
  ReformatearContraOtro,  // one re-indents a definition, the other edits another
  RenombrarContraUso,     // one renames a name within a definition, the other adds a use of it there
  DosEdicionesDeUnaLlamada,  // one changes a call's first argument, the other its first two
};
inline constexpr int kClases = 15;
std::string_view nombre(Clase c);
// True for the classes whose two scripts commute (the oracle is the expected merge).
bool conmuta(Clase c);
// True for the classes that must come out as a conflict.
bool es_conflicto(Clase c);

struct Edicion {
  std::size_t inicio = 0;  // byte offset in the base
  std::size_t largo = 0;   // bytes replaced
  std::string texto;       // inserted bytes
  bool operator==(const Edicion&) const = default;
};

// Applies non-overlapping edits to `base` (an edit present twice is applied once).
std::string aplicar(std::string_view base, std::vector<Edicion> ediciones);

struct Caso {
  Clase clase;
  std::string base, izquierda, derecha;
  std::string oraculo;  // both scripts applied; meaningful for commuting classes
};

// The case of class `c` for `base`, or nothing when the file offers no place for it.
// `semilla` picks among the candidate places.
std::optional<Caso> generar(corla_core::parse::Dialect d, std::string_view base, Clase c, std::uint64_t semilla);

}  // namespace corla_merge_estudio
