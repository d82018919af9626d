/*
 * Gives icons their names and outlines and strokes them into a scene. Painting fetches a new
 * outline in grid units and leaves scaling and placing to the transform passed with the stroke.
 */
#include "pintra_icons/icons.hpp"

#include <array>

#include "caminos_base.hpp"
#include "pintra_raster/scene.hpp"

namespace pintra_icons {
namespace {

constexpr std::array<std::string_view, 117> kNombres = {
#define PINTRA_ICONO(e, n) n,
#include "pintra_icons/valores.inc"
#undef PINTRA_ICONO
};

}  // namespace

// The test keeps 117, the None value, from indexing past the end of the table.
std::string_view Icon::name() const { return v < None ? kNombres[v] : std::string_view(); }

pintra_base::BezPath path_circle(double cx, double cy, double r, int n) {
  pintra_base::BezPath c;
  anadir_circulo(c, cx, cy, r, n);
  return c;
}

pintra_base::BezPath Icon::path() const { return camino_de(v); }

void paint_icon(pintra_raster::Scene& s, const pintra_compositor::NodeRect& r, Icon icon,
                const pintra_compositor::Color& c, float stroke_width) {
  const double lado = std::fmin(r.width, r.height);
  // Written as a negation so that a NaN side is turned away too.
  if (!(lado > 0) || !icon.some()) return;
  const double k = lado / 24.0;
  // Centres the square: {100, 50, 40, 20} gives side 20 and origin (110, 50).
  const double ox = r.x + (r.width - lado) / 2, oy = r.y + (r.height - lado) / 2;
  pintra_raster::Stroke st;
  st.width = stroke_width;
  st.join = pintra_raster::Join::Round;
  st.start_cap = st.end_cap = pintra_raster::Cap::Round;
  st.miter_limit = 4;
  const pintra_base::BezPath p = icon.path();
  s.stroke(st, pintra_base::Affine{{k, 0, 0, k, ox, oy}}, pintra_raster::Color{c.r, c.g, c.b, c.a}, std::nullopt, p);
}

}  // namespace pintra_icons
