#pragma once
// The five levels at which the repository is seen, quadrant at the top, symbol at the
// bottom. Plain values; no state, any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ovido_core::nivel {

enum class Nivel : std::uint8_t { Cuadrante = 0, Dominio = 1, Crate = 2, Archivo = 3, Simbolo = 4 };

inline constexpr int kNiveles = 5;

// Display and output name: "cuadrante", "dominio", "crate", "archivo", "simbolo".
std::string_view nombre(Nivel n);

// The level whose name equals `texto` exactly (case-sensitive, untrimmed), else none.
std::optional<Nivel> desde(std::string_view texto);

// The level below `n`; none for the symbol level.
std::optional<Nivel> abajo(Nivel n);

// The level above `n`; none for the quadrant level.
std::optional<Nivel> arriba(Nivel n);

}  // namespace ovido_core::nivel
