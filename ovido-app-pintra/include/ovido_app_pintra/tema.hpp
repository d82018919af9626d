#pragma once
// The window theme "Dark": a name and sixteen RGBA colours, numbered from 0. Colour 0 is
// the window background, 15 (equal to 14) the accent. Plain value; any thread.

#include <array>
#include <string>

#include "pintra_compositor/records.hpp"
#include "simbra_iconos/paleta.hpp"

namespace ovido_app_pintra {

using Color = pintra_compositor::Color;

struct Tema {
  std::string nombre;
  std::array<Color, 16> colores;

  const Color& color(int n) const { return colores[static_cast<std::size_t>(n)]; }
  // The sixteen colours as the generative palette reads them.
  simbra_iconos::ColoresTema para_iconos() const;
};

// Every channel is byte x f32(1/255), so the stored floats are reproduced exactly.
Tema tema_oscuro();

}  // namespace ovido_app_pintra
