/*
 * Scales the usable weights to areas that fill the rectangle, sorts them largest first and packs
 * them greedily into rows. An item joins the open row unless that makes the row's worst aspect
 * ratio worse; then the row is laid without it and the item is tried again in what remains.
 * Sorting moves indices, not items, so each result lands at its input position.
 */
#include "teselo_treemap/squarify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace teselo_treemap::squarify {
namespace {

bool usable(double p) { return std::isfinite(p) && p > 0; }

// Worst aspect ratio of a row laid along a side whose square is `lado2`.
double peor(std::span<const std::size_t> fila, std::span<const double> areas, double lado2) {
  // 0 means "no ratio yet": squarify closes a row only when the ratio before adding was above 0,
  // so an empty row takes its next item and the loop advances.
  if (fila.empty() || lado2 <= 0) return 0;
  double s = 0;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (std::size_t i : fila) {
    s += areas[i];
    lo = std::min(lo, areas[i]);
    hi = std::max(hi, areas[i]);
  }
  if (s <= 0 || lo <= 0) return std::numeric_limits<double>::infinity();
  // Two areas of 6 along a side of 4: 16*6/144 = 0.67 and 144/(16*6) = 1.5, so the worst is 1.5.
  return std::max(lado2 * hi / (s * s), (s * s) / (lado2 * lo));
}

double lado2_de(const Rect& r) {
  // The smaller side; when one of them is NaN the width is taken.
  const float lado = (std::isnan(r.w) || std::isnan(r.h)) ? r.w : std::min(r.w, r.h);
  const double l = lado;
  return l * l;
}

}  // namespace

Rect layout_row(std::span<const std::size_t> fila, std::span<const double> areas, Rect r,
                std::vector<Rect>& salida) {
  double a = 0;
  for (std::size_t i : fila) a += areas[i];
  if (fila.empty() || a <= 0) return r;
  if (r.w >= r.h) {
    // Areas 6 and 6 in a 6x4 rectangle make a column 12/4 = 3 wide, leaving 3x4.
    const float t = static_cast<float>(a / r.h);
    float y = r.y;
    for (std::size_t i : fila) {
      const float alto = static_cast<float>(areas[i] / a * r.h);
      salida[i] = Rect{r.x, y, t, alto};
      y += alto;
    }
    return Rect{r.x + t, r.y, r.w - t, r.h};
  }
  const float t = static_cast<float>(a / r.w);
  float x = r.x;
  for (std::size_t i : fila) {
    const float ancho = static_cast<float>(areas[i] / a * r.w);
    salida[i] = Rect{x, r.y, ancho, t};
    x += ancho;
  }
  return Rect{r.x, r.y + t, r.w, r.h - t};
}

std::vector<Rect> squarify(std::span<const double> pesos, Rect r) {
  if (pesos.empty()) return {};
  std::vector<Rect> out(pesos.size(), r);
  const double area = static_cast<double>(r.w) * static_cast<double>(r.h);
  double total = 0;
  for (double p : pesos) {
    if (usable(p)) total += p;
  }
  // Written as negations so that NaN also returns here, with every entry still r.
  if (!(area > 0) || !(total > 0)) return out;

  std::vector<double> areas(pesos.size(), 0.0);
  std::vector<std::size_t> orden;
  orden.reserve(pesos.size());
  for (std::size_t i = 0; i < pesos.size(); ++i) {
    if (usable(pesos[i])) areas[i] = pesos[i] * area / total;
    if (areas[i] > 0) orden.push_back(i);
  }
  std::stable_sort(orden.begin(), orden.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });

  std::vector<std::size_t> fila;
  Rect resto = r;
  std::size_t k = 0;
  while (k < orden.size()) {
    const double lado2 = lado2_de(resto);
    const double g = peor(fila, areas, lado2);
    fila.push_back(orden[k]);
    const double h = peor(fila, areas, lado2);
    if (g > 0 && h > g) {
      fila.pop_back();
      resto = layout_row(fila, areas, resto, out);
      fila.clear();
      continue;  // the same item again, against the new rectangle
    }
    ++k;
  }
  // The loop lays a row only when a later item is rejected, so the last row is still open here.
  layout_row(fila, areas, resto, out);
  return out;
}

}  // namespace teselo_treemap::squarify
