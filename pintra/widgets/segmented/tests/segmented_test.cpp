/*
 * Builds segmented controls as plain view values and checks their fields, with no window or event
 * loop. The messages are ints, index times ten, so a message wired to the wrong segment shows up
 * as a wrong number. A second test paints one selected segment into a scene and inspects the
 * gradient it leaves.
 */
#include <gtest/gtest.h>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_prueba/inspector.hpp"
#include "pintra_widget_segmented/segmented.hpp"

namespace {
using namespace pintra_widget_segmented;
namespace pr = pintra_widget_prueba;

SegmentedPalette paleta() {
  return {{0.1f, 0.1f, 0.1f, 1}, {0.3f, 0.3f, 0.6f, 1}, {1, 1, 1, 1}, {0.6f, 0.6f, 0.6f, 1}, {0.2f, 0.2f, 0.2f, 1}};
}

TEST(Segmented, SeleccionYMensajes) {
  // Both edge cases leave nothing selected: with no labels there is no segment for index 0 to
  // match, and in {3, 7} the index lies past the end, so all three segments stay plain and
  // hoverable.
  struct { std::size_t n, sel; } casos[] = {{0, 0}, {1, 0}, {3, 1}, {3, 7}};
  for (auto c : casos) {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < c.n; ++i) labels.push_back("op" + std::to_string(i));
    auto v = segmented_view<int>(labels, c.sel, [](std::size_t i) { return int(i) * 10; }, paleta());
    EXPECT_EQ(v.style.size.height, pintra_layout::Dimension::length(28));
    EXPECT_EQ(v.radius, 4);
    ASSERT_EQ(v.child_views.size(), c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      const auto& s = v.child_views[i];
      const bool sel = i == c.sel;
      EXPECT_EQ(s.click_msg, int(i) * 10);
      EXPECT_EQ(s.semantics->pressed, sel ? 1 : 0);
      EXPECT_EQ(pr::rol(s), 7);
      EXPECT_EQ(bool(s.fill), sel);
      EXPECT_EQ(bool(s.hover_fill), !sel);
      EXPECT_EQ(bool(s.painter), sel);
      EXPECT_EQ(pr::bytes(s.text_spec->color), pr::bytes(sel ? paleta().selected_text : paleta().segment_text));
      // One line, cut with an ellipsis when the segment is narrower than its label.
      EXPECT_EQ(s.text_spec->max_lines, std::optional<std::uint32_t>(1));
      EXPECT_TRUE(s.text_spec->ellipsis);
    }
  }
}

TEST(Segmented, BrilloDelSeleccionado) {
  auto s = segment_view<int>("a", true, 1, paleta());
  auto ts = pintra_text::Typesetter::embedded_only();
  auto d = pr::pintar(s, ts, {0, 0, 40, 24});
  ASSERT_EQ(d.size(), 1u);
  // The gradient stops at half the 24-high rectangle, y = 12, fading from white at alpha 28 to
  // fully transparent.
  EXPECT_EQ(*d[0].lineal, (std::array<double, 4>{0, 0, 0, 12}));
  EXPECT_EQ(pr::bytes(d[0].paradas[0].color), (std::array<std::uint8_t, 4>{255, 255, 255, 28}));
  EXPECT_EQ(pr::bytes(d[0].paradas[1].color)[3], 0);
}

}  // namespace
