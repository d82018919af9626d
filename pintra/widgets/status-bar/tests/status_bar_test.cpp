/*
 * Checks a status segment's estimated width, its optional icon and its optional click on the built
 * view, without painting.
 */
#include <gtest/gtest.h>

#include "pintra_widget_prueba/inspector.hpp"
#include "pintra_widget_status_bar/status_bar.hpp"

namespace {
using namespace pintra_widget_status_bar;
namespace pr = pintra_widget_prueba;

TEST(StatusSegment, AnchoPorCaracteresEIcono) {
  StatusBarPalette p;
  p.text = {0.5f, 0.5f, 0.5f, 1};
  p.emphasis_text = {1, 1, 0, 1};
  p.hover = {0.2f, 0.2f, 0.2f, 1};
  // Width is 6 per character plus 12, and 16 more with an icon. "ñandú" counts as 5 characters
  // although it takes 7 bytes, giving 42; "abc" with an icon gives 18 + 12 + 16 = 46.
  struct { std::string t; std::uint8_t icon; float ancho; std::size_t hijos; } casos[] = {
      {"", 117, 12, 1}, {"abc", 117, 30, 1}, {"ñandú", 117, 42, 1}, {"abc", 55, 46, 2}};
  for (const auto& c : casos) {
    auto v = status_bar::segment_view<int>(StatusSegment<int>{c.t, std::nullopt, false, c.icon}, p);
    EXPECT_EQ(v.style.size.width, pintra_layout::Dimension::length(c.ancho)) << c.t;
    EXPECT_EQ(v.child_views.size(), c.hijos);
    EXPECT_FALSE(v.click_msg);
    EXPECT_FALSE(v.hover_fill);
  }
  // A message makes the segment clickable and hoverable; with an icon, the text moves to child 1.
  auto v = status_bar::segment_view<int>(StatusSegment<int>{"x", 7, true, 16}, p);
  EXPECT_EQ(v.click_msg, 7);
  EXPECT_TRUE(v.hover_fill);
  EXPECT_EQ(pr::bytes(v.child_views[1].text_spec->color), (std::array<std::uint8_t, 4>{255, 255, 0, 255}));
  EXPECT_EQ(v.child_views[0].style.size.width, pintra_layout::Dimension::length(12));
  EXPECT_TRUE(v.child_views[0].child_views.at(0).painter);
}

}  // namespace
