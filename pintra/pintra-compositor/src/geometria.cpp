// Node transforms and rounded rectangles.

#include "pintra_compositor/geometria.hpp"

#include <algorithm>

namespace pintra_compositor::render {

namespace pintado {
// Returns nullopt when there is neither a matrix nor a fraction, even if an origin is set, so
// callers then leave their transform untouched. The right-hand factor of each product acts on the
// point first.
std::optional<pintra_base::Affine> resolve_node_transform(const std::optional<pintra_base::Affine>& transform,
                                                          const std::optional<std::array<double, 2>>& translate_fraction,
                                                          const std::optional<TransformOrigin>& origin,
                                                          const pintra_layout::LayoutRect& rect) {
  using pintra_base::Affine;
  if (!transform && !translate_fraction) return std::nullopt;
  Affine m = transform ? *transform : Affine::identity();
  const double w = rect.width, h = rect.height;
  // The fractions are of the node's own size, so 0.5 on a 200 wide node shifts by 100. Multiplying
  // on the left keeps the shift from being scaled or rotated by the explicit transform.
  if (translate_fraction) m = Affine::translate((*translate_fraction)[0] * w, (*translate_fraction)[1] * h) * m;
  const TransformOrigin o = origin ? *origin : TransformOrigin{};
  const double px = rect.x + o.offset_x + w * o.fraction_x;
  const double py = rect.y + o.offset_y + h * o.fraction_y;
  return Affine::translate(px, py) * m * Affine::translate(-px, -py);
}
}  // namespace pintado

namespace geometria {
pintra_base::RoundedRect node_rrect(double x0, double y0, double x1, double y1, double radius,
                                    const std::optional<std::array<double, 4>>& corners, double inset) {
  double ax = x0 + inset, ay = y0 + inset, bx = x1 - inset, by = y1 - inset;
  // An inset past the middle makes the edges cross: width 10 with inset 6 gives 6 and 4, swapped
  // to 4 and 6.
  if (bx < ax) std::swap(ax, bx);
  if (by < ay) std::swap(ay, by);
  const pintra_base::Rect r{ax, ay, bx, by};
  const std::array<double, 4> c = corners ? *corners : std::array<double, 4>{radius, radius, radius, radius};
  const double cap = std::min(r.width(), r.height()) * 0.5;
  // For a 100 by 20 box with inset 2, the cap is 8, so radius 12 becomes 10 and then 8.
  auto fit = [&](double v) { return std::min(std::max(v - inset, 0.0), cap); };
  return pintra_base::RoundedRect(r, pintra_base::RoundedRectRadii{fit(c[0]), fit(c[1]), fit(c[2]), fit(c[3])});
}
}  // namespace geometria

}  // namespace pintra_compositor::render
