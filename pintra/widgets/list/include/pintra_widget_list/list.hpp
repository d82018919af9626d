#pragma once
// The list view: one-line text rows with an optional title and footer, optionally in a
// vertical scroll body. Stateless builders generic over the application's message; rows
// are moved into the views. Build on the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_widget_scroll/scroll.hpp"
#include "pintra_widget_scroll/tamano.hpp"

namespace pintra_widget_list {

using pintra_compositor::Color;
using pintra_compositor::View;

template <class Msg>
struct ListRow {
  std::string label;
  Msg on_click;
  bool selected = false;
};

struct ListPalette {
  Color background;
  Color selected;
  Color accent_soft;  // not drawn by the list
  Color text;
  Color muted;
  Color hover;
  Color accent_strong;  // not drawn by the list
};

template <class Msg>
struct ListSpec {
  std::vector<ListRow<Msg>> rows;  // top to bottom
  std::optional<std::string> title;
  std::optional<std::string> footer;
  ListPalette palette;
  float row_height = 24;
};

// Rows of one height stacked in a column of their full height, scrolled by `cuerpo_scrolleable`
// with the given track and thumb colours (the other palette fields at their defaults).
template <class Msg>
View<Msg> filas_en_cuerpo(std::vector<View<Msg>> filas, float row_height,
                          const pintra_widget_scroll::ScrollBinding<Msg>& binding,
                          std::optional<pintra_widget_scroll::AltoVisible> alto, Color track, Color thumb,
                          Color thumb_hover) {
  using V = View<Msg>;
  const float alto_contenido = static_cast<float>(filas.size()) * row_height;
  V col = V().column().width(V::pct(100)).height(V::px(alto_contenido)).children(std::move(filas));
  pintra_widget_scroll::ScrollPalette sp;
  sp.track = track;
  sp.thumb = thumb;
  sp.thumb_hover = thumb_hover;
  return pintra_widget_scroll::cuerpo_scrolleable<Msg>(std::move(col), alto_contenido, binding, std::move(alto), sp);
}

// One row: a single text; a selected row has the selected fill and no hover fill.
template <class Msg>
View<Msg> row_view(ListRow<Msg> row, float height, const ListPalette& p) {
  using V = View<Msg>;
  V v = V().text_aligned(std::move(row.label), 12, p.text, 0)
            .ellipsis(1)
            .width(V::pct(100))
            .height(V::px(height))
            .padding(10, 10, 0, 0)
            .shrink(0)
            .align_items(pintra_layout::AlignItems::Center)
            .fill_color(row.selected ? p.selected : p.background);
  if (!row.selected) v = std::move(v).hover(p.hover);
  return std::move(v).role(16).aria_checked(row.selected).on_click(std::move(row.on_click));
}

// The list; with a binding the rows scroll in `cuerpo_scrolleable`, which measures its
// height into `alto` (unused without a binding).
template <class Msg>
View<Msg> list_view_ext(ListSpec<Msg> spec, const std::optional<pintra_widget_scroll::ScrollBinding<Msg>>& binding = {},
                        std::optional<pintra_widget_scroll::AltoVisible> alto = {}) {
  using V = View<Msg>;
  const ListPalette& p = spec.palette;
  const std::size_t n = spec.rows.size();
  std::vector<V> hijos;
  hijos.reserve(n + 2);
  if (spec.title) {
    hijos.push_back(V().text_aligned(std::move(*spec.title), 10, p.muted, 0)
                        .width(V::pct(100))
                        .height(V::px(20))
                        .padding(10, 10, 0, 0)
                        .align_items(pintra_layout::AlignItems::Center));
  }
  if (binding) {
    std::vector<V> filas;
    filas.reserve(n);
    for (ListRow<Msg>& r : spec.rows) filas.push_back(row_view<Msg>(std::move(r), spec.row_height, p));
    hijos.push_back(filas_en_cuerpo<Msg>(std::move(filas), spec.row_height, *binding, std::move(alto), p.background,
                                         p.muted, p.selected));
  } else {
    for (ListRow<Msg>& r : spec.rows) hijos.push_back(row_view<Msg>(std::move(r), spec.row_height, p));
  }
  if (spec.footer) {
    hijos.push_back(V().text_aligned(std::move(*spec.footer), 10, p.muted, 0)
                        .width(V::pct(100))
                        .height(V::px(16))
                        .padding(10, 10, 0, 0));
  }
  return V().width(V::pct(100))
      .height(V::pct(100))
      .padding(0, 0, 6, 6)
      .column()
      .fill_color(p.background)
      .clipped()
      .role(15)
      .children(std::move(hijos));
}

}  // namespace pintra_widget_list
