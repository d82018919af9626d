#pragma once
// Over layers and GPU painters: what is drawn outside the main painting pass. Over-layer
// subtrees and over painters go into a scene of their own (shifted by the origin of the
// cropped texture they are rasterised into); GPU painters record straight into the frame's
// GPU target after the vector scene. Message-free; UI thread only (the diagnostic switch
// may be read from any thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/computed_layout.hpp"

namespace pintra_raster {
class Scene;
}
namespace pintra_text {
class Typesetter;
}
namespace pintra_hal::gpu {
class Device;
class Queue;
class CommandEncoder;
class TextureView;
}  // namespace pintra_hal::gpu

namespace pintra_compositor::render::capas {

// (left, top, right, bottom) in window coordinates.
using OverBox = std::array<float, 4>;

// Calls every over painter of a node with a rectangle, in list order, with the rectangle
// moved by (-origin_x, -origin_y). Whether any painter was called.
bool paint_over_at(pintra_raster::Scene& scene, NodeList mounted, const pintra_layout::ComputedLayout& layout,
                   pintra_text::Typesetter& typesetter, float origin_x, float origin_y);
bool has_gpu_painter(NodeList mounted);
// Any node with an over painter or marked over_layer.
bool has_over_painter(NodeList mounted);
// Paints every outermost over-layer subtree under translate(-origin). With the diagnostic
// switch on, one "[over] capa ..." line per subtree and a total line go to standard error.
// Whether at least one subtree was painted.
bool paint_over_layers_at(pintra_raster::Scene& scene, NodeList mounted, const pintra_layout::ComputedLayout& layout,
                          pintra_text::Typesetter& typesetter, std::optional<std::size_t> hovered,
                          std::optional<std::size_t> drop_target, float origin_x, float origin_y);
// The same, writing the diagnostic lines (without line ends) to `lines` when given.
bool paint_over_layers_logged(pintra_raster::Scene& scene, NodeList mounted,
                              const pintra_layout::ComputedLayout& layout, pintra_text::Typesetter& typesetter,
                              std::optional<std::size_t> hovered, std::optional<std::size_t> drop_target,
                              float origin_x, float origin_y, std::vector<std::string>* lines);
// The box enclosing all over content with its shadows, grown by 8 on every side; none
// when there is no over content with a rectangle.
std::optional<OverBox> over_bbox(NodeList mounted, const pintra_layout::ComputedLayout& layout);
// Calls every GPU painter of a node with a rectangle, in list order. Whether any was called.
bool paint_gpu(NodeList mounted, const pintra_layout::ComputedLayout& layout, pintra_hal::gpu::Device& device,
               pintra_hal::gpu::Queue& queue, pintra_hal::gpu::CommandEncoder& encoder,
               const pintra_hal::gpu::TextureView& target, std::uint32_t target_width, std::uint32_t target_height);

// PINTRA_DEBUG_OVER, read once per process: on when set to any valid UTF-8 value (empty
// and "0" included).
bool debug_over_enabled();
// The switch's rule for one value of the variable (absent = unset).
bool debug_over_from(std::optional<std::string_view> value);

}  // namespace pintra_compositor::render::capas
