#pragma once
// Places a path (and optional symbol) at the five levels of the repository. Pure and
// deterministic: the same path and symbol always give the same keys. Any thread.

#include <string>
#include <string_view>
#include <vector>

#include "ovido_core/nivel.hpp"

namespace ovido_core::ruta {

// One link of a chain: the node's key (unique within its level), its display name and
// its level.
struct Eslabon {
  std::string clave;
  std::string nombre;
  nivel::Nivel nivel = nivel::Nivel::Cuadrante;

  bool operator==(const Eslabon&) const = default;
};

// The chain from quadrant down to file (four links), plus a symbol link when `simbolo`
// is not empty; empty when the path has no segment after normalisation.
std::vector<Eslabon> cadena(std::string_view ruta, std::string_view simbolo);

}  // namespace ovido_core::ruta
