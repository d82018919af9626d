#pragma once
// The node graph's design space: 1860 x 1000 graph units, the ellipse of boxes centred
// on (820, 430), and the graph canvas drawn in it. The layout functions are pure and run
// on any thread; the view is a pure function of the model (UI thread).

#include <cstdint>
#include <utility>
#include <vector>

#include "ovido_app_pintra/modelo.hpp"
#include "ovido_app_pintra/msg.hpp"

namespace pintra_compositor {
template <class Msg>
class View;
}

namespace ovido_app_pintra::grafo {

struct Punto {
  float x = 0;
  float y = 0;
};

// Top-left corners of n boxes of w x h placed evenly on the ellipse, box 0 at the top.
std::vector<Punto> posiciones(std::size_t n, float w, float h);
// Pan and zoom that fit the design space into a canvas (never above zoom 1).
std::pair<Punto, float> encuadre(float ancho, float alto, std::uint64_t cuenta);

// The pan and zoom the graph is shown with for `filas` boxes: the model's, or the framing
// of the canvas's laid-out size when the model's framing, not moved since, was made for
// another size.
std::pair<Punto, float> encuadre_vigente(const Modelo& m, std::uint64_t filas);

// The canvas of the page's rows as boxes on the ellipse joined by the co-change edges
// whose both ends are on the page. The click callback keeps its own copy of the keys.
pintra_compositor::View<Msg> vista(const Modelo& m, const ovido_core::proyeccion::Proyeccion& p,
                                   const ovido_core::cocambio::Cocambio& c, const Tema& t);

}  // namespace ovido_app_pintra::grafo
