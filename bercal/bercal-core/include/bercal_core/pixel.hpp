#pragma once
// Local colour operations of a layer applied to RGBA pixels in place, the HSL to RGB
// conversion they use and the lookup table of a monotone tone curve. Single-precision
// arithmetic throughout; channel bytes are read as value / 255. Pure functions.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "bercal_core/capa.hpp"

namespace bercal_core::pixel {

// Applies `op` to every whole 4-byte pixel (R, G, B change; A and trailing bytes never).
// True for the colour operations (also on an empty buffer); false, changing nothing,
// for Blur, Opacidad, EspejarH and EspejarV.
bool ajustar_rgb_inplace(const capa::OpLocal& op, std::span<std::uint8_t> pixeles);

// Hue, saturation and lightness in [0, 1] to R, G, B bytes.
std::array<std::uint8_t, 3> hsl_a_rgb(float h, float s, float l);

// The 256-entry table of the monotone cubic curve through `puntos` (clamped to [0, 1];
// sorted by x with a stable merge sort that stays well defined when an x is NaN).
// Fewer than two distinct points give the identity.
std::array<std::uint8_t, 256> lut_curva(const std::vector<vector::Punto>& puntos);

}  // namespace bercal_core::pixel
