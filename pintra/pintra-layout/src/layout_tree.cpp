// LayoutTree: node creation, the two compute operations and the flattening walk.
#include "pintra_layout/layout_tree.hpp"

#include <string>

#include "engine_impl.hpp"

namespace pintra_layout {
namespace {
// Keeps the engine's code only as text: EngineError::StaleNode becomes an Engine error carrying
// "stale node id".
LayoutError engine_error(EngineError e) { return {LayoutError::Kind::Engine, std::string(to_string(e))}; }
}  // namespace

std::expected<NodeId, LayoutError> LayoutTree::leaf(const LayoutStyle& style) {
  auto id = engine.new_leaf(style);
  if (!id) return std::unexpected(engine_error(id.error()));
  return *id;
}

std::expected<NodeId, LayoutError> LayoutTree::node(const LayoutStyle& style, std::span<const NodeId> children) {
  auto id = engine.new_with_children(style, children);
  if (!id) return std::unexpected(engine_error(id.error()));
  return *id;
}

// The empty MeasureFn means leaves have no content of their own, so their boxes come from style
// and parent alone.
std::expected<ComputedLayout, LayoutError> LayoutTree::compute(NodeId root, float width, float height) {
  return compute_impl(root, width, height, MeasureFn{}, std::nullopt);
}

std::expected<ComputedLayout, LayoutError> LayoutTree::compute_impl(NodeId root, float width, float height,
                                                                    MeasureFn measure,
                                                                    std::optional<ComputedLayout> reuse) {
  // A stale root ends the program here, while failures reported by the engine's compute go back to
  // the caller as a LayoutError.
  if (!engine.contains(root)) engine_fault("layout node");
  auto done = engine.compute(root, {AvailableSpace::definite(width), AvailableSpace::definite(height)}, measure);
  if (!done) return std::unexpected(engine_error(done.error()));
  ComputedLayout map = reuse ? std::move(*reuse) : ComputedLayout{};
  // Clearing has to come before reserve, because limpiar may give up the capacity of a far too
  // large map. It also drops entries of an earlier tree, whose ids could equal ids in this one.
  map.limpiar();
  // node_count includes nodes outside this root, so it is an upper bound on the entries the walk
  // adds.
  map.reserve(engine.node_count());  // one allocation instead of growing step by step
  auto filled = flatten(*this, root, 0, 0, map);
  if (!filled) return std::unexpected(filled.error());
  return map;
}

namespace {
// The walk over the engine's storage: every id below a live node is live.
void flatten_slots(const Engine::Impl& im, std::uint32_t slot, float parent_x, float parent_y, bool rounded,
                   ComputedLayout& out) {
  const Node& n = im.nodes[slot];
  const Layout& l = rounded ? n.rounded : n.unrounded;
  // Stored positions are relative to the parent, so the sum gives an absolute one: a child at 10
  // in a parent at 20 lands at 30.
  const float x = parent_x + l.x, y = parent_y + l.y;
  out.insert(im.id_of(slot), {x, y, l.width, l.height});
  for (std::uint32_t c : n.children) flatten_slots(im, c, x, y, rounded, out);
}
}  // namespace

// Adds to out without clearing it, so the caller decides what else the map holds. Only the
// starting id needs the liveness check.
std::expected<void, LayoutError> flatten(const LayoutTree& tree, NodeId id, float parent_x, float parent_y,
                                         ComputedLayout& out) {
  const Engine::Impl& im = tree.engine.internals();
  auto slot = im.slot_of(id);
  if (!slot) engine_fault("layout node");
  flatten_slots(im, *slot, parent_x, parent_y, im.rounding, out);
  return {};
}

}  // namespace pintra_layout
