#pragma once
// Boxes that write their laid-out size for the next frame: a drawer body measured from the
// space the panel gives it, and a canvas measured from its cell.

#include <utility>
#include <vector>

#include "ovido_app_pintra/msg.hpp"
#include "pintra_compositor/view.hpp"
#include "pintra_widget_scroll/tamano.hpp"

namespace ovido_app_pintra::vistas {

// A box that takes the drawer's free height (grow from a zero basis) whatever its content,
// with `hijo` laid over it absolutely; its painter writes the box's size into `celda`.
// A scroll view inside reads that size on the next frame: measuring the scroll view itself
// would feed last frame's viewport back in, so a taller window would keep it short and a
// shorter one would hide rows the scroll never reaches.
inline pintra_compositor::View<Msg> caja_medida(pintra_compositor::View<Msg> hijo,
                                                pintra_widget_scroll::TamanoVisible celda) {
  using V = pintra_compositor::View<Msg>;
  std::vector<V> dentro;
  dentro.push_back(std::move(hijo));
  std::vector<V> capa;
  capa.push_back(V().absolute().inset(V::px(0), V::px(0), V::px(0), V::px(0)).children(std::move(dentro)));
  return V()
      .width(V::pct(100))
      .basis(V::px(0))
      .min_height(V::px(0))
      .grow(1)
      .shrink(1)
      .paint_with([celda = std::move(celda)](pintra_raster::Scene&, pintra_text::Typesetter&,
                                             const pintra_compositor::NodeRect& r) { celda.escribir(r.width, r.height); })
      .children(std::move(capa));
}

// A canvas filling its cell, `hijos` inside; its painter writes the cell's laid-out size
// into `celda`, which frames the next frame's content (treemap tiles, graph layout) for it.
inline pintra_compositor::View<Msg> lienzo_medido(std::vector<pintra_compositor::View<Msg>> hijos,
                                                  pintra_widget_scroll::TamanoVisible celda) {
  using V = pintra_compositor::View<Msg>;
  return V()
      .width(V::pct(100))
      .height(V::pct(100))
      .paint_with([celda = std::move(celda)](pintra_raster::Scene&, pintra_text::Typesetter&,
                                             const pintra_compositor::NodeRect& r) { celda.escribir(r.width, r.height); })
      .children(std::move(hijos));
}

}  // namespace ovido_app_pintra::vistas
