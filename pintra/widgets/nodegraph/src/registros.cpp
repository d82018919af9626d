/*
 * Computes a node box's height and scales the metrics for a given zoom.
 */
#include "pintra_widget_nodegraph/registros.hpp"

#include <algorithm>

namespace pintra_widget_nodegraph {

float NodegraphMetrics::node_height(std::size_t inputs, std::size_t outputs) const {
  // Inputs and outputs share rows, so the longer list counts: 3 inputs and 1 output give 22 + 3 x
  // 18 + 6 = 82.
  const std::size_t filas = std::max({inputs, outputs, std::size_t{1}});
  return header_height + pin_row_height * static_cast<float>(filas) + 6.0f;
}

NodegraphMetrics NodegraphMetrics::escaladas(float z) const {
  NodegraphMetrics m = *this;
  m.corner_radius = corner_radius * static_cast<double>(z);
  m.node_width *= z;
  m.header_height *= z;
  m.pin_row_height *= z;
  m.pin_radius *= z;
  m.pin_label_size *= z;
  m.title_size *= z;
  m.wire_width *= z;
  m.spare_length *= z;
  return m;
}

}  // namespace pintra_widget_nodegraph
