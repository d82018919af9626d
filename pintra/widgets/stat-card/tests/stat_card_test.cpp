/*
 * Builds the card with zero, one and three recent entries and checks the resulting view tree: the
 * lines in the body, their sizes and the accessibility fields on the outer view.
 */
#include <gtest/gtest.h>

#include "pintra_widget_prueba/inspector.hpp"
#include "pintra_widget_stat_card/stat_card.hpp"

namespace {
using namespace pintra_widget_stat_card;
namespace pr = pintra_widget_prueba;

TEST(StatCard, HijosYAccesibilidad) {
  StatCardPalette p{{0.1f, 0.1f, 0.1f, 1}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}};
  for (std::size_t k : {0u, 1u, 3u}) {
    std::vector<std::string> recientes(k, "tanda");
    auto v = stat_card_view<int>("núcleo", "42", "tandas", {0, 1, 0, 1}, recientes, p);
    ASSERT_EQ(v.child_views.size(), 2u);  // accent strip and body
    const auto& cuerpo = v.child_views[1];
    // Label, value and caption make 3 lines; any entry also brings the heading, so k = 3 gives 4 +
    // 3 = 7.
    EXPECT_EQ(cuerpo.child_views.size(), k == 0 ? 3u : 4u + k);
    EXPECT_EQ(pr::rol(v), 10);
    EXPECT_EQ(pr::etiqueta(v), "núcleo");
    EXPECT_EQ(pr::valor(v), "42");
    EXPECT_EQ(*v.semantics->description, "tandas");
    EXPECT_EQ(cuerpo.child_views[1].text_spec->size, 28);
    EXPECT_EQ(cuerpo.child_views[1].style.size.height, pintra_layout::Dimension::length(36));
    if (k) {
      EXPECT_EQ(pr::texto(cuerpo.child_views[3]), "recent (" + std::to_string(k) + "):");
      // The gap above the list is padding inside the heading's own line.
      EXPECT_EQ(cuerpo.child_views[3].style.padding.top.value, 6);
    }
  }
}

}  // namespace
