#pragma once
// Which batches become cards in the right panel, and the panel itself (batch cards and
// the technical detail). Pure functions of the model; UI thread.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ovido_app_pintra/modelo.hpp"
#include "ovido_app_pintra/msg.hpp"

namespace pintra_compositor {
template <class Msg>
class View;
}

namespace ovido_app_pintra::tandas {

inline constexpr std::size_t kTarjetasMax = 200;

// The cards (newest first, at most 200) and the count of matching batches left out.
std::pair<std::vector<Tarjeta>, std::uint64_t> tarjetas(const Modelo& m);
// The touched entity (path, symbol) lies inside, or is, the node (nivel, clave).
bool cae(std::string_view ruta, std::string_view simbolo, Nivel nivel, std::string_view clave);

using Vista = pintra_compositor::View<Msg>;

// The right panel: tooth 0 the batch cards (scrolled), tooth 1 the technical detail.
Vista panel(const Modelo& m, const Tema& t);
// One card: type dot and date, then the description on at most two lines.
Vista tarjeta_view(const Tarjeta& c, const Tema& t);
// The card's type-dot colour.
Color color_de_tipo(const std::string& tipo, const Tema& t);
// Height of the card list's content: 46 per card, plus 26 for a closing or empty line.
float alto_del_contenido(const Modelo& m);
// The list glyph of tooth 0.
Vista glifo_lista(float size, Color c);

}  // namespace ovido_app_pintra::tandas
