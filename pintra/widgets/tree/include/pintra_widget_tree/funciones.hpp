#pragma once
// The tree view's pure helpers: palette, row widths, pinned-row stacks, cursor steps,
// selection toggling, colour mixing, and the row painter. Pure (the painter draws only
// into the scene it is handed); any thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pintra_compositor/records.hpp"

namespace pintra_raster {
class Scene;
}

namespace pintra_widget_tree {

using Color = pintra_compositor::Color;

constexpr Color rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  constexpr float k = 1.0f / 255.0f;
  return {r * k, g * k, b * k, a * k};
}

struct TreePalette {
  Color background = rgba8(22, 26, 36);
  Color selected = rgba8(58, 78, 128);
  Color hover = rgba8(36, 44, 60);
  Color text = rgba8(214, 222, 232);
  Color thumb = rgba8(140, 152, 170);
  Color chevron = rgba8(140, 152, 170);
  Color guide = rgba8(46, 54, 70);
  Color bar = rgba8(110, 140, 220);
};

// Where a pinned row goes: a slot of the top or bottom stack (0 nearest the edge), or nowhere.
struct Fijada {
  enum class Donde : std::uint8_t { No, Arriba, Abajo };
  Donde donde = Donde::No;
  std::size_t slot = 0;
  static Fijada No() { return {}; }
  static Fijada Arriba(std::size_t s) { return {Donde::Arriba, s}; }
  static Fijada Abajo(std::size_t s) { return {Donde::Abajo, s}; }
  friend bool operator==(const Fijada&, const Fijada&) = default;
};

// The cursor value that means "no cursor".
inline constexpr std::size_t kSinCursor = std::numeric_limits<std::size_t>::max();

// Unicode scalar values in a UTF-8 text (continuation bytes are not counted).
std::size_t caracteres(std::string_view utf8);
// One row's content width: characters x 7.44 + depth x indent + 58 with icons, 38 without.
float ancho_de_fila(std::string_view label, std::uint64_t depth, float indent, bool icons);
// Rows per pinned stack: floor(viewport / row / 3), at least 1; 1 when row <= 0.
std::size_t cupo_de_pila(float viewport_h, float row_h);
// One place per (y, forced) pair; the pairs are sorted by y.
std::vector<Fijada> reparto_fijadas(std::span<const std::pair<float, bool>> pares, float offset_y, float viewport_h,
                                    float row_h, std::size_t capacidad);
// The cursor after a step over n visible rows; kSinCursor means no cursor yet.
std::size_t step_visible(std::size_t n, std::size_t cursor, std::int32_t step);
// Removes the first occurrence of id (keeping the order of the rest), else appends it.
void toggle_selection(std::vector<std::uint64_t>& seleccion, std::uint64_t id);
// a + (b - a) x clamp(t, 0, 1) on all four channels.
Color mezclar(const Color& a, const Color& b, float t);
// The default scroll palette's wheel line in px.
float paleta_scroll_line_px();

// Whether a row gets a painter: guides below depth 0, or a share bar (finite and above 0).
bool fila_con_pintor(bool guides, std::uint64_t depth, std::optional<float> share);
// Indent guides and share bar of one row laid out at r; nothing for an empty rectangle.
void pintar_fila(pintra_raster::Scene& s, const pintra_compositor::NodeRect& r, std::uint64_t depth, float indent,
                 bool guides, std::optional<float> share, const TreePalette& p);

}  // namespace pintra_widget_tree
