#pragma once
// Squarified treemap: one sub-rectangle per weight, areas proportional to the usable
// weights (finite and > 0), shapes as square as the greedy method allows. Pure; any thread.

#include <cstddef>
#include <span>
#include <vector>

#include "teselo_render/geom.hpp"

namespace teselo_treemap::squarify {

using teselo_render::geom::Rect;

// Exactly one rectangle per weight, in input order. An unusable weight, a rectangle of
// no area, or no usable weight at all leaves that item (or every item) with `r` itself.
std::vector<Rect> squarify(std::span<const double> pesos, Rect r);

// Lays one row of items (indices into `areas`) into `r`: a column on the left when r is
// at least as wide as high, else a row along the top. Writes the row's rectangles into
// `salida` and returns the rectangle that remains (r unchanged for an empty row).
Rect layout_row(std::span<const std::size_t> fila, std::span<const double> areas, Rect r,
                std::vector<Rect>& salida);

}  // namespace teselo_treemap::squarify
