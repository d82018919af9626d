#include "pintra_widget_scroll/tamano.hpp"

#include <algorithm>

namespace pintra_widget_scroll {
namespace {
float no_negativo(float v) { return v > 0.0f ? v : 0.0f; }  // NaN fails the test: 0
}  // namespace

TamanoVisible::TamanoVisible()
    : ancho_(std::make_shared<std::atomic<float>>(0.0f)), alto_(std::make_shared<std::atomic<float>>(0.0f)) {}

std::pair<float, float> TamanoVisible::px() const {
  return {ancho_->load(std::memory_order_relaxed), alto_->load(std::memory_order_relaxed)};
}

void TamanoVisible::escribir(float w, float h) const {
  ancho_->store(no_negativo(w), std::memory_order_relaxed);
  alto_->store(no_negativo(h), std::memory_order_relaxed);
}

AltoVisible::AltoVisible() : alto_(std::make_shared<std::atomic<float>>(0.0f)) {}

float AltoVisible::px() const { return alto_->load(std::memory_order_relaxed); }

void AltoVisible::escribir(float h) const { alto_->store(no_negativo(h), std::memory_order_relaxed); }

float clamp_offset(float offset, float contenido, float viewport) {
  const float tope = no_negativo(contenido - viewport);
  return std::clamp(no_negativo(offset), 0.0f, tope);
}

}  // namespace pintra_widget_scroll
