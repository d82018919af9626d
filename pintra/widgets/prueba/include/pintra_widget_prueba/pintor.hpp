#pragma once
// Test support: paints a View<Msg> tree into a scene without a window, for gallery
// images of widgets. Lays the tree out with the layout engine (texts measured with the
// given typesetter), then paints in pre-order: fill (rounded by the radius or corner
// radii), border, text (vertically centred in its box), painter, children (clipped when
// the view clips). Hover fills, over-layers and backdrop blur are not drawn. UI thread.

#include <functional>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_layout/layout_tree.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_raster/texto.hpp"
#include "pintra_text/dibujo.hpp"
#include "pintra_text/typesetter.hpp"

namespace pintra_widget_prueba {

namespace detalle_pintor {

inline pintra_text::LayoutParams parametros(const pintra_compositor::TextSpec& t, std::optional<float> ancho) {
  pintra_text::LayoutParams p;
  p.size = t.size;
  p.max_width = ancho;
  p.align = t.align;
  p.line_height = t.line_height;
  p.weight = t.weight;
  return p;
}

template <class Msg>
struct Nodos {
  std::vector<std::pair<pintra_layout::NodeId, const pintra_compositor::View<Msg>*>> lista;
  const pintra_compositor::View<Msg>* vista(pintra_layout::NodeId id) const {
    for (const auto& [i, v] : lista)
      if (i == id) return v;
    return nullptr;
  }
};

template <class Msg>
pintra_layout::NodeId construir(pintra_layout::LayoutTree& t, const pintra_compositor::View<Msg>& v, Nodos<Msg>& n) {
  std::vector<pintra_layout::NodeId> hijos;
  for (const auto& c : v.child_views) hijos.push_back(construir(t, c, n));
  auto id = hijos.empty() ? t.leaf(v.style) : t.node(v.style, hijos);
  if (!id) std::abort();
  n.lista.emplace_back(*id, &v);
  return *id;
}

inline pintra_raster::Color rc(const pintra_compositor::Color& c) { return {c.r, c.g, c.b, c.a}; }

template <class Msg>
void pintar_nodo(const pintra_compositor::View<Msg>& v, pintra_layout::NodeId id, const Nodos<Msg>& n,
                 const pintra_layout::ComputedLayout& lay, pintra_text::Typesetter& ts, pintra_raster::Scene& s,
                 pintra_raster::FontIds& fuentes, const std::vector<std::pair<const void*, pintra_layout::NodeId>>& ids) {
  const auto r = lay.get(id);
  if (!r) return;
  const pintra_base::Rect rect{r->x, r->y, double(r->x) + r->width, double(r->y) + r->height};
  pintra_base::RoundedRectRadii radios{v.radius, v.radius, v.radius, v.radius};
  if (v.rare && v.rare->radius_corners) {
    const auto& k = *v.rare->radius_corners;
    radios = {k[0], k[1], k[2], k[3]};
  }
  const pintra_base::RoundedRect forma(rect, radios);
  const auto I = pintra_base::Affine::identity();
  if (v.fill) s.fill(pintra_raster::Fill::NonZero, I, rc(*v.fill), std::nullopt, forma);
  if (v.rare && v.rare->border && v.rare->border->width > 0) {
    pintra_raster::Stroke st;
    st.width = v.rare->border->width;
    s.stroke(st, I, rc(v.rare->border->color), std::nullopt, forma);
  }
  if (v.text_spec && !v.text_spec->content.empty() && r->width > 0) {
    const auto& t = *v.text_spec;
    const auto l = ts.layout(t.content, parametros(t, r->width));
    pintra_raster::SceneGlyphSink sink(s, fuentes);
    pintra_text::draw_layout(sink, l, pintra_text::Color{t.color.r, t.color.g, t.color.b, t.color.a}, r->x,
                             r->y + (r->height - l.height()) / 2);
  }
  if (v.painter) (*v.painter)(s, ts, pintra_compositor::NodeRect{r->x, r->y, r->width, r->height});
  if (v.clip) s.push_layer(pintra_raster::BlendMode{}, 1, I, rect);
  for (const auto& c : v.child_views) {
    for (const auto& [p, cid] : ids)
      if (p == &c) pintar_nodo(c, cid, n, lay, ts, s, fuentes, ids);
  }
  if (v.clip) s.pop_layer();
}

}  // namespace detalle_pintor

// Lays `raiz` out in w x h and paints it into `s`; false when the layout fails.
template <class Msg>
bool pintar_arbol(const pintra_compositor::View<Msg>& raiz, float w, float h, pintra_text::Typesetter& ts,
                  pintra_raster::Scene& s) {
  pintra_layout::LayoutTree t;
  detalle_pintor::Nodos<Msg> n;
  const auto root = detalle_pintor::construir(t, raiz, n);
  auto medir = [&](const pintra_layout::KnownDimensions& k, const pintra_layout::Size<pintra_layout::AvailableSpace>& a,
                   pintra_layout::NodeId id) -> pintra_layout::Measured {
    const auto* v = n.vista(id);
    if (!v || !v->text_spec) return pintra_layout::Size<float>{0, 0};
    std::optional<float> ancho = k.width ? k.width : a.width.as_definite();
    if (a.width.kind == pintra_layout::AvailableSpace::Kind::MaxContent && !k.width) ancho = std::nullopt;
    const auto l = ts.layout(v->text_spec->content, detalle_pintor::parametros(*v->text_spec, ancho));
    std::optional<float> base;
    if (!l.lines().empty()) base = l.lines().front().baseline;
    return {{k.width.value_or(l.width()), k.height.value_or(l.height())}, base};
  };
  // An engaged, empty map to reuse (an empty optional trips a false uninitialised warning).
  auto lay = t.compute_with_measure_reciclando(root, w, h, medir, std::optional<pintra_layout::ComputedLayout>(std::in_place));
  if (!lay) return false;
  pintra_layout::ComputedLayout abs;
  if (!pintra_layout::flatten(t, root, 0, 0, abs)) return false;
  std::vector<std::pair<const void*, pintra_layout::NodeId>> ids;
  for (const auto& [i, v] : n.lista) ids.emplace_back(v, i);
  pintra_raster::FontIds fuentes;
  detalle_pintor::pintar_nodo(raiz, root, n, abs, ts, s, fuentes, ids);
  return true;
}

}  // namespace pintra_widget_prueba
