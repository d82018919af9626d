/*
 * Builds the dark theme's color table from byte triples and converts a theme's colors to the form
 * the icon library takes. Both steps pair entries by index, so a color's position is its identity
 * and reordering the table changes which color each slot gets.
 */
#include "ovido_app_pintra/tema.hpp"

#include <array>

namespace ovido_app_pintra {

Tema tema_oscuro() {
  constexpr std::array<std::array<int, 3>, 16> kBytes{{{14, 16, 22},    {22, 26, 36},    {18, 22, 30},
                                                       {16, 20, 28},    {20, 26, 38},    {36, 42, 56},
                                                       {54, 64, 86},    {58, 78, 128},   {36, 44, 60},
                                                       {214, 222, 232}, {140, 152, 170}, {95, 105, 122},
                                                       {220, 110, 110}, {46, 54, 70},    {110, 140, 220},
                                                       {110, 140, 220}}};
  constexpr float k = 1.0f / 255.0f;
  Tema t;
  t.nombre = "Dark";
  for (std::size_t i = 0; i < kBytes.size(); ++i) {
    const auto& b = kBytes[i];
    // Bytes scale to 0..1, so 14 becomes about 0.055; the alpha of 255 makes each color opaque.
    t.colores[i] = Color{static_cast<float>(b[0]) * k, static_cast<float>(b[1]) * k,
                         static_cast<float>(b[2]) * k, 255.0f * k};
  }
  return t;
}

simbra_iconos::ColoresTema Tema::para_iconos() const {
  simbra_iconos::ColoresTema out{};
  for (std::size_t i = 0; i < colores.size(); ++i) out[i] = {colores[i].r, colores[i].g, colores[i].b, colores[i].a};
  return out;
}

}  // namespace ovido_app_pintra
