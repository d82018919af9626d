#pragma once
// The commit library's one error enumeration.

#include <cstdint>
#include <string_view>

namespace corla_commit {

enum class ErrorCommit : std::uint8_t {
  VersionDesconocida,  // "corla-commit :: versión de commit desconocida"
  PadreAusente,        // "corla-commit :: el commit referencia un padre ausente"
  Deserializacion,     // "corla-commit :: deserialización fallida"
};

std::string_view texto(ErrorCommit e);

}  // namespace corla_commit
