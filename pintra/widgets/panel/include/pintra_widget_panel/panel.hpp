#pragma once
// Panel style and the small painters of the side panel and the cards: the panel
// signature (two-colour vertical gradient with a top highlight), the sheen, the pulsing
// halo and the dotted line. Painters draw inside the given rectangle with the non-zero
// rule under the identity transform, and draw nothing for an empty rectangle. Pure;
// UI thread (they write into the caller's scene).

#include <cstdint>
#include <functional>

#include "pintra_compositor/records.hpp"

namespace pintra_raster {
class Scene;
}
namespace pintra_text {
class Typesetter;
}

namespace pintra_widget_panel {

using pintra_compositor::Color;
using pintra_compositor::NodeRect;

struct PanelStyle {
  Color base{};
  Color edge{};
  double radius = 0;
  float edge_strength = 0;
  float delta = 0;

  Color bg_top() const;  // base lightened by delta, channels clamped to 0..1, alpha kept
  Color bg_bot() const;  // base darkened by delta
};

// Draws the panel signature of `style` in `r`.
void paint_panel_signature(pintra_raster::Scene& s, const NodeRect& r, const PanelStyle& style);
// A painter callback (for View::paint_with) drawing the signature of a copy of `style`.
std::function<void(pintra_raster::Scene&, pintra_text::Typesetter&, const NodeRect&)> panel_signature_painter(
    const PanelStyle& style);

void paint_sheen(pintra_raster::Scene& s, const NodeRect& r, double radius, std::uint8_t top_alpha,
                 std::uint8_t bottom_alpha);
void paint_pulse_halo(pintra_raster::Scene& s, const NodeRect& r, double time, const Color& c);
void paint_dotted_line(pintra_raster::Scene& s, const NodeRect& r, const Color& c);

// A white gloss over the upper half: a gradient from alpha `alpha`/255 at the top to 0 at
// mid-height, over the rectangle rounded by min(radius, half the shorter side).
void paint_top_gloss(pintra_raster::Scene& s, const NodeRect& r, double radius, std::uint8_t alpha);

// The halo's alpha byte at `time` (31..67).
std::uint8_t halo_alpha(double time);

}  // namespace pintra_widget_panel
