#pragma once
// The detail table: a header row with sort arrows and optional column-resize handles over
// rows of cells sized by their columns, optionally in a vertical scroll body. Stateless
// builders generic over the application's message; rows are moved into the views and the
// shared on_resize callback is cloned into every handle. Build on the UI thread.
//
// Sections: records · col_cell · handle_resize · detail_table_view_con

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_widget_detail_table/medidas.hpp"
#include "pintra_widget_list/list.hpp"
#include "pintra_widget_scroll/scroll.hpp"
#include "pintra_widget_scroll/tamano.hpp"

namespace pintra_widget_detail_table {

using pintra_compositor::View;

// ---- records ----------------------------------------------------------------------------

template <class Msg>
struct DetailRow {
  std::optional<View<Msg>> leading;  // drawn in a small square before the first cell's text
  std::vector<std::string> cells;    // one per column, matched by index
  Msg on_click;
  std::optional<Color> accent;  // first cell's text colour
  bool selected = false;
};

// `columns` is borrowed: it must outlive the call.
template <class Msg>
struct DetailTableSpec {
  std::vector<DetailRow<Msg>> rows;
  std::optional<std::string> title;
  SortState sort;
  std::span<const Column> columns;
  DetailTablePalette palette;
  float row_height = 26;
};

// (row view, row index, the row's message) -> the view that takes the row's place.
template <class Msg>
using RowWrapper = std::function<View<Msg>(View<Msg>, std::uint64_t, Msg)>;
// (column index, horizontal delta in px) -> message.
template <class Msg>
using OnResize = std::shared_ptr<const std::function<Msg(std::uint64_t, float)>>;

// ---- col_cell ---------------------------------------------------------------------------

template <class Msg>
View<Msg> col_cell(ColumnWidth w, View<Msg> hijo) {
  using V = View<Msg>;
  std::vector<V> c;
  c.push_back(std::move(hijo));
  V celda = V().height(V::pct(100)).align_items(pintra_layout::AlignItems::Center).role(21).children(std::move(c));
  if (w.fija()) return std::move(celda).width(V::px(w.value)).grow(0).shrink(0);
  return std::move(celda).min_width(V::px(0)).basis(V::px(0)).grow(w.value).shrink(1);
}

// ---- handle_resize ----------------------------------------------------------------------

// A drag handle on the column's right edge; every drag call reports on_resize(i, dx), the
// release (0 deltas) therefore on_resize(i, 0). Vertical movement is ignored.
template <class Msg>
View<Msg> handle_resize(std::uint64_t i, OnResize<Msg> on_resize, const DetailTablePalette& p) {
  using V = View<Msg>;
  return V().absolute()
      .inset(std::nullopt, V::px(0), V::px(0), V::px(0))
      .width(V::px(6))
      .height(V::pct(100))
      .hover(p.accent)
      .cursor(11)
      .role(31)
      .aria_label(etiqueta_asa(i))
      .draggable([cb = std::move(on_resize), i](std::uint8_t, float dx, float) -> std::optional<Msg> {
        return (*cb)(i, dx);
      });
}

// ---- detail_table_view_con --------------------------------------------------------------

template <class Msg>
View<Msg> detail_table_view_con(DetailTableSpec<Msg> spec, const RowWrapper<Msg>& wrapper = {},
                                OnResize<Msg> on_resize = nullptr,
                                const std::optional<pintra_widget_scroll::ScrollBinding<Msg>>& binding = {},
                                std::optional<pintra_widget_scroll::AltoVisible> alto = {}) {
  using V = View<Msg>;
  using pintra_layout::AlignItems;
  const DetailTablePalette& p = spec.palette;
  const std::span<const Column> cols = spec.columns;
  const float rh = spec.row_height;
  const std::size_t n = spec.rows.size();

  std::vector<V> hijos;
  hijos.reserve(n + 2);
  if (spec.title) {
    hijos.push_back(V().text_aligned(std::move(*spec.title), 10, p.muted, 0)
                        .width(V::pct(100))
                        .height(V::px(18))
                        .padding(10, 10, 0, 0)
                        .align_items(AlignItems::Center));
  }

  std::vector<V> cabeceras;
  cabeceras.reserve(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const Column& c = cols[i];
    const bool ordenada = columna_ordenada(spec.sort, i);
    std::vector<V> dentro;
    dentro.push_back(V().text_aligned(texto_cabecera(c.label, spec.sort, i), 10.5f, ordenada ? p.text : p.dim, c.align)
                         .ellipsis(1)
                         .width(V::pct(100)));
    if (on_resize && i + 1 < cols.size()) dentro.push_back(handle_resize<Msg>(i, on_resize, p));
    V caja = V().width(V::pct(100)).height(V::pct(100)).align_items(AlignItems::Center).children(std::move(dentro));
    cabeceras.push_back(col_cell<Msg>(c.width, std::move(caja))
                            .padding(0, hueco_tras(cols, i), 0, 0)
                            .role(22)
                            .aria_label(c.label)
                            .aria_value(valor_cabecera(spec.sort, i)));
  }
  hijos.push_back(V().width(V::pct(100))
                      .height(V::px(alto_cabecera(rh)))
                      .padding(8, 8, 0, 0)
                      .gap(8, 0)
                      .align_items(AlignItems::Center)
                      .fill_color(p.header)
                      .role(20)
                      .children(std::move(cabeceras)));

  std::vector<V> filas;
  filas.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    DetailRow<Msg>& d = spec.rows[r];
    std::vector<V> celdas;
    celdas.reserve(cols.size());
    for (std::size_t e = 0; e < cols.size(); ++e) {
      std::string t = e < d.cells.size() ? std::move(d.cells[e]) : std::string();
      const Color color = e == 0 ? (d.accent ? *d.accent : p.text) : p.muted;
      V texto = V().text_aligned(std::move(t), 11.5f, color, cols[e].align).ellipsis(1).width(V::pct(100));
      if (e == 0 && d.leading) {
        const float lado = lado_icono(rh);
        std::vector<V> icono;
        icono.push_back(std::move(*d.leading));
        std::vector<V> par;
        par.push_back(V().width(V::px(lado)).height(V::px(lado)).shrink(0).children(std::move(icono)));
        par.push_back(std::move(texto));
        texto = V().width(V::pct(100)).height(V::pct(100)).gap(6, 0).align_items(AlignItems::Center).children(std::move(par));
      }
      celdas.push_back(col_cell<Msg>(cols[e].width, std::move(texto)).padding(0, hueco_tras(cols, e), 0, 0));
    }
    const Color relleno = d.selected ? p.selected : (r % 2 == 0 ? p.background : p.row_alt);
    V fila = V().width(V::pct(100))
                 .height(V::px(rh))
                 .padding(8, 8, 0, 0)
                 .gap(8, 0)
                 .align_items(AlignItems::Center)
                 .fill_color(relleno)
                 .hover(p.hover)
                 .role(20)
                 .aria_checked(d.selected)
                 .on_click(d.on_click)
                 .children(std::move(celdas));
    if (wrapper) fila = wrapper(std::move(fila), r, std::move(d.on_click));
    filas.push_back(std::move(fila));
  }

  if (binding) {
    hijos.push_back(pintra_widget_list::filas_en_cuerpo<Msg>(std::move(filas), rh, *binding, std::move(alto),
                                                             p.background, p.thumb, p.accent));
  } else {
    for (V& f : filas) hijos.push_back(std::move(f));
  }
  return V().width(V::pct(100))
      .height(V::pct(100))
      .padding(0, 0, 0, 6)
      .column()
      .fill_color(p.background)
      .clipped()
      .role(19)
      .children(std::move(hijos));
}

}  // namespace pintra_widget_detail_table
