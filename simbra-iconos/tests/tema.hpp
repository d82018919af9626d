#pragma once
// The three colours of the window theme "Dark" that the palette reads (background 0,
// neutral 10, accent 15); the others stay black. Tests only.

#include "simbra_iconos/paleta.hpp"

namespace simbra_iconos::prueba {

inline ColoresTema tema_oscuro() {
  auto c = [](float r, float g, float b) { return std::array<float, 4>{r / 255, g / 255, b / 255, 1}; };
  ColoresTema t{};
  t[0] = c(14, 16, 22);
  t[10] = c(140, 152, 170);
  t[15] = c(110, 140, 220);
  return t;
}

}  // namespace simbra_iconos::prueba
