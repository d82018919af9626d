#include "pintra_widget_scroll/tamano.hpp"

#include <algorithm>

#include "pintra_compositor/otro_cuadro.hpp"

namespace pintra_widget_scroll {
namespace {
float no_negativo(float v) { return v > 0.0f ? v : 0.0f; }  // NaN fails the test: 0

// Stores `v` in `celda`; a changed value asks for one more frame, built with it.
void guardar(std::atomic<float>& celda, float v) {
  if (celda.exchange(v, std::memory_order_relaxed) != v) pintra_compositor::otro_cuadro::pedir();
}
}  // namespace

TamanoVisible::TamanoVisible()
    : ancho_(std::make_shared<std::atomic<float>>(0.0f)), alto_(std::make_shared<std::atomic<float>>(0.0f)) {}

std::pair<float, float> TamanoVisible::px() const {
  return {ancho_->load(std::memory_order_relaxed), alto_->load(std::memory_order_relaxed)};
}

void TamanoVisible::escribir(float w, float h) const {
  guardar(*ancho_, no_negativo(w));
  guardar(*alto_, no_negativo(h));
}

AltoVisible::AltoVisible() : alto_(std::make_shared<std::atomic<float>>(0.0f)) {}

float AltoVisible::px() const { return alto_->load(std::memory_order_relaxed); }

void AltoVisible::escribir(float h) const { guardar(*alto_, no_negativo(h)); }

float clamp_offset(float offset, float contenido, float viewport) {
  const float tope = no_negativo(contenido - viewport);
  return std::clamp(no_negativo(offset), 0.0f, tope);
}

}  // namespace pintra_widget_scroll
