#pragma once
// Geometry shared by painting, hit testing and ripples: a node's own affine and its
// rounded rectangle. Pure functions.

#include <array>
#include <optional>

#include "pintra_base/geometry.hpp"
#include "pintra_compositor/records.hpp"
#include "pintra_layout/computed_layout.hpp"

namespace pintra_compositor::render {

namespace pintado {
// The node's own affine about its transform origin (the rectangle's centre by default),
// or none when it has neither a transform nor a translate fraction.
std::optional<pintra_base::Affine> resolve_node_transform(const std::optional<pintra_base::Affine>& transform,
                                                          const std::optional<std::array<double, 2>>& translate_fraction,
                                                          const std::optional<TransformOrigin>& origin,
                                                          const pintra_layout::LayoutRect& rect);
}  // namespace pintado

namespace geometria {
// (x0, y0)-(x1, y1) shrunk by `inset` (never a negative size), radii from `corners` or
// the uniform radius, each less the inset, at least 0, at most half the smaller side.
pintra_base::RoundedRect node_rrect(double x0, double y0, double x1, double y1, double radius,
                                    const std::optional<std::array<double, 4>>& corners, double inset);
}  // namespace geometria

}  // namespace pintra_compositor::render
