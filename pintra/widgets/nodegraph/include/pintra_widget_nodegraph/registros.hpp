#pragma once
// The node graph's plain records: nodes, metrics, palette, per-node colours, edge and wire
// inputs and the curve records the canvas paints. Values only; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pintra_compositor/records.hpp"

namespace pintra_widget_nodegraph {

using Color = pintra_compositor::Color;

// A colour from RGBA bytes: each channel is the byte times the f32 value of 1/255.
constexpr Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  constexpr float k = 1.0f / 255.0f;
  return {r * k, g * k, b * k, a * k};
}

// One node; x, y is its top-left corner in graph units (canvas units once moved).
struct NodeSpec {
  std::string title;  // drawn on one line of the title bar, cut with an ellipsis at its width
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::uint32_t id = 0;
  float x = 0, y = 0;
  std::string label = {};  // accessibility label when the title is a cut form of it; empty: the title
};

// Sizes in logical pixels at zoom 1; the defaults are the viewer's values.
struct NodegraphMetrics {
  double corner_radius = 4.0;
  float node_width = 148;
  float header_height = 22;
  float pin_row_height = 18;
  float pin_radius = 5;
  float pin_label_size = 10;
  float title_size = 11;
  float wire_width = 1.6f;
  float spare_length = 0;  // kept and scaled; nothing reads it
  bool reroute_backward = false;
  bool vertical = false;

  // header + pin row x max(inputs, outputs, 1) + 6 (the 6 is never scaled).
  float node_height(std::size_t inputs, std::size_t outputs) const;
  // Every length multiplied by z; the flags unchanged.
  NodegraphMetrics escaladas(float z) const;
};

struct NodegraphPalette {
  Color background = rgba(14, 16, 22);
  Color node_fill = rgba(22, 26, 36);
  Color header_fill = rgba(18, 22, 30);
  Color title = rgba(214, 222, 232);
  Color pin_label = rgba(140, 152, 170);
  Color pin_in = rgba(110, 140, 220);
  Color pin_out = rgba(110, 140, 220);
  Color drop_hover = rgba(58, 78, 128);
  Color wire = rgba(110, 140, 220);
  Color spare = rgba(46, 54, 70);  // kept in the record; no view reads it
};

// Per-node colour override; an absent colour falls back to the palette.
struct NodeColors {
  std::optional<Color> fill;
  std::optional<Color> header;
  std::optional<Color> title;
};

// A node-to-node edge: (from id, to id).
using Edge = std::pair<std::uint32_t, std::uint32_t>;

// A pin-to-pin wire: output pin `from_pin` of `from_node` to input pin `to_pin` of `to_node`.
struct WireSpec {
  std::uint32_t from_node = 0;
  std::uint32_t to_node = 0;
  std::uint16_t from_pin = 0;
  std::uint16_t to_pin = 0;
};

// One curve in canvas pixels, relative to the curve layer's top-left corner.
struct WireGeometry {
  Color color;
  float from_x = 0, from_y = 0;
  float to_x = 0, to_y = 0;
  float from_dir = 1;  // +1 or -1: side of the first control point
  float to_dir = -1;   // +1 or -1: side of the second control point
  bool vertical = false;
  bool dashed = false;
};

// The smallest zoom the canvas divides by (the f32 machine epsilon).
inline constexpr float kZoomMinimo = 1.1920929e-7f;

}  // namespace pintra_widget_nodegraph
