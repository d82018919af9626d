#pragma once
// Internal state of the layout engine shared by the algorithm files (flex, block, grid).
//
// Sections: node storage · cache · layout inputs · Impl (the algorithms' entry points) ·
// small resolve helpers.

#include <array>
#include <cmath>
#include <limits>

#include "pintra_layout/engine.hpp"

namespace pintra_layout {

inline constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint32_t kMaxGeneration = 0x7FFFFFFFu;

// ---- layout inputs ------------------------------------------------------------------

enum class RunMode : std::uint8_t { PerformLayout, ComputeSize };
// InherentSize: the node's own style size applies. ContentSize: the caller wants the
// content-based size (the style size was already taken into account by the caller).
enum class SizingMode : std::uint8_t { ContentSize, InherentSize };

struct LayoutInput {
  RunMode mode = RunMode::PerformLayout;
  SizingMode sizing = SizingMode::InherentSize;
  KnownDimensions known{};
  KnownDimensions parent_size{};
  Size<AvailableSpace> available{};
  // The caller needs the node's first baseline (see engine.hpp); a leaf of known size is
  // then measured anyway, and containers pass the request on to the child it comes from.
  bool want_baseline = false;
};

// What a node's computation yields: its border-box size and, when asked for and present,
// its first baseline from the border-box top.
struct LayoutOutput {
  Size<float> size{};
  std::optional<float> baseline;
};

// ---- cache --------------------------------------------------------------------------

// Laid out to stay small (every node keeps nine): the flags share the padding up front.
struct CacheEntry {
  bool valid = false;
  SizingMode sizing{};
  bool has_baseline = false;   // computed with want_baseline: the baseline below is the answer
  bool baseline_found = false;  // ...and the node has one
  KnownDimensions known{};
  KnownDimensions parent_size{};
  Size<AvailableSpace> available{};
  Size<float> size{};
  float baseline = 0;
  std::optional<float> answer() const { return baseline_found ? std::optional<float>(baseline) : std::nullopt; }
  static CacheEntry of(const LayoutInput& in, const LayoutOutput& out) {
    return {true,         in.sizing, in.want_baseline, out.baseline.has_value(), in.known, in.parent_size,
            in.available, out.size,  out.baseline.value_or(0)};
  }
  // An entry answers a request when the request's known dimensions are the entry's or
  // equal its result, and, per axis without a known dimension, the available space is
  // the same (with a known dimension the available space of that axis does not matter).
  // The parent size counts only for a node whose own style has percentages.
  bool matches(const LayoutInput& in, bool uses_percent) const {
    if (!valid || sizing != in.sizing || (in.want_baseline && !has_baseline)) return false;
    if (in.known.width != known.width && in.known.width != std::optional<float>(size.width)) return false;
    if (in.known.height != known.height && in.known.height != std::optional<float>(size.height)) return false;
    if (!in.known.width && in.available.width != available.width) return false;
    if (!in.known.height && in.available.height != available.height) return false;
    return !uses_percent || in.parent_size == parent_size;
  }
};

struct NodeCache {
  static constexpr int kMeasureSlots = 8;
  CacheEntry final_layout;
  std::array<CacheEntry, kMeasureSlots> measures;
  std::uint8_t next_slot = 0;
  void clear() {
    final_layout.valid = false;
    for (auto& e : measures) e.valid = false;
    next_slot = 0;
  }
};

// ---- node storage -------------------------------------------------------------------

// The hot part of a node, walked by every pass; its style and cache live in parallel
// arrays of the engine (same index) so that walks touch little memory.
struct Node {
  std::vector<std::uint32_t> children;
  std::uint32_t parent = kNoParent;
  std::uint32_t generation = 0;
  bool alive = false;
  bool retired = false;  // generation exhausted: never reused
  bool uses_percent = false;  // some own length is a percentage (see style_uses_percent)
  bool dirty = true;
  std::uint32_t runs = 0;  // computations since the counters were reset
  // Rounding state: whether a layout pass placed this node's children since it was last
  // rounded, and what the last rounding started from.
  bool laid_out = true;
  float round_cum_x = 0, round_cum_y = 0;
  Layout rounded_from{};
  bool has_first_baseline = false;  // the last final layout asked for it and found one
  float first_baseline = 0;
  Layout unrounded;
  Layout rounded;
};

struct FlexItem;
struct FlexLine;

struct Engine::Impl {
  std::vector<Node> nodes;
  std::vector<LayoutStyle> styles;  // by slot
  std::vector<NodeCache> caches;    // by slot
  std::vector<std::uint32_t> free_slots;
  std::size_t live = 0;
  bool rounding = true;
  EngineCounters counters;
  MeasureFn measure;  // valid during compute only

  // ---- ids ----
  static NodeId make_id(std::uint32_t slot, std::uint32_t gen) { return (NodeId(gen) << 32) | slot; }
  NodeId id_of(std::uint32_t slot) const { return make_id(slot, nodes[slot].generation); }
  // The slot of a live node, or absent for a stale or foreign id.
  std::optional<std::uint32_t> slot_of(NodeId id) const {
    std::uint32_t slot = static_cast<std::uint32_t>(id & 0xFFFFFFFFu);
    std::uint32_t gen = static_cast<std::uint32_t>(id >> 32);
    if (slot >= nodes.size() || !nodes[slot].alive || nodes[slot].generation != gen) return std::nullopt;
    return slot;
  }
  std::expected<std::uint32_t, EngineError> alloc(const LayoutStyle& style);
  void release(std::uint32_t slot);
  void mark_dirty_up(std::uint32_t slot);

  // ---- algorithms (one per display mode); all return the border-box size and, when
  // the input asks for it, the first baseline ----
  LayoutOutput compute_out(std::uint32_t n, const LayoutInput& in);
  Size<float> compute_node(std::uint32_t n, const LayoutInput& in) { return compute_out(n, in).size; }
  LayoutOutput compute_leaf(std::uint32_t n, const LayoutInput& in);
  LayoutOutput compute_flex(std::uint32_t n, const LayoutInput& in);
  LayoutOutput compute_block(std::uint32_t n, const LayoutInput& in);
  LayoutOutput compute_grid(std::uint32_t n, const LayoutInput& in);
  void hide_subtree(std::uint32_t n);
  // Lays out the absolutely positioned children of `n` (whose border-box size is
  // `outer`); `static_pos` gives each child's static position (x, y) in n's border box.
  // Lays out the absolutely positioned children of `n` (border-box size `outer`). For a
  // child without insets on an axis, `static_pos(child, margin_box_size)` gives the
  // position (x, y) of its margin box in n's border box.
  template <class StaticPos>
  void layout_absolute_children(std::uint32_t n, Size<float> outer, const Edges<float>& border, StaticPos&& static_pos);
  void round_subtree(std::uint32_t n, float cum_x, float cum_y);

  // Scratch stacks reused between computations so that a steady frame allocates nothing.
  // Nested computations push above their caller's entries and pop before returning, so
  // entries are addressed by index (a push may move the storage).
  std::vector<FlexItem> flex_items;
  std::vector<FlexLine> flex_lines;
  std::vector<float> float_scratch;  // grid tracks
  std::vector<std::int32_t> int_scratch;  // grid placements
};

// One in-flow child of a flex container while the container is laid out (all sizes are
// border-box sizes; "outer" adds the margins).
struct FlexItem {
  std::uint32_t node = 0;
  KnownDimensions size{}, min_size{}, max_size{};
  Edges<float> margin{};
  Edges<bool> margin_auto{};
  Edges<float> pb{};
  AlignItems align = AlignItems::Stretch;
  float grow = 0, shrink = 1;
  float flex_basis = 0, inner_flex_basis = 0;
  float resolved_min_main = 0;
  bool min_pending = false;  // automatic minimum not measured yet (see flex step 6)
  float hyp_main = 0, hyp_outer_main = 0;
  float target_main = 0;
  bool frozen = false;
  float violation = 0;
  float hyp_cross = 0, hyp_outer_cross = 0;
  float target_cross = 0;
  float offset_main = 0, offset_cross = 0;  // flow offsets of the border box in the content box
  float line_margin_main_start = 0;         // resolved flow-start margins (auto margins filled)
  float line_margin_cross_start = 0;
  // Baseline alignment: the item's first baseline along the cross axis from its border-box
  // cross-start edge (physical: top in a row), and the distance from the line's
  // cross-start edge side of its margin box to that baseline (flow: the bottom margin
  // edge under wrap-reverse).
  bool on_baseline = false;
  float baseline = 0, baseline_dist = 0;
};
struct FlexLine {
  std::uint32_t begin = 0, end = 0;
  float cross = 0;
  float offset = 0;
  float baseline_dist = 0;  // largest baseline distance of its baseline-aligned items
};

// ---- resolve helpers ----------------------------------------------------------------

inline std::optional<float> opt_add(std::optional<float> a, float b) {
  return a ? std::optional<float>(*a + b) : std::nullopt;
}
inline std::optional<float> opt_sub(std::optional<float> a, float b) {
  return a ? std::optional<float>(*a - b) : std::nullopt;
}
// Clamps v into [lo, hi] where either bound may be absent; the minimum wins over the maximum.
inline float clamp_opt(float v, std::optional<float> lo, std::optional<float> hi) {
  if (hi && v > *hi) v = *hi;
  if (lo && v < *lo) v = *lo;
  return v;
}
inline std::optional<float> clamp_opt(std::optional<float> v, std::optional<float> lo, std::optional<float> hi) {
  return v ? std::optional<float>(clamp_opt(*v, lo, hi)) : std::nullopt;
}
inline AvailableSpace avail_sub(AvailableSpace a, float d) {
  return a.is_definite() ? AvailableSpace::definite(std::max(0.0f, a.value - d)) : a;
}

inline Edges<float> resolve_edges(const Edges<LengthPercentage>& e, std::optional<float> ref) {
  return {e.left.resolve(ref), e.right.resolve(ref), e.top.resolve(ref), e.bottom.resolve(ref)};
}
// Margins: auto counts as 0 here (auto margins are handled by the algorithms).
inline Edges<float> resolve_margins(const Edges<Dimension>& e, std::optional<float> ref) {
  return {e.left.resolve(ref).value_or(0), e.right.resolve(ref).value_or(0), e.top.resolve(ref).value_or(0),
          e.bottom.resolve(ref).value_or(0)};
}
inline Size<std::optional<float>> resolve_size(const Size<Dimension>& s, const KnownDimensions& ref) {
  return {s.width.resolve(ref.width), s.height.resolve(ref.height)};
}
// Fills the missing dimension from the other through the aspect ratio (width / height).
inline KnownDimensions apply_aspect(KnownDimensions s, std::optional<float> ratio) {
  if (!ratio || *ratio <= 0) return s;
  if (s.width && !s.height) s.height = *s.width / *ratio;
  else if (s.height && !s.width) s.width = *s.height * *ratio;
  return s;
}
inline bool is_scroll_container(const LayoutStyle& s) {
  return s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
}

[[noreturn]] void engine_fault(const char* what);

// The box of a node before its content is looked at: border, padding plus border, and
// its size where known — the caller's known dimensions, else (InherentSize) the style's
// size with the aspect ratio, each clamped by min/max and never below padding plus border.
struct Box {
  Edges<float> border{}, pb{};
  float pb_h = 0, pb_v = 0;
  KnownDimensions size{}, min{}, max{};
};
inline Box resolve_box(const LayoutStyle& st, const LayoutInput& in) {
  Box b;
  const std::optional<float> pw = in.parent_size.width;
  b.border = resolve_edges(st.border, pw);
  const Edges<float> pad = resolve_edges(st.padding, pw);
  b.pb = {pad.left + b.border.left, pad.right + b.border.right, pad.top + b.border.top, pad.bottom + b.border.bottom};
  b.pb_h = b.pb.left + b.pb.right;
  b.pb_v = b.pb.top + b.pb.bottom;
  b.size = in.known;
  if (in.sizing == SizingMode::InherentSize) {
    KnownDimensions style_size = apply_aspect(resolve_size(st.size, in.parent_size), st.aspect_ratio);
    b.min = resolve_size(st.min_size, in.parent_size);
    b.max = resolve_size(st.max_size, in.parent_size);
    if (!b.size.width) b.size.width = clamp_opt(style_size.width, b.min.width, b.max.width);
    if (!b.size.height) b.size.height = clamp_opt(style_size.height, b.min.height, b.max.height);
    b.size = apply_aspect(b.size, st.aspect_ratio);
  }
  if (b.size.width) b.size.width = std::max(*b.size.width, b.pb_h);
  if (b.size.height) b.size.height = std::max(*b.size.height, b.pb_v);
  return b;
}

// ---- distribution of free space (flex lines and items, grid tracks) -----------------

// Leading space and extra space between items for a distribution of `free` space over
// `count` items. `flow_start` / `flow_end` are what start-like values mean in flow terms.
struct Distribution {
  float lead = 0, between = 0;
};
inline Distribution distribute(AlignContent v, float free, std::size_t count, bool reversed_axis) {
  Distribution d;
  auto at_start = [&] { d.lead = 0; };
  auto at_end = [&] { d.lead = free; };
  auto centred = [&] { d.lead = free / 2; };
  switch (v) {
    case AlignContent::FlexStart:
    case AlignContent::Stretch: at_start(); break;
    case AlignContent::FlexEnd: at_end(); break;
    case AlignContent::Start: reversed_axis ? at_end() : at_start(); break;
    case AlignContent::End: reversed_axis ? at_start() : at_end(); break;
    case AlignContent::Center: centred(); break;
    case AlignContent::SpaceBetween:
      if (free > 0 && count > 1) d.between = free / float(count - 1);
      else at_start();
      break;
    case AlignContent::SpaceAround:
      if (free > 0 && count > 0) {
        d.between = free / float(count);
        d.lead = d.between / 2;
      } else if (free < 0) {
        at_start();  // the fallback is "safe center": never overflow the start edge
      } else {
        centred();
      }
      break;
    case AlignContent::SpaceEvenly:
      if (free > 0 && count > 0) {
        d.between = free / float(count + 1);
        d.lead = d.between;
      } else if (free < 0) {
        at_start();
      } else {
        centred();
      }
      break;
  }
  return d;
}

// Offset of an item of outer size `outer` in a space of `line` for an alignment value.
inline float align_offset(AlignItems a, float free, bool reversed_axis) {
  switch (a) {
    case AlignItems::FlexEnd: return free;
    case AlignItems::Center: return free / 2;
    case AlignItems::Start: return reversed_axis ? free : 0;
    case AlignItems::End: return reversed_axis ? 0 : free;
    default: return 0;  // FlexStart, Stretch, and Baseline where no baseline group applies
  }
}


// Whether any of the style's own lengths is a percentage of the parent's size.
bool style_uses_percent(const LayoutStyle& s);

// ---- absolute positioning -----------------------------------------------------------

template <class StaticPos>
void Engine::Impl::layout_absolute_children(std::uint32_t n, Size<float> outer, const Edges<float>& border,
                                            StaticPos&& static_pos) {
  // The containing block is the padding box of n.
  const float cb_w = std::max(0.0f, outer.width - border.left - border.right);
  const float cb_h = std::max(0.0f, outer.height - border.top - border.bottom);
  const KnownDimensions cb{cb_w, cb_h};
  const std::size_t count = nodes[n].children.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = nodes[n].children[i];
    const LayoutStyle& cs = styles[c];
    if (cs.position != Position::Absolute || cs.display == Display::None) continue;
    Edges<float> m = resolve_margins(cs.margin, cb_w);
    std::optional<float> left = cs.inset.left.resolve(cb_w), right = cs.inset.right.resolve(cb_w);
    std::optional<float> top = cs.inset.top.resolve(cb_h), bottom = cs.inset.bottom.resolve(cb_h);
    KnownDimensions known = apply_aspect(resolve_size(cs.size, cb), cs.aspect_ratio);
    KnownDimensions mn = resolve_size(cs.min_size, cb), mx = resolve_size(cs.max_size, cb);
    if (!known.width && left && right) known.width = std::max(0.0f, cb_w - *left - *right - m.left - m.right);
    if (!known.height && top && bottom) known.height = std::max(0.0f, cb_h - *top - *bottom - m.top - m.bottom);
    known = apply_aspect(known, cs.aspect_ratio);
    known.width = clamp_opt(known.width, mn.width, mx.width);
    known.height = clamp_opt(known.height, mn.height, mx.height);
    Size<AvailableSpace> avail{
        AvailableSpace::definite(std::max(0.0f, cb_w - left.value_or(0) - right.value_or(0) - m.left - m.right)),
        AvailableSpace::definite(std::max(0.0f, cb_h - top.value_or(0) - bottom.value_or(0) - m.top - m.bottom))};
    Size<float> sz = compute_node(c, {RunMode::PerformLayout, SizingMode::InherentSize, known, cb, avail});
    // Auto margins centre (or push) a box whose both insets are set.
    if (left && right) {
      float free = cb_w - *left - *right - sz.width - m.left - m.right;
      bool la = cs.margin.left.is_auto(), ra = cs.margin.right.is_auto();
      if (la && ra) m.left = std::max(0.0f, free / 2);
      else if (la) m.left = free;
    }
    if (top && bottom) {
      float free = cb_h - *top - *bottom - sz.height - m.top - m.bottom;
      bool ta = cs.margin.top.is_auto(), ba = cs.margin.bottom.is_auto();
      if (ta && ba) m.top = std::max(0.0f, free / 2);
      else if (ta) m.top = free;
    }
    float x, y;
    std::pair<float, float> sp{0, 0};
    if ((!left && !right) || (!top && !bottom))
      sp = static_pos(c, Size<float>{sz.width + m.left + m.right, sz.height + m.top + m.bottom});
    if (left) x = border.left + *left + m.left;
    else if (right) x = outer.width - border.right - *right - m.right - sz.width;
    else x = sp.first + m.left;
    if (top) y = border.top + *top + m.top;
    else if (bottom) y = outer.height - border.bottom - *bottom - m.bottom - sz.height;
    else y = sp.second + m.top;
    nodes[c].unrounded.x = x;
    nodes[c].unrounded.y = y;
  }
}

}  // namespace pintra_layout
