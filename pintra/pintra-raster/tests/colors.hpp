#pragma once
// Colours the raster tests share.

#include "pintra_raster/brush.hpp"

namespace pintra_raster::test_colors {
inline constexpr Color kWhite{1, 1, 1, 1};
inline constexpr Color kRed{1, 0, 0, 1};
inline constexpr Color kBlue{0, 0, 1, 1};
}  // namespace pintra_raster::test_colors
