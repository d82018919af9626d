/*
 * Fills a scene with the decorations of panels and cards: gradients over rounded rectangles, a
 * one-pixel highlight, a pulsing disc and a row of dots. Each paint function returns at once for
 * an empty rectangle and otherwise issues its fills directly into the caller's scene. The gradient
 * painters share the helpers for the rounded shape and the vertical gradient, and one pulse
 * function drives both the size and the opacity of the halo.
 */
#include "pintra_widget_panel/panel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pintra_raster/scene.hpp"
#include "pintra_widget_scroll/numeros.hpp"

namespace pintra_widget_panel {
namespace {

using pintra_base::Affine;
using pintra_base::Rect;
using pintra_base::RoundedRect;
namespace pr = pintra_raster;

pr::Color rc(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// Written as negated comparisons so that a NaN width or height counts as empty too.
bool vacio(const NodeRect& r) { return !(r.width > 0) || !(r.height > 0); }

// Rounded rectangle over r with |radius| clamped to half the shorter side.
RoundedRect redondeado(const NodeRect& r, double radius) {
  const double w = r.width, h = r.height;
  // A radius of 10 on a 20 x 10 rectangle becomes 5.
  const double rr = std::fmin(std::fabs(radius), 0.5 * std::fmin(w, h));
  return RoundedRect(Rect{r.x, r.y, r.x + w, r.y + h}, rr);
}

pr::Gradient vertical(const NodeRect& r, double hasta_y, std::vector<pr::ColorStop> paradas) {
  pr::Gradient g;
  g.kind = pr::LinearGradient{{r.x, r.y}, {r.x, hasta_y}};
  g.stops = std::move(paradas);
  return g;
}

float c01(float v) { return pintra_widget_scroll::clampf(v, 0, 1); }

}  // namespace

Color PanelStyle::bg_top() const { return {c01(base.r + delta), c01(base.g + delta), c01(base.b + delta), base.a}; }
Color PanelStyle::bg_bot() const { return {c01(base.r - delta), c01(base.g - delta), c01(base.b - delta), base.a}; }

void paint_panel_signature(pr::Scene& s, const NodeRect& r, const PanelStyle& st) {
  if (vacio(r)) return;
  s.fill(pr::Fill::NonZero, Affine::identity(),
         vertical(r, double(r.y) + r.height, {{0, rc(st.bg_top())}, {1, rc(st.bg_bot())}}), std::nullopt,
         redondeado(r, st.radius));
  // The highlight runs between the two corners and is drawn when more than 4 px remain there.
  if (st.edge_strength > 0 && r.width > 2 * st.radius + 4) {
    pr::Color e = rc(st.edge);
    e.a *= st.edge_strength;
    s.fill(pr::Fill::NonZero, Affine::identity(), e, std::nullopt,
           Rect{r.x + st.radius, r.y, double(r.x) + r.width - st.radius, double(r.y) + 1});
  }
}

std::function<void(pr::Scene&, pintra_text::Typesetter&, const NodeRect&)> panel_signature_painter(const PanelStyle& style) {
  // Captures the style by value, so the callback does not depend on the caller's object staying
  // alive.
  return [style](pr::Scene& s, pintra_text::Typesetter&, const NodeRect& r) { paint_panel_signature(s, r, style); };
}

void paint_sheen(pr::Scene& s, const NodeRect& r, double radius, std::uint8_t top, std::uint8_t bottom) {
  if (vacio(r)) return;
  s.fill(pr::Fill::NonZero, Affine::identity(),
         vertical(r, double(r.y) + r.height,
                  {{0, {1, 1, 1, top / 255.0f}}, {0.5f, {1, 1, 1, 0}}, {1, {0, 0, 0, bottom / 255.0f}}}),
         std::nullopt, redondeado(r, radius));
}

void paint_top_gloss(pr::Scene& s, const NodeRect& r, double radius, std::uint8_t alpha) {
  if (vacio(r)) return;
  s.fill(pr::Fill::NonZero, Affine::identity(),
         vertical(r, r.y + r.height / 2.0, {{0, {1, 1, 1, alpha / 255.0f}}, {1, {1, 1, 1, 0}}}), std::nullopt,
         redondeado(r, radius));
}

namespace {
// Swings between 0.35 and 0.75 with a period of 2: 0.55 at time 0, 0.75 at 0.5 and 0.35 at 1.5.
double halo_k(double time) { return 0.55 + 0.2 * std::sin(2 * std::numbers::pi * 0.5 * time); }
}  // namespace

std::uint8_t halo_alpha(double time) {
  return pintra_widget_scroll::saturar<std::uint8_t>(pintra_widget_scroll::clampd(90 * halo_k(time), 0, 255));
}

void paint_pulse_halo(pr::Scene& s, const NodeRect& r, double time, const Color& c) {
  if (vacio(r)) return;
  const double k = halo_k(time);
  // The same factor sets radius and alpha, so the disc grows as it becomes more opaque. The alpha
  // of c is not used.
  const double radio = std::fabs(0.5 * std::fmin(r.width, r.height) * k);
  const pr::Color col{c.r, c.g, c.b, halo_alpha(time) / 255.0f};
  s.fill(pr::Fill::NonZero, Affine::identity(), col, std::nullopt,
         pintra_base::Ellipse{{r.x + r.width / 2.0, r.y + r.height / 2.0}, radio, radio, 0});
}

void paint_dotted_line(pr::Scene& s, const NodeRect& r, const Color& c) {
  if (vacio(r)) return;
  const double cy = r.y + r.height / 2.0;
  const double fin = double(r.x) + r.width - 6;
  // Dots are 2 wide, one every 5, and keep 6 clear at both ends; one that would not fit whole is
  // left out. A width of 14 holds exactly one, as 6 + 2 <= 14 - 6.
  for (double xa = r.x + 6.0; xa + 2 <= fin; xa += 5) {
    s.fill(pr::Fill::NonZero, Affine::identity(), rc(c), std::nullopt, RoundedRect(Rect{xa, cy - 1, xa + 2, cy + 1}, 1.0));
  }
}

}  // namespace pintra_widget_panel
