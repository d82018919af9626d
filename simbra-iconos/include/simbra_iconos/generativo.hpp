#pragma once
// The generative icon theme: every icon drawn from rules instead of pictures. A folder
// is a two-part folder shape, a file a rounded card, in a colour chosen per kind and
// pulled towards the theme's accent, with a small glyph in a contrasting ink. Also the
// entity colours of the viewer (by hue, by language) and four emblems for an icon's
// lower right corner. Pure computation on the palette; any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "bercal_icon_core/icono.hpp"
#include "simbra_iconos/paleta.hpp"
#include "simbra_iconos/tipos.hpp"

namespace simbra_iconos {

// The colour of an icon kind on a palette (a hue through `tono`, or the palette's
// accent or neutral colour).
std::uint32_t color_de_tipo(const PaletaIconos& paleta, TipoIcono tipo);

// The glyph ink for a kind colour: white (alpha 0xF0) when its luma is below 0.62,
// else a dark grey.
std::uint32_t tinta(std::uint32_t color);
// Each of R, G, B moved a fifth of the way to 255 (rounded); alpha unchanged.
std::uint32_t tinte_claro(std::uint32_t color);

class IconTheme {
 public:
  virtual ~IconTheme() = default;
  // The description of a kind's icon; `nombre` is only copied into it.
  virtual bercal_icon_core::IconSpec spec(TipoIcono tipo, std::string_view nombre) const = 0;
};

class Generativo final : public IconTheme {
 public:
  explicit Generativo(PaletaIconos p) : paleta(p) {}
  static Generativo from_theme(const ColoresTema& tema) {
    return Generativo(PaletaIconos::from_theme(tema));
  }

  std::uint32_t color_de(TipoIcono tipo) const { return color_de_tipo(paleta, tipo); }
  std::uint32_t color_de_hue(float hue) const { return paleta.tono(hue); }
  std::uint32_t color_de_lenguaje(Lenguaje l) const { return paleta.tono(hue_de_lenguaje(l)); }
  bercal_icon_core::IconSpec spec(TipoIcono tipo, std::string_view nombre) const override;

  PaletaIconos paleta;
};

enum class Emblema : std::uint8_t { Eslabon = 0, Marca = 1, Estrellado = 2, Rama = 3 };

// A white backing disc and the emblem's layers, to append after an icon's own.
std::vector<bercal_icon_core::Capa> emblema_capas(Emblema e);

}  // namespace simbra_iconos
