#pragma once
// The toolkit's 117 stroked line icons in a 24 x 24 grid. `Icon` is one byte; the value
// 117 (`Icon::None`) means no icon. Outlines are built fresh on every request from
// constants; painting changes no state. Pure; any thread (painting writes the caller's scene).

#include <cstdint>
#include <string_view>

#include "pintra_compositor/records.hpp"

namespace pintra_base {
class BezPath;
}
namespace pintra_raster {
class Scene;
}

namespace pintra_icons {

struct Icon {
  enum Valor : std::uint8_t {
#define PINTRA_ICONO(e, n) e,
#include "pintra_icons/valores.inc"
#undef PINTRA_ICONO
    None  // 117: no icon
  };
  std::uint8_t v = None;

  constexpr Icon() = default;
  constexpr Icon(Valor x) : v(x) {}  // NOLINT: implicit from an enumerator
  static constexpr Icon from_byte(std::uint8_t b) { Icon i; i.v = b <= 117 ? b : 117; return i; }
  constexpr bool some() const { return v < None; }

  // The icon's lower-case name; "" for no icon.
  std::string_view name() const;
  // A new path holding the outline in grid units (empty for no icon).
  pintra_base::BezPath path() const;
  // The icon for a text holding one emoji or symbol character; None when there is none.
  static Icon from_glyph(std::string_view text);

  friend constexpr bool operator==(Icon, Icon) = default;
};
static_assert(Icon::None == 117);
static_assert(sizeof(Icon) == 1);

// The shared circle builder: n + 1 points at angles (i x 2 pi) / n around (cx, cy), the
// first a move and the rest lines; not closed (the last point falls on the first).
pintra_base::BezPath path_circle(double cx, double cy, double r, int n);

// Strokes `icon` centred in the largest square of `r` (width in grid units, round joins
// and caps); nothing for an empty rectangle or no icon.
void paint_icon(pintra_raster::Scene& s, const pintra_compositor::NodeRect& r, Icon icon,
                const pintra_compositor::Color& c, float stroke_width);

}  // namespace pintra_icons
