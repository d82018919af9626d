/*
 * Works out the state colours of a dock rail and draws its shine, chevron and level bar, with
 * helpers for reordering ids and packing a colour. Nothing is kept between calls: the shine
 * depends only on the clock value passed in. The painters skip an empty box, then add fills to the
 * given scene in the same coordinates as the node rectangle, with an identity transform.
 */
#include "pintra_widget_dock_rail/dock_rail.hpp"

#include <algorithm>
#include <cmath>

#include "pintra_raster/scene.hpp"
#include "pintra_widget_scroll/numeros.hpp"

namespace pintra_widget_dock_rail {
namespace pr = pintra_raster;
using pintra_base::Affine;
using pintra_base::Rect;
using pintra_base::RoundedRect;
using pintra_widget_scroll::clampd;

// Active wins over hovered. Hover moves each channel 42% of the way from idle to accent but keeps
// the idle alpha: red 0.5 towards 1 gives 0.71.
Color color_de_estado(const RailTheme& t, bool active, bool hovered) {
  if (active) return t.accent;
  if (hovered) {
    const Color& i = t.idle_icon;
    const Color& a = t.accent;
    return {i.r + (a.r - i.r) * 0.42f, i.g + (a.g - i.g) * 0.42f, i.b + (a.b - i.b) * 0.42f, i.a};
  }
  return t.idle_icon;
}

// Half a sine wave during the first 0.9 of every 6 clock units, peaking at 70 when the clock is
// 0.45, and 0 for the rest of the cycle.
std::uint8_t brillo_alpha(double clock) {
  double m = std::fmod(clock, 6.0);
  // `fmod` keeps the sign of its input, so a negative clock is shifted into the cycle: -5.55
  // becomes 0.45.
  if (m < 0) m += 6;
  const double fase = m / 0.9;
  if (fase >= 1) return 0;
  return pintra_widget_scroll::saturar<std::uint8_t>(clampd(70 * clampd(std::sin(3.141592653589793 * fase), 0, 1), 0, 255));
}

void paint_brillo(pr::Scene& s, const NodeRect& r, double clock, std::array<double, 4> radii) {
  const double w = r.width, h = r.height;
  // Written as a negated test so that a NaN size is rejected too.
  if (!(w > 0) || !(h > 0)) return;
  const std::uint8_t a = brillo_alpha(clock);
  if (a == 0) return;
  double m6 = std::fmod(clock, 6.0);
  if (m6 < 0) m6 += 6;
  const double fase = m6 / 0.9;
  const double l = (w + h) * 0.55;
  const double mx = w + 2 * l, my = h + 2 * l;
  // The band's centre travels from l before the top-left corner to l past the bottom-right one,
  // crossing the middle of the box at fase 0.5.
  const double ox = fase * mx + (r.x - l), oy = fase * my + (r.y - l);
  const double norma = std::fmax(std::hypot(mx, my), 1.0);
  // Half the band along the direction of travel, so the gradient is l long from end to end.
  const double tx = (l / 2) * mx / norma, ty = (l / 2) * my / norma;
  pr::Gradient g;
  g.kind = pr::LinearGradient{{ox - tx, oy - ty}, {ox + tx, oy + ty}};
  g.stops = {{0, {1, 1, 1, 0}}, {0.5f, {1, 1, 1, a / 255.0f}}, {1, {1, 1, 1, 0}}};
  const double lim = 0.5 * std::fmin(w, h);
  auto rr = [&](double v) { return std::fmin(std::fabs(v), lim); };
  s.fill(pr::Fill::NonZero, Affine::identity(), g, std::nullopt,
         RoundedRect(Rect{r.x, r.y, r.x + w, r.y + h}, {rr(radii[0]), rr(radii[1]), rr(radii[2]), rr(radii[3])}));
}

// The triangle has a fixed size, centred on the box whatever its dimensions; the second branch is
// the first with x and y swapped.
void paint_chevron(pr::Scene& s, const NodeRect& r, bool down, const Color& c) {
  if (!(r.width > 0) || !(r.height > 0)) return;
  const double cx = r.x + r.width / 2.0, cy = r.y + r.height / 2.0;
  pintra_base::BezPath p;
  if (down) {
    p.move_to({cx - 3.4, cy - 1.87});
    p.line_to({cx + 3.4, cy - 1.87});
    p.line_to({cx, cy + 2.89});
  } else {
    p.move_to({cx - 1.87, cy - 3.4});
    p.line_to({cx + 2.89, cy});
    p.line_to({cx - 1.87, cy + 3.4});
  }
  p.close();
  s.fill(pr::Fill::NonZero, Affine::identity(), pr::Color{c.r, c.g, c.b, c.a}, std::nullopt, p);
}

void paint_nivel(pr::Scene& s, const NodeRect& r, float fraction, const Color& c) {
  const double w = r.width, h = r.height;
  if (!(w > 0) || !(h > 0)) return;
  auto radio = [&](double fw, double fh) { return std::fmin(std::fabs(w) / 2, 0.5 * std::fmin(fw, fh)); };
  pr::Color pista{c.r, c.g, c.b, c.a * 0.16f};
  s.fill(pr::Fill::NonZero, Affine::identity(), pista, std::nullopt, RoundedRect(Rect{r.x, r.y, r.x + w, r.y + h}, radio(w, h)));
  const double f = clampd(fraction, 0, 1);
  // Even a zero level shows 2 units, unless the box is shorter. With h = 40, 0.5 fills 20 and 0
  // fills 2, both measured up from the bottom.
  const double lleno = std::fmin(h, std::fmax(f * h, 2.0));
  s.fill(pr::Fill::NonZero, Affine::identity(), pr::Color{c.r, c.g, c.b, c.a}, std::nullopt,
         RoundedRect(Rect{r.x, r.y + h - lleno, r.x + w, r.y + h}, radio(w, lleno)));
}

std::vector<std::uint64_t> mover_grupo(const std::vector<std::uint64_t>& ids, std::uint64_t moved, std::uint64_t target) {
  std::vector<std::uint64_t> out = ids;
  if (moved == target) return out;
  const auto i = std::find(ids.begin(), ids.end(), moved);
  const auto j = std::find(ids.begin(), ids.end(), target);
  if (i == ids.end() || j == ids.end()) return out;
  out.erase(out.begin() + (i - ids.begin()));
  // The index comes from the original list, so the id takes the target's old place: after the
  // target when moving forwards, before it when moving backwards. Erasing first leaves n - 1
  // entries, so an index of n - 1 still inserts validly at the end.
  out.insert(out.begin() + (j - ids.begin()), moved);
  return out;
}

std::uint32_t color_a_u8(const Color& c) {
  // Adding 0.5 rounds to nearest: 0.5 gives 128. Red ends up in the lowest byte, alpha in the
  // highest.
  auto b = [](float v) { return static_cast<std::uint32_t>(pintra_widget_scroll::saturar<std::uint8_t>(clampd(v * 255.0 + 0.5, 0, 255))); };
  return b(c.r) | (b(c.g) << 8) | (b(c.b) << 16) | (b(c.a) << 24);
}

}  // namespace pintra_widget_dock_rail
