// Row views and the assembled tree: chevrons, labels, roles, pinned stacks, the wheel and
// the size cell.
#include <gtest/gtest.h>

#include <string>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_prueba/inspector.hpp"
#include "pintra_widget_tree/tree.hpp"

namespace {
using namespace pintra_widget_tree;
namespace pr = pintra_widget_prueba;
using Msg = std::string;
using V = pintra_compositor::View<Msg>;
using D = pintra_layout::Dimension;
using Row = TreeRow<Msg>;

// Puts the label into both messages, so a test can tell from the text alone which row was hit and
// whether its chevron or its label sent it.
Row fila_t(std::string label, std::uint64_t depth, bool expandable, bool expanded, bool selected = false) {
  return Row(label, depth, expandable, expanded, selected, "toggle " + label, "select " + label);
}

// Builds a scroll callback that logs each delta as "dx,dy", cut to whole numbers, and returns the
// same text as the message. It holds the log by reference, so the vector must outlive every view
// that keeps the callback.
std::shared_ptr<const std::function<Msg(float, float)>> registro_t(std::vector<std::string>& log) {
  return std::make_shared<const std::function<Msg(float, float)>>([&log](float dx, float dy) {
    std::string s = std::to_string(int(dx)) + "," + std::to_string(int(dy));
    log.push_back(s);
    return s;
  });
}

TEST(TreeRowView, ChevronSegunEstado) {
  const TreePalette p;
  // The third row is a leaf: its glyph is a blank, so the chevron cell is still there and keeps
  // its 16 px, and labels of leaves and branches line up.
  struct Caso { bool exp, open; const char* glifo; const char* etiqueta; } casos[] = {
      {true, true, "v", "Plegar src"}, {true, false, ">", "Desplegar src"}, {false, false, " ", ""}};
  for (const Caso& c : casos) {
    // With the flag before the last argument false, the width of 0 is ignored and the row fills
    // its parent; the tests that pass true get that width as a fixed length.
    V v = tree_row_view_ancho<Msg>(fila_t("src", 1, c.exp, c.open), 22, 14, false, p, false, 0);
    const V& ch = v.child_views[0];
    EXPECT_EQ(pr::texto(ch.child_views[0]), c.glifo);
    EXPECT_EQ(ch.style.size.width, D::length(16));
    EXPECT_EQ(ch.style.size.height, D::length(22));
    if (c.exp) {
      EXPECT_EQ(pr::rol(ch), 0);
      EXPECT_EQ(pr::etiqueta(ch), c.etiqueta);
      // The expanded state has three values: 1 for open, 0 for closed and kUnset for a row that
      // cannot open. A leaf must not report 0, which would announce it as a closed branch.
      EXPECT_EQ(ch.semantics->expanded, c.open ? 1 : 0);
      EXPECT_EQ(*ch.click_msg, "toggle src");
      EXPECT_TRUE(ch.hover_fill);
      EXPECT_EQ(v.semantics->expanded, c.open ? 1 : 0);
    } else {
      EXPECT_FALSE(ch.semantics);
      EXPECT_FALSE(ch.click_msg);
      EXPECT_FALSE(ch.hover_fill);
      EXPECT_EQ(v.semantics->expanded, pintra_compositor::semantics::kUnset);
    }
    EXPECT_EQ(v.style.size.width, D::percent(1));
    // The 8 px base padding plus one indent of 14 for depth 1.
    EXPECT_EQ(v.style.padding.left.value, 8 + 14);
    EXPECT_EQ(pr::rol(v), 18);
    EXPECT_EQ(pr::etiqueta(v), "src");
    EXPECT_FALSE(v.click_msg);  // only the chevron and the label react to a click
    ASSERT_EQ(v.child_views.size(), 2u);
    EXPECT_EQ(*v.child_views[1].click_msg, "select src");
    EXPECT_TRUE(v.child_views[1].text_spec->ellipsis);
  }
}

TEST(TreeRowView, IconoContenidoTrailingYMensajes) {
  TreePalette p;
  // With an icon and a trailing view the children are chevron, icon, content and trailing, in that
  // order; the indexes below depend on it.
  Row r = Row::with_trailing(Row::with_icon(fila_t("a", 0, false, false, true), V().text("i", 10, {})), V().text("t", 10, {}));
  r.content = V().text("contenido", 10, {});
  r.on_right_click = "menu";
  r.on_double_tap = "abrir";
  r.accent = Color{1, 0, 0, 1};
  V v = tree_row_view_ancho<Msg>(std::move(r), 20, 14, true, p, true, 333);
  EXPECT_EQ(v.style.size.width, D::length(333));
  ASSERT_EQ(v.child_views.size(), 4u);
  EXPECT_EQ(v.child_views[1].style.size.width, D::length(20));
  EXPECT_EQ(pr::texto(v.child_views[1].child_views[0]), "i");
  EXPECT_EQ(pr::texto(v.child_views[2].child_views[0]), "contenido");
  EXPECT_FALSE(v.child_views[2].click_msg);  // content replaces the label and its message
  EXPECT_TRUE(pr::por_texto<Msg>(v, "a").empty());
  EXPECT_EQ(pr::texto(v.child_views[3].child_views[0]), "t");
  EXPECT_EQ(v.child_views[3].style.padding.left.value, 4);
  EXPECT_EQ(*v.rare->on_right_click, "menu");
  EXPECT_EQ(*v.rare->on_double_tap, "abrir");
  // The row has both a selection and an accent, and its background follows the selection.
  EXPECT_EQ(pr::bytes(*v.fill), pr::bytes(p.selected));
  EXPECT_EQ(v.semantics->checked, 1);
  EXPECT_FALSE(v.painter);  // depth 0, no share
  Row sin = fila_t("b", 0, false, false);
  sin.accent = Color{1, 0, 0, 1};
  V w = tree_row_view_ancho<Msg>(std::move(sin), 20, 14, true, p, true, 100);
  // Without an icon the label moves up to index 1. The accent colours its text and leaves the fill
  // of an unselected row at the plain background.
  EXPECT_EQ(pr::bytes(w.child_views[1].text_spec->color), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pr::bytes(*w.fill), pr::bytes(p.background));
}

TEST(TreeRowView, PintorConGuiasOBarra) {
  auto ts = pintra_text::Typesetter::embedded_only();
  V g = tree_row_view_ancho<Msg>(fila_t("x", 2, false, false), 22, 14, true, TreePalette{}, true, 300);
  ASSERT_TRUE(g.painter);
  // Depth 2 with guides draws one line per level and no bar, since the row has no share.
  EXPECT_EQ(pr::pintar(g, ts, {0, 0, 300, 22}).size(), 2u);
  Row b = fila_t("y", 0, false, false);
  b.share = 0.5f;
  V bv = tree_row_view_ancho<Msg>(std::move(b), 22, 14, true, TreePalette{}, true, 300);
  ASSERT_TRUE(bv.painter);
  // At depth 0 there are no guides to draw even though they are switched on, so the one stroke is
  // the share bar.
  EXPECT_EQ(pr::pintar(bv, ts, {0, 0, 300, 22}).size(), 1u);
}

TEST(AnchoDeFilas, MaximoDeLasFilas) {
  std::vector<Row> filas;
  EXPECT_EQ(ancho_de_filas<Msg>(filas, 14, true), 0);
  filas.push_back(fila_t("ca\xC3\xB1o", 2, false, false));
  filas.push_back(fila_t("ab", 0, false, false));
  // The deeper row wins: 29.76 + 28 + 58 = 115.76, against 14.88 + 58 = 72.88 for "ab". Without
  // icons the fixed part falls from 58 to 38, which gives 95.76.
  EXPECT_NEAR(ancho_de_filas<Msg>(filas, 14, true), 115.76f, 1e-4);
  EXPECT_NEAR(ancho_de_filas<Msg>(filas, 14, false), 95.76f, 1e-4);
  EXPECT_EQ(ancho_de_filas<Msg>(filas, NAN, false), 0);  // every width is NaN: all skipped
}

// Makes n closed, expandable rows named fila0, fila1 and so on, with depths that cycle through 0,
// 1 and 2. Tests that pin rows use other labels, so a search by label finds no ordinary row by
// accident.
TreeSpec<Msg> arbol_de(std::size_t n) {
  TreeSpec<Msg> s;
  for (std::size_t i = 0; i < n; ++i) s.rows.push_back(fila_t("fila" + std::to_string(i), i % 3, true, false));
  return s;
}

TEST(TreeView, SinFijadasSoloElContenedor) {
  std::vector<std::string> log;
  TreeScroll<Msg> sc;
  sc.on_scroll = registro_t(log);
  sc.viewport = {200, 110};
  sc.offset = {-5, 30};
  // Narrower than the 200 px viewport, so the column is widened to 200 and no horizontal bar is
  // needed, while 20 rows of 22 px overflow the height of 110.
  sc.content_width = 150;
  V v = tree_view_2d<Msg>(arbol_de(20), std::move(sc));
  EXPECT_EQ(pr::rol(v), 17);
  EXPECT_TRUE(v.clip);
  ASSERT_EQ(v.child_views.size(), 1u);
  const V& scroll = v.child_views[0];
  EXPECT_EQ(scroll.style.size.width, D::length(200));
  EXPECT_EQ(scroll.style.size.height, D::length(110));
  const V& desplazado = scroll.child_views[0];
  EXPECT_EQ(desplazado.style.inset.left, D::length(-0.0f));  // negative offsets start at 0
  EXPECT_EQ(desplazado.style.inset.top, D::length(-30));
  const V& columna = desplazado.child_views[0];
  EXPECT_EQ(columna.style.size.width, D::length(200));  // max(content width, viewport width)
  EXPECT_EQ(columna.style.size.height, D::length(22 * 20));
  EXPECT_EQ(columna.child_views.size(), 20u);
  EXPECT_EQ(columna.child_views[3].style.size.width, D::length(200));
  EXPECT_EQ(scroll.child_views.size(), 2u);  // content and the vertical bar only
  // No size cell was given and nothing else here needs painting, so the tree carries no painter.
  EXPECT_FALSE(v.painter);
}

TEST(TreeView, SinFilas) {
  std::vector<std::string> log;
  TreeScroll<Msg> sc;
  sc.on_scroll = registro_t(log);
  sc.viewport = {200, 300};
  V v = tree_view_2d<Msg>(TreeSpec<Msg>{}, std::move(sc));
  const V& scroll = v.child_views[0];
  // The one child is the scrolled content, which is still built with a column of height 0.
  EXPECT_EQ(scroll.child_views.size(), 1u);  // no bars
  EXPECT_EQ(scroll.child_views[0].child_views[0].style.size.height, D::length(0));
  EXPECT_EQ(pr::bytes(*v.fill), pr::bytes(TreePalette{}.background));
}

TEST(TreeView, RuedaPropiaSinResto) {
  std::vector<std::string> log;
  TreeScroll<Msg> sc;
  sc.on_scroll = registro_t(log);
  sc.viewport = {200, 300};
  V v = tree_view_2d<Msg>(arbol_de(3), std::move(sc));
  // The handler returns an optional message and the part of the delta left over on each axis. A
  // zero delta must produce no message.
  auto [m0, rx0, ry0] = (*v.rare->on_scroll_take)(0, 0);
  EXPECT_FALSE(m0);
  auto [m1, rx1, ry1] = (*v.rare->on_scroll_take)(0.5f, -2);
  // Wheel lines are turned into pixels at 48 per line: 0.5 gives 24 and -2 gives -96. The three
  // rows need only 66 of the 300 px, yet the tree still reports the movement and leaves no
  // remainder.
  EXPECT_EQ(*m1, "24,-96");
  EXPECT_EQ(rx1, 0);
  EXPECT_EQ(ry1, 0);
}

// The tree must size itself from its container, never from the viewport it was handed:
// a caller that reads the viewport back from the cell the tree writes would otherwise keep
// the first fallback height for ever.
TEST(TreeView, AltoPropioNoSaleDeLaCeldaQueEscribe) {
  auto ts = pintra_text::Typesetter::embedded_only();
  std::vector<std::string> log;
  const TamanoVisible celda;
  float alto_visto = 628;  // the caller's fallback before the first measurement
  // The first frame is built with the fallback of 628 and the second with the height read back
  // from the cell, so a tree that sized itself from its viewport would be caught here.
  for (int frame = 0; frame < 2; ++frame) {
    TreeScroll<Msg> sc;
    sc.on_scroll = registro_t(log);
    // The copy given to the tree shares its storage with celda, which is how the size written
    // during painting can be read back through celda afterwards.
    sc.size_cell = celda;
    sc.viewport = {240, alto_visto};
    V v = tree_view_2d<Msg>(arbol_de(50), std::move(sc));
    EXPECT_EQ(v.style.size.height, D::percent(1));
    EXPECT_EQ(v.style.size.width, D::percent(1));
    ASSERT_TRUE(v.painter);
    // Painting has to happen before the cell is read: the painter draws nothing, but it stores the
    // size of the rectangle it was given.
    EXPECT_TRUE(pr::pintar(v, ts, {0, 40, 240, 400}).empty());  // laid out in a 400-high drawer
    alto_visto = celda.px().second;
  }
  EXPECT_EQ(celda.px(), (std::pair<float, float>{240, 400}));
  EXPECT_EQ(alto_visto, 400);
}

TEST(TreeView, FilasFijadasEnLasPilas) {
  std::vector<std::string> log;
  TreeScroll<Msg> sc;
  sc.on_scroll = registro_t(log);
  // 132 / 22 is 6 rows, and a third of that gives the 2 slots of each stack.
  sc.viewport = {200, 132};  // capacity 2
  sc.offset = {7, 60};
  sc.content_width = 260;
  // Out of order on purpose: the widget sorts by y.
  sc.pinned.push_back(FilaFijada<Msg>{fila_t("abajo", 0, false, false), 22 * 12, false});
  sc.pinned.push_back(FilaFijada<Msg>{fila_t("cero", 0, false, false), 0, false});
  sc.pinned.push_back(FilaFijada<Msg>{fila_t("uno", 1, false, false), 22, false});
  // At y 88 this row lies inside the viewport, which covers 60 to 192. The top stack is already
  // full, and its bottom edge at 110 is above the limit of 170 for the second bottom slot, so it
  // is not pinned.
  sc.pinned.push_back(FilaFijada<Msg>{fila_t("visible", 1, false, false), 22 * 4, false});
  V v = tree_view_2d<Msg>(arbol_de(20), std::move(sc));
  // scroll, three pinned rows, top and bottom separators
  ASSERT_EQ(v.child_views.size(), 6u);
  const V& f0 = v.child_views[1];
  EXPECT_EQ(f0.style.inset.top, D::length(0));
  EXPECT_EQ(f0.style.inset.right, D::length(10));
  EXPECT_EQ(f0.style.size.height, D::length(22));
  EXPECT_TRUE(f0.clip);
  // Pinned rows stay put vertically but follow the horizontal offset of 7, inside a clipped box,
  // so they stay aligned with the rows that scroll.
  EXPECT_EQ(f0.child_views[0].style.inset.left, D::length(-7));
  EXPECT_EQ(f0.child_views[0].style.size.width, D::length(260));
  EXPECT_EQ(pr::etiqueta(f0.child_views[0].child_views[0]), "cero");
  const V& f1 = v.child_views[2];
  EXPECT_EQ(f1.style.inset.top, D::length(22));
  EXPECT_EQ(pr::etiqueta(f1.child_views[0].child_views[0]), "uno");
  // The row at y 264 ends at 286, below the viewport's end at 192, so it takes the lowest bottom
  // slot, measured from the bottom edge.
  const V& f2 = v.child_views[3];
  EXPECT_EQ(f2.style.inset.bottom, D::length(0));
  EXPECT_EQ(pr::etiqueta(f2.child_views[0].child_views[0]), "abajo");
  // Each separator lies at the inner edge of its stack: two rows put the top one at 44, and one
  // row puts the bottom one 22 px above the lower edge.
  EXPECT_EQ(v.child_views[4].style.inset.top, D::length(44));
  EXPECT_EQ(v.child_views[5].style.inset.bottom, D::length(22));
  EXPECT_EQ(v.child_views[5].style.size.height, D::length(1));
  EXPECT_EQ(pr::bytes(*v.child_views[5].fill), pr::bytes(TreePalette{}.guide));
  EXPECT_TRUE(pr::por_etiqueta<Msg>(v, "visible").empty());
}

TEST(TreeView, FijadasConAltoDeFilaCeroNoSeMuestran) {
  std::vector<std::string> log;
  TreeSpec<Msg> s = arbol_de(3);
  s.row_height = 0;
  TreeScroll<Msg> sc;
  sc.on_scroll = registro_t(log);
  sc.viewport = {200, 100};
  sc.offset = {0, 50};
  // The row is forced, yet reparto_fijadas leaves all rows unpinned when the row height is not
  // positive. The scroll area is then the only child, with no pinned rows and no separators.
  sc.pinned.push_back(FilaFijada<Msg>{fila_t("f", 0, false, false), 0, true});
  V v = tree_view_2d<Msg>(std::move(s), std::move(sc));
  EXPECT_EQ(v.child_views.size(), 1u);
}

}  // namespace
