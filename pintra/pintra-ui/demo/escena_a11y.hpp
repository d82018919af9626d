#pragma once
// The demo's accessibility scene: a heading, a list of three rows (each row a labelled list
// item whose only clickable part is its unlabelled "open" button), a check box that
// toggles on its own message, a search box that takes the focus (key 7), and a button
// labelled by its tooltip that reports where it was clicked. Every box has a fixed size,
// so the tree's extents do not depend on the fonts installed.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pintra_compositor/view.hpp"

namespace pintra_demo {

// `msg(text)` makes the application's message carrying `text`; `todo` is the check box.
template <class Msg, class MakeMsg>
pintra_compositor::View<Msg> escena_a11y(bool todo, MakeMsg msg) {
  using V = pintra_compositor::View<Msg>;
  using C = pintra_compositor::Color;
  const C fondo{0.11f, 0.12f, 0.15f, 1}, texto{0.92f, 0.93f, 0.95f, 1}, acento{0.24f, 0.47f, 0.85f, 1};
  const C claro{0.95f, 0.80f, 0.35f, 1};
  auto caja = [](float w, float h) { return V{}.width(V::px(w)).height(V::px(h)).shrink(0); };

  std::vector<V> filas;
  for (int i = 1; i <= 3; ++i) {
    const float g = i % 2 ? 0.16f : 0.13f;
    std::vector<V> partes;
    partes.push_back(caja(440, 32).padding(12, 0, 6, 0).text("Cambio " + std::to_string(i), 14, texto));
    partes.push_back(caja(32, 32).fill_color(acento).hover(claro).radius_all(6)
                         .on_click(msg("abrir fila " + std::to_string(i))));
    filas.push_back(caja(480, 32).fill_color(C{g, g, g + 0.03f, 1}).role(16)
                        .aria_label("Fila " + std::to_string(i)).children(std::move(partes)));
  }
  V busqueda = caja(320, 28).role(1).aria_label("Buscar").border(1, texto).radius_all(4);
  busqueda.rare_mut().focus_key = 7;

  std::vector<V> hijos;
  hijos.push_back(caja(400, 36).role(2).text("Historia", 28, texto));
  hijos.push_back(caja(480, 96).column().role(15).aria_label("Cambios").children(std::move(filas)));
  hijos.push_back(caja(200, 28).role(3).aria_label("Mostrar todo").aria_checked(todo)
                      .fill_color(todo ? acento : C{0.3f, 0.3f, 0.33f, 1}).radius_all(4).on_click(msg("alternar")));
  hijos.push_back(std::move(busqueda));
  hijos.push_back(caja(100, 40).role(0).tooltip("Pista").fill_color(acento).hover(claro).radius_all(8)
                      .on_click_at([msg](float x, float y, float w, float h) -> std::optional<Msg> {
                        return msg("pista " + std::to_string(int(x)) + "," + std::to_string(int(y)) + " " +
                                   std::to_string(int(w)) + "x" + std::to_string(int(h)));
                      }));
  return V{}.width(V::pct(100)).height(V::pct(100)).column().padding(40, 40, 40, 40).gap(0, 20).fill_color(fondo)
      .children(std::move(hijos));
}

}  // namespace pintra_demo
