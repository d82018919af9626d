#pragma once
// pintra_layout::LayoutTree — the toolkit's layer over the layout engine: builds nodes,
// computes a root for a definite available size with whole-pixel rounding always on, and
// flattens the parent-relative results into absolute rectangles (ComputedLayout),
// recycling the previous frame's map. UI thread only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "pintra_layout/computed_layout.hpp"
#include "pintra_layout/engine.hpp"
#include "pintra_layout/style.hpp"

namespace pintra_layout {

// The layout layer's error: the engine's message. Display "layout: {message}", debug
// form `Engine("{message}")`.
struct LayoutError {
  enum class Kind : std::uint8_t { Engine };
  Kind kind = Kind::Engine;
  std::string message;
  std::string display() const { return "layout: " + message; }
  std::string debug() const { return "Engine(\"" + message + "\")"; }
  friend bool operator==(const LayoutError&, const LayoutError&) = default;
};

struct LayoutTree {
  // Room for 16 nodes, rounding on (nothing switches it off).
  Engine engine{16};

  std::expected<NodeId, LayoutError> leaf(const LayoutStyle& style);
  // The children (in this order) get the new node as their parent.
  std::expected<NodeId, LayoutError> node(const LayoutStyle& style, std::span<const NodeId> children);
  // Removes every node; all ids become invalid; storage is kept.
  void clear() { engine.clear(); }

  // Lays out `root` in a definite width x height without a measure function (leaves of
  // automatic size have no content) and returns a new map.
  std::expected<ComputedLayout, LayoutError> compute(NodeId root, float width, float height);

  // Same with a measure function for leaves (see engine.hpp for its arguments), reusing
  // the storage of `reuse` when given. On failure the map is dropped.
  template <class F>
  std::expected<ComputedLayout, LayoutError> compute_with_measure_reciclando(NodeId root, float width, float height,
                                                                            F&& measure,
                                                                            std::optional<ComputedLayout> reuse) {
    if constexpr (std::is_function_v<std::remove_reference_t<F>>) {
      auto* fn = &measure;
      return compute_impl(root, width, height, MeasureFn(fn), std::move(reuse));
    } else {
      return compute_impl(root, width, height, MeasureFn(measure), std::move(reuse));
    }
  }

 private:
  std::expected<ComputedLayout, LayoutError> compute_impl(NodeId root, float width, float height, MeasureFn measure,
                                                          std::optional<ComputedLayout> reuse);
};

// Fills `out` with the absolute rectangle of `id` and of every node below it, in
// pre-order, each at parent origin + its rounded location. A node id that is not in
// the tree (stale since a clear) stops the program with "layout node".
std::expected<void, LayoutError> flatten(const LayoutTree& tree, NodeId id, float parent_x, float parent_y,
                                         ComputedLayout& out);

}  // namespace pintra_layout
