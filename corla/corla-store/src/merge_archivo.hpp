#pragma once
// Private: the one place the tree merge and the materialiser merge the texts of a file,
// so the text merge they rely on can be swapped behind this call.

#include <optional>
#include <string>
#include <string_view>

#include "corla_core/parse.hpp"

namespace corla_merge {
struct Rotulos;
}

namespace corla_store::merge_archivo {

struct Fusion {
  std::string texto;             // the merged text (the left side where conflicts remain)
  std::string texto_con_marcas;  // with labelled conflict blocks; = texto when clean
  bool con_conflictos = false;
};

// The structural merge of three UTF-8 texts of `dialecto`; none when a text does not parse.
std::optional<Fusion> fusionar(corla_core::parse::Dialect dialecto, std::string_view base, std::string_view izquierda,
                               std::string_view derecha, const corla_merge::Rotulos& rotulos);

// The dialect named by the text after the last "." of `nombre`; none without a "." or
// for an extension no dialect claims.
std::optional<corla_core::parse::Dialect> dialecto_por_extension(std::string_view nombre);

}  // namespace corla_store::merge_archivo
