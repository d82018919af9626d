#pragma once
// Status badges for the corners of rail items: a dot of a colour kind, and a pill with a
// count ("99+" from 100 on). Pure builders; UI thread.

#include <cstdint>
#include <string>

#include "pintra_compositor/view.hpp"

namespace pintra_widget_badge {

using pintra_compositor::Color;
using pintra_compositor::NodeRect;
using pintra_compositor::View;

// 0 info, 1 success, 2 warning, 3 danger, 4 neutral; a larger kind shows as neutral.
Color kind_color(std::uint8_t kind);
// The count's text: decimal below 100, else "99+".
std::string count_text(std::uint32_t count);
// max(characters x 6.5 + 10, 16).
float count_width(std::uint32_t count);
void paint_dot_highlight(pintra_raster::Scene& s, const NodeRect& r);
void paint_count_sheen(pintra_raster::Scene& s, const NodeRect& r);

template <class Msg>
View<Msg> dot_badge_view(std::uint8_t kind) {
  using V = View<Msg>;
  return V().width(V::px(8)).height(V::px(8)).shrink(0).fill_color(kind_color(kind)).radius_all(4).paint_with(
      [](pintra_raster::Scene& s, pintra_text::Typesetter&, const NodeRect& r) { paint_dot_highlight(s, r); });
}

template <class Msg>
View<Msg> count_badge_view(std::uint32_t count, std::uint8_t kind) {
  using V = View<Msg>;
  return V()
      .text(count_text(count), 10, Color{248 / 255.0f, 248 / 255.0f, 250 / 255.0f, 1})
      .width(V::px(count_width(count)))
      .height(V::px(16))
      .padding(5, 5, 0, 0)
      .grow(0)
      .shrink(0)
      .centred()
      .fill_color(kind_color(kind))
      .radius_all(8)
      .paint_with([](pintra_raster::Scene& s, pintra_text::Typesetter&, const NodeRect& r) { paint_count_sheen(s, r); })
      .role(25)
      .aria_label(std::to_string(count));
}

}  // namespace pintra_widget_badge
