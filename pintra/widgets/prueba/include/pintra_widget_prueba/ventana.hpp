#pragma once
// Test and tool support: a view tree painted the way a window paints it, without a window.
// The tree is mounted, laid out with the compositor's own text measure and painted with
// its own painting pass (texts placed, clamped and cut as on screen), over-layer subtrees
// last, with nothing hovered. Layout builders and memos, which a window expands first, are
// not supported: a tree that holds any is refused. UI thread.

#include <optional>
#include <string>
#include <vector>

#include "pintra_compositor/medicion.hpp"
#include "pintra_compositor/memo.hpp"
#include "pintra_compositor/montaje.hpp"
#include "pintra_compositor/pintado.hpp"
#include "pintra_layout/layout_tree.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_text/typesetter.hpp"

namespace pintra_widget_prueba {

// A mounted, laid-out frame. `layout` holds window coordinates.
template <class Msg>
struct Cuadro {
  pintra_layout::LayoutTree arbol;
  pintra_compositor::Mounted<Msg> montado;
  pintra_layout::ComputedLayout layout;

  // The laid-out rectangle of every node whose text is exactly `texto`, in pre-order.
  std::vector<pintra_layout::LayoutRect> rects_de_texto(const std::string& texto) const {
    std::vector<pintra_layout::LayoutRect> out;
    for (const auto& n : montado.nodes) {
      if (n.text && n.text->content == texto)
        if (auto r = layout.get(n.layout_node)) out.push_back(*r);
    }
    return out;
  }
  // Every text node with its rectangle, in pre-order.
  std::vector<std::pair<std::string, pintra_layout::LayoutRect>> textos() const {
    std::vector<std::pair<std::string, pintra_layout::LayoutRect>> out;
    for (const auto& n : montado.nodes) {
      if (n.text)
        if (auto r = layout.get(n.layout_node)) out.emplace_back(n.text->content, *r);
    }
    return out;
  }
};

// Mounts `raiz` and lays it out in w x h; none when the layout fails or the tree holds a
// layout builder or a memo.
template <class Msg>
std::optional<Cuadro<Msg>> montar_como_ventana(pintra_compositor::View<Msg> raiz, float w, float h,
                                               pintra_text::Typesetter& ts) {
  if (pintra_compositor::layout_builder::has_layout_builder(raiz)) return std::nullopt;
  std::optional<Cuadro<Msg>> c(std::in_place);
  c->montado = pintra_compositor::render::montaje::mount(c->arbol, std::move(raiz));
  for (const auto& n : c->montado.nodes)
    if (n.has_memo) return std::nullopt;
  pintra_compositor::render::medicion::TextMeasurer medir{ts, c->montado.text_measures};
  auto lay = c->arbol.compute_with_measure_reciclando(c->montado.root, w, h, medir, std::nullopt);
  if (!lay) return std::nullopt;
  c->layout = std::move(*lay);
  return c;
}

// Paints the frame into `s` as a window does: the whole list, then each outermost
// over-layer subtree above it in tree order.
template <class Msg>
void pintar_cuadro(const Cuadro<Msg>& c, pintra_text::Typesetter& ts, pintra_raster::Scene& s) {
  namespace rango = pintra_compositor::render::rango;
  const auto lista = c.montado.list();
  pintra_base::Affine base;
  rango::paint_range(s, lista, c.layout, ts, std::nullopt, std::nullopt, 0, lista.size(), base);
  for (std::size_t i = 0; i < lista.size();) {
    if (lista[i].over_layer) {
      pintra_base::Affine encima;
      rango::paint_range(s, lista, c.layout, ts, std::nullopt, std::nullopt, i, lista[i].subtree_end, encima);
      i = lista[i].subtree_end;
    } else {
      ++i;
    }
  }
}

// Both steps; false when the frame cannot be laid out (see montar_como_ventana).
template <class Msg>
bool pintar_como_ventana(pintra_compositor::View<Msg> raiz, float w, float h, pintra_text::Typesetter& ts,
                         pintra_raster::Scene& s) {
  auto c = montar_como_ventana(std::move(raiz), w, h, ts);
  if (!c) return false;
  pintar_cuadro(*c, ts, s);
  return true;
}

}  // namespace pintra_widget_prueba
