#pragma once
// The central canvas and its by-level views, built every frame from the model, plus the
// text helpers they use. The views are pure functions of the model and the theme (UI
// thread); the text helpers run on any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "ovido_app_pintra/modelo.hpp"
#include "ovido_app_pintra/msg.hpp"

namespace pintra_compositor {
template <class Msg>
class View;
}

namespace ovido_app_pintra::niveles {

// Unicode scalar values of a UTF-8 text (invalid bytes count one each).
std::size_t caracteres(std::string_view s);
// The width is at least chars x 12 x 0.62, the text's estimated width at 12 px.
bool cabe_en(std::string_view texto, float ancho);
// The text when it has at most n characters, else its first n - 1 and "…".
std::string recortar(std::string_view texto, std::size_t n);

using Vista = pintra_compositor::View<Msg>;
using ovido_core::proyeccion::Proyeccion;

// The canvas: error notice, symbol page, "nothing moved" notice or the current page drawn
// in the canvas mode.
Vista vista(const Modelo& m, const Tema& t);
// A centred 13 px notice that wraps.
Vista aviso(std::string texto, const Tema& t);
// One text line 100% wide and 1.5 x size high, cut with an ellipsis.
Vista titulo(std::string texto, float size, Color c);
// The page of the focused symbol (its node must be looked up; missing gives a notice).
Vista pagina_de_simbolo(const Modelo& m, const Tema& t);
// The by-level views of quadrant, domain and library rows, and the list of the others.
Vista regiones(const Modelo& m, const Proyeccion& p, const Tema& t);
Vista burbujas(const Modelo& m, const Proyeccion& p, const Tema& t);
Vista tabla(const Modelo& m, const Proyeccion& p, const Tema& t);
Vista lista(const Modelo& m, const Proyeccion& p, const Tema& t);
// The child wrapped in the cursor frame (2 px border, invisible when `marcada` is false).
Vista marca_de_cursor(Vista hijo, const Tema& t, bool marcada);

}  // namespace ovido_app_pintra::niveles
