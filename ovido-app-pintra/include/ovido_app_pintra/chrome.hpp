#pragma once
// The window's chrome, rebuilt every frame from the model: the toolbar and the header at
// the top, the footer, the detail body of the right panel, the layout-options overlay and
// a lens rail; also the small vector glyphs of the toolbar and rails. Pure functions of
// the model and the theme; UI thread (the views' callbacks run there too).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ovido_app_pintra/modelo.hpp"
#include "ovido_app_pintra/msg.hpp"

namespace pintra_compositor {
template <class Msg>
class View;
}
namespace pintra_widget_dock_rail {
struct RailTheme;
}

namespace ovido_app_pintra::chrome {

using Vista = pintra_compositor::View<Msg>;

// Toolbar and rail labels of the lenses 0, 1, 2 and of the canvas modes 0, 1, 2.
const std::string& etiqueta_lente(std::uint8_t l);
const std::string& etiqueta_lienzo(std::uint8_t modo);
// The lens byte at a position of the lens list: min(i, 2).
std::uint8_t lente_de(std::size_t i);

// Square glyph views (size x size) painted in `c`; kinds beyond 2 draw like 0.
Vista glifo(std::uint8_t tipo, float size, Color c);
Vista glifo_grafo(float size, Color c);
Vista glifo_detalle(float size, Color c);
Vista glifo_pintura(float size, Color c);
// One line of text 100% wide and 1.5 x size high, cut with an ellipsis.
Vista linea(std::string texto, Color c, float size);
// A name followed by `cola` in one line at most `ancho` px wide at `size`: the name cut
// with an ellipsis to leave room for the tail (a long file name has no place to break,
// so it would run out of its box), then isolated (textos::aislar). Measured with the
// calling thread's typesetter.
std::string rotulo(std::string_view nombre, std::string_view cola, float size, float ancho);
// The widest a breadcrumb label is drawn, in px.
inline constexpr float kMigaAncho = 220.0f;

Vista barra(const Modelo& m, const Tema& t);
Vista encabezado(const Modelo& m, const Tema& t);
// The segmented control's labels and selected index (a batch selection adds its own).
std::pair<std::vector<std::string>, std::size_t> ventanas_del_encabezado(const Modelo& m);
Vista pie(const Modelo& m, const Tema& t);
Vista cuerpo_detalle(const Modelo& m, const Tema& t);
std::optional<Vista> overlay_disposicion(const Modelo& m, const Tema& t);
Vista rail_de_lentes(const Modelo& m, const Tema& t);
// The side panels' theme record (rail colours, then the panel's), filled from the theme.
pintra_widget_dock_rail::RailTheme tema_de_panel(const Tema& t);

}  // namespace ovido_app_pintra::chrome
