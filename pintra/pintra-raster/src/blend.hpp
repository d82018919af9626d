#pragma once
// Blending of one premultiplied pixel over another with a mix and a composition, for the
// combinations the drawing library has no operator for (a mix other than normal together
// with a composition other than source-over). Formulas of the W3C compositing model.

#include <cstdint>

#include "pintra_raster/brush.hpp"

namespace pintra_raster::detail {

struct Rgba {
  float r, g, b, a;  // premultiplied, 0..1
};

Rgba blend_pixel(Mix mix, Compose compose, Rgba src, Rgba dst);

inline Rgba unpack_argb(std::uint32_t p) {
  return {float((p >> 16) & 255) / 255.f, float((p >> 8) & 255) / 255.f, float(p & 255) / 255.f,
          float(p >> 24) / 255.f};
}
std::uint32_t pack_argb(Rgba c);

}  // namespace pintra_raster::detail
