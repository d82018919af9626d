/*
 * Builds views and reads the resulting tree directly: sizes, child order, colours and the messages
 * attached to nodes. The application message type is a plain string, and the test mapper turns
 * each panel event into its variant index plus payload, so "11:1" is Asomar with true. The first
 * group of tests goes through rag_sidebar_view with the small spec, theme and state helpers. The
 * last group calls the drawer builder with a hand-filled spec, where the messages are fixed words
 * instead of mapped events.
 */
#include <gtest/gtest.h>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_prueba/inspector.hpp"
#include "pintra_widget_rag_sidebar/vista.hpp"

namespace {
using namespace pintra_widget_rag_sidebar;
namespace pr = pintra_widget_prueba;
using Msg = std::string;
using V = pintra_compositor::View<Msg>;

// Events as "index" or "index:payload".
std::string nombre(const RagSidebarMsg& e) {
  // The index alone identifies events without a payload, such as "3" for ToggleFijo or "8" for
  // ToggleOpciones.
  std::string s = std::to_string(e.v.index());
  std::visit([&](const auto& x) {
    using T = std::decay_t<decltype(x)>;
    // These three need their own branch because their payload is not called v; flag events share
    // the last branch. Resize is cut to a whole number, so -10.0 reads as "-10".
    if constexpr (std::is_same_v<T, ev::ToothClicked>) s += ":" + std::to_string(x.id);
    else if constexpr (std::is_same_v<T, ev::Resize>) s += ":" + std::to_string(int(x.d));
    else if constexpr (std::is_same_v<T, ev::Buscar>) s += ":" + x.texto;
    else if constexpr (requires { x.v; }) s += std::string(":") + (x.v ? "1" : "0");
  }, e.v);
  return s;
}

// The colours set here differ from one another, so a comparison shows which theme field was used.
// Fields not set keep their defaults.
RailTheme tema() {
  RailTheme t;
  t.accent = {1, 0.5f, 0, 1};
  t.idle_icon = {0.5f, 0.5f, 0.5f, 1};
  t.line = {0.2f, 0.2f, 0.2f, 1};
  t.emphasis = {0, 0.8f, 1, 1};
  t.text_muted = {0.4f, 0.4f, 0.4f, 1};
  t.text = {0.9f, 0.9f, 0.9f, 1};
  t.field_background = {0.1f, 0.1f, 0.1f, 1};
  t.field_active = {0.15f, 0.15f, 0.2f, 1};
  t.button_background = {0.12f, 0.12f, 0.12f, 1};
  t.button_active = {0.3f, 0.3f, 0.5f, 1};
  return t;
}

// The requested size becomes the width of the box, which lets a test read back what size the
// caller asked for.
Glifo<Msg> glifo() {
  return std::make_shared<const std::function<V(float, Color)>>([](float s, Color c) { return V().width(V::px(s)).fill_color(c); });
}

// Teeth get ids 0 to n - 1 and labels to match; the rail keeps its default width of 40.
RagPanelSpec<Msg> spec(int n = 3) {
  RagPanelSpec<Msg> s;
  s.drawer = V().text("contenido", 12, {1, 1, 1, 1});
  s.mapper = std::make_shared<const std::function<Msg(RagSidebarMsg)>>([](RagSidebarMsg e) { return nombre(e); });
  for (int i = 0; i < n; ++i) s.teeth.push_back(RagTooth<Msg>::create(i, "diente" + std::to_string(i), glifo()));
  return s;
}

// Fixed and not auto-hiding, so by default the panel is never hidden and carries no pointer
// tracking. Tests switch flags from there.
RagSidebarState estado(std::optional<std::uint64_t> abierto) {
  RagSidebarState st;
  st.fijo = true;
  st.abierto = abierto;
  st.ultimo = abierto;
  // Stated here so the width sums below do not hang on the default of the record.
  st.ancho = 264;
  return st;
}

TEST(RagSidebarVista, FranjaOculta) {
  RagSidebarState st = estado(std::nullopt);
  st.autoesconde = true;
  auto s = spec();
  // Gives the rail something extra to show, so the empty child list below proves that none of it
  // was built.
  s.teeth[0].badge = pintra_widget_dock_rail::RailBadge{pintra_widget_dock_rail::RailBadge::Count{0, 5}};
  V v = rag_sidebar_view<Msg>(st, std::move(s), 0, tema());
  EXPECT_EQ(v.style.size.width, pintra_layout::Dimension::length(5));
  EXPECT_TRUE(v.child_views.empty());
  // The strip's only way back: this message sets asomado, and the rail appears on the next build.
  EXPECT_EQ(v.rare->on_pointer_enter, "11:1");
}

// Closed and fixed: the rail, the dotted button under it, and nothing attached to the root.
TEST(RagSidebarVista, RailSoloConBotonPunteado) {
  V v = rag_sidebar_view<Msg>(estado(std::nullopt), spec(), 0, tema());
  auto boton = pr::por_etiqueta(v, std::string(kOpciones));
  ASSERT_EQ(boton.size(), 1u);
  EXPECT_EQ(boton[0]->click_msg, "8");
  EXPECT_EQ(boton[0]->style.size.height, pintra_layout::Dimension::length(11));
  auto ts = pintra_text::Typesetter::embedded_only();
  // Runs the button's painter over a 40 by 11 area and expects six shapes, one per dot.
  auto puntos = pr::pintar(*boton[0], ts, {0, 0, 40, 11});
  ASSERT_EQ(puntos.size(), 6u);
  EXPECT_EQ(pr::bytes(*puntos[0].color), pr::bytes(tema().text_muted));
  // The optional attributes are allocated on demand here, so a null pointer means that neither
  // enter nor leave was set.
  EXPECT_FALSE(v.rare) << "a fixed panel tracks no hover";
  auto dientes = pr::por_rol(v, 7);
  ASSERT_EQ(dientes.size(), 3u);
  // The message names the tooth's id, not its position; the two coincide in this spec, where tooth
  // 1 is also the second item.
  EXPECT_EQ((*dientes[1]->rare->on_click_at)(0, 0, 0, 0), "0:1");
  EXPECT_EQ(dientes[1]->rare->on_double_tap, "3");
}

// Runs the four combinations of side and rail position. The drawer comes first in the first and
// last rows, and only side 0 with the rail outside pads it.
TEST(RagSidebarVista, OrdenSegunLadoYRail) {
  struct { std::uint8_t side; bool afuera; bool cajon_primero; float pad; const char* resize; } casos[] = {
      {0, false, true, 0, "7:10"}, {0, true, false, 6, "7:10"}, {1, false, false, 0, "7:-10"}, {1, true, true, 0, "7:-10"}};
  for (auto c : casos) {
    RagSidebarState st = estado(1);
    st.rail_afuera = c.afuera;
    V v = rag_sidebar_view<Msg>(st, spec(), c.side, tema());
    ASSERT_EQ(v.child_views.size(), 3u);
    // Rail plus drawer; the divider adds nothing because it is absolutely placed.
    EXPECT_EQ(v.style.size.width, pintra_layout::Dimension::length(40 + 264));
    // Drawer and rail swap places, while the divider stays third in every row.
    const V& caja = v.child_views[c.cajon_primero ? 0 : 1];
    EXPECT_EQ(caja.style.size.width, pintra_layout::Dimension::length(264)) << int(c.side) << c.afuera;
    EXPECT_FLOAT_EQ(caja.style.padding.right.value, c.pad);
    const V& div = v.child_views[2];
    // The same drag of 10 in all rows; on side 1 it arrives as -10, because moving right narrows
    // that panel.
    EXPECT_EQ((*div.rare->draggable)(0, 10, 3), c.resize);
    // Any phase but 0 must stay silent, or releasing the divider would send one more resize.
    EXPECT_EQ((*div.rare->draggable)(1, 0, 0), std::nullopt);
    EXPECT_EQ(c.side == 0 ? div.style.inset.right : div.style.inset.left, pintra_layout::Dimension::length(0));
    EXPECT_EQ(pr::por_texto(v, std::string("diente1")).size(), 1u) << "drawer title";
    EXPECT_EQ(pr::por_texto(v, std::string("contenido")).size(), 1u);
  }
}

// Two panels that must follow the pointer: one floating with an open drawer, one fixed,
// auto-hiding and closed.
TEST(RagSidebarVista, SeguimientoDelPuntero) {
  RagSidebarState flota = estado(0);
  flota.fijo = false;
  V v = rag_sidebar_view<Msg>(flota, spec(), 0, tema());
  EXPECT_EQ(v.rare->on_pointer_enter, "11:1");
  EXPECT_EQ(v.rare->on_pointer_leave, "11:0");
  RagSidebarState esconde = estado(std::nullopt);
  esconde.autoesconde = true;
  // Without this the closed, auto-hiding panel would be the strip, which has an enter message but
  // no leave message.
  esconde.asomado = true;
  V w = rag_sidebar_view<Msg>(esconde, spec(), 1, tema());
  EXPECT_EQ(w.rare->on_pointer_leave, "11:0");
}

// No tooth has id 42, so the title falls back to an empty string and must not borrow another
// tooth's label.
TEST(RagSidebarVista, AbiertoSinDienteDaTituloVacio) {
  V v = rag_sidebar_view<Msg>(estado(42), spec(), 0, tema());
  EXPECT_EQ(pr::por_texto(v, std::string("")).size(), 1u);
  EXPECT_TRUE(pr::por_texto(v, std::string("diente0")).empty());
}

TEST(RagSidebarVista, ExtrasDeLosDientes) {
  auto s = spec(2);
  // Ignored on the first tooth, which is why only one separator is expected below.
  s.teeth[0].separator = true;
  s.teeth[1].separator = true;
  s.teeth[1].encia = std::tuple<std::string, std::string, Msg>{"+", "Nuevo", "encia"};
  s.teeth[1].encia_grupo = std::tuple<std::string, std::string, Msg>{"⊞", "Grupo", "grupo"};
  s.teeth[1].sub_teeth.push_back(RagSubTooth<Msg>{"sub", "s", std::optional<Msg>("ctx"), glifo(), true});
  // Narrow on purpose: 30 - 18 = 12 falls under the minimum, so the sub-tooth becomes 16 wide and
  // its glyph 10.
  s.rail_width = 30;
  V v = rag_sidebar_view<Msg>(estado(std::nullopt), std::move(s), 0, tema());
  // Rail: [tooth0, separator, tooth1, subs, encia, grupo].
  const V& rail = v.child_views.at(0).child_views.at(0);
  // Two teeth, one separator, and three extras of the second tooth.
  ASSERT_EQ(rail.child_views.size(), 6u);
  EXPECT_EQ(pr::rol(rail.child_views[0]), 7);
  EXPECT_EQ(rail.child_views[1].style.size.height, pintra_layout::Dimension::length(7));
  EXPECT_EQ(pr::rol(rail.child_views[2]), 7);
  // Sub-teeth sit together in one column, so several of them would still count as a single child
  // of the rail.
  const V& sub = rail.child_views[3].child_views.at(0);
  EXPECT_EQ(sub.style.size.width, pintra_layout::Dimension::length(16)) << "never below 16";
  EXPECT_EQ(sub.child_views[0].style.size.width, pintra_layout::Dimension::length(10));
  EXPECT_EQ(sub.semantics->pressed, 1);
  EXPECT_EQ(sub.rare->on_middle_click, "ctx");
  EXPECT_EQ(rail.child_views[4].child_views[0].click_msg, "encia");
  // The centring box hides the button's own size, so the check looks one level further in. This
  // button takes 30, while the group one measures 40 in the same rail.
  EXPECT_EQ(rail.child_views[4].child_views[0].style.size.width, pintra_layout::Dimension::length(30));
  EXPECT_EQ(rail.child_views[5].child_views[0].click_msg, "grupo");
  EXPECT_EQ(rail.child_views[5].child_views[0].style.size.width, pintra_layout::Dimension::length(40));
}

// A drawer spec without a panel. The hold callback answers with two different words, so a click
// shows which value was passed to it.
RagDrawerSpec<Msg> cajon(const std::string& q, bool retenido, bool opciones, bool coincide) {
  // The last two flags go in as coincide, then opciones, the reverse of the parameter order; both
  // are bools, so a mix-up would compile.
  RagDrawerSpec<Msg> d{V(), std::nullopt, "Proyecto", q, {}, "opciones",
                       std::make_shared<const std::function<Msg(bool)>>([](bool b) { return b ? "hold" : "suelta"; }),
                       0, false, retenido, coincide, opciones};
  return d;
}

// The placeholder shows only when the text is empty and not held. Holding adds a cursor after the
// text, and the text counts as dim whenever the search itself is empty, cursor or not.
TEST(Cajon, CampoDeBusqueda) {
  struct { std::string q; bool e; std::string texto; bool apagado; } casos[] = {
      {"", false, "Buscar…", true}, {"", true, "▌", true}, {"tan", true, "tan▌", false}, {"tan", false, "tan", false}};
  const RailTheme t = tema();
  for (const auto& c : casos) {
    V v = drawer_inner<Msg>(cajon(c.q, c.e, false, false), std::nullopt, t);
    auto campo = pr::por_rol(v, 1);
    ASSERT_EQ(campo.size(), 1u);
    // The accessible value is the bare search text: neither placeholder nor cursor may leak into
    // it.
    EXPECT_EQ(pr::valor(*campo[0]), c.q);
    EXPECT_EQ(campo[0]->click_msg, "hold");
    EXPECT_EQ(pr::bytes(*campo[0]->fill), pr::bytes(c.e ? t.field_active : t.field_background));
    const V& texto = campo[0]->child_views[1];
    EXPECT_EQ(pr::texto(texto), c.texto);
    EXPECT_EQ(pr::bytes(texto.text_spec->color), pr::bytes(c.apagado ? t.text_muted : t.text));
  }
}

// One slot, two buttons: with search text it clears, without text it opens the options.
TEST(Cajon, BotonLimpiarUOpciones) {
  const RailTheme t = tema();
  V limpiar = drawer_inner<Msg>(cajon("x", false, false, false), std::nullopt, t);
  auto b = pr::por_etiqueta(limpiar, std::string(kLimpiar));
  ASSERT_EQ(b.size(), 1u);
  // The click passes false to the hold callback. In a real panel that becomes SetRetenido with
  // false, which also empties the search.
  EXPECT_EQ(b[0]->click_msg, "suelta");
  EXPECT_FALSE(b[0]->painter) << "no halo on the clear button";
  EXPECT_TRUE(pr::por_etiqueta(limpiar, std::string(kOpciones)).empty());
  // Pressed state and fill follow only the open card, while the halo lights up for an open card or
  // for matches.
  for (auto [abiertas, coincide] : {std::pair{false, false}, {true, false}, {false, true}}) {
    V v = drawer_inner<Msg>(cajon("", false, abiertas, coincide), std::nullopt, t);
    auto o = pr::por_etiqueta(v, std::string(kOpciones));
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0]->click_msg, "opciones");
    EXPECT_EQ(o[0]->semantics->pressed, abiertas ? 1 : 0);
    EXPECT_EQ(pr::bytes(*o[0]->fill), pr::bytes(abiertas ? t.button_active : t.button_background));
    auto ts = pintra_text::Typesetter::embedded_only();
    auto halo = pr::pintar(*o[0], ts, {0, 0, 22, 22});
    ASSERT_EQ(halo.size(), 1u);
    const auto esperado = pr::bytes((abiertas || coincide) ? t.emphasis : t.text_muted);
    // The red byte is enough to tell the two colours apart: 0 for emphasis, 0.4 for muted text.
    EXPECT_EQ(pr::bytes(*halo[0].color)[0], esperado[0]);
    EXPECT_EQ(pr::bytes(*halo[0].color)[3], 49);
  }
}

TEST(Cajon, SinTituloTamanoFijoYTarjeta) {
  const RailTheme t = tema();
  auto d = cajon("", false, false, false);
  // Hides the title, although the spec still carries one.
  d.bare_drawer = true;
  V v = drawer_inner<Msg>(std::move(d), std::nullopt, t);
  EXPECT_TRUE(pr::por_texto(v, std::string("Proyecto")).empty());
  auto f = cajon("", false, false, false);
  V fijo = drawer_inner<Msg>(std::move(f), std::pair<float, float>{200, 20}, t);
  EXPECT_EQ(fijo.style.size.width, pintra_layout::Dimension::length(200));
  // A total height of 20 leaves nothing for the second child, whose height ends at 0.
  EXPECT_EQ(fijo.child_views[1].style.size.height, pintra_layout::Dimension::length(0));
  auto g = cajon("", false, true, false);
  RagSidebarState st;
  st.fijo = true;
  auto mapper = std::make_shared<const std::function<Msg(RagSidebarMsg)>>([](RagSidebarMsg e) { return nombre(e); });
  // Groups are what add the card as a third child of the drawer.
  g.groups = dispo_groups<Msg>(st, {true, true, true, true, true}, mapper);
  V con = drawer_inner<Msg>(std::move(g), std::nullopt, t);
  ASSERT_EQ(con.child_views.size(), 3u);
  EXPECT_EQ(con.child_views[2].style.inset.top, pintra_layout::Dimension::length(30));
  V tarjeta = rag_multiselect_view<Msg>(st, {true, true, false, false, true}, mapper, t);
  // The card's title plus three groups. The two flags that are off leave no gap, so the last group
  // directly follows the second.
  ASSERT_EQ(tarjeta.child_views.size(), 4u);
  EXPECT_EQ(pr::texto(tarjeta.child_views[0]), "Disposición");
  EXPECT_EQ(pr::texto(tarjeta.child_views[3].child_views[0]), "Fondo");
  // Goes through the second group to its segment row; its options send index 2, SetFijo, with 0
  // for the first and 1 for the second.
  const V& seg = tarjeta.child_views[2].child_views[1].child_views[0];
  ASSERT_EQ(seg.child_views.size(), 2u);
  EXPECT_EQ(seg.child_views[1].semantics->pressed, 1) << "fijo is set";
  EXPECT_EQ(seg.child_views[0].click_msg, "2:0");
  EXPECT_EQ(seg.child_views[1].click_msg, "2:1");
  // With no groups the title alone remains.
  EXPECT_EQ(multiswitch_card<Msg>({}, t).child_views.size(), 1u);
}

}  // namespace
