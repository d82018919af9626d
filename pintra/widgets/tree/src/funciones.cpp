/*
 * Computes the numbers a tree widget needs and paints the decoration of a row. Nothing is kept
 * between calls: results go back as values, as edits to the caller's selection vector or as
 * strokes in the caller's scene. Pinned rows are split between a top and a bottom stack, within a
 * capacity that the caller passes in. A separate predicate applies the painter's own tests on
 * depth and share, so the two must change together.
 */
#include "pintra_widget_tree/funciones.hpp"

#include <algorithm>
#include <cmath>

#include "pintra_base/geometry.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_widget_scroll/numeros.hpp"
#include "pintra_widget_scroll/scroll.hpp"

namespace pintra_widget_tree {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the four bytes of "año"
// give 3.
std::size_t caracteres(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char b : utf8) n += (b & 0xC0) != 0x80;
  return n;
}

float ancho_de_fila(std::string_view label, std::uint64_t depth, float indent, bool icons) {
  return static_cast<float>(caracteres(label)) * 7.44f + static_cast<float>(depth) * indent + (icons ? 58.0f : 38.0f);
}

std::size_t cupo_de_pila(float viewport_h, float row_h) {
  if (!(row_h > 0)) return 1;
  // A third of the rows that fit, rounded down but never below 1: 600 / 22 / 3 is about 9.09, so
  // 9.
  const auto n = pintra_widget_scroll::saturar<std::size_t>(std::floor(viewport_h / row_h / 3));
  return std::max<std::size_t>(n, 1);
}

// The pairs are (content y, forced) and must be sorted by y, since both stacks stop filling at the
// first row that does not qualify. The result has one entry per pair, in the same order.
std::vector<Fijada> reparto_fijadas(std::span<const std::pair<float, bool>> pares, float o, float v, float r,
                                    std::size_t c) {
  const std::size_t n = pares.size();
  std::vector<Fijada> out(n);
  if (!(r > 0)) return out;
  c = std::max<std::size_t>(c, 1);
  std::size_t arriba = 0;
  for (std::size_t j = 0; j < c && j < n; ++j) {
    // Slot j starts j rows below the viewport top: with o = 30 and r = 22, a row at y 22 is above
    // 52 and takes slot 1.
    if (!(pares[j].first < o + static_cast<float>(j) * r)) break;
    out[j] = Fijada::Arriba(j);
    arriba = j + 1;
  }
  std::size_t abajo = 0;
  for (std::size_t i = 0; i < c && i < n; ++i) {
    const std::size_t k = n - 1 - i;
    if (out[k].donde != Fijada::Donde::No) break;
    if (!(pares[k].first + r > o + v - static_cast<float>(i) * r)) break;
    out[k] = Fijada::Abajo(i);
    abajo = i + 1;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (!pares[k].second || out[k].donde != Fijada::Donde::No) continue;
    // Forced rows go to the stack on their side of the viewport's middle; if that stack is full
    // they stay unpinned instead of trying the other.
    if (o + v * 0.5f > pares[k].first) {
      if (arriba < c) out[k] = Fijada::Arriba(arriba++);
    } else if (abajo < c) {
      out[k] = Fijada::Abajo(abajo++);
    }
  }
  return out;
}

std::size_t step_visible(std::size_t n, std::size_t cursor, std::int32_t step) {
  if (n == 0) return 0;
  if (cursor == kSinCursor) return step >= 0 ? 0 : n - 1;
  // Wide enough for any cursor plus any i32 step without overflow.
  const long double t = static_cast<long double>(cursor) + step;
  if (t <= 0) return 0;
  // Clamping before the cast keeps the conversion in range, and n - 1 cannot wrap because n is
  // nonzero here.
  if (t >= static_cast<long double>(n - 1)) return n - 1;
  return static_cast<std::size_t>(t);
}

void toggle_selection(std::vector<std::uint64_t>& seleccion, std::uint64_t id) {
  auto it = std::find(seleccion.begin(), seleccion.end(), id);
  if (it != seleccion.end()) {
    seleccion.erase(it);
  } else {
    seleccion.push_back(id);
  }
}

Color mezclar(const Color& a, const Color& b, float t) {
  const float k = pintra_widget_scroll::clampf(t, 0, 1);
  return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k, a.a + (b.a - a.a) * k};
}

float paleta_scroll_line_px() { return pintra_widget_scroll::ScrollPalette{}.line_px; }

bool fila_con_pintor(bool guides, std::uint64_t depth, std::optional<float> share) {
  const bool barra = share && std::isfinite(*share) && *share > 0;
  return (guides && depth > 0) || barra;
}

void pintar_fila(pintra_raster::Scene& s, const pintra_compositor::NodeRect& r, std::uint64_t depth, float indent,
                 bool guides, std::optional<float> share, const TreePalette& p) {
  if (!(r.width > 0) || !(r.height > 0)) return;
  namespace pr = pintra_raster;
  pr::Stroke trazo;
  trazo.join = pr::Join::Round;
  trazo.start_cap = trazo.end_cap = pr::Cap::Round;
  const auto id = pintra_base::Affine::identity();
  if (guides) {
    trazo.width = 1.0;
    const pr::Color c{p.guide.r, p.guide.g, p.guide.b, p.guide.a};
    for (std::uint64_t i = 0; i < depth; ++i) {
      const double x = double(r.x) + 8 + static_cast<double>(i) * indent + 7;
      pintra_base::BezPath l;
      l.move_to({x, r.y});
      l.line_to({x, double(r.y) + r.height});
      s.stroke(trazo, id, c, std::nullopt, l);
    }
  }
  if (share && std::isfinite(*share) && *share > 0) {
    const float b = r.x + 8 + static_cast<float>(depth) * indent + 16;
    const float sitio = std::fmax(r.width - (b - r.x) - 8, 0.0f);
    if (sitio <= 1) return;
    const float f = pintra_widget_scroll::clampf(*share, 0, 1);
    Color c = mezclar(p.guide, p.bar, f);
    // Opacity grows with the share, from about 0.22 of the mixed alpha near zero to all of it at
    // 1.
    c.a *= f * 0.78f + 0.22f;
    const double y = double(r.y) + r.height - 1.5;
    trazo.width = 1.5;
    pintra_base::BezPath l;
    l.move_to({b, y});
    l.line_to({double(b) + std::fmax(sitio * f, 2.0f), y});
    s.stroke(trazo, id, pr::Color{c.r, c.g, c.b, c.a}, std::nullopt, l);
  }
}

}  // namespace pintra_widget_tree
