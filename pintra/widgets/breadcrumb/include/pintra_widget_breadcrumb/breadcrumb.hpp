#pragma once
// Breadcrumb: labels separated by chevrons; every label but the last is a link sending
// the caller's message for its index. Label widths come from the text measure of the
// calling thread's typesetter. Pure builder; UI thread.

#include <cstddef>
#include <string>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_icons/icon_view.hpp"
#include "pintra_text/typesetter.hpp"

namespace pintra_widget_breadcrumb {

using pintra_compositor::Color;
using pintra_compositor::View;

struct BreadcrumbPalette {
  Color link_text{};
  Color current_text{};
  Color chevron{};
  Color link_hover{};
};

template <class Msg, class F>
View<Msg> breadcrumb_view(const std::vector<std::string>& labels, const BreadcrumbPalette& p, F&& on_select) {
  using V = View<Msg>;
  std::vector<V> hijos;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const bool ultimo = i + 1 == labels.size();
    V l = V()
              .text(labels[i], 11.5f, ultimo ? p.current_text : p.link_text)
              .width(V::px(pintra_text::text_width(labels[i], 11.5f) + 12))
              .height(V::px(22))
              .padding(6, 6, 0, 0)
              .grow(0)
              .shrink(0)
              .align_items(pintra_layout::AlignItems::Center)
              .radius_all(2);
    if (ultimo) {
      hijos.push_back(std::move(l).role(4));
    } else {
      hijos.push_back(std::move(l).role(5).hover(p.link_hover).on_click(on_select(i)));
      std::vector<V> c;
      c.push_back(pintra_icons::icon_view<Msg>(pintra_icons::Icon::ChevronRight, p.chevron, 1.6f));
      hijos.push_back(V().width(V::px(12)).height(V::px(12)).shrink(0).children(std::move(c)));
    }
  }
  return V()
      .width(V::pct(100))
      .height(V::px(22))
      .gap(2, 2)
      .align_items(pintra_layout::AlignItems::Center)
      .shrink(1)
      .children(std::move(hijos));
}

}  // namespace pintra_widget_breadcrumb
