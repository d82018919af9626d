#include <algorithm>
#include <cmath>

#include "simbra_iconos/paleta.hpp"

namespace simbra_iconos {
namespace {

constexpr float kUnoSobre255 = 1.0f / 255.0f;

float en_circulo(float t) {
  t = std::fmod(t, 360.0f);
  if (t < 0) t += 360.0f;
  return t;
}

}  // namespace

std::uint8_t a_byte(float c) {
  if (!(c > 0)) return 0;  // negative and NaN
  if (c > 1) c = 1;
  return static_cast<std::uint8_t>(std::lround(c * 255.0f));
}

PaletaIconos PaletaIconos::from_theme(const ColoresTema& tema) {
  const ColorF& ac = tema[15];
  const ColorF& ne = tema[10];
  PaletaIconos p;
  p.acento = rgba8(a_byte(ac.r), a_byte(ac.g), a_byte(ac.b), a_byte(ac.a));
  p.neutro = rgba8(a_byte(ne.r), a_byte(ne.g), a_byte(ne.b), a_byte(ne.a));

  const float r = canal(p.acento, 0) / 255.0f;
  const float g = canal(p.acento, 1) / 255.0f;
  const float b = canal(p.acento, 2) / 255.0f;
  const float mx = std::max({r, g, b});
  const float mn = std::min({r, g, b});
  const float d = mx - mn;
  float s = 0;
  if (d < 0.000001f) {
    p.hue_acento = 0;
  } else {
    const float l = (mx + mn) / 2;
    s = std::clamp(d / (1 - std::fabs(2 * l - 1)), 0.0f, 1.0f);
    float h6;
    if (mx == r) {
      h6 = std::fmod((g - b) / d, 6.0f);
      if (h6 < 0) h6 += 6.0f;
    } else if (mx == g) {
      h6 = (b - r) / d + 2;
    } else {
      h6 = (r - g) / d + 4;
    }
    p.hue_acento = en_circulo(h6 * 60);
  }
  p.saturacion = std::min(std::max(s, 0.45f), 0.82f);

  const ColorF& fo = tema[0];
  const float luma = 0.2126f * (a_byte(fo.r) / 255.0f) + 0.7152f * (a_byte(fo.g) / 255.0f) +
                     0.0722f * (a_byte(fo.b) / 255.0f);
  p.luminosidad = luma < 0.5f ? 0.60f : 0.50f;
  return p;
}

Rgba8 PaletaIconos::tono(float hue) const {
  constexpr float kRad = 0.017453292f;
  const float x = 0.22f * std::cos(hue_acento * kRad) + 0.78f * std::cos(hue * kRad);
  const float y = 0.22f * std::sin(hue_acento * kRad) + 0.78f * std::sin(hue * kRad);
  const float th = en_circulo(en_circulo(std::atan2(y, x) * 57.29578f));

  const float c = (1 - std::fabs(2 * luminosidad - 1)) * saturacion;
  const float hp = th / 60;
  float hm2 = std::fmod(hp, 2.0f);
  if (hm2 < 0) hm2 += 2.0f;
  const float xx = c * (1 - std::fabs(hm2 - 1));
  const float m = luminosidad - c / 2;
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(hp)) {
    case 0: r = c, g = xx; break;
    case 1: r = xx, g = c; break;
    case 2: g = c, b = xx; break;
    case 3: g = xx, b = c; break;
    case 4: r = xx, b = c; break;
    default: r = c, b = xx; break;
  }
  return rgba8(a_byte(r + m), a_byte(g + m), a_byte(b + m), 255);
}

Generativo Generativo::from_theme(const ColoresTema& tema) { return Generativo{PaletaIconos::from_theme(tema)}; }

Rgba8 Generativo::color_de_lenguaje(Lenguaje l) const { return paleta.tono(hue_de_lenguaje(l)); }

}  // namespace simbra_iconos
