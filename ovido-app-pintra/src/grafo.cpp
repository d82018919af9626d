/*
 * Lays nodes out on an ellipse centred at (820, 430) and computes the pan and zoom that centre
 * that same point in the canvas, so the constants of both must change together.
 */
#include "ovido_app_pintra/grafo.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ovido_app_pintra::grafo {

std::vector<Punto> posiciones(std::size_t n, float w, float h) {
  // The ellipse grows with n up to 30 nodes: 15 give s = 0.725. The first node sits at the top.
  const float s = 0.45f + 0.55f * std::min(static_cast<float>(n) / 30.0f, 1.0f);
  std::vector<Punto> out;
  out.reserve(n);
  const float total = static_cast<float>(std::max<std::size_t>(n, 1));
  for (std::size_t i = 0; i < n; ++i) {
    const float th = static_cast<float>(i) / total * 2.0f * std::numbers::pi_v<float> - std::numbers::pi_v<float> / 2;
    const float cx = 820.0f + s * 820.0f * std::cos(th);
    const float cy = 430.0f + s * 430.0f * std::sin(th);
    out.push_back(Punto{cx - w / 2, cy - h / 2});
  }
  return out;
}

// A 930 by 500 canvas gives zoom 0.5 and pan (55, 35).
std::pair<Punto, float> encuadre(float ancho, float alto, std::uint64_t cuenta) {
  if (cuenta == 0 || !(ancho >= 1) || !(alto >= 1)) return {Punto{0, 0}, 1.0f};
  const float a = ancho / 1860.0f;
  const float b = alto / 1000.0f;
  float s = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
  s = std::clamp(s, 0.25f, 1.0f);
  return {Punto{ancho * 0.5f - 820.0f * s, alto * 0.5f - 430.0f * s}, s};
}

// A stored framing made for another canvas size is recomputed here without changing the model.
std::pair<Punto, float> encuadre_vigente(const Modelo& m, std::uint64_t filas) {
  const auto [w, h] = m.visible_lienzo.px();
  if (m.encuadre_para && w >= 1 && h >= 1 && *m.encuadre_para != std::pair{w, h}) return encuadre(w, h, filas);
  return {Punto{m.paneo.first, m.paneo.second}, m.zoom};
}

}  // namespace ovido_app_pintra::grafo
