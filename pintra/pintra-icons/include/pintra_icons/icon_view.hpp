#pragma once
// `icon_view`: a view filling its parent that paints one icon in its laid-out rectangle.
#include "pintra_compositor/view.hpp"
#include "pintra_icons/icons.hpp"

namespace pintra_icons {

template <class Msg>
pintra_compositor::View<Msg> icon_view(Icon icon, pintra_compositor::Color c, float stroke_width) {
  using V = pintra_compositor::View<Msg>;
  return V().width(V::pct(100)).height(V::pct(100)).paint_with(
      [icon, c, stroke_width](pintra_raster::Scene& s, pintra_text::Typesetter&, const pintra_compositor::NodeRect& r) {
        paint_icon(s, r, icon, c, stroke_width);
      });
}

}  // namespace pintra_icons
