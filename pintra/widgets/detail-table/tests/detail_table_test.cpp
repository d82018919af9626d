// Header arrows and values, resize handles, cell sizing, row fills, leading boxes, the
// wrapper and the scroll body.
#include <gtest/gtest.h>

#include <string>

#include "pintra_text/typesetter.hpp"
#include "pintra_widget_detail_table/detail_table.hpp"
#include "pintra_widget_prueba/inspector.hpp"
#include "pintra_widget_prueba/ventana.hpp"

namespace {
using namespace pintra_widget_detail_table;
namespace pr = pintra_widget_prueba;
using Msg = std::string;
using V = pintra_compositor::View<Msg>;
using D = pintra_layout::Dimension;

// Gives each entry its own red value, from 0.05 for background to 0.50 for thumb in steps of 0.05.
// Comparing bytes therefore tells exactly which palette entry a view used.
DetailTablePalette paleta_t() {
  DetailTablePalette p;
  Color* c[] = {&p.background, &p.row_alt, &p.header, &p.selected, &p.hover, &p.text, &p.muted, &p.dim, &p.accent, &p.thumb};
  for (int i = 0; i < 10; ++i) *c[i] = Color{float(i + 1) / 20, 0, 0, 1};
  return p;
}

// Kept at namespace scope because the specs only borrow their columns. The third width has tag 7,
// which is neither constant, to cover the rule that any tag other than kFixed is flexible.
const std::vector<Column> kTres = {{"Nombre", ColumnWidth::Flex(2), 0}, {"Cambios", ColumnWidth::Fixed(80), 2},
                                   {"Autor", ColumnWidth{7, 1}, 1}};

// Row i holds the cells "a" plus i, "b" and "c" and the message "fila " plus i, so a mixed-up row
// or message shows in the failed comparison.
DetailTableSpec<Msg> tabla_t(std::size_t n, SortState sort = {}) {
  DetailTableSpec<Msg> s;
  s.columns = kTres;
  s.sort = sort;
  s.palette = paleta_t();
  for (std::size_t i = 0; i < n; ++i)
    s.rows.push_back(DetailRow<Msg>{std::nullopt, {"a" + std::to_string(i), "b", "c"}, "fila " + std::to_string(i), std::nullopt, false});
  return s;
}

// Holds only for a table without a title; a title takes child 0 and moves the header to child 1.
const V& cabecera_de(const V& t) { return t.child_views[0]; }
// Goes from header cell to inner box to text. The text comes first in the box, and a resize
// handle, where there is one, second.
const V& texto_cab(const V& celda) { return celda.child_views[0].child_views[0]; }

TEST(Medidas, Tablas) {
  // Height 16 meets both floors: 16 - 2 = 14 is raised to 18, and 0.72 x 16 = 11.52 to 13. Height
  // 26 meets the icon's cap, as 18.72 is cut to 18. Height 20 gives 14.4, inside the icon's range.
  struct A { float rh, cab, icono; } casos[] = {{26, 24, 18}, {16, 18, 13}, {20, 18, 14.4f}};
  for (const A& c : casos) {
    EXPECT_FLOAT_EQ(alto_cabecera(c.rh), c.cab) << c.rh;
    EXPECT_FLOAT_EQ(lado_icono(c.rh), c.icono) << c.rh;
  }
  EXPECT_EQ(etiqueta_asa(0), "Ancho de la columna 1");
}

// The default sort names column 0 but has direction 2, and the direction is tested first, so
// column 0 stays as dim as the others.
TEST(DetailTable, SinOrdenTodoAtenuado) {
  V t = detail_table_view_con<Msg>(tabla_t(0));
  EXPECT_EQ(pr::rol(t), 19);
  const V& cab = cabecera_de(t);
  EXPECT_EQ(pr::rol(cab), 20);
  EXPECT_EQ(cab.style.size.height, D::length(24));
  EXPECT_EQ(pr::bytes(*cab.fill), pr::bytes(paleta_t().header));
  EXPECT_FALSE(cab.click_msg);
  ASSERT_EQ(cab.child_views.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pr::rol(cab.child_views[i]), 22);
    EXPECT_EQ(pr::valor(cab.child_views[i]), "sin ordenar");
    EXPECT_EQ(pr::etiqueta(cab.child_views[i]), kTres[i].label);
    EXPECT_EQ(pr::texto(texto_cab(cab.child_views[i])), kTres[i].label);
    EXPECT_EQ(pr::bytes(texto_cab(cab.child_views[i]).text_spec->color), pr::bytes(paleta_t().dim));
    EXPECT_EQ(texto_cab(cab.child_views[i]).text_spec->align, kTres[i].align);
    EXPECT_EQ(cab.child_views[i].child_views[0].child_views.size(), 1u);  // no handles
  }
}

TEST(DetailTable, FlechasYValores) {
  // claro marks the headers expected in the full text colour instead of the dim one. The last case
  // sorts by column 7 of a three-column table: no index matches, so every header stays plain.
  struct Caso { SortState s; std::vector<std::string> textos, valores; std::vector<bool> claro; } casos[] = {
      {{1, 1}, {"Nombre", "Cambios \u25BC", "Autor"}, {"sin ordenar", "descendente", "sin ordenar"}, {false, true, false}},
      {{0, 0}, {"Nombre \u25B2", "Cambios", "Autor"}, {"ascendente", "sin ordenar", "sin ordenar"}, {true, false, false}},
      {{7, 0}, {"Nombre", "Cambios", "Autor"}, {"sin ordenar", "sin ordenar", "sin ordenar"}, {false, false, false}},
  };
  for (const Caso& c : casos) {
    V t = detail_table_view_con<Msg>(tabla_t(1, c.s));
    const V& cab = cabecera_de(t);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(c.textos[i]);
      EXPECT_EQ(pr::texto(texto_cab(cab.child_views[i])), c.textos[i]);
      EXPECT_EQ(pr::valor(cab.child_views[i]), c.valores[i]);
      EXPECT_EQ(pr::etiqueta(cab.child_views[i]), kTres[i].label);  // never the arrow
      EXPECT_EQ(pr::bytes(texto_cab(cab.child_views[i]).text_spec->color),
                pr::bytes(c.claro[i] ? paleta_t().text : paleta_t().dim));
    }
  }
}

TEST(DetailTable, AsasDeAnchoYArrastre) {
  std::vector<std::pair<std::uint64_t, float>> llamadas;
  // Records every call, so the deltas can be checked apart from the returned message, which
  // carries only the index.
  OnResize<Msg> cb = std::make_shared<const std::function<Msg(std::uint64_t, float)>>([&](std::uint64_t i, float dx) {
    llamadas.emplace_back(i, dx);
    return "resize " + std::to_string(i);
  });
  V t = detail_table_view_con<Msg>(tabla_t(2), {}, cb);
  const auto asas = pr::por_rol<Msg>(t, 31);
  // Three columns give two handles, because the last column gets none.
  ASSERT_EQ(asas.size(), 2u);
  EXPECT_EQ(pr::etiqueta(*asas[0]), "Ancho de la columna 1");
  EXPECT_EQ(pr::etiqueta(*asas[1]), "Ancho de la columna 2");
  EXPECT_EQ(asas[1]->rare->cursor, 11);
  EXPECT_EQ(asas[1]->style.size.width, D::length(6));
  EXPECT_EQ(asas[1]->style.inset.right, D::length(0));
  EXPECT_FALSE(asas[1]->fill);
  EXPECT_EQ(pr::bytes(*asas[1]->hover_fill), pr::bytes(paleta_t().accent));
  EXPECT_EQ(cabecera_de(t).child_views[2].child_views[0].child_views.size(), 1u);  // none on the last column
  // The handle ignores the first argument and the vertical delta 9; only index 1 and dx 5 reach
  // the callback.
  EXPECT_EQ(*(*asas[1]->rare->draggable)(0, 5, 9), "resize 1");
  (*asas[1]->rare->draggable)(1, 0, 0);
  // The second call, with zero deltas, is reported as well, as {1, 0}; the handle does not filter
  // out drags without movement.
  EXPECT_EQ(llamadas, (std::vector<std::pair<std::uint64_t, float>>{{1, 5}, {1, 0}}));
}

TEST(DetailTable, AnchosDeCelda) {
  V fija = col_cell<Msg>(ColumnWidth::Fixed(80), V());
  EXPECT_EQ(fija.style.size.width, D::length(80));
  EXPECT_EQ(fija.style.flex_grow, 0);
  EXPECT_EQ(fija.style.flex_shrink, 0);
  // With an automatic basis the explicit width of 80 decides, and zero grow and shrink hold the
  // cell there however wide the table is.
  EXPECT_TRUE(fija.style.flex_basis.is_auto());
  EXPECT_EQ(pr::rol(fija), 21);
  EXPECT_EQ(fija.style.size.height, D::percent(1));
  // Both widths must give the same cell. The zero basis shares the free space by grow factor
  // alone, so a factor of 2 gets twice the width of a factor of 1, and the zero minimum lets a
  // cell become narrower than its text.
  for (ColumnWidth w : {ColumnWidth::Flex(2), ColumnWidth{7, 2}}) {
    V flex = col_cell<Msg>(w, V());
    EXPECT_TRUE(flex.style.size.width.is_auto());
    EXPECT_EQ(flex.style.min_size.width, D::length(0));
    EXPECT_EQ(flex.style.flex_basis, D::length(0));
    EXPECT_EQ(flex.style.flex_grow, 2);
    EXPECT_EQ(flex.style.flex_shrink, 1);
  }
}

TEST(DetailTable, FilasAlternasSeleccionYCeldas) {
  DetailTableSpec<Msg> s = tabla_t(4);
  // Each row is altered for one rule. Row 2 would be an even stripe, so its selection has to win
  // over the stripe; row 3 is two cells short; row 1 has one cell too many; row 0 has its own text
  // colour.
  s.rows[2].selected = true;
  s.rows[3].cells = {"solo"};
  s.rows[1].cells.push_back("sobra");
  s.rows[0].accent = Color{0, 1, 0, 1};
  s.title = "Detalle";
  V t = detail_table_view_con<Msg>(std::move(s));
  ASSERT_EQ(t.child_views.size(), 6u);  // title, header, four rows
  EXPECT_EQ(pr::texto(t.child_views[0]), "Detalle");
  EXPECT_EQ(t.child_views[0].style.size.height, D::length(18));
  const DetailTablePalette p = paleta_t();
  // Stripes follow the row index, so selecting row 2 replaces its colour without shifting row 3,
  // which stays on the odd stripe.
  const Color esperado[] = {p.background, p.row_alt, p.selected, p.row_alt};
  for (int r = 0; r < 4; ++r) {
    const V& f = t.child_views[2 + r];
    EXPECT_EQ(pr::bytes(*f.fill), pr::bytes(esperado[r])) << r;
    EXPECT_EQ(pr::bytes(*f.hover_fill), pr::bytes(p.hover)) << r;  // selected rows keep it
    EXPECT_EQ(f.semantics->checked, r == 2 ? 1 : 0);
    EXPECT_EQ(*f.click_msg, "fila " + std::to_string(r));
    EXPECT_EQ(f.child_views.size(), 3u);
  }
  const V& f0 = t.child_views[2];
  // The accent colours the first cell only; the second cell of the same row keeps the muted
  // colour.
  EXPECT_EQ(pr::bytes(f0.child_views[0].child_views[0].text_spec->color), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pr::bytes(f0.child_views[1].child_views[0].text_spec->color), pr::bytes(p.muted));
  EXPECT_EQ(pr::bytes(t.child_views[3].child_views[0].child_views[0].text_spec->color), pr::bytes(p.text));
  EXPECT_EQ(t.child_views[3].child_views[0].child_views[0].text_spec->size, 11.5f);
  EXPECT_EQ(t.child_views[3].child_views[1].child_views[0].text_spec->align, 2);
  const V& f3 = t.child_views[5];
  // Cells are built per column, not per string. Missing strings become empty texts that keep their
  // columns in place, and a surplus string is never read.
  EXPECT_EQ(pr::texto(f3.child_views[0].child_views[0]), "solo");
  EXPECT_EQ(pr::texto(f3.child_views[1].child_views[0]), "");
  EXPECT_EQ(pr::texto(f3.child_views[2].child_views[0]), "");
  EXPECT_TRUE(pr::por_texto<Msg>(t, "sobra").empty());
}

// Without columns the header and the rows are still built, each with no cells.
TEST(DetailTable, SinColumnas) {
  DetailTableSpec<Msg> s = tabla_t(2);
  s.columns = {};
  V t = detail_table_view_con<Msg>(std::move(s));
  EXPECT_TRUE(cabecera_de(t).child_views.empty());
  EXPECT_TRUE(t.child_views[1].child_views.empty());
}

TEST(DetailTable, IconoInicialYEnvoltorio) {
  DetailTableSpec<Msg> s = tabla_t(2);
  s.rows[1].leading = V().text("*", 10, {});
  std::vector<std::pair<std::uint64_t, std::string>> visto;
  // The wrapper gets the finished row, its index and its message, and what it returns stands in
  // the row's place in the table.
  RowWrapper<Msg> envolver = [&](V fila, std::uint64_t r, Msg m) {
    visto.emplace_back(r, m);
    std::vector<V> c;
    c.push_back(std::move(fila));
    return V().aria_label("envuelta").children(std::move(c));
  };
  V t = detail_table_view_con<Msg>(std::move(s), envolver);
  EXPECT_EQ(visto, (std::vector<std::pair<std::uint64_t, std::string>>{{0, "fila 0"}, {1, "fila 1"}}));
  ASSERT_EQ(pr::por_etiqueta<Msg>(t, "envuelta").size(), 2u);
  // Child 0 is the header, so child 2 is the wrapper of row 1 and its only child is the row. The
  // row still has its click message although the wrapper was given one too.
  const V& fila1 = t.child_views[2].child_views[0];
  EXPECT_EQ(*fila1.click_msg, "fila 1");
  // A leading view adds a level: the first cell then holds a pair, with the icon box first and the
  // text second. The default row height of 26 gives the 18 px box, whose zero shrink keeps a long
  // text from squeezing it.
  const V& par = fila1.child_views[0].child_views[0];
  ASSERT_EQ(par.child_views.size(), 2u);
  EXPECT_EQ(par.child_views[0].style.size.width, D::length(18));
  EXPECT_EQ(par.child_views[0].style.flex_shrink, 0);
  EXPECT_EQ(pr::texto(par.child_views[0].child_views[0]), "*");
  EXPECT_EQ(pr::texto(par.child_views[1]), "a1");
}

TEST(DetailTable, ConBindingLaCabeceraQuedaFija) {
  auto ts = pintra_text::Typesetter::embedded_only();
  pintra_widget_scroll::ScrollBinding<Msg> b;
  b.on_scroll = std::make_shared<const std::function<Msg(float)>>([](float) { return std::string("s"); });
  // 52 px is two rows of 26, while the five rows need 130.
  b.viewport = 52;
  const pintra_widget_scroll::AltoVisible alto;
  V t = detail_table_view_con<Msg>(tabla_t(5), {}, nullptr, b, alto);
  ASSERT_EQ(t.child_views.size(), 2u);  // header and scroll body
  EXPECT_EQ(pr::rol(t.child_views[0]), 20);
  pr::pintar(t.child_views[1], ts, {0, 0, 300, 77});
  // alto was passed by value and still reads 77 once the body is painted, so the copy inside the
  // table shares its measured height with this one.
  EXPECT_EQ(alto.px(), 77);
  const auto barras = pr::por_rol<Msg>(t.child_views[1], 9);
  ASSERT_EQ(barras.size(), 1u);
  // The accent passed to the scroll body ends up as the hover colour of the bar's first child.
  const V& pulgar = barras[0]->child_views[0];
  EXPECT_EQ(pr::bytes(*pulgar.hover_fill), pr::bytes(paleta_t().accent));
  // Only the five rows are found here. The header has role 20 too, but it sits outside the scroll
  // body and so does not move with the rows.
  EXPECT_EQ(pr::por_rol<Msg>(t.child_views[1], 20).size(), 5u);
}

// The last number before a text column keeps a space after it: laid out, the number's text
// box ends 12 px before the text box of the next column begins (the row gap adds 8).
TEST(DetailTable, ElUltimoNumeroNoTocaElTexto) {
  // Two end-aligned columns stand before a start-aligned one, so only index 2 gets the extra
  // space: index 0 is not end-aligned, index 1 is followed by another number and index 3 is last.
  // The vector has to stay alive until the table is built, since the spec borrows it.
  const std::vector<Column> cols = {{"nombre", ColumnWidth::Flex(2), 0}, {"hijos", ColumnWidth::Fixed(84), 2},
                                    {"tandas", ColumnWidth::Fixed(84), 2}, {"descripcion", ColumnWidth::Flex(3), 0}};
  EXPECT_EQ(hueco_tras(cols, 0), 0.0f);
  EXPECT_EQ(hueco_tras(cols, 1), 0.0f) << "a number followed by a number keeps its column's width";
  EXPECT_EQ(hueco_tras(cols, 2), 12.0f);
  EXPECT_EQ(hueco_tras(cols, 3), 0.0f);
  DetailTableSpec<Msg> s;
  s.columns = cols;
  s.palette = paleta_t();
  s.rows.push_back(DetailRow<Msg>{std::nullopt, {"ovido", "45", "187", "sin descripción"}, "f", std::nullopt, false});
  auto ts = pintra_text::Typesetter::embedded_only();
  auto c = pr::montar_como_ventana<Msg>(detail_table_view_con<Msg>(std::move(s)), 600, 100, ts);
  ASSERT_TRUE(c);
  // Checks one pair from the body and one from the header, because both apply hueco_tras on their
  // own and would drift out of line if only one did.
  for (const auto& [numero, texto] : {std::pair{"187", "sin descripción"}, std::pair{"tandas", "descripcion"}}) {
    const auto a = c->rects_de_texto(numero), b = c->rects_de_texto(texto);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Distance from the right edge of the number's box to the left edge of the next text: the 8 px
    // row gap plus the cell's 12 px right padding.
    EXPECT_NEAR(b[0].x - (a[0].x + a[0].width), 8 + 12, 0.01) << numero;
  }
  const auto h = c->rects_de_texto("45"), t = c->rects_de_texto("187");
  // Between two numbers only the row gap is left.
  EXPECT_NEAR(t[0].x - (h[0].x + h[0].width), 8, 0.01);
}

}  // namespace
