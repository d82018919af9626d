// The generative icon theme: kind colours, ink, base shapes, glyph tables and emblems.
//
// Sections: colours, layer helpers, glyph tables, spec, emblems.
#include <cmath>

#include "simbra_iconos/generativo.hpp"

namespace simbra_iconos {

using bercal_icon_core::Capa;
using bercal_icon_core::Color;
using bercal_icon_core::Forma;
using bercal_icon_core::IconSpec;
using bercal_icon_core::Pintura;

// ---- colours ----------------------------------------------------------------------------

std::uint32_t color_de_tipo(const PaletaIconos& p, TipoIcono tipo) {
  // Folder kinds must be handled first: their values, 0 to 17, have no enumerators in TipoIcono,
  // so the second switch would send them all to its default and give them the accent.
  if (es_carpeta(tipo)) {
    switch (lugar_de(tipo)) {
      case LugarProyecto::Documentos: return p.tono(145);
      case LugarProyecto::Codigo: return p.tono(215);
      case LugarProyecto::Pruebas: return p.tono(125);
      case LugarProyecto::Recursos: return p.tono(175);
      // The accent is returned as stored, without the pull of `tono` or the palette's saturation
      // and lightness.
      case LugarProyecto::Generado: return p.acento;
      case LugarProyecto::Configuracion: return p.tono(40);
      case LugarProyecto::Ejemplos: return p.tono(275);
      case LugarProyecto::Herramientas: return p.tono(90);
      case LugarProyecto::Dependencias: return p.tono(12);
      // Nine roles end here: Inicio, Descargas, Imagenes, Musica, Videos, Escritorio, Globo, Git
      // and Generica. A role added to the enum would also turn neutral, with no missing-case
      // warning because of this default.
      default: return p.neutro;
    }
  }
  // Some hues repeat those of related folder roles, so both change together if they are to keep
  // matching: CodigoFuente and Codigo use 215, Documento and Documentos 145, Imagen and Recursos
  // 175.
  switch (tipo) {
    case TipoIcono::Imagen: return p.tono(175);
    case TipoIcono::Video: return p.tono(330);
    case TipoIcono::Audio: return p.tono(275);
    case TipoIcono::CodigoFuente: return p.tono(215);
    case TipoIcono::Documento: return p.tono(145);
    case TipoIcono::Markdown: return p.tono(200);
    case TipoIcono::Tabla: return p.tono(160);
    case TipoIcono::Comprimido: return p.tono(40);
    case TipoIcono::Binario: return p.tono(12);
    case TipoIcono::Fuente: return p.tono(300);
    case TipoIcono::Enlace: return p.tono(230);
    default: return p.acento;  // TextoPlano, Desconocido
  }
}

// Red is the lowest byte, and the alpha of `c` plays no part. Pure green, 0xFF00FF00, has luma
// 0.7152 and gets the dark ink; pure red has 0.2126 and gets white.
std::uint32_t tinta(std::uint32_t c) {
  float r = static_cast<float>(c & 0xFF) / 255.0f;
  float g = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  float b = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
  // The weights add up to 1, so a grey's luma is its own level: 158 / 255 is about 0.6196 and
  // still takes white, 159 / 255 is about 0.6235 and takes the dark ink.
  float luma = r * 0.2126f + g * 0.7152f + b * 0.0722f;
  return luma < 0.62f ? 0xF0FFFFFFu : 0xFF2E2622u;
}

std::uint32_t tinte_claro(std::uint32_t c) {
  // Starting from the alpha alone leaves the three colour bytes at zero, which the OR in the loop
  // relies on.
  std::uint32_t out = c & 0xFF000000u;
  for (int k = 0; k < 3; ++k) {
    float v = static_cast<float>((c >> (8 * k)) & 0xFF);
    // A channel of 0 becomes 51, 100 becomes 131, and 255 stays 255.
    float t = std::round((255.0f - v) * 0.2f + v);
    // The range check comes before the cast because converting an out-of-range float to an
    // unsigned integer is undefined, and a value above 255 would spill into the next channel.
    std::uint32_t byte = t < 0.0f ? 0u : (t > 255.0f ? 255u : static_cast<std::uint32_t>(t));
    out |= byte << (8 * k);
  }
  return out;
}

namespace {

// ---- layer helpers ------------------------------------------------------------------------

using Puntos = std::vector<bercal_core::vector::Punto>;

// The initialisers go by position, here and in `trazo`, so a change in the order of Capa's members
// must be carried into both helpers.
Capa relleno(Forma f, std::uint32_t color) {
  return Capa{std::move(f), Pintura{Pintura::Relleno{Color::rgba(color)}}, {}, {}, true};
}
Capa trazo(Forma f, std::uint32_t color, float ancho) {
  return Capa{std::move(f), Pintura{Pintura::Trazo{Color::rgba(color), ancho}}, {}, {}, true};
}
// Taking a vector of points lets the glyph tables write a line as nested braces.
Capa linea(const Puntos& p, std::uint32_t color, float ancho) {
  return trazo(Forma::polilinea(p), color, ancho);
}
// `w` and `h` are extents, not the far corner: rr(3, 2, 18, 20, 5) reaches x 21 and y 22.
Forma rr(float x, float y, float w, float h, float r) { return Forma{Forma::RectRedondeado{x, y, w, h, r}}; }
Forma circulo(float cx, float cy, float r) { return Forma{Forma::Circulo{cx, cy, r}}; }
Forma poligono(float cx, float cy, float r, std::uint32_t lados) {
  return Forma{Forma::PoligonoRegular{cx, cy, r, lados}};
}

// ---- glyph tables -------------------------------------------------------------------------

std::vector<Capa> glifo_carpeta(LugarProyecto l, std::uint32_t t) {
  using L = LugarProyecto;
  // These glyphs sit around (12, 14), on the folder's front and mostly below its light band, which
  // ends at y 10.7. Y grows downwards.
  switch (l) {
    case L::Inicio:
      return {linea({{8.5f, 14}, {12, 11}, {15.5f, 14}}, t, 1.6f),
              linea({{9.5f, 13.2f}, {9.5f, 16.5f}, {14.5f, 16.5f}, {14.5f, 13.2f}}, t, 1.5f)};
    case L::Descargas:
      return {linea({{12, 10.5f}, {12, 15.5f}}, t, 1.7f),
              linea({{9.3f, 13}, {12, 15.8f}, {14.7f, 13}}, t, 1.7f),
              linea({{9, 17}, {15, 17}}, t, 1.6f)};
    case L::Documentos:
      return {trazo(rr(9, 10.5f, 6, 6.8f, 1), t, 1.4f), linea({{10.3f, 12.5f}, {13.7f, 12.5f}}, t, 1.1f),
              linea({{10.3f, 14}, {13.7f, 14}}, t, 1.1f), linea({{10.3f, 15.5f}, {13.7f, 15.5f}}, t, 1.1f)};
    case L::Imagenes:
      return {relleno(circulo(10, 12.6f, 1.4f), t), relleno(poligono(13.5f, 16, 3.4f, 3), t)};
    case L::Musica:
      return {relleno(circulo(10.2f, 16.4f, 1.7f), t),
              linea({{11.9f, 16.4f}, {11.9f, 11.2f}, {15.2f, 12.2f}}, t, 1.5f)};
    case L::Videos: return {relleno(poligono(12.6f, 14.5f, 3.6f, 3), t)};
    case L::Escritorio:
      return {trazo(rr(8.5f, 11, 7, 5, 0.8f), t, 1.4f), linea({{11, 17.2f}, {13, 17.2f}}, t, 1.4f)};
    case L::Globo:
      return {trazo(circulo(12, 14, 3.2f), t, 1.5f), linea({{12, 10.8f}, {12, 17.2f}}, t, 1.3f)};
    case L::Git:
      // The lines come before the discs so that the discs cover their ends.
      return {linea({{12, 10.8f}, {12, 16.6f}}, t, 1.4f), linea({{12, 13}, {15, 15}}, t, 1.4f),
              relleno(circulo(12, 10.4f, 1.5f), t), relleno(circulo(12, 17, 1.5f), t),
              relleno(circulo(15.4f, 15.2f, 1.5f), t)};
    case L::Codigo:
      return {linea({{11, 11.2f}, {8.6f, 14}, {11, 16.8f}}, t, 1.5f),
              linea({{13.6f, 11.2f}, {16, 14}, {13.6f, 16.8f}}, t, 1.5f)};
    case L::Pruebas: return {linea({{9, 14.2f}, {11.3f, 16.5f}, {15.4f, 11.6f}}, t, 1.8f)};
    case L::Recursos:
      // Nearly the figure of Imagenes, slightly smaller; the folder colour tells them apart, hue
      // 175 here and neutral there.
      return {relleno(circulo(9.8f, 12.4f, 1.3f), t), relleno(poligono(13.4f, 15.8f, 3.3f, 3), t)};
    case L::Generado:
      return {trazo(circulo(12, 14, 3), t, 1.5f), relleno(poligono(15, 12.4f, 1.9f, 3), t)};
    case L::Configuracion:
      return {trazo(circulo(12, 14, 2.2f), t, 1.5f), linea({{12, 10.4f}, {12, 11.6f}}, t, 1.6f),
              linea({{12, 16.4f}, {12, 17.6f}}, t, 1.6f)};
    case L::Ejemplos: return {relleno(poligono(12.4f, 14, 3.2f, 3), t)};
    case L::Herramientas:
      return {linea({{9.2f, 11.6f}, {12, 14}, {9.2f, 16.4f}}, t, 1.6f),
              linea({{13.2f, 16.6f}, {15.8f, 16.6f}}, t, 1.6f)};
    case L::Dependencias:
      // The outlines overlap from x 11.6 to 13.6 and y 13 to 15.8; being strokes, both stay
      // visible there.
      return {trazo(rr(8.6f, 10.8f, 5, 5, 1), t, 1.4f), trazo(rr(11.6f, 13, 5, 5, 1), t, 1.4f)};
    case L::Generica: return {};
  }
  // Reached for a value that is no role, such as a file kind put through `lugar_de`; it yields no
  // glyph instead of running off the end of the function.
  return {};
}

// File glyphs are laid out around (12, 12), the centre of the card that `spec` draws, so they
// cannot be swapped with the lower folder glyphs without shifting them.
std::vector<Capa> glifo_archivo(TipoIcono k, std::uint32_t t) {
  using T = TipoIcono;
  switch (k) {
    case T::Imagen: return {relleno(circulo(9, 9.5f, 2), t), relleno(poligono(13.5f, 15, 5, 3), t)};
    case T::Video: return {relleno(poligono(13.2f, 12, 5.2f, 3), t)};
    case T::Audio:
      // The stem stands at x 11.7, the right edge of the first disc (9.5 + 2.2); moving the disc
      // means moving the stem.
      return {relleno(circulo(9.5f, 16, 2.2f), t), linea({{11.7f, 16}, {11.7f, 7.5f}, {16.5f, 9}}, t, 1.7f),
              relleno(circulo(14.6f, 14.4f, 2.2f), t)};
    case T::CodigoFuente:
      return {linea({{11, 8}, {7, 12}, {11, 16}}, t, 2), linea({{13, 8}, {17, 12}, {13, 16}}, t, 2)};
    case T::Markdown:
      return {linea({{6.5f, 16}, {6.5f, 8}, {9.5f, 12}, {12.5f, 8}, {12.5f, 16}}, t, 1.5f),
              linea({{15.5f, 8.5f}, {15.5f, 15.5f}}, t, 1.5f),
              linea({{13.5f, 13.2f}, {15.5f, 15.8f}, {17.5f, 13.2f}}, t, 1.5f)};
    case T::Tabla:
      return {trazo(rr(6, 6.5f, 12, 11, 1.2f), t, 1.4f), linea({{6, 10.2f}, {18, 10.2f}}, t, 1.2f),
              linea({{6, 13.8f}, {18, 13.8f}}, t, 1.2f), linea({{12, 6.5f}, {12, 17.5f}}, t, 1.2f)};
    case T::Comprimido:
      // The teeth alternate left and right of the centre line, 2.5 apart from y 7 to 17.
      return {linea({{12, 5}, {12, 19}}, t, 1.6f), linea({{10, 7}, {12, 7}}, t, 1.4f),
              linea({{12, 9.5f}, {14, 9.5f}}, t, 1.4f), linea({{10, 12}, {12, 12}}, t, 1.4f),
              linea({{12, 14.5f}, {14, 14.5f}}, t, 1.4f), linea({{10, 17}, {12, 17}}, t, 1.4f)};
    case T::Binario:
      return {trazo(poligono(12, 12, 6, 6), t, 1.5f), linea({{11, 10}, {11, 14}}, t, 1.4f),
              trazo(circulo(13.6f, 12, 1.4f), t, 1.4f)};
    case T::Fuente:
      return {linea({{7.5f, 17}, {12, 6.5f}, {16.5f, 17}}, t, 1.7f), linea({{9.5f, 13}, {14.5f, 13}}, t, 1.5f)};
    case T::Enlace:
      // The radius 2 is half the height, so the ends are fully round. The links span x 6.5 to 13
      // and 11 to 17.5, overlapping by 2 around the centre.
      return {trazo(rr(6.5f, 10, 6.5f, 4, 2), t, 1.6f), trazo(rr(11, 10, 6.5f, 4, 2), t, 1.6f)};
    default:  // Documento, TextoPlano, Desconocido: one page glyph
      return {trazo(rr(7, 6, 10, 12, 1.4f), t, 1.5f), linea({{9, 9.5f}, {15, 9.5f}}, t, 1.2f),
              linea({{9, 12}, {15, 12}}, t, 1.2f), linea({{9, 14.5f}, {15, 14.5f}}, t, 1.2f)};
  }
}

}  // namespace

// ---- spec -----------------------------------------------------------------------------------

IconSpec Generativo::spec(TipoIcono tipo, std::string_view nombre) const {
  const std::uint32_t color = color_de(tipo);
  // The ink is chosen against the base colour, not the lighter band of a folder.
  const std::uint32_t t = tinta(color);
  IconSpec s;
  s.nombre = std::string(nombre);
  s.tamano = 24.0f;
  std::vector<Capa> glifo;
  if (es_carpeta(tipo)) {
    // The tab reaches down to y 8.5 and the body starts at 6.5, so the overlap hides the tab's
    // lower corners and leaves no gap.
    s.capas.push_back(relleno(rr(3, 4, 8.5f, 4.5f, 1.6f), color));
    s.capas.push_back(relleno(rr(3, 6.5f, 18, 13, 2.6f), color));
    // Same left edge, top, width and radius as the body, so the band's upper corners coincide with
    // the body's.
    s.capas.push_back(relleno(rr(3, 6.5f, 18, 4.2f, 2.6f), tinte_claro(color)));
    glifo = glifo_carpeta(lugar_de(tipo), t);
  } else {
    s.capas.push_back(relleno(rr(3, 2, 18, 20, 5), color));
    glifo = glifo_archivo(tipo, t);
  }
  // The glyph goes last to lie on top of the base shapes. For Generica the list is empty and the
  // icon keeps its three folder layers.
  for (Capa& c : glifo) s.capas.push_back(std::move(c));
  return s;
}

// ---- emblems ----------------------------------------------------------------------------------

std::vector<Capa> emblema_capas(Emblema e) {
  const std::uint32_t c = 0xFF342C28u;
  // The emblem colours are fixed and take nothing from the palette, so the disc supplies the
  // contrast on an icon of any colour. It spans 13 to 23 on both axes, inside the 24-unit icon,
  // and must stay first, beneath the mark.
  std::vector<Capa> out{relleno(circulo(18, 18, 5), 0xF5FFFFFFu)};
  switch (e) {
    case Emblema::Eslabon:
      out.push_back(linea({{20, 16}, {16, 20}}, c, 1.4f));
      // The two links are centred near the ends of the diagonal: this one at (20.1, 16.1), the
      // next at (15.9, 19.9).
      out.push_back(trazo(rr(18.5f, 15, 3.2f, 2.2f, 1.1f), c, 1.2f));
      out.push_back(trazo(rr(14.3f, 18.8f, 3.2f, 2.2f, 1.1f), c, 1.2f));
      break;
    case Emblema::Marca:
      out.push_back(linea({{15.6f, 18}, {17.4f, 20}, {20.6f, 15.8f}}, c, 1.5f));
      break;
    case Emblema::Estrellado:
      out.push_back(relleno(Forma{Forma::Estrella{18, 18, 3.2f, 1.4f, 5}}, c));
      break;
    case Emblema::Rama:
      out.push_back(linea({{18, 15.5f}, {18, 20.5f}}, c, 1.3f));
      out.push_back(linea({{18, 17.4f}, {20.2f, 18.8f}}, c, 1.3f));
      // Added after the branch line so that the dot covers its end.
      out.push_back(relleno(circulo(20.6f, 19, 1.2f), c));
      break;
  }
  return out;
}

}  // namespace simbra_iconos
