#pragma once
// One link's key without building the whole chain, for the hot loops that need only one
// level (co-change). Same rules as `ruta::cadena`.
#include <optional>
#include <string>
#include <string_view>

#include "ovido_core/nivel.hpp"

namespace ovido_core::ruta {

// The key of the link at level `n` of cadena(ruta, simbolo); none when that chain has
// no such link (empty path, or the symbol level with an empty symbol).
std::optional<std::string> clave_en(std::string_view ruta, std::string_view simbolo, nivel::Nivel n);

}  // namespace ovido_core::ruta

namespace ovido_core::ruta {

// The keys of every link of cadena(ruta, simbolo), quadrant first, written into reused
// buffers so that looking up known nodes allocates nothing.
struct Claves {
  std::string k[5];
  std::size_t n = 0;  // 0, 4 or 5
};
void claves_de(std::string_view ruta, std::string_view simbolo, Claves& out);

}  // namespace ovido_core::ruta
