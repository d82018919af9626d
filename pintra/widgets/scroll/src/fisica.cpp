#include "pintra_widget_scroll/fisica.hpp"

#include <cmath>

#include "pintra_widget_scroll/numeros.hpp"

namespace pintra_widget_scroll {

Pulgar thumb_geometry(float offset, float contenido, float viewport) {
  const float max_offset = std::fmax(contenido - viewport, 0.0f);
  if (contenido <= 0 || max_offset <= 0) return {viewport, 0, 0};
  const float min_largo = std::fmin(viewport, 28.0f);
  float largo = viewport * std::fmin(std::fmax(viewport / contenido, 0.0f), 1.0f);
  largo = std::fmin(std::fmax(largo, min_largo), viewport);
  const float pista = std::fmax(viewport - largo, 0.0f);
  const float posicion = std::fmin(std::fmax(offset / max_offset, 0.0f), 1.0f) * pista;
  const float razon = pista > 0 ? max_offset / pista : 0.0f;
  return {largo, posicion, razon};
}

std::pair<float, float> fling_step(float v, float dt, float friccion) {
  const float f = std::fmin(std::fmax(friccion, 1e-6f), 1.0f);
  const float k = std::pow(f, std::fmax(dt, 0.0f));
  const float distancia = std::fabs(f - 1.0f) < 1e-6f ? v * dt : (k - 1.0f) * v / std::log(f);
  return {v * k, distancia};
}

float pull_progress(float pull, float umbral) {
  if (umbral <= 0) return 0;
  return clampf(pull / umbral, 0, 1);
}

float collapsed_height(float offset, float completo, float minimo) {
  if (minimo > completo) return minimo;
  return clampf(completo - std::fmax(offset, 0.0f), minimo, completo);
}

float collapse_fraction(float offset, float completo, float minimo) {
  const float rango = std::fmax(completo - minimo, 0.0f);
  if (rango <= 0) return 1;
  return std::fmin(std::fmax(offset, 0.0f) / rango, 1.0f);
}

float thumb_autohide_alpha(float t) {
  if (t <= 1.2f) return 1;
  return clampf(1.0f - (t - 1.2f) / 0.4f, 0, 1);
}

float approach(float actual, float objetivo, float tasa) {
  const float n = actual + (objetivo - actual) * clampf(tasa, 0, 1);
  return std::fabs(objetivo - n) < 0.5f ? objetivo : n;
}

}  // namespace pintra_widget_scroll
