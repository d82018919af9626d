// CPU references of the compositing passes' formulas on 8-bit RGBA images, for the readback
// checks of the tests and the probe. Results are quantised where the GPU stores 8 bits (the
// blur's scratch between its passes, and the output).
#pragma once

#include <cstdint>
#include <vector>

#include "pintra_hal/compositores.hpp"

namespace pintra_hal::referencia {

struct Imagen {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> rgba;  // rows packed, 4 bytes a pixel
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return rgba.data() + (std::size_t(y) * w + x) * 4; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return rgba.data() + (std::size_t(y) * w + x) * 4; }
};

// A pattern that differs along both axes and is not symmetric, so flipped axes show;
// premultiplied with varying alpha unless `opaco`.
Imagen patron(std::uint32_t w, std::uint32_t h, bool opaco = true);
Imagen blur(const Imagen& in, const Rect& rect, float sigma);
Imagen filtro(const Imagen& in, const Rect& rect, const ColorMatrix& m);
// Premultiplied "over" of `src` placed at (ox, oy), one source texel per target pixel.
Imagen overlay(const Imagen& dst, const Imagen& src, std::uint32_t ox, std::uint32_t oy);

struct Diferencia {
  int maxima = 0;
  std::uint32_t x = 0, y = 0, canal = 0;
};
Diferencia comparar(const Imagen& a, const Imagen& b);

}  // namespace pintra_hal::referencia
