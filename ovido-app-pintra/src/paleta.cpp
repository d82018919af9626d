/*
 * Derives repeatable colors from paths and names. A file whose name maps to a language takes that
 * language's color, and everything else takes a hue hashed from its path. color_de makes that
 * choice and unpacks the result into floats, while hue_de keeps paths that share a known first
 * segment close to one base hue.
 */
#include "ovido_app_pintra/paleta.hpp"

#include <array>

namespace ovido_app_pintra::paleta {

std::string_view primer_segmento(std::string_view ruta) {
  const auto i = ruta.find('/');
  return i == std::string_view::npos ? ruta : ruta.substr(0, i);
}

std::uint32_t fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

float hue_de(std::string_view ruta) {
  struct Base {
    std::string_view seg;
    float hue;
  };
  constexpr std::array<Base, 6> kBases{{{"web", 325}, {"shared", 178}, {"02_hacel", 145},
                                        {"01_bolir", 212}, {"00_tripal", 280}, {"03_fondel", 38}}};
  const float h = static_cast<float>(fnv1a(ruta) % 1000u);
  // Maps h from 0..999 to about -26..+26: h = 750 gives +13, so a "web" path lands on 338.
  const float jitter = ((h / 1000.0f - 0.5f) * 2.0f) * 26.0f;
  const std::string_view seg = primer_segmento(ruta);
  for (const auto& b : kBases) {
    if (seg == b.seg) return b.hue + jitter;
  }
  // The empty test comes first so that front() is not called on an empty path.
  if (seg.empty() || (ruta.front() >= '0' && ruta.front() <= '9')) return jitter;
  return (h / 1000.0f) * 360.0f;
}

Color color_de(const simbra_iconos::Generativo& g, ovido_core::nivel::Nivel nivel, std::string_view ruta,
               std::string_view nombre) {
  std::optional<simbra_iconos::Lenguaje> l;
  if (nivel == ovido_core::nivel::Nivel::Archivo) l = simbra_iconos::lenguaje_por_nombre(nombre);
  const std::uint32_t c = l ? g.color_de_lenguaje(*l) : g.color_de_hue(hue_de(ruta));
  constexpr float k = 0.003921569f;  // 1/255 in single precision
  const auto canal = [&](int i) { return static_cast<float>((c >> (8 * i)) & 0xFF) * k; };
  return Color{canal(0), canal(1), canal(2), canal(3)};
}

}  // namespace ovido_app_pintra::paleta
