#pragma once
// The node graph's design space: 1860 x 1000 graph units, the ellipse of boxes centred
// on (820, 430). Pure; any thread.

#include <cstdint>
#include <utility>
#include <vector>

namespace ovido_app_pintra::grafo {

struct Punto {
  float x = 0;
  float y = 0;
};

// Top-left corners of n boxes of w x h placed evenly on the ellipse, box 0 at the top.
std::vector<Punto> posiciones(std::size_t n, float w, float h);
// Pan and zoom that fit the design space into a canvas (never above zoom 1).
std::pair<Punto, float> encuadre(float ancho, float alto, std::uint64_t cuenta);

}  // namespace ovido_app_pintra::grafo
