// Icon descriptions: shapes as path commands and the icon derived from a name.
#include "bercal_icon_core/icono.hpp"

namespace bercal_icon_core {

namespace vec = bercal_core::vector;

// Turns a name into a layered vector icon and turns shapes into path commands. derivar_spec hashes
// the name with fnv1a64, takes the background colour and the glyph from different bits of that
// hash, and stacks the glyph over the background. Layers keep their shape parameters; comandos
// flattens them to commands when called. No state is kept between calls, so equal names give equal
// icons.
std::vector<vec::ComandoPath> Forma::comandos() const {
  // The ParamsVector builders take a colour, but just their commands are kept, so this value never
  // reaches the result.
  const vec::Color c{};
  return std::visit(
      [&](const auto& f) -> std::vector<vec::ComandoPath> {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, Rect>) {
          return vec::ParamsVector::rectangulo(f.x, f.y, f.ancho, f.alto, c).comandos;
        } else if constexpr (std::is_same_v<T, RectRedondeado>) {
          return vec::ParamsVector::rect_redondeado(f.x, f.y, f.ancho, f.alto, f.radio, c).comandos;
        } else if constexpr (std::is_same_v<T, Elipse>) {
          return vec::ParamsVector::elipse(f.cx, f.cy, f.rx, f.ry, c).comandos;
        } else if constexpr (std::is_same_v<T, Circulo>) {
          return vec::ParamsVector::elipse(f.cx, f.cy, f.r, f.r, c).comandos;
        } else if constexpr (std::is_same_v<T, PoligonoRegular>) {
          return vec::ParamsVector::poligono_regular(f.cx, f.cy, f.radio, f.lados, c).comandos;
        } else if constexpr (std::is_same_v<T, Estrella>) {
          return vec::ParamsVector::estrella(f.cx, f.cy, f.radio_ext, f.radio_int, f.puntas, c).comandos;
        } else if constexpr (std::is_same_v<T, Linea>) {
          return {vec::MoverA{f.x0, f.y0}, vec::LineaA{f.x1, f.y1}};
        } else {
          return f.comandos;
        }
      },
      v);
}

// Stays open: no closing command is added. No points give an empty path, and one point gives a
// lone MoverA.
Forma Forma::polilinea(const std::vector<vec::Punto>& puntos) {
  Path p;
  for (std::size_t i = 0; i < puntos.size(); ++i) {
    if (i == 0) {
      p.comandos.push_back(vec::MoverA{puntos[i].first, puntos[i].second});
    } else {
      p.comandos.push_back(vec::LineaA{puntos[i].first, puntos[i].second});
    }
  }
  return Forma{std::move(p)};
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char c : bytes) {
    // The cast stops a signed char of 0x80 or above from sign-extending and flipping the upper 56
    // bits of the hash.
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

IconSpec derivar_spec(std::string_view nombre) {
  static constexpr std::uint32_t kColores[8] = {
      0xFF7A5BE5, 0xFFE8864A, 0xFF73B23B, 0xFF30A8F0,
      0xFFB6599B, 0xFFC0B32B, 0xFF506EE7, 0xFFFA6E63,
  };
  const std::uint64_t h = fnv1a64(nombre);
  Forma glifo;
  // Bits 0 to 2 pick the colour and bits 8 upwards the glyph. The empty name hashes to a value
  // ending in 0x2325: 5 selects 0xFFC0B32B, and the shifted hash modulo 6 is 1, a star.
  switch ((h >> 8) % 6) {
    case 0: glifo.v = Forma::Circulo{12, 12, 5}; break;
    case 1: glifo.v = Forma::Estrella{12, 12, 6, 2.6f, 5}; break;
    case 2: glifo.v = Forma::PoligonoRegular{12, 13, 6, 3}; break;
    case 3: glifo.v = Forma::PoligonoRegular{12, 12, 6, 6}; break;
    case 4: glifo.v = Forma::Estrella{12, 12, 6, 2.4f, 4}; break;
    default: glifo.v = Forma::RectRedondeado{7.5f, 7.5f, 9, 9, 2}; break;
  }
  IconSpec s;
  s.nombre = std::string(nombre);
  s.tamano = 24.0f;
  // Layers are painted in order, so the background must go in before the glyph.
  s.capas.push_back(Capa{Forma{Forma::RectRedondeado{2, 2, 20, 20, 5}},
                         Pintura{Pintura::Relleno{Color::rgba(kColores[h & 7])}}, {}, {}, true});
  s.capas.push_back(Capa{std::move(glifo), Pintura{Pintura::Relleno{Color::rgba(0xFFFFFFFF)}}, {}, {}, true});
  return s;
}

}  // namespace bercal_icon_core
