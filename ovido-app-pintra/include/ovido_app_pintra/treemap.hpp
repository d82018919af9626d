#pragma once
// The treemap canvas: one tile per row of the page, its area proportional to the row's
// weight (laid out once in the unit square and placed by percentages), coloured like the
// entity and brighter the heavier it is. Pure functions of the model; UI thread.

#include <cstdint>
#include <vector>

#include "ovido_app_pintra/modelo.hpp"
#include "ovido_app_pintra/msg.hpp"
#include "teselo_render/geom.hpp"

namespace simbra_iconos {
class Generativo;
}
namespace pintra_compositor {
template <class Msg>
class View;
}

namespace ovido_app_pintra::treemap {

using Vista = pintra_compositor::View<Msg>;
using ovido_core::proyeccion::Fila;
using ovido_core::proyeccion::Proyeccion;

struct Baldosa {
  std::uint64_t indice = 0;         // row index in Proyeccion::filas
  teselo_render::geom::Rect rect;   // unit-square coordinates
  float intensidad = 0;             // min(sqrt(peso / max(peso_max, 1)), 1); 0 when all rows weigh 0
};

// One tile per row, in row order (a zero weight counts 1 for the area).
std::vector<Baldosa> baldosas(const Proyeccion& p);
// The canvas size: the measured one, else the fallback from the side panels.
std::pair<float, float> tamano_del_lienzo(const Modelo& m);
Vista vista(const Modelo& m, const Proyeccion& p, const Tema& t);
Vista baldosa_view(const Modelo& m, const Proyeccion& p, const Fila& f, const Baldosa& b, const Tema& t,
                   const simbra_iconos::Generativo& g, float ancho, float alto, bool todo_cero);

}  // namespace ovido_app_pintra::treemap
