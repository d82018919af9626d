// Gallery of the widget library drawn without a window: rail, toolbar, breadcrumb, side
// panel with its drawer, cards, badges and every icon in a grid, rendered on the CPU and
// compared with a golden PNG. PINTRA_UPDATE_GOLDEN=1 rewrites it (look before committing).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pintra_icons/icon_view.hpp"
#include "pintra_raster/cpu_renderer.hpp"
#include "pintra_raster/scene_fixture.hpp"
#include "pintra_widget_breadcrumb/breadcrumb.hpp"
#include "pintra_widget_prueba/inspector.hpp"
#include "pintra_widget_prueba/pintor.hpp"
#include "pintra_widget_rag_sidebar/vista.hpp"
#include "pintra_widget_stat_card/stat_card.hpp"
#include "pintra_widget_status_bar/status_bar.hpp"
#include "pintra_widget_toolbar/toolbar.hpp"

// Label widths come from the per-thread typesetter, which asks fontconfig for system
// fonts; fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {
using Msg = int;
using V = pintra_compositor::View<Msg>;
using pintra_compositor::Color;
using pintra_icons::Icon;

// Opaque colour from 0-255 channels; 51 becomes 0.2.
constexpr Color rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1}; }

// Sets the colours explicitly, so a change to the default value of one of these fields does not
// alter the golden image.
pintra_widget_dock_rail::RailTheme tema() {
  pintra_widget_dock_rail::RailTheme t;
  t.rail_background = rgb(16, 20, 28);
  t.active_background = rgb(40, 52, 80);
  t.highlight = rgb(30, 38, 54);
  t.accent = rgb(110, 140, 220);
  t.idle_icon = rgb(120, 132, 150);
  t.drawer_background = rgb(20, 24, 32);
  t.bar_background = rgb(24, 29, 39);
  t.field_background = rgb(14, 17, 24);
  t.field_active = rgb(30, 36, 50);
  t.button_background = rgb(30, 36, 48);
  t.button_hover = rgb(40, 48, 64);
  t.button_active = rgb(58, 78, 128);
  t.text = rgb(210, 216, 226);
  t.text_muted = rgb(120, 130, 150);
  t.line = rgb(46, 54, 70);
  t.emphasis = rgb(240, 180, 60);
  // Order matters: paleta_segmentos passes these five on by index.
  t.segmented = {rgb(14, 17, 24), rgb(58, 78, 128), rgb(240, 240, 245), rgb(140, 152, 170), rgb(30, 36, 48)};
  return t;
}

// Builds a child list by moving, since a braced initializer list would copy every view. It moves
// from named variables as well, so do not use an argument after the call. The comma fold runs left
// to right, which keeps the children in argument order.
template <class... T>
std::vector<V> lista(T&&... v) {
  std::vector<V> out;
  (out.push_back(std::move(v)), ...);
  return out;
}

// Puts an icon in a fixed square; shrink(0) keeps a tight row from squeezing it.
V icono(Icon i, Color c, float lado) {
  return V().width(V::px(lado)).height(V::px(lado)).shrink(0).children(lista(pintra_icons::icon_view<Msg>(i, c, 1.6f)));
}

// Side panel in its pinned state with the first tooth open. The three teeth differ on purpose:
// plain, with a badge, and with a separator, so one image covers the three variants.
V panel_lateral() {
  using namespace pintra_widget_rag_sidebar;
  RagPanelSpec<Msg> s;
  s.drawer = V().column().padding(8, 8, 6, 6).gap(0, 4).children(
      lista(V().text_aligned("ovido-core", 12, rgb(210, 216, 226), 0).height(V::px(18)),
            V().text_aligned("pintra", 12, rgb(210, 216, 226), 0).height(V::px(18))));
  // Msg is int here, so the index of the event's alternative serves as the message. The test only
  // paints and dispatches none of them.
  s.mapper = std::make_shared<const std::function<Msg(RagSidebarMsg)>>([](RagSidebarMsg e) { return int(e.v.index()); });
  const Icon iconos[] = {Icon::Folder, Icon::Search, Icon::Clock};
  for (int i = 0; i < 3; ++i) {
    // The icon is copied into the closure because iconos is local to this function, while the
    // closure is shared with the view spec.
    auto t = RagTooth<Msg>::create(i, "diente", std::make_shared<const std::function<V(float, Color)>>(
                                                    [ic = iconos[i]](float lado, Color c) { return icono(ic, c, lado); }));
    if (i == 1) t.badge = pintra_widget_dock_rail::RailBadge{pintra_widget_dock_rail::RailBadge::Count{3, 7}};
    if (i == 2) t.separator = true;
    s.teeth.push_back(std::move(t));
  }
  RagSidebarState st;
  st.fijo = true;
  // Matches the 0 given to RagTooth::create for the first tooth.
  st.abierto = 0;
  st.ultimo = 0;
  st.ancho = 190;
  return rag_sidebar_view<Msg>(st, std::move(s), 0, tema());
}

// Two groups that include a labelled, an active and a disabled item, so these states show up in
// the golden image.
V barra_herramientas() {
  using namespace pintra_widget_toolbar;
  std::vector<ToolbarGroup<Msg>> g(2);
  // Makes a glyph builder for one icon. The inner lambda captures i by value because it outlives
  // the call to gl.
  auto gl = [](Icon i) { return [i](float s, Color c) { return icono(i, c, s); }; };
  g[0].push_back(ToolbarItem<Msg>::create(gl(Icon::Open), 1).with_label("Abrir"));
  auto activo = ToolbarItem<Msg>::create(gl(Icon::Grid), 2);
  activo.active = true;
  g[0].push_back(std::move(activo));
  g[1].push_back(ToolbarItem<Msg>::create(gl(Icon::Refresh), 3));
  auto off = ToolbarItem<Msg>::create(gl(Icon::Trash), 4);
  off.enabled = false;
  g[1].push_back(std::move(off));
  g[1].push_back(ToolbarItem<Msg>::create(gl(Icon::Settings), 5));
  ToolbarOptions<Msg> o;
  // One less than the five items above, so the toolbar is given more than its limit and the
  // overflow path is drawn.
  o.max_visible = 4;
  o.overflow_msg = 9;
  return toolbar_view_ext<Msg>(std::move(g), 34, ToolbarPalette{}, std::move(o));
}

// Assembles the whole picture: the side panel on the left and, beside it, a growing column with
// the toolbar, the breadcrumb, the cards and the icon grid.
V galeria() {
  pintra_widget_breadcrumb::BreadcrumbPalette bp{rgb(140, 160, 220), rgb(240, 240, 245), rgb(100, 110, 130), rgb(30, 36, 48)};
  auto miga = pintra_widget_breadcrumb::breadcrumb_view<Msg>({"raiz", "pintra", "widgets"}, bp, [](std::size_t i) { return int(i); });
  pintra_widget_stat_card::StatCardPalette sp{rgb(24, 29, 39), rgb(230, 232, 238), rgb(120, 130, 150)};
  auto tarjeta = pintra_widget_stat_card::stat_card_view<Msg>("núcleo", "42", "tandas", rgb(70, 180, 110), {"a1b2", "c3d4"}, sp);
  pintra_widget_panel::PanelStyle ps{rgb(34, 40, 54), rgb(255, 255, 255), 8, 0.25f, 0.05f};
  auto firma = pintra_widget_card::card_view<Msg>(
      lista(V().text_aligned("firma", 12, rgb(230, 232, 238), 0).height(V::px(16))),
      pintra_widget_card::CardSpec{ps, 8, std::nullopt, 10, 4}, {});
  pintra_widget_status_bar::StatusBarPalette stp;
  stp.text = rgb(140, 152, 170);
  stp.emphasis_text = rgb(240, 180, 60);
  // The 117 in this label is plain text; keep it equal to the loop bound below.
  auto segmento = pintra_widget_status_bar::status_bar::segment_view<Msg>({"117 iconos", std::nullopt, true, Icon::Sparkle}, stp);
  std::vector<V> rejilla;
  // Covers byte values 0 to 116. In the 300 px wrapping box, 22 px cells with 2 px gaps fit 12 to
  // a row (12*22 + 11*2 = 286, while 13 would need 310), so the icons fill ten rows, the last with
  // nine. Adding an icon changes the golden image.
  for (int v = 0; v < 117; ++v) {
    rejilla.push_back(V().width(V::px(22)).height(V::px(22)).children(
        lista(pintra_icons::icon_view<Msg>(Icon::from_byte(static_cast<std::uint8_t>(v)), rgb(220, 225, 235), 1.6f))));
  }
  // Zero and small counts sit next to a three-digit one, so the badges are drawn at different
  // content widths.
  auto insignias = V().gap(6, 0).align_items(pintra_layout::AlignItems::Center).height(V::px(20)).children(
      lista(pintra_widget_badge::dot_badge_view<Msg>(0), pintra_widget_badge::dot_badge_view<Msg>(3),
            pintra_widget_badge::count_badge_view<Msg>(5, 1), pintra_widget_badge::count_badge_view<Msg>(250, 2)));
  auto derecha = V().column().grow(1).padding(10, 10, 8, 8).gap(0, 8).children(
      lista(barra_herramientas(), std::move(miga),
            V().gap(8, 0).children(lista(V().width(V::px(150)).children(lista(std::move(tarjeta))),
                                         V().column().width(V::px(150)).gap(0, 8).children(
                                             lista(std::move(firma), std::move(insignias), std::move(segmento).height(V::px(22)))))),
            V().wrap().gap(2, 2).width(V::px(300)).children(std::move(rejilla))));
  // This size is repeated in the test, for the layout and for the pixmap; change them together and
  // rewrite the golden image. The full-height wrapper gives the panel a definite height to fill.
  return V().width(V::px(560)).height(V::px(500)).fill_color(rgb(10, 12, 16)).children(
      lista(V().height(V::pct(100)).children(lista(panel_lateral())), std::move(derecha)));
}

TEST(Galeria, ImagenDeReferencia) {
  // Uses only the embedded fonts, so text painted through this typesetter does not depend on the
  // fonts installed on the machine.
  auto ts = pintra_text::Typesetter::embedded_only();
  V g = galeria();
  pintra_raster::Scene s;
  ASSERT_TRUE(pintra_widget_prueba::pintar_arbol(g, 560, 500, ts, s));
  pintra_raster::CpuRenderer r;
  pintra_raster::Pixmap p(560, 500);
  ASSERT_TRUE(r.render(s, p, pintra_raster::Color{0, 0, 0, 1}).has_value());
  // Relative path: the test has to run from the directory that contains tests/golden.
  const std::string golden = "tests/golden/galeria.png";
  // Only the presence of the variable is checked, so even PINTRA_UPDATE_GOLDEN=0 rewrites the
  // image.
  if (std::getenv("PINTRA_UPDATE_GOLDEN")) {
    ASSERT_TRUE(p.write_png(golden));
    // Skips instead of passing, so a run that rewrote the image cannot be mistaken for one that
    // compared it.
    GTEST_SKIP() << "golden rewritten";
  }
  auto want = pintra_raster::Pixmap::read_png(golden);
  ASSERT_TRUE(want.has_value()) << golden;
  const auto d = pintra_raster::fixture::compare_images(p, *want, 2);
  // No differing pixel is accepted; the channel difference is printed only to help judge a
  // failure.
  EXPECT_EQ(d.differing_pixels, 0u) << "max channel difference " << d.max_channel_diff;
}

}  // namespace
