#pragma once
// One segment of a status bar: an optional icon and a text, clickable when it carries a
// message. The width is estimated from the character count. Pure builder; UI thread.

#include <cstdint>
#include <optional>
#include <string>

#include "pintra_compositor/view.hpp"
#include "pintra_icons/icon_view.hpp"
#include "pintra_widget_panel/panel.hpp"

namespace pintra_widget_status_bar {

using pintra_compositor::Color;
using pintra_compositor::View;

template <class Msg>
struct StatusSegment {
  std::string text;
  std::optional<Msg> on_click;
  bool emphasis = false;
  std::uint8_t icon = 117;  // 117: no icon
};

struct StatusBarPalette {
  std::optional<pintra_widget_panel::PanelStyle> panel;
  Color background{};
  Color emphasis_text{};
  Color text{};
  Color hover{};
  Color extra{};  // not read by segments
};

// Characters (code points) of a UTF-8 text.
inline std::size_t caracteres(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

namespace status_bar {

template <class Msg>
View<Msg> segment_view(StatusSegment<Msg> seg, const StatusBarPalette& p) {
  using V = View<Msg>;
  const Color c = seg.emphasis ? p.emphasis_text : p.text;
  const bool con_icono = seg.icon != 117;
  const float ancho = static_cast<float>(caracteres(seg.text)) * 6 + 12 + (con_icono ? 16 : 0);
  std::vector<V> hijos;
  if (con_icono) {
    std::vector<V> i;
    i.push_back(pintra_icons::icon_view<Msg>(pintra_icons::Icon::from_byte(seg.icon), c, 1.4f));
    hijos.push_back(V().width(V::px(12)).height(V::px(12)).shrink(0).children(std::move(i)));
  }
  hijos.push_back(V().text_aligned(std::move(seg.text), 11, c, 0)
                      .width(V::pct(100))
                      .height(V::pct(100))
                      .grow(1)
                      .shrink(1)
                      .align_items(pintra_layout::AlignItems::Center));
  V v = V()
            .width(V::px(ancho))
            .height(V::pct(100))
            .padding(6, 6, 0, 0)
            .gap(4, 0)
            .align_items(pintra_layout::AlignItems::Center)
            .grow(0)
            .shrink(0)
            .children(std::move(hijos));
  if (seg.on_click) v = std::move(v).on_click(std::move(*seg.on_click)).hover(p.hover);
  return v;
}

}  // namespace status_bar
}  // namespace pintra_widget_status_bar
