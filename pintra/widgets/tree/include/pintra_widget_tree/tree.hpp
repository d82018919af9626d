#pragma once
// The tree view: an already flattened tree drawn one fixed-height row per visible line in
// a two-axis scroll container, with chevrons, optional icons and trailing views, indent
// guides, a share bar, and optional pinned rows stacked at the edges. Stateless builders
// generic over the application's message; every interaction comes back as a message the
// row carries or through the scroll callback. Build on the UI thread.
//
// Sections: records · ancho_de_filas · tree_row_view_ancho · tree_view_2d

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_widget_scroll/scroll.hpp"
#include "pintra_widget_scroll/tamano.hpp"
#include "pintra_widget_tree/funciones.hpp"
#include "pintra_widget_tree/recorte.hpp"

namespace pintra_widget_tree {

using pintra_compositor::View;
using pintra_widget_scroll::TamanoVisible;

// ---- records ----------------------------------------------------------------------------

// One visible line. The optional fields are public and start empty.
template <class Msg>
struct TreeRow {
  std::optional<View<Msg>> icon;
  std::optional<View<Msg>> content;  // replaces the label and its select message
  std::optional<View<Msg>> trailing;
  std::string label;
  std::optional<float> share;  // share bar fraction, drawn when finite and above 0
  Msg on_toggle;
  Msg on_select;
  std::optional<Msg> on_right_click;
  std::optional<Msg> on_double_tap;
  std::uint64_t depth = 0;
  std::optional<Color> accent;
  bool expandable = false;
  bool expanded = false;
  bool selected = false;

  TreeRow(std::string label_, std::uint64_t depth_, bool expandable_, bool expanded_, bool selected_, Msg on_toggle_,
          Msg on_select_)
      : label(std::move(label_)), on_toggle(std::move(on_toggle_)), on_select(std::move(on_select_)), depth(depth_),
        expandable(expandable_), expanded(expanded_), selected(selected_) {}

  static TreeRow with_icon(TreeRow row, View<Msg> v) {
    row.icon = std::move(v);
    return row;
  }
  static TreeRow with_trailing(TreeRow row, View<Msg> v) {
    row.trailing = std::move(v);
    return row;
  }
};

template <class Msg>
struct TreeSpec {
  std::vector<TreeRow<Msg>> rows;  // top to bottom
  TreePalette palette;
  float row_height = 22;
  float indent = 14;
  bool guides = false;
};

// A row kept visible at an edge; y is its top in content coordinates.
template <class Msg>
struct FilaFijada {
  TreeRow<Msg> fila;
  float y = 0;
  bool forzada = false;  // pinned even while in view
};

// Scroll state and outputs. `on_scroll` must be set: it receives deltas in px.
template <class Msg>
struct TreeScroll {
  std::vector<FilaFijada<Msg>> pinned;
  std::shared_ptr<const std::function<Msg(float, float)>> on_scroll;
  std::pair<float, float> offset{0, 0};
  std::pair<float, float> viewport{0, 0};  // the size the scroll container assumes
  std::optional<TamanoVisible> size_cell;  // written with the tree's laid-out size
  float content_width = 0;
};

// ---- ancho_de_filas ---------------------------------------------------------------------

// The widest row's content width; rows whose width is not a number are skipped; 0 for none.
template <class Msg>
float ancho_de_filas(std::span<const TreeRow<Msg>> rows, float indent, bool icons) {
  std::optional<float> mayor;
  for (const TreeRow<Msg>& r : rows) {
    const float w = ancho_de_fila(r.label, r.depth, indent, icons);
    if (std::isnan(w)) continue;
    if (!mayor || w > *mayor) mayor = w;
  }
  return mayor.value_or(0.0f);
}

// ---- tree_row_view_ancho ----------------------------------------------------------------

// The width a view takes in a row when it states one in px: its width plus its left and
// right margins given in px; 0 for an automatic or relative width.
template <class Msg>
float ancho_declarado(const View<Msg>& v) {
  using K = pintra_layout::Dimension::Kind;
  const auto& st = v.style;
  if (st.size.width.kind != K::Length) return 0;
  float w = st.size.width.value;
  if (st.margin.left.kind == K::Length) w += st.margin.left.value;
  if (st.margin.right.kind == K::Length) w += st.margin.right.value;
  return w;
}

template <class Msg>
View<Msg> tree_row_view_ancho(TreeRow<Msg> row, float h, float indent, bool guides, const TreePalette& p,
                              bool fixed_width, float width) {
  using V = View<Msg>;
  using pintra_layout::AlignItems;
  std::vector<V> hijos;
  hijos.reserve(4);

  const char* signo = !row.expandable ? " " : (row.expanded ? "v" : ">");
  std::vector<V> glifo;
  glifo.push_back(V().text_aligned(signo, 12, p.chevron, 1));
  V chevron = V().width(V::px(16)).height(V::px(h)).centred().children(std::move(glifo));
  if (row.expandable) {
    chevron = std::move(chevron)
                  .hover(p.hover)
                  .role(0)
                  .aria_label((row.expanded ? "Plegar " : "Desplegar ") + row.label)
                  .aria_expanded(row.expanded)
                  .on_click(std::move(row.on_toggle));
  }
  hijos.push_back(std::move(chevron));

  if (row.icon) {
    std::vector<V> c;
    c.push_back(std::move(*row.icon));
    hijos.push_back(V().width(V::px(20)).height(V::px(h)).shrink(0).centred().children(std::move(c)));
  }
  if (row.content) {
    std::vector<V> c;
    c.push_back(std::move(*row.content));
    hijos.push_back(V().width(V::pct(100))
                        .height(V::px(h))
                        .padding(6, 8, 0, 0)
                        .grow(1)
                        .align_items(AlignItems::Center)
                        .children(std::move(c)));
  } else {
    // A fixed-width row knows the room its label has: the label is cut to it, so a long
    // name never pushes the trailing view out of the row. The label may shrink below its
    // text's width (minimum width 0) for the same reason.
    std::string texto = row.label;
    if (fixed_width) {
      float resto = width - (8 + static_cast<float>(row.depth) * indent) - 16 - (row.icon ? 20.0f : 0.0f) - 14;
      if (row.trailing) resto -= 10 + ancho_declarado(*row.trailing);
      texto = recortar(texto, 12, std::fmax(resto, 0.0f));
    }
    hijos.push_back(V().text_aligned(std::move(texto), 12, row.accent ? *row.accent : p.text, 0)
                        .ellipsis(1)
                        .width(V::pct(100))
                        .min_width(V::px(0))
                        .padding(6, 8, 0, 0)
                        .grow(1)
                        .on_click(std::move(row.on_select)));
  }
  if (row.trailing) {
    std::vector<V> c;
    c.push_back(std::move(*row.trailing));
    hijos.push_back(V().height(V::px(h)).padding(4, 6, 0, 0).shrink(0).centred().children(std::move(c)));
  }

  V fila = V().width(fixed_width ? V::px(width) : V::pct(100))
               .height(V::px(h))
               .padding(8 + static_cast<float>(row.depth) * indent, 0, 0, 0)
               .shrink(0)
               .align_items(AlignItems::Center)
               .fill_color(row.selected ? p.selected : p.background)
               .hover(p.hover)
               .role(18)
               .aria_label(std::move(row.label))
               .aria_checked(row.selected)
               .children(std::move(hijos));
  if (row.expandable) fila = std::move(fila).aria_expanded(row.expanded);
  if (row.on_right_click) fila = std::move(fila).on_right_click(std::move(*row.on_right_click));
  if (row.on_double_tap) fila = std::move(fila).on_double_tap(std::move(*row.on_double_tap));
  if (fila_con_pintor(guides, row.depth, row.share)) {
    fila = std::move(fila).paint_with([depth = row.depth, indent, guides, share = row.share, p](
                                          pintra_raster::Scene& s, pintra_text::Typesetter&,
                                          const pintra_compositor::NodeRect& r) {
      pintar_fila(s, r, depth, indent, guides, share, p);
    });
  }
  return fila;
}

// ---- tree_view_2d -----------------------------------------------------------------------

// The tree fills its container (width and height 100%): its own height never comes from the
// viewport it is handed, which may have been read from the very size cell it writes; a tree
// sized by that cell would measure its own size and keep the first fallback for ever. The
// viewport only sizes the scroll container and its bars.
template <class Msg>
View<Msg> tree_view_2d(TreeSpec<Msg> spec, TreeScroll<Msg> sc) {
  using V = View<Msg>;
  const float rh = spec.row_height;
  const std::size_t n = spec.rows.size();
  const auto [vw, vh] = sc.viewport;
  const float R = std::fmax(sc.content_width, vw);
  const TreePalette& p = spec.palette;

  std::vector<V> filas;
  filas.reserve(n);
  for (TreeRow<Msg>& r : spec.rows)
    filas.push_back(tree_row_view_ancho<Msg>(std::move(r), rh, spec.indent, spec.guides, p, true, R));
  const float alto_contenido = rh * static_cast<float>(n);
  V columna = V().column().width(V::px(R)).height(V::px(alto_contenido)).children(std::move(filas));

  pintra_widget_scroll::ScrollPalette sp;
  sp.track = p.background;
  sp.thumb = p.thumb;
  sp.thumb_hover = p.selected;
  const float ox = vw > 0 ? std::fmax(sc.offset.first, 0.0f) : 0.0f;
  const float oy = vh > 0 ? std::fmax(sc.offset.second, 0.0f) : 0.0f;

  std::vector<V> hijos;
  hijos.push_back(pintra_widget_scroll::scroll_xy<Msg>(ox, oy, R, alto_contenido, vw, vh, std::move(columna),
                                                       sc.on_scroll, sp));

  if (!sc.pinned.empty()) {
    // Stable insertion sort by y: rows with equal or incomparable (NaN) y keep their order.
    auto& fij = sc.pinned;
    for (std::size_t i = 1; i < fij.size(); ++i)
      for (std::size_t j = i; j > 0 && fij[j - 1].y > fij[j].y; --j) std::swap(fij[j - 1], fij[j]);
    std::vector<std::pair<float, bool>> pares;
    pares.reserve(fij.size());
    for (const auto& f : fij) pares.emplace_back(f.y, f.forzada);
    const std::vector<Fijada> lugar = reparto_fijadas(pares, sc.offset.second, vh, rh, cupo_de_pila(vh, rh));
    float T = 0, B = 0;
    for (const Fijada& l : lugar) {
      const float s = static_cast<float>(l.slot + 1) * rh;
      if (l.donde == Fijada::Donde::Arriba) T = std::fmax(T, s);
      if (l.donde == Fijada::Donde::Abajo) B = std::fmax(B, s);
    }
    for (std::size_t k = 0; k < fij.size(); ++k) {
      const Fijada l = lugar[k];
      if (l.donde == Fijada::Donde::No) continue;
      std::vector<V> dentro;
      dentro.push_back(tree_row_view_ancho<Msg>(std::move(fij[k].fila), rh, spec.indent, spec.guides, p, true, R));
      std::vector<V> porta;
      porta.push_back(V().absolute()
                          .inset(V::px(-sc.offset.first), std::nullopt, V::px(0), std::nullopt)
                          .width(V::px(R))
                          .height(V::px(rh))
                          .children(std::move(dentro)));
      const float desde = static_cast<float>(l.slot) * rh;
      V fuera = V().absolute();
      if (l.donde == Fijada::Donde::Arriba) {
        fuera = std::move(fuera).inset(V::px(0), V::px(sp.bar_width), V::px(desde), std::nullopt);
      } else {
        fuera = std::move(fuera).inset(V::px(0), V::px(sp.bar_width), std::nullopt, V::px(desde));
      }
      hijos.push_back(std::move(fuera).height(V::px(rh)).fill_color(p.background).clipped().children(std::move(porta)));
    }
    if (T > 0)
      hijos.push_back(V().absolute().inset(V::px(0), V::px(sp.bar_width), V::px(T), std::nullopt).height(V::px(1)).fill_color(p.guide));
    if (B > 0)
      hijos.push_back(V().absolute().inset(V::px(0), V::px(sp.bar_width), std::nullopt, V::px(B)).height(V::px(1)).fill_color(p.guide));
  }

  V arbol = V().width(V::pct(100))
                .height(V::pct(100))
                .shrink(0)
                .fill_color(p.background)
                .clipped()
                .role(17)
                .children(std::move(hijos))
                .on_scroll_take([cb = sc.on_scroll](float dx, float dy) {
                  std::optional<Msg> m;
                  if (dx != 0 || dy != 0) m = (*cb)(dx * 48, dy * 48);
                  return std::tuple<std::optional<Msg>, float, float>{std::move(m), 0.0f, 0.0f};
                });
  if (sc.size_cell) {
    arbol = std::move(arbol).paint_with([celda = *sc.size_cell](pintra_raster::Scene&, pintra_text::Typesetter&,
                                                                const pintra_compositor::NodeRect& r) {
      celda.escribir(r.width, r.height);
    });
  }
  return arbol;
}

}  // namespace pintra_widget_tree
