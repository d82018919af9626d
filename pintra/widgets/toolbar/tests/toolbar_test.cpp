/*
 * Checks the toolbar in three steps: which buttons, separators and overflow button a limit
 * produces, how each button state shows in the view, and how the fitting helpers count. Messages
 * are strings, so a button is recognised by the text it sends. The bar is reduced to a short
 * string of symbols to compare whole layouts at once.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_prueba/inspector.hpp"
#include "pintra_widget_toolbar/toolbar.hpp"

// Label widths come from the per-thread typesetter, which asks fontconfig for system
// fonts; fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {
using namespace pintra_widget_toolbar;
namespace pr = pintra_widget_prueba;
using Msg = std::string;
using V = pintra_compositor::View<Msg>;

// The glyph is a bare view filled with the colour it receives, so a test can read the button's
// tint from that fill.
ToolbarItem<Msg> boton(const std::string& m) {
  return ToolbarItem<Msg>::create([](float s, Color c) { return V().width(V::px(s)).fill_color(c); }, m);
}

// Numbers the buttons b0, b1 and so on across groups, the way the builder counts them. A size of 0
// gives an empty group.
std::vector<ToolbarGroup<Msg>> grupos(std::initializer_list<int> tamanos) {
  std::vector<ToolbarGroup<Msg>> g;
  int k = 0;
  for (int n : tamanos) {
    ToolbarGroup<Msg> grupo;
    for (int i = 0; i < n; ++i) grupo.push_back(boton("b" + std::to_string(k++)));
    g.push_back(std::move(grupo));
  }
  return g;
}

// "B" per button, "|" per separator, "…" for the overflow button.
std::string forma(const V& bar) {
  std::string s;
  for (const auto& c : bar.child_views) {
    // This test comes first because the overflow button also has role 0 and would otherwise count
    // as a "B".
    if (c.text_spec && c.text_spec->content == "⋯") s += "…";
    else if (c.semantics && c.semantics->role == 0) s += "B";
    else s += "|";
  }
  return s;
}

TEST(Toolbar, VisiblesSeparadoresYDesborde) {
  // An empty `etiqueta` means no overflow button is expected. That holds when everything fits,
  // when the limit reaches or exceeds the total, and when buttons are hidden but no overflow
  // message was given.
  struct { std::initializer_list<int> g; std::optional<std::size_t> max; bool overflow; const char* forma; const char* etiqueta; } casos[] = {
      {{}, std::nullopt, true, "", ""},
      {{2, 3}, std::nullopt, true, "BB|BBB", ""},
      {{2, 3}, 0, true, "…", "Más herramientas (5)"},
      {{2, 3}, 5, true, "BB|BBB", ""},
      {{2, 3}, 9, true, "BB|BBB", ""},
      {{2, 3}, 3, true, "BB|B…", "Más herramientas (2)"},
      {{2, 3}, 2, true, "BB…", "Más herramientas (3)"},  // the limit ends the first group: no separator
      {{2, 3}, 2, false, "BB", ""},
      {{2, 0, 1}, std::nullopt, true, "BB|B", ""},    // the empty middle group adds no separator
      {{0, 2}, std::nullopt, true, "BB", ""},           // an empty group adds no separator of its own
  };
  for (const auto& c : casos) {
    ToolbarOptions<Msg> o;
    o.max_visible = c.max;
    if (c.overflow) o.overflow_msg = "mas";
    V bar = toolbar_view_ext<Msg>(grupos(c.g), 34, ToolbarPalette{}, std::move(o));
    EXPECT_EQ(forma(bar), c.forma) << c.forma;
    EXPECT_EQ(pr::rol(bar), 12);
    auto mas = pr::por_texto(bar, std::string("⋯"));
    // The label's number is what was left out: 5 buttons less the limit.
    if (*c.etiqueta) {
      ASSERT_EQ(mas.size(), 1u);
      EXPECT_EQ(pr::etiqueta(*mas[0]), c.etiqueta);
      EXPECT_EQ(mas[0]->click_msg, "mas");
    } else {
      EXPECT_TRUE(mas.empty());
    }
  }
}

TEST(Toolbar, EstadosDeBoton) {
  std::vector<ToolbarGroup<Msg>> g(1);
  g[0].push_back(boton("a"));
  auto act = boton("b");
  act.active = true;
  g[0].push_back(std::move(act));
  auto off = boton("c");
  // Active and disabled together, to show that the disabled colour wins for the glyph while the
  // active background stays.
  off.active = true;
  off.enabled = false;
  g[0].push_back(std::move(off).with_label("Tandas"));
  ToolbarOptions<Msg> o;
  // Gives a leave message for every button but no enter message for index 1, so the two can be
  // seen to be set independently.
  o.on_hover = std::make_shared<const std::function<std::optional<Msg>(std::optional<std::size_t>)>>(
      [](std::optional<std::size_t> i) -> std::optional<Msg> {
        if (!i) return "fuera";
        if (*i == 1) return std::nullopt;
        return "h" + std::to_string(*i);
      });
  AnchoBarra ancho;
  // The options get a copy sharing the same cell, so the local `ancho` still sees what the bar
  // writes after the options are moved away.
  o.ancho = ancho;
  ToolbarPalette p;
  V bar = toolbar_view_ext<Msg>(std::move(g), 34, p, std::move(o));
  ASSERT_EQ(bar.child_views.size(), 3u);
  const V& a = bar.child_views[0];
  const V& b = bar.child_views[1];
  const V& c = bar.child_views[2];
  EXPECT_EQ(a.click_msg, "a");
  EXPECT_EQ(pr::bytes(*a.child_views[0].child_views[0].fill), pr::bytes(p.text));
  EXPECT_FALSE(a.fill);
  EXPECT_EQ(pr::bytes(*b.fill), pr::bytes(p.active_background));
  EXPECT_EQ(pr::bytes(*b.child_views[0].child_views[0].fill), pr::bytes(p.active_text));
  EXPECT_EQ(pr::bytes(*c.fill), pr::bytes(p.active_background));
  EXPECT_EQ(pr::bytes(*c.child_views[0].child_views[0].fill), pr::bytes(p.disabled_text));
  EXPECT_FALSE(c.click_msg);
  EXPECT_FALSE(c.hover_fill);
  EXPECT_EQ(c.semantics->disabled, 1);
  EXPECT_EQ(pr::etiqueta(c), "Tandas");
  EXPECT_EQ(pr::texto(c.child_views[1]), "Tandas");
  EXPECT_EQ(a.rare->on_pointer_enter, "h0");
  EXPECT_FALSE(b.rare->on_pointer_enter);
  EXPECT_EQ(b.rare->on_pointer_leave, "fuera");
  // The button is 8 lower than the bar: 34 - 8 = 26.
  EXPECT_EQ(a.style.size.height, pintra_layout::Dimension::length(26));
  auto ts = pintra_text::Typesetter::embedded_only();
  // Painting is what fills the width cell: a 500-wide bar stores 500 - 12 = 488. The scene stays
  // empty because the painter only writes the cell.
  EXPECT_TRUE(pr::pintar(bar, ts, {0, 0, 500, 34}).empty());
  EXPECT_EQ(ancho.px(), 488);
  ancho.escribir(-4);
  EXPECT_EQ(ancho.px(), 0);
  // NaN fails the `w > 0` comparison and so takes the same path as a negative width.
  ancho.escribir(std::nanf(""));
  EXPECT_EQ(ancho.px(), 0);
}

TEST(Toolbar, ItemWidthYOverflowCount) {
  EXPECT_EQ(item_width(std::nullopt), 30);
  // An empty label is still a label, so it is charged the gap that a button without one doesn't
  // have.
  EXPECT_EQ(item_width(std::string()), 35);
  EXPECT_FLOAT_EQ(item_width(std::string("Lente")), pintra_text::text_width("Lente", 11.5f) + 35);
  // Three 40s with two gaps of 2 need 124, so 130 and exactly 124 fit all. At 123 the overflow
  // button leaves 93, enough for two buttons (82); at 110 it leaves 80, enough for one; at 60 it
  // leaves 30, too little for the first.
  struct { std::vector<float> w; float avail, ow, gap; std::size_t n; } casos[] = {
      {{}, 100, 30, 2, 0},
      {{40, 40, 40}, 130, 30, 2, 3},
      {{40, 40, 40}, 110, 30, 2, 1},
      {{40, 40, 40}, 60, 30, 2, 0},
      {{40, 40, 40}, 124, 30, 2, 3},
      {{40, 40, 40}, 123, 30, 2, 2},
  };
  for (const auto& c : casos) EXPECT_EQ(overflow_count(c.w, c.avail, c.ow, c.gap), c.n) << c.avail;
}

}  // namespace
