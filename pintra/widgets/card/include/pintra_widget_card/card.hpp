#pragma once
// A card: a padded column with a flat fill or the panel signature, and an optional
// 4-pixel accent strip on its left. Pure builder; UI thread.

#include <optional>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_widget_panel/panel.hpp"

namespace pintra_widget_card {

using pintra_compositor::Color;
using pintra_compositor::View;

struct CardSpec {
  std::optional<pintra_widget_panel::PanelStyle> panel;
  double radius = 0;
  std::optional<Color> accent;
  float padding = 0;  // horizontal; vertical is 0.66 x this
  float gap = 0;
};

template <class Msg>
View<Msg> card_view(std::vector<View<Msg>> hijos, const CardSpec& spec, Color fondo) {
  using V = View<Msg>;
  V cuerpo = V()
                 .column()
                 .width(V::pct(100))
                 .padding(spec.padding, spec.padding, 0.66f * spec.padding, 0.66f * spec.padding)
                 .gap(0, spec.gap)
                 .grow(1)
                 .shrink(1)
                 .radius_all(spec.radius)
                 .children(std::move(hijos));
  if (spec.panel) {
    cuerpo = std::move(cuerpo).paint_with(pintra_widget_panel::panel_signature_painter(*spec.panel));
  } else {
    cuerpo = std::move(cuerpo).fill_color(fondo);
  }
  if (!spec.accent) return cuerpo;
  std::vector<V> fila;
  fila.push_back(V().width(V::px(4)).height(V::pct(100)).shrink(1).fill_color(*spec.accent).radius_all(spec.radius));
  fila.push_back(std::move(cuerpo));
  return V().width(V::pct(100)).children(std::move(fila));
}

}  // namespace pintra_widget_card
