#pragma once
// An icon as data: a stack of layers on a square grid (24 units in every description
// the system builds), each a simple shape with a paint, drawn first to last. Also the
// stable icon derived for any name, and the path commands that outline each shape.
// Plain values; pure functions; any thread. Colours are packed: red in the least
// significant byte, alpha in the most significant (0xFFFFFFFF is opaque white).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bercal_core/vector.hpp"

namespace bercal_icon_core {

struct Color {
  struct Rgba {
    std::uint32_t v;
    bool operator==(const Rgba&) const = default;
  };
  struct Nombre {  // a colour given as text; nothing builds or interprets one
    std::string nombre;
    bool operator==(const Nombre&) const = default;
  };
  std::variant<Rgba, Nombre> v;
  static Color rgba(std::uint32_t packed) { return Color{Rgba{packed}}; }
  bool operator==(const Color&) const = default;
};

struct Pintura {
  struct Relleno {
    Color color;
    bool operator==(const Relleno&) const = default;
  };
  struct Trazo {
    Color color;
    float ancho;
    bool operator==(const Trazo&) const = default;
  };
  struct RellenoYTrazo {
    Color relleno;
    Color trazo;
    bool operator==(const RellenoYTrazo&) const = default;
  };
  struct Gradiente {
    bercal_core::vector::Gradiente gradiente;
    bool operator==(const Gradiente&) const = default;
  };
  std::variant<Relleno, Trazo, RellenoYTrazo, Gradiente> v;
  bool operator==(const Pintura&) const = default;
};

// Variant indices 0..7 in declaration order.
struct Forma {
  struct Rect { float x, y, ancho, alto; bool operator==(const Rect&) const = default; };
  struct RectRedondeado {
    float x, y, ancho, alto, radio;
    bool operator==(const RectRedondeado&) const = default;
  };
  struct Elipse { float cx, cy, rx, ry; bool operator==(const Elipse&) const = default; };
  struct Circulo { float cx, cy, r; bool operator==(const Circulo&) const = default; };
  struct PoligonoRegular {
    float cx, cy, radio;
    std::uint32_t lados;
    bool operator==(const PoligonoRegular&) const = default;
  };
  struct Estrella {
    float cx, cy, radio_ext, radio_int;
    std::uint32_t puntas;
    bool operator==(const Estrella&) const = default;
  };
  struct Linea { float x0, y0, x1, y1; bool operator==(const Linea&) const = default; };
  struct Path {
    std::vector<bercal_core::vector::ComandoPath> comandos;
    bool operator==(const Path&) const = default;
  };
  std::variant<Rect, RectRedondeado, Elipse, Circulo, PoligonoRegular, Estrella, Linea, Path> v;

  // The outline through the vector library's constructors (their clamping and bounds).
  std::vector<bercal_core::vector::ComandoPath> comandos() const;
  // An open Path: MoverA(first), LineaA per further point; none gives no commands.
  static Forma polilinea(const std::vector<bercal_core::vector::Punto>& puntos);
  bool operator==(const Forma&) const = default;
};

struct Capa {
  Forma forma;
  Pintura pintura;
  std::optional<bercal_core::vector::EstiloTrazo> estilo;
  std::optional<std::array<float, 6>> transformacion;
  bool visible = true;
  bool operator==(const Capa&) const = default;
};

struct IconSpec {
  std::string nombre;
  std::vector<Capa> capas;
  float tamano = 24.0f;
  bool operator==(const IconSpec&) const = default;
};

// FNV-1a 64 of the name's bytes.
std::uint64_t fnv1a64(std::string_view bytes);

// A rounded square in one of eight colours with one of six white glyphs, both chosen
// by the name's FNV-1a 64 hash (raw bytes: no folding, no trimming).
IconSpec derivar_spec(std::string_view nombre);

// The description as a standalone SVG document (viewBox 0 0 tamano tamano, drawn at
// `pixeles` per side): fills and strokes in the packed colours, gradients as SVG
// gradients; `Nombre` colours and invisible layers are not drawn.
std::string a_svg(const IconSpec& spec, unsigned pixeles = 96);

}  // namespace bercal_icon_core
