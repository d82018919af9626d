/*
 * Translates levels to their lower-case names and back and steps one level down or up, relying on
 * the enumerators being numbered from `Cuadrante` to `Simbolo` in the order of the name table.
 */
#include "ovido_core/nivel.hpp"

#include <array>

namespace ovido_core::nivel {
namespace {
constexpr std::array<std::string_view, kNiveles> kNombres = {"cuadrante", "dominio", "crate",
                                                             "archivo", "simbolo"};
}

std::string_view nombre(Nivel n) { return kNombres[static_cast<std::size_t>(n)]; }

// The match is exact, so "Crate" gives nullopt.
std::optional<Nivel> desde(std::string_view texto) {
  for (std::size_t i = 0; i < kNombres.size(); ++i) {
    if (kNombres[i] == texto) return static_cast<Nivel>(i);
  }
  return std::nullopt;
}

std::optional<Nivel> abajo(Nivel n) {
  if (n == Nivel::Simbolo) return std::nullopt;
  return static_cast<Nivel>(static_cast<std::uint8_t>(n) + 1);
}

std::optional<Nivel> arriba(Nivel n) {
  if (n == Nivel::Cuadrante) return std::nullopt;
  return static_cast<Nivel>(static_cast<std::uint8_t>(n) - 1);
}

}  // namespace ovido_core::nivel
