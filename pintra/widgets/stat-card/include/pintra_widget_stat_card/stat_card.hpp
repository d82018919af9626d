/*
 * Turns each text into a full-width line of fixed height, collects the lines in order and hands
 * them to the card widget, which adds the accent strip. The accessibility fields go on the view
 * the card returns, so they describe the card as a whole.
 */
#pragma once
// The statistic card: label, big value, caption and an optional list of recent entries,
// on a card with an accent strip. Pure builder; UI thread.

#include <string>
#include <vector>

#include "pintra_widget_card/card.hpp"

namespace pintra_widget_stat_card {

using pintra_compositor::Color;
using pintra_compositor::View;

struct StatCardPalette {
  Color background{};
  Color value_text{};
  Color caption_text{};
};

template <class Msg>
View<Msg> stat_card_view(const std::string& label, const std::string& value, const std::string& caption, Color accent,
                         const std::vector<std::string>& recent, const StatCardPalette& p) {
  using V = View<Msg>;
  auto linea = [](const std::string& t, float size, Color c, float alto) {
    return V().text_aligned(t, size, c, 0).width(V::pct(100)).height(V::px(alto));
  };
  std::vector<V> hijos;
  hijos.push_back(linea(label, 11, accent, 14));
  hijos.push_back(linea(value, 28, p.value_text, 36));
  hijos.push_back(linea(caption, 11, p.caption_text, 14));
  // Without entries neither the heading nor a gap is added. With three entries the list grows from
  // 3 lines to 7: the heading and one line per entry.
  if (!recent.empty()) {
    hijos.push_back(linea("recent (" + std::to_string(recent.size()) + "):", 10, p.caption_text, 16).padding(0, 0, 6, 0));
    for (const auto& e : recent) hijos.push_back(linea(e, 11, p.value_text, 14));
  }
  pintra_widget_card::CardSpec spec{std::nullopt, 4, accent, 12, 4};
  return pintra_widget_card::card_view<Msg>(std::move(hijos), spec, p.background)
      .role(10)
      .aria_label(label)
      .aria_value(value)
      .aria_description(caption);
}

}  // namespace pintra_widget_stat_card
