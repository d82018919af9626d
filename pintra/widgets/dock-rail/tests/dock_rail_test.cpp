/*
 * Builds rails from three fixed items and checks the resulting view tree, the messages attached to
 * it and the order in which the callbacks ran. The painters are tested separately by recording
 * their drawings and comparing bounding boxes and colours. `tema`, `items` and `llamadas` supply
 * the shared input; the callbacks write to a log owned by each test, which must outlive the views
 * built from them.
 */
#include <gtest/gtest.h>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_dock_rail/dock_rail.hpp"
#include "pintra_widget_prueba/inspector.hpp"

namespace {
using namespace pintra_widget_dock_rail;
namespace pr = pintra_widget_prueba;
using Msg = std::string;
using V = pintra_compositor::View<Msg>;
using B = std::array<std::uint8_t, 4>;

// The colours differ from one another, so comparing bytes shows which theme field a view used.
RailTheme tema() {
  RailTheme t;
  t.rail_background = {0.1f, 0.1f, 0.1f, 1};
  t.active_background = {0.2f, 0.2f, 0.4f, 1};
  t.highlight = {0.3f, 0.3f, 0.3f, 1};
  t.accent = {1, 0.5f, 0, 1};
  t.idle_icon = {0.5f, 0.5f, 0.5f, 1};
  return t;
}

// Most callbacks log their name and id; the right-click and drop ones don't, so they never appear
// in the call-order test. The log is captured by reference.
RailCallbacks<Msg> llamadas(std::vector<std::string>& log) {
  RailCallbacks<Msg> cb;
  cb.icon = [&log](std::uint64_t id, float s, Color c) {
    log.push_back("icon" + std::to_string(id));
    return V().width(V::px(s)).fill_color(c);
  };
  cb.on_click = [&log](std::uint64_t id) { log.push_back("click" + std::to_string(id)); return "c" + std::to_string(id); };
  cb.badge = [&log](std::uint64_t id) -> std::optional<RailBadge> {
    log.push_back("badge" + std::to_string(id));
    // 250 is there to exceed what the badge spells out; the view test expects "99+".
    if (id == 1) return RailBadge{RailBadge::Count{3, 250}};
    if (id == 2) return RailBadge{RailBadge::Dot{1}};
    return std::nullopt;
  };
  cb.context = [&log](std::uint64_t id) -> std::optional<Msg> {
    log.push_back("context" + std::to_string(id));
    // Only item 0 has a context message, which the view test finds on both right and middle click.
    if (id == 0) return "ctx";
    return std::nullopt;
  };
  cb.on_double_tap = std::make_shared<const std::function<std::optional<Msg>(std::uint64_t)>>([&log](std::uint64_t id) -> std::optional<Msg> {
    log.push_back("doble" + std::to_string(id));
    return "dd";
  });
  cb.on_hover = std::make_shared<const std::function<std::optional<Msg>(std::uint64_t, bool)>>(
      [&log](std::uint64_t id, bool e) -> std::optional<Msg> {
        log.push_back(std::string(e ? "enter" : "leave") + std::to_string(id));
        // Leaving gives no message, so the view must end up with an empty `on_pointer_leave`.
        return e ? std::optional<Msg>("in") : std::nullopt;
      });
  cb.on_right_click_at = std::make_shared<const std::function<std::optional<Msg>(std::uint64_t, float, float)>>(
      [](std::uint64_t id, float x, float y) { return std::to_string(id) + "@" + std::to_string(int(x)) + "," + std::to_string(int(y)); });
  cb.on_drop_rail = [](std::uint64_t p) -> std::optional<Msg> { return "rail" + std::to_string(p); };
  cb.on_drop_item = std::make_shared<const std::function<std::optional<Msg>(std::uint64_t, std::uint64_t)>>(
      [](std::uint64_t p, std::uint64_t id) -> std::optional<Msg> { return std::to_string(p) + "->" + std::to_string(id); });
  return cb;
}

// Each item covers a different case: 0 is active and has no payload, 1 is hovered with its own
// payload, 2 has a half-full level.
std::vector<DockRailItem> items() {
  std::vector<DockRailItem> v(3);
  v[0].id = 0;
  v[0].active = true;
  v[0].label = "Proyecto";
  v[1].id = 1;
  v[1].hovered = true;
  v[1].payload = 77;
  v[2].id = 2;
  v[2].level = std::pair<float, Color>{0.5f, {0, 1, 0, 1}};
  return v;
}

// No event is sent, yet the click, double-tap and hover callbacks are all in the log: their
// messages are produced while the view is built. One item is finished before the next begins, and
// hover is asked for enter, then leave.
TEST(DockRail, OrdenDeLlamadasPorElemento) {
  std::vector<std::string> log;
  V rail = dock_rail_view_core_at<Msg>(items(), 40, 0, tema(), llamadas(log));
  const std::vector<std::string> esperado = {
      "icon0", "click0", "badge0", "context0", "doble0", "enter0", "leave0",
      "icon1", "click1", "badge1", "context1", "doble1", "enter1", "leave1",
      "icon2", "click2", "badge2", "context2", "doble2", "enter2", "leave2"};
  EXPECT_EQ(log, esperado);
  EXPECT_EQ(rail.child_views.size(), 3u);
}

TEST(DockRail, ElementosLadoYEstados) {
  for (std::uint8_t side : {0, 1}) {
    std::vector<std::string> log;
    RailTheme t = tema();
    V rail = dock_rail_view_core_at<Msg>(items(), 40, side, t, llamadas(log));
    EXPECT_EQ(rail.style.size.width, pintra_layout::Dimension::length(40));
    EXPECT_EQ(rail.radius, 5);
    EXPECT_EQ((*rail.rare->on_drop)(9), "rail9");
    const V& a = rail.child_views[0];
    // The bar is the first child on side 0 and the third on side 1; the icon's wrapper stays at
    // index 1 on both.
    const std::size_t ibarra = side == 0 ? 0 : 2;
    EXPECT_EQ(a.child_views[ibarra].style.size.width, pintra_layout::Dimension::length(3));
    EXPECT_EQ(pr::bytes(*a.child_views[ibarra].fill), pr::bytes(t.accent));
    EXPECT_EQ(pr::rol(a), 7);
    EXPECT_EQ(pr::etiqueta(a), "Proyecto");
    EXPECT_EQ(a.semantics->pressed, 1);
    EXPECT_EQ((*a.rare->on_click_at)(3, 4, 40, 42), "c0");
    EXPECT_EQ(a.rare->on_right_click, "ctx");
    EXPECT_EQ(a.rare->on_middle_click, "ctx");
    // The first two arguments are the ones that reach the callback as x and y.
    EXPECT_EQ((*a.rare->on_right_click_screen)(120, 300, 0, 0), "0@120,300");
    EXPECT_EQ(a.rare->on_double_tap, "dd");
    EXPECT_TRUE(a.rare->double_tap_exclusive);
    EXPECT_EQ(a.rare->on_pointer_enter, "in");
    EXPECT_FALSE(a.rare->on_pointer_leave);
    // With no payload set, the item's id is used as the drag payload; item 1 below overrides its
    // id with 77.
    EXPECT_EQ(a.rare->drag_payload, 0u);
    // The square and rounded corners trade places with the side.
    EXPECT_EQ(*a.rare->radius_corners, side == 0 ? (std::array<double, 4>{0, 8, 8, 0}) : (std::array<double, 4>{8, 0, 0, 8}));
    EXPECT_EQ(pr::bytes(*a.fill), pr::bytes(t.active_background));
    EXPECT_EQ(pr::bytes(*a.child_views[1].child_views[0].fill), pr::bytes(t.accent));
    const V& b = rail.child_views[1];
    EXPECT_EQ(b.rare->drag_payload, 77u);
    EXPECT_EQ((*b.rare->on_drop)(5), "5->1");
    EXPECT_FALSE(b.fill);
    ASSERT_EQ(b.child_views.size(), 4u);
    // The badge wrapper comes last and is positioned absolutely, so it takes no room from the
    // other children. It is pinned 2 from the top, and from the right on side 0 or the left on
    // side 1.
    const V& envoltura = b.child_views[3];
    EXPECT_EQ(envoltura.style.position, pintra_layout::Position::Absolute);
    EXPECT_EQ(side == 0 ? envoltura.style.inset.right : envoltura.style.inset.left, pintra_layout::Dimension::length(2));
    EXPECT_EQ(envoltura.style.inset.top, pintra_layout::Dimension::length(2));
    EXPECT_EQ(pr::texto(envoltura.child_views[0]), "99+");
    Color hover = color_de_estado(t, false, true);
    EXPECT_EQ(pr::bytes(*b.child_views[1].child_views[0].fill), pr::bytes(hover));
    EXPECT_NEAR(hover.r, 0.5f + 0.5f * 0.42f, 1e-6);
    Color bar = t.accent;
    // A hovered item's bar is the accent with its alpha scaled to 0.42, whereas its icon uses the
    // blended colour.
    bar.a *= 0.42f;
    EXPECT_EQ(pr::bytes(*b.child_views[ibarra].fill), pr::bytes(bar));
    const V& c = rail.child_views[2];
    EXPECT_EQ(c.child_views[3].child_views[0].style.size.width, pintra_layout::Dimension::length(8));
    // The level is drawn by a painter in the bar's slot, so there is no plain fill.
    EXPECT_FALSE(c.child_views[ibarra].fill);
    EXPECT_TRUE(c.child_views[ibarra].painter);
  }
}

TEST(DockRail, SinElementosYVidrio) {
  std::vector<std::string> log;
  RailTheme t = tema();
  t.glass_blur = 12;
  t.shine = true;
  // 0.45 is the peak of the shine, which gives the alpha of 70 checked at the end.
  t.clock = 0.45;
  V vacio = dock_rail_view_core_at<Msg>({}, 26, 0, t, llamadas(log));
  EXPECT_TRUE(vacio.child_views.empty());
  EXPECT_EQ(vacio.fill->a, 0);
  // An empty rail must still accept drops.
  EXPECT_TRUE(vacio.rare->on_drop);
  V rail = dock_rail_view_core_at<Msg>(items(), 40, 0, t, llamadas(log));
  const V& a = rail.child_views[0];
  // With glass on, the active background's alpha goes from 1 to 0.55.
  EXPECT_FLOAT_EQ(a.fill->a, 0.55f);
  EXPECT_EQ(a.rare->backdrop_blur, 12);
  ASSERT_TRUE(a.painter);
  auto ts = pintra_text::Typesetter::embedded_only();
  auto d = pr::pintar(a, ts, {0, 0, 40, 42});
  ASSERT_EQ(d.size(), 1u);
  // The middle gradient stop carries the peak alpha; the outer two are transparent.
  EXPECT_EQ(pr::bytes(d[0].paradas[1].color)[3], 70);
}

TEST(DockRail, BrilloYNivel) {
  // Covers the peak, its repeats one cycle earlier and later, the exact end of the shine at 0.9,
  // the idle stretch and both ends of the cycle.
  struct { double t; std::uint8_t a; } casos[] = {{0.45, 70}, {-5.55, 70}, {0.9, 0}, {3, 0}, {6, 0}, {0, 0}, {6.45, 70}};
  for (auto c : casos) EXPECT_EQ(brillo_alpha(c.t), c.a) << c.t;
  pr::EscenaGrabada g;
  paint_brillo(g.escena(), {0, 0, 40, 42}, 3, {0, 8, 8, 0});
  EXPECT_TRUE(g.dibujos().empty());
  auto nivel = [](float f) {
    pr::EscenaGrabada e;
    paint_nivel(e.escena(), {10, 0, 3, 40}, f, {0, 1, 0, 1});
    return e.dibujos();
  };
  // Pairs a level with the expected top edge of the fill in a box 40 high. 0 and -1 both leave the
  // 2-unit minimum, so the top is at 38; 2 is clamped to a full bar.
  for (auto [f, y0] : {std::pair<float, double>{0, 38}, {-1, 38}, {0.5f, 20}, {2, 0}}) {
    auto d = nivel(f);
    // The track is recorded first, then the fill on top of it.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NEAR(d[0].color->a, 0.16f, 1e-6);
    EXPECT_NEAR(d[1].caja()[1], y0, 1e-4) << f;
    EXPECT_NEAR(d[1].caja()[3], 40, 1e-4);
  }
}

TEST(DockRail, ChevronMoverGrupoYBytes) {
  pr::EscenaGrabada g;
  paint_chevron(g.escena(), {0, 0, 20, 20}, true, {1, 1, 1, 1});
  paint_chevron(g.escena(), {0, 0, 20, 20}, false, {1, 1, 1, 1});
  auto d = g.dibujos();
  ASSERT_EQ(d.size(), 2u);
  // The centre is 10, so the left edge is 10 - 3.4 and the tip is at 10 + 2.89, at the bottom for
  // the first triangle and on the right for the second.
  EXPECT_NEAR(d[0].caja()[0], 6.6, 1e-5);
  EXPECT_NEAR(d[0].caja()[3], 12.89, 1e-5);
  EXPECT_NEAR(d[1].caja()[2], 12.89, 1e-5);
  using L = std::vector<std::uint64_t>;
  // Forwards, 1 lands after 3; the next case goes backwards and puts 4 before 2. An unknown id or
  // a move onto itself leaves the list unchanged.
  EXPECT_EQ(mover_grupo({1, 2, 3, 4}, 1, 3), (L{2, 3, 1, 4}));
  EXPECT_EQ(mover_grupo({1, 2, 3, 4}, 4, 2), (L{1, 4, 2, 3}));
  EXPECT_EQ(mover_grupo({1, 2, 3, 4}, 9, 2), (L{1, 2, 3, 4}));
  EXPECT_EQ(mover_grupo({1, 2, 3, 4}, 2, 2), (L{1, 2, 3, 4}));
  EXPECT_EQ(color_a_u8({1, 0, 0.5f, 1}), 0xFF8000FFu);
  // Out-of-range channels are clamped to 255 and 0, and NaN becomes 0.
  EXPECT_EQ(color_a_u8({2, -1, std::nanf(""), 0}), 0x000000FFu);
}

}  // namespace
