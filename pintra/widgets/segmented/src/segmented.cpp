#include "pintra_widget_segmented/segmented.hpp"

#include <cmath>

#include "pintra_raster/scene.hpp"

namespace pintra_widget_segmented {
namespace pr = pintra_raster;

void paint_segment_sheen(pr::Scene& s, const pintra_compositor::NodeRect& r) {
  if (!(r.width > 0) || !(r.height > 0)) return;
  pr::Gradient g;
  g.kind = pr::LinearGradient{{r.x, r.y}, {r.x, r.y + r.height / 2.0}};
  g.stops = {{0, {1, 1, 1, 28 / 255.0f}}, {1, {1, 1, 1, 0}}};
  const double rad = std::fmin(2.0, 0.5 * std::fmin(r.width, r.height));
  s.fill(pr::Fill::NonZero, pintra_base::Affine::identity(), g, std::nullopt,
         pintra_base::RoundedRect(pintra_base::Rect{r.x, r.y, double(r.x) + r.width, double(r.y) + r.height}, rad));
}

}  // namespace pintra_widget_segmented
