/*
 * Checks the two shapes card_view returns. Without an accent the result is the padded column
 * itself; with one it is a wrapper whose children are the strip and then the column, so the same
 * properties sit one level deeper.
 */
#include <gtest/gtest.h>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_card/card.hpp"
#include "pintra_widget_prueba/inspector.hpp"

namespace {
using namespace pintra_widget_card;
namespace pr = pintra_widget_prueba;
using V = pintra_compositor::View<int>;

// Fresh content for each card, since card_view moves the vector into the body.
std::vector<V> dos() {
  std::vector<V> v;
  v.push_back(V());
  v.push_back(V());
  return v;
}

TEST(Card, SinAcentoEsElCuerpo) {
  V v = card_view<int>(dos(), CardSpec{std::nullopt, 6, std::nullopt, 12, 4}, {0.1f, 0.2f, 0.3f, 1});
  EXPECT_EQ(v.child_views.size(), 2u);
  EXPECT_EQ(v.style.flex_direction, pintra_layout::FlexDirection::Column);
  EXPECT_FLOAT_EQ(v.style.padding.top.value, 0.66f * 12);
  EXPECT_FLOAT_EQ(v.style.padding.left.value, 12);
  EXPECT_FLOAT_EQ(v.style.gap.height.value, 4);
  EXPECT_TRUE(v.fill);
  EXPECT_FALSE(v.painter);
  EXPECT_EQ(v.radius, 6);
}

TEST(Card, ConAcentoElCuerpoEsElSegundoYConPanelPinta) {
  pintra_widget_panel::PanelStyle st{{0.2f, 0.2f, 0.2f, 1}, {1, 1, 1, 1}, 6, 0, 0.05f};
  // The background argument can stay default here: with a panel set, the painter takes the fill's
  // place.
  V v = card_view<int>(dos(), CardSpec{st, 6, pintra_compositor::Color{1, 0, 0, 1}, 12, 4}, {});
  ASSERT_EQ(v.child_views.size(), 2u);
  const V& tira = v.child_views[0];
  EXPECT_EQ(tira.style.size.width, pintra_layout::Dimension::length(4));
  EXPECT_EQ(tira.style.size.height, pintra_layout::Dimension::percent(1));
  EXPECT_EQ(pr::bytes(*tira.fill), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  const V& cuerpo = v.child_views[1];
  EXPECT_EQ(cuerpo.child_views.size(), 2u);
  EXPECT_FALSE(cuerpo.fill);
  auto ts = pintra_text::Typesetter::embedded_only();
  // A painter cannot be compared directly, so it is run over a 100 x 50 rectangle and its recorded
  // draws are inspected.
  auto d = pr::pintar(cuerpo, ts, {0, 0, 100, 50});
  ASSERT_EQ(d.size(), 1u);  // edge strength 0: gradient only
  EXPECT_EQ(d[0].paradas.size(), 2u);
}

}  // namespace
