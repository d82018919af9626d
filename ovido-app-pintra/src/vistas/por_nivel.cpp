// The by-level views: regions (quadrants), bubbles (domains), the library table and the
// list of files or symbols, and the cursor frame they share.

#include <cmath>
#include <fmt/format.h>

#include "ovido_app_pintra/niveles.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/widgets.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"

namespace ovido_app_pintra::niveles {

namespace {
using pintra_layout::AlignContent;
using pintra_layout::AlignItems;
using pintra_layout::JustifyContent;
using ovido_core::proyeccion::Fila;

// The strong colour requires a weight other than zero and a lens other than Salud. Under Salud
// every row gets the faint colour, whatever its weight.
Color color_de_peso(const Proyeccion& p, const Fila& f, const Tema& t) {
  return t.color(p.lente != ovido_core::proyeccion::Lente::Salud && f.peso != 0 ? 15 : 11);
}

Msg enfocar(const Proyeccion& p, const Fila& f) { return msg::Enfocar{p.nivel, f.clave}; }

// The lens is decided first and the level matters just for the remaining lenses. The cases are the
// numeric values of the level, so reordering that enumeration would change the words without any
// compile error.
std::string unidad_regiones(const Modelo& m, const Proyeccion& p) {
  if (m.lente == 1) return "tandas";
  if (m.lente == 2) return "sin dato";
  switch (static_cast<int>(p.nivel)) {
    case 2: return "archivos";
    case 3: return "símbolos";
    case 4: return "";
    default: return "crates";
  }
}

// The caller works out sin once for the whole projection and passes it for each row.
std::string medida_de(const Modelo& m, const Proyeccion& p, const Fila& f, bool sin) {
  return textos::medida(m.lente, static_cast<std::uint8_t>(p.nivel), f.peso, sin);
}

// Lays the cells in rows that wrap at the available width and packs the rows at the start, so a
// few cells are not spread over the full height.
Vista rejilla(std::vector<Vista> celdas, float hueco) {
  return Vista()
      .width(Vista::pct(100))
      .height(Vista::pct(100))
      .wrap()
      .gap(hueco, hueco)
      .align_content(AlignContent::Start)
      .children(std::move(celdas));
}
}  // namespace

// The border is present on every cell, marked or not, and is just made transparent on the unmarked
// ones. Its width therefore takes the same room in both cases, and moving the cursor does not
// shift the layout.
Vista marca_de_cursor(Vista hijo, const Tema& t, bool marcada) {
  Color c = t.color(15);
  if (!marcada) c.a = 0;
  std::vector<Vista> h;
  h.push_back(std::move(hijo));
  return Vista().padding(2, 2, 2, 2).radius_all(6).border(2, c).children(std::move(h));
}

// One card of fixed size for each row, showing the weight as its main figure. The unit is the same
// for all the cards, so it is worked out once before the loop.
Vista regiones(const Modelo& m, const Proyeccion& p, const Tema& t) {
  const auto cursor = m.cursor(p);
  const std::string unidad = unidad_regiones(m, p);
  const pintra_widget_stat_card::StatCardPalette pal{t.color(1), t.color(9), t.color(10)};
  std::vector<Vista> celdas;
  for (std::size_t i = 0; i < p.filas.size(); ++i) {
    const auto& f = p.filas[i];
    // The foot is the row's last cell. The test for emptiness comes first because back() on an
    // empty vector is undefined.
    const std::string pie = f.celdas.empty() ? std::string() : recortar(f.celdas.back(), 64);
    std::vector<Vista> h;
    h.push_back(pintra_widget_stat_card::stat_card_view<Msg>(fmt::format("{} · {}", textos::aislar(f.nombre), unidad),
                                                             std::to_string(f.peso), pie, color_de_peso(p, f, t),
                                                             {}, pal));
    // The click belongs to the card's box and the cursor frame goes around it, so the frame's own
    // border is outside the clickable area.
    Vista caja = Vista().width(Vista::px(232)).height(Vista::px(120)).on_click(enfocar(p, f)).children(std::move(h));
    celdas.push_back(marca_de_cursor(std::move(caja), t, cursor == i));
  }
  return rejilla(std::move(celdas), 12);
}

Vista burbujas(const Modelo& m, const Proyeccion& p, const Tema& t) {
  const auto cursor = m.cursor(p);
  const bool sin = textos::sin_dato(p);
  // A maximum of 0 is replaced by 1 so that the division below is defined. All the bubbles then
  // have the smallest size.
  const float maximo = p.peso_max == 0 ? 1.0f : static_cast<float>(p.peso_max);
  std::vector<Vista> celdas;
  for (std::size_t i = 0; i < p.filas.size(); ++i) {
    const auto& f = p.filas[i];
    // The square root keeps small weights visible. A quarter of the maximum gives v = 0.5, a
    // diameter of 92 and 0.375 of the colour's alpha; zero gives 44 and 0.2, and the maximum gives
    // 140 and 0.55, which still fits the column's width of 150.
    const float v = std::sqrt(static_cast<float>(f.peso) / maximo);
    const float d = 96 * v + 44;
    const Color c = color_de_peso(p, f, t);
    Color relleno = c;
    relleno.a = (0.35f * v + 0.2f) * c.a;
    // The width tried is 0.9 of the diameter, the same share the label receives inside the bubble.
    // The two figures have to change together.
    const bool dentro = cabe_en(f.nombre, 0.9f * d);
    Vista etiqueta = Vista().height(Vista::px(16)).text_aligned(f.nombre, 12, t.color(9), 1).ellipsis(1);
    std::vector<Vista> en_burbuja;
    // The label is moved into the bubble when it fits. Otherwise a new one as wide as the column
    // is built under it, so a name appears exactly once.
    if (dentro) en_burbuja.push_back(std::move(etiqueta).width(Vista::pct(90)));
    Vista burbuja = Vista()
                        .width(Vista::px(d))
                        .height(Vista::px(d))
                        .radius_all(d / 2)
                        .fill_color(relleno)
                        .border(1, c)
                        .centred()
                        .children(std::move(en_burbuja));
    std::vector<Vista> h;
    h.push_back(std::move(burbuja));
    if (!dentro) {
      h.push_back(Vista().width(Vista::pct(100)).height(Vista::px(16)).text_aligned(f.nombre, 12, t.color(9), 1).ellipsis(1));
    }
    h.push_back(Vista().width(Vista::pct(100)).height(Vista::px(14)).text_aligned(medida_de(m, p, f, sin), 11,
                                                                                   t.color(10), 1));
    // Cells have one size whatever the bubble's diameter, and the content is pushed to the bottom,
    // so the measures of a row of bubbles line up.
    Vista celda = Vista()
                      .column()
                      .width(Vista::px(150))
                      .height(Vista::px(168))
                      .gap(0, 6)
                      .align_items(AlignItems::Center)
                      .justify_content(JustifyContent::End)
                      .on_click(enfocar(p, f))
                      .children(std::move(h));
    celdas.push_back(marca_de_cursor(std::move(celda), t, cursor == i));
  }
  return rejilla(std::move(celdas), 4);
}

// Builds the columns from the projection's headings and then the rows from its cells. The first
// column is fixed to the name, so the cells of each row must follow the headings from the second
// one on.
Vista tabla(const Modelo& m, const Proyeccion& p, const Tema& t) {
  using pintra_widget_detail_table::Column;
  using pintra_widget_detail_table::ColumnWidth;
  std::vector<Column> columnas;
  columnas.push_back(Column{"nombre", ColumnWidth::Flex(2), 0});
  // Starts at 1 because the name column was added above. With no headings the loop does not run
  // and the name column remains alone.
  for (std::size_t i = 1; i < p.columnas.size(); ++i) {
    const auto& h = p.columnas[i];
    // The two columns of free text share the spare width, each with weight 3 against 2 for the
    // name. The others have a fixed width of 84.
    if (h == "ultima" || h == "descripcion") {
      columnas.push_back(Column{h, ColumnWidth::Flex(3), 0});
    } else {
      columnas.push_back(Column{h, ColumnWidth::Fixed(84), 2});
    }
  }
  const auto cursor = m.cursor(p);
  pintra_widget_detail_table::DetailTableSpec<Msg> spec;
  for (std::size_t i = 0; i < p.filas.size(); ++i) {
    const auto& f = p.filas[i];
    pintra_widget_detail_table::DetailRow<Msg> r;
    r.cells.push_back(textos::acotar(f.nombre));
    for (const auto& c : f.celdas) r.cells.push_back(textos::acotar(c));
    r.on_click = enfocar(p, f);
    r.accent = color_de_peso(p, f, t);
    r.selected = cursor == i;
    spec.rows.push_back(std::move(r));
  }
  spec.sort = {0, 2};
  spec.columns = columnas;
  spec.palette = {t.color(1), t.color(1), t.color(2),  t.color(7),  t.color(8),
                  t.color(9), t.color(10), t.color(11), t.color(15), t.color(13)};
  spec.row_height = 26;
  return pintra_widget_detail_table::detail_table_view_con<Msg>(
      std::move(spec), {}, nullptr, std::nullopt, std::nullopt);
}

// Puts name and measure in a single text for each row, so the name is isolated to keep a
// right-to-left one from swapping places with the measure.
Vista lista(const Modelo& m, const Proyeccion& p, const Tema& t) {
  const auto cursor = m.cursor(p);
  const bool sin = textos::sin_dato(p);
  pintra_widget_list::ListSpec<Msg> spec;
  for (std::size_t i = 0; i < p.filas.size(); ++i) {
    const auto& f = p.filas[i];
    spec.rows.push_back({fmt::format("{}   ·   {}", textos::aislar(f.nombre), medida_de(m, p, f, sin)), enfocar(p, f), cursor == i});
  }
  spec.footer = textos::confesion(p);
  // Both tones start from the same theme colour and differ by alpha, 0.22 and 0.4 of the original.
  // They are scaled, not set, so a translucent theme colour stays proportionally fainter.
  Color suave = t.color(15), fuerte = t.color(15);
  suave.a *= 0.22f;
  fuerte.a *= 0.4f;
  spec.palette = {t.color(1), t.color(7), suave, t.color(9), t.color(10), t.color(8), fuerte};
  spec.row_height = 24;
  return pintra_widget_list::list_view_ext<Msg>(std::move(spec), std::nullopt, std::nullopt);
}

}  // namespace ovido_app_pintra::niveles
