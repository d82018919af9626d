/*
 * Turns a badge's kind and count into a colour, a text and a width, and paints the light accents
 * over the filled shapes, keeping no state between calls.
 */
#include "pintra_widget_badge/badge.hpp"

#include <cmath>

#include "pintra_raster/scene.hpp"
#include "pintra_widget_panel/panel.hpp"

namespace pintra_widget_badge {
namespace pr = pintra_raster;

Color kind_color(std::uint8_t kind) {
  static constexpr std::uint8_t k[5][3] = {{60, 130, 220}, {70, 180, 110}, {220, 160, 40}, {220, 80, 80}, {120, 130, 150}};
  const auto& c = k[kind < 5 ? kind : 4];
  return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1};
}

std::string count_text(std::uint32_t count) { return count < 100 ? std::to_string(count) : "99+"; }

// "42" gives 2 x 6.5 + 10 = 23.
float count_width(std::uint32_t count) {
  const float n = static_cast<float>(count_text(count).size());  // ASCII: bytes are characters
  return std::fmax(n * 6.5f + 10, 16.0f);
}

void paint_dot_highlight(pr::Scene& s, const NodeRect& r) {
  // Written as negations so that a NaN size is rejected too.
  if (!(r.width > 0) || !(r.height > 0)) return;
  // An 8 px dot gets a radius of 1.44; the floor of 1 applies below about 5.6 px.
  const double rad = std::fmax(0.18 * r.width, 1.0);
  s.fill(pr::Fill::NonZero, pintra_base::Affine::identity(), pr::Color{1, 1, 1, 90 / 255.0f}, std::nullopt,
         pintra_base::Ellipse{{r.x + 0.5 * r.width, r.y + 0.33 * r.height}, rad, rad, 0});
}

void paint_count_sheen(pr::Scene& s, const NodeRect& r) { pintra_widget_panel::paint_top_gloss(s, r, 8, 35); }

}  // namespace pintra_widget_badge
