#pragma once
// Squarifies items and hands each one's inset tile to a painter. Pure apart from the
// painter; runs on the caller's thread.

#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "teselo_treemap/squarify.hpp"

namespace teselo_treemap::paint {

using teselo_render::geom::Rect;

template <class T>
struct Item {
  T dato;
  double peso = 0;
};

// Calls `pintor(inset, dato)` for each item, in input order, whose tile keeps a positive
// width and height after insetting by `gap` on every side. An unusable weight (zero,
// negative, infinite, NaN) would be handed the whole rectangle by the layout, so such an
// item is skipped instead of painted over everything else.
template <class T, class Pintor>
void paint_treemap(std::span<const Item<T>> items, Rect r, float gap, Pintor&& pintor) {
  std::vector<double> pesos;
  pesos.reserve(items.size());
  for (const auto& it : items) pesos.push_back(it.peso);
  const auto rects = squarify::squarify(pesos, r);
  for (std::size_t i = 0; i < items.size() && i < rects.size(); ++i) {
    const double p = items[i].peso;
    if (!std::isfinite(p) || !(p > 0)) continue;
    const Rect& t = rects[i];
    const Rect in{t.x + gap, t.y + gap, t.w - 2 * gap, t.h - 2 * gap};
    if (in.w > 0 && in.h > 0) pintor(in, items[i].dato);
  }
}

}  // namespace teselo_treemap::paint
