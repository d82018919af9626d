#pragma once
// Painting of mounted nodes into the vector scene, and the mask layers of views with mask
// images. Message-free: reads only NodeBase. UI thread only. The compositor's colours,
// gradients (angles in degrees), images and blend codes become the raster library's
// types here; images keep one raster identity per image buffer while the buffer lives.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "pintra_base/geometry.hpp"
#include "pintra_compositor/geometria.hpp"
#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/computed_layout.hpp"

namespace pintra_raster {
class Scene;
struct ImageBrush;
struct Gradient;
struct Color;
}  // namespace pintra_raster
namespace pintra_text {
class Typesetter;
}

namespace pintra_compositor::render {

namespace rango {
// Paints nodes [start, end) of `mounted`. `transform` is the caller's base transform and a
// working value (pass a fresh one each call). Every layer opened here is closed before
// return. Over-layer subtrees after `start` are skipped, except those nested inside an
// over-layer subtree that starts the range: the over-layer pass paints those inline. An
// index past the list stops the program.
void paint_range(pintra_raster::Scene& scene, NodeList mounted, const pintra_layout::ComputedLayout& layout,
                 pintra_text::Typesetter& typesetter, std::optional<std::size_t> hovered,
                 std::optional<std::size_t> drop_target, std::size_t start, std::size_t end,
                 pintra_base::Affine& transform);
}  // namespace rango

namespace pintado {
// Draws the mask layer over a view's content layer (the caller closes the content layer
// right after). `rect` is (x0, y0, x1, y1).
void paint_mask_close(pintra_raster::Scene& scene, const ImageBrush& first,
                      std::span<const std::pair<ImageBrush, MaskCompose>> further, const pintra_base::Rect& rect,
                      const pintra_base::Affine& transform, const std::optional<MaskPlacement>& placement);
// Draws one mask image into the current layer, placed, sized and tiled in `box`.
void draw_mask_layer(pintra_raster::Scene& scene, const ImageBrush& image, const pintra_base::Rect& box,
                     const pintra_base::Affine& transform, const std::optional<MaskPlacement>& placement);

// The layout inputs of a plain text painted in a box `max_width` wide (the `TextSpec`'s
// fonts, size, alignment, spacing and decorations). Borrows the family, features and
// variations from `t`.
pintra_text::LayoutParams text_layout_params(const TextSpec& t, float max_width);

// Conversions to the raster library's types.
pintra_raster::Color to_raster(const Color& c);
pintra_raster::Gradient to_raster(const Gradient& g);
// One raster identity per image buffer while it lives (UI thread's registry).
pintra_raster::ImageBrush to_raster(const ImageBrush& b);
}  // namespace pintado

}  // namespace pintra_compositor::render
