#pragma once
// pintra_layout::Engine — the toolkit's flexbox, block and grid layout engine.
//
// A tree of nodes, each with a LayoutStyle, ordered children and a parent. `compute`
// lays out the subtree under a root for an available size and stores, per node, the
// location relative to its parent's border box and its border-box size, both unrounded
// and (with rounding on) rounded to whole pixels. Single-threaded: an Engine belongs to
// one thread at a time; nothing is shared between engines.
//
// Node ids: 64 bits = (generation << 32) | slot. A slot freed by `remove` or `clear`
// gets a new generation, so an old id is refused (never aliased to a new node). The
// generation stays below 2^31: ids never reach the top bit, the range that synthetic
// ids elsewhere count down from (a slot whose generation would overflow is retired).
//
// Caching: each node keeps its last final layout and a few measured sizes keyed by the
// inputs (known dimensions, available space, parent size). `mark_dirty` (and any change
// of style or children) clears the caches of the node and all its ancestors, so a later
// compute redoes exactly the dirty path; clean subtrees are answered from their caches.
//
// Measure callback (for leaves, i.e. nodes without children):
//   Measured measure(KnownDimensions known, Size<AvailableSpace> available, NodeId id)
//   - known: the content-box width / height when the style or the parent fixes it,
//     absent otherwise. Never both: a leaf of known size is measured only when its
//     baseline is needed, and then with its height absent (the answered size is unused).
//   - available: per axis, a definite number of pixels for the content box, or
//     min-content (size as narrow as the content allows: e.g. the longest word), or
//     max-content (no constraint: e.g. one line).
//   - returns the content-box size (padding and border are added by the engine) and,
//     for content with lines of text, the first line's baseline from the content-box
//     top. A callable may return a plain Size<float>: a leaf without a baseline.
//   Called only from inside compute, on the calling thread; it must not touch the engine.
//
// Baselines: a node's first baseline is a distance from its border-box top. A leaf has
// the one its measure reports; a flex row takes the shared baseline of its first line's
// baseline-aligned items, else (and a flex column always) its first item's; a block its
// first in-flow child's that has one; a grid its first row's baseline-aligned items' shared
// baseline, else its first item's in grid order. Where an item has none, alignment
// synthesises it from the item's border-box bottom edge.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pintra_layout/style.hpp"

namespace pintra_layout {

using NodeId = std::uint64_t;

struct AvailableSpace {
  enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
  Kind kind = Kind::MaxContent;
  float value = 0;  // meaningful for Definite only
  static constexpr AvailableSpace definite(float v) { return {Kind::Definite, v}; }
  static constexpr AvailableSpace min_content() { return {Kind::MinContent, 0}; }
  static constexpr AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
  constexpr bool is_definite() const { return kind == Kind::Definite; }
  constexpr std::optional<float> as_definite() const {
    return kind == Kind::Definite ? std::optional<float>(value) : std::nullopt;
  }
  friend constexpr bool operator==(const AvailableSpace&, const AvailableSpace&) = default;
};

using KnownDimensions = Size<std::optional<float>>;

// What the measure callback answers for a leaf: its content-box size and, when its
// content has lines of text, the first line's baseline measured from the content-box top.
struct Measured {
  Size<float> size{};
  std::optional<float> first_baseline;
  constexpr Measured() = default;
  // Implicit: a plain size is a leaf without a baseline.
  constexpr Measured(Size<float> s, std::optional<float> baseline = std::nullopt)  // NOLINT
      : size(s), first_baseline(baseline) {}
};

// A non-owning reference to a callable measure function (no allocation, no copy of the
// callable); the callable must outlive the compute call it is passed to. A plain
// function is passed as a pointer variable.
class MeasureFn {
 public:
  using Signature = Measured(const KnownDimensions&, const Size<AvailableSpace>&, NodeId);
  MeasureFn() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MeasureFn> && !std::is_function_v<std::remove_reference_t<F>>)
  MeasureFn(F&& f)  // NOLINT: implicit on purpose, like a function reference
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, const KnownDimensions& k, const Size<AvailableSpace>& a, NodeId n) {
          return Measured((*static_cast<std::remove_reference_t<F>*>(o))(k, a, n));
        }) {}
  explicit operator bool() const { return call_ != nullptr; }
  Measured operator()(const KnownDimensions& k, const Size<AvailableSpace>& a, NodeId n) const {
    return call_(obj_, k, a, n);
  }

 private:
  void* obj_ = nullptr;
  Measured (*call_)(void*, const KnownDimensions&, const Size<AvailableSpace>&, NodeId) = nullptr;
};

// Layout of one node: location relative to the parent's border box, border-box size.
struct Layout {
  float x = 0, y = 0, width = 0, height = 0;
  friend constexpr bool operator==(const Layout&, const Layout&) = default;
};

enum class EngineError : std::uint8_t {
  StaleNode,          // the id names no live node (removed, cleared or never made)
  ChildOutOfBounds,   // child index past the child count
  ChildHasParent,     // a node given as child already has a parent
  CycleOrSelf,        // a node given as its own ancestor's child
  TooManyNodes,       // slot space exhausted
};
// The error's text, e.g. "stale node id".
std::string_view to_string(EngineError e);

// Work done by computations since the last reset (for tests and benchmarks).
struct EngineCounters {
  std::uint64_t node_layouts = 0;   // node computations not answered from a cache
  std::uint64_t cache_hits = 0;     // node computations answered from a cache
  std::uint64_t measure_calls = 0;  // calls of the measure callback
};

class Engine {
 public:
  Engine();
  explicit Engine(std::size_t capacity);
  ~Engine();
  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- tree building (each fails without changing anything) ----
  std::expected<NodeId, EngineError> new_leaf(const LayoutStyle& style);
  std::expected<NodeId, EngineError> new_with_children(const LayoutStyle& style, std::span<const NodeId> children);
  // Replaces the children; the old children become parentless (not removed).
  std::expected<void, EngineError> set_children(NodeId parent, std::span<const NodeId> children);
  std::expected<void, EngineError> add_child(NodeId parent, NodeId child);
  // Removes one node; its children become parentless, its parent forgets it.
  std::expected<void, EngineError> remove(NodeId id);
  // Removes every node; all ids become stale. Storage keeps its capacity.
  void clear();
  void reserve(std::size_t n);

  // ---- reading and changing nodes ----
  bool contains(NodeId id) const;
  std::size_t node_count() const;
  std::expected<std::size_t, EngineError> child_count(NodeId id) const;
  std::expected<NodeId, EngineError> child_at(NodeId id, std::size_t index) const;
  std::expected<std::optional<NodeId>, EngineError> parent(NodeId id) const;
  std::expected<std::reference_wrapper<const LayoutStyle>, EngineError> style(NodeId id) const;
  // Replaces the style and marks the node dirty (no-op when equal).
  std::expected<void, EngineError> set_style(NodeId id, const LayoutStyle& style);
  // Clears the cached results of the node and every ancestor.
  std::expected<void, EngineError> mark_dirty(NodeId id);
  std::expected<bool, EngineError> dirty(NodeId id) const;

  // ---- computing ----
  // Lays out the subtree under `root` in the given available space; the root itself is
  // placed at (0, 0). A root of automatic width in a definite width fills it, minus its
  // margins (as a block-level box would); automatic height is its content height.
  std::expected<void, EngineError> compute(NodeId root, Size<AvailableSpace> available, MeasureFn measure = {});
  void set_rounding(bool on);
  bool rounding() const;
  // The rounded layout while rounding is on, else the unrounded one.
  std::expected<Layout, EngineError> layout(NodeId id) const;
  std::expected<Layout, EngineError> unrounded_layout(NodeId id) const;
  // The node's first baseline (unrounded, from its border-box top) as the last compute
  // found it. Always found for the root of a compute; for other nodes only where the
  // layout needed it (baseline-aligned items and the boxes their baselines come from),
  // absent elsewhere and for a node without one.
  std::expected<std::optional<float>, EngineError> first_baseline(NodeId id) const;

  const EngineCounters& counters() const;
  // Also resets every node's run count.
  void reset_counters();
  // How often the node was computed (not answered from a cache) since reset_counters.
  std::expected<std::uint32_t, EngineError> layout_runs(NodeId id) const;

  struct Impl;
  // The engine's storage, for this library's own walks (see layout_tree.cpp).
  const Impl& internals() const { return *impl_; }

 private:
  Impl* impl_;
};

}  // namespace pintra_layout
