#pragma once
// Memoised subtrees and layout builders.
//
// Memo: a view carrying a MemoNode mounts as a leaf placeholder; `take_memo_builders`
// takes the builders out of the tree before mounting, and `splice_memos`, after the
// frame's layout, builds (or reuses) each memo's subtree in a layout tree of its own and
// splices copies of its nodes right after the placeholder, with synthetic layout ids
// counting down from the largest u64 (never met by the engine's ids). The i-th builder
// record pairs with the i-th placeholder of the mounted list in pre-order, so two memos
// with one first key both show; each occurrence of a first key keeps its own entry.
//
// Layout builders: a view with a `layout_builder` gets its content from a callback given
// the size it was laid out at in a first pass (`build_expanded` runs both passes).
//
// UI thread only. A refused memo layout stops the program with "layout memo"; a memo view
// without builder, or a stored entry not found again, are broken invariants that stop it.
//
// Sections: memo (records, registry, take_memo_builders, splice_memos) · layout_builder

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pintra_compositor/medicion.hpp"
#include "pintra_compositor/montaje.hpp"
#include "pintra_layout/computed_layout.hpp"
#include "pintra_layout/layout_tree.hpp"

namespace pintra_text {
class Typesetter;
}

namespace pintra_compositor::render::memo {

// Stops the program with `what` (a broken invariant of the memo splice).
[[noreturn]] void memo_invariant(const char* what);

// One memo view of the frame's tree: its builder, key pair and a copy of its style.
template <class Msg>
struct MemoBuilder {
  Shared<View<Msg>()> builder;
  std::uint64_t key_a = 0, key_b = 0;
  pintra_layout::LayoutStyle style{};
};

// Which stored entry a placeholder uses: its first key and how many earlier placeholders
// of this frame had the same first key.
struct MemoSlot {
  std::uint64_t key = 0;
  std::uint32_t occurrence = 0;
  friend bool operator==(const MemoSlot&, const MemoSlot&) = default;
};
struct MemoSlotHash {
  std::size_t operator()(const MemoSlot& s) const noexcept {
    return static_cast<std::size_t>(s.key * 0x9E3779B97F4A7C15ull ^ (std::uint64_t(s.occurrence) << 17));
  }
};

// A built memo: its own layout tree (kept for rebuilds), its mounted nodes (a wrapper root
// first, then the builder's subtree in pre-order) and their rectangles relative to the
// wrapper's origin, with the second key and placeholder size it was built for.
template <class Msg>
struct MemoEntry {
  pintra_layout::LayoutTree tree;
  std::vector<MountedNode<Msg>> nodes;
  std::vector<pintra_layout::LayoutRect> rects;
  std::uint64_t key_b = 0;
  float width = 0, height = 0;
};

// One per window; entries live while their key is present in the frame's tree.
template <class Msg>
struct MemoRegistry {
  std::unordered_map<MemoSlot, MemoEntry<Msg>, MemoSlotHash> entries;
  std::unordered_set<MemoSlot, MemoSlotHash> used;  // slots seen by the current splice
  // How often a builder ran (for tests and the performance report).
  std::uint64_t builds = 0;
  // Storage reused by every splice.
  std::vector<MountedNode<Msg>> scratch;
  std::vector<std::size_t> shift_scratch;

  static MemoRegistry default_() { return MemoRegistry{}; }
};

// Walks `v` in pre-order; every memo view's builder is taken (the slot left empty) and
// appended with its key pair and a copy of its style. A memo view's declared children
// are not walked: mounting drops them, so their memos never get a placeholder.
template <class Msg>
void take_memo_builders(View<Msg>& v, std::vector<MemoBuilder<Msg>>& out) {
  if (v.rare && v.rare->memo) {
    MemoNode<Msg>& m = *v.rare->memo;
    if (!m.builder) memo_invariant("memo sin builder");
    out.push_back(MemoBuilder<Msg>{std::move(m.builder), m.key_a, m.key_b, v.style});
    m.builder.reset();
    return;
  }
  for (auto& c : v.child_views) take_memo_builders(c, out);
}

// Builds or reuses every memo of `builders` (the first `count` records) and splices its
// nodes after its placeholder; `mounted.nodes` and `layout` change in place and the hot
// index is rebuilt. Registry entries of slots not seen in this call are removed.
template <class Msg>
void splice_memos(Mounted<Msg>& mounted, pintra_layout::ComputedLayout& layout,
                  std::vector<MemoBuilder<Msg>>& builders, std::size_t count, MemoRegistry<Msg>& registry,
                  pintra_text::Typesetter& typesetter) {
  registry.used.clear();
  count = std::min(count, builders.size());
  // Placeholders of the frame's own tree, in pre-order, before any splice moves them.
  std::vector<std::size_t> placeholders;
  for (std::size_t i = 0; i < mounted.nodes.size(); ++i)
    if (mounted.nodes[i].has_memo) placeholders.push_back(i);

  std::unordered_map<std::uint64_t, std::uint32_t> seen_keys;
  std::uint64_t next_id = std::numeric_limits<std::uint64_t>::max();
  struct PlannedSplice {
    std::size_t placeholder;
    const MemoEntry<Msg>* entry;
    float x, y;
  };
  std::vector<PlannedSplice> plan;
  for (std::size_t r = 0; r < count; ++r) {
    MemoBuilder<Msg>& rec = builders[r];
    const MemoSlot slot{rec.key_a, seen_keys[rec.key_a]++};
    registry.used.insert(slot);
    if (r >= placeholders.size()) continue;
    const std::size_t i = placeholders[r];
    auto prect = layout.get(mounted.nodes[i].layout_node);
    if (!prect) continue;
    const float x = prect->x, y = prect->y, w = prect->width, h = prect->height;

    auto it = registry.entries.find(slot);
    const bool reuse = it != registry.entries.end() && it->second.key_b == rec.key_b && it->second.width == w &&
                       it->second.height == h;
    if (!reuse) {
      View<Msg> wrapper;
      wrapper.style = rec.style;
      std::vector<View<Msg>> kids;
      if (rec.builder) kids.push_back((*rec.builder)());
      ++registry.builds;
      wrapper.child_views = std::move(kids);
      MemoEntry<Msg> e;
      if (it != registry.entries.end()) {
        e.tree = std::move(it->second.tree);
        registry.entries.erase(it);
      }
      e.tree.clear();
      Mounted<Msg> mm = montaje::mount(e.tree, std::move(wrapper));
      medicion::TextMeasurer measure{typesetter, mm.text_measures};
      auto laid = e.tree.compute_with_measure_reciclando(mm.root, w, h, measure, std::nullopt);
      if (!laid) memo_invariant("layout memo");
      const pintra_layout::LayoutRect root = laid->get(mm.root).value_or(pintra_layout::LayoutRect{});
      e.rects.reserve(mm.nodes.size());
      for (const auto& n : mm.nodes) {
        auto rr = laid->get(n.layout_node).value_or(pintra_layout::LayoutRect{});
        e.rects.push_back({rr.x - root.x, rr.y - root.y, rr.width, rr.height});
      }
      e.nodes = std::move(mm.nodes);
      e.key_b = rec.key_b;
      e.width = w;
      e.height = h;
      registry.entries.emplace(slot, std::move(e));
      it = registry.entries.find(slot);
      if (it == registry.entries.end()) memo_invariant("insertado o reusado");
    }
    if (it->second.nodes.size() > 1) plan.push_back({placeholders[r], &it->second, x, y});
  }
  // One pass builds the spliced list: every node moves once, each memo's copies follow
  // their placeholder. A subtree end e grows by the copies inserted after placeholders
  // before e (the placeholder itself, its ancestors and every later node grow).
  if (!plan.empty()) {
    std::vector<MountedNode<Msg>>& out = registry.scratch;
    out.clear();
    std::size_t extra = 0;
    for (const auto& s : plan) extra += s.entry->nodes.size() - 1;
    out.reserve(mounted.nodes.size() + extra);
    std::vector<std::size_t>& shift_at = registry.shift_scratch;
    shift_at.assign(mounted.nodes.size() + 1, 0);
    {
      std::size_t acc = 0, k = 0;
      for (std::size_t i = 0; i <= mounted.nodes.size(); ++i) {
        shift_at[i] = acc;  // copies inserted after placeholders with index < i
        if (k < plan.size() && plan[k].placeholder == i) acc += plan[k++].entry->nodes.size() - 1;
      }
    }
    std::size_t k = 0;
    for (std::size_t i = 0; i < mounted.nodes.size(); ++i) {
      MountedNode<Msg>& node = out.emplace_back(std::move(mounted.nodes[i]));
      node.subtree_end += shift_at[std::min(node.subtree_end, mounted.nodes.size())];
      if (k >= plan.size() || plan[k].placeholder != i) continue;
      const PlannedSplice& ps = plan[k++];
      const std::size_t at = out.size() - 1;  // the placeholder's index in the spliced list
      const MemoEntry<Msg>& e = *ps.entry;
      for (std::size_t j = 1; j < e.nodes.size(); ++j) {
        MountedNode<Msg>& c = out.emplace_back(e.nodes[j]);
        c.layout_node = next_id--;
        c.subtree_end = at + e.nodes[j].subtree_end;
        const auto& rr = e.rects[j];
        layout.insert(c.layout_node, {rr.x + ps.x, rr.y + ps.y, rr.width, rr.height});
      }
    }
    std::swap(mounted.nodes, out);
    out.clear();
  }
  std::erase_if(registry.entries, [&](const auto& kv) { return !registry.used.contains(kv.first); });
  mounted.index_hot();
}

}  // namespace pintra_compositor::render::memo

namespace pintra_compositor::layout_builder {

// Whether `v` or any descendant carries a layout builder.
template <class Msg>
bool has_layout_builder(const View<Msg>& v) {
  if (v.rare && v.rare->layout_builder) return true;
  for (const auto& c : v.child_views)
    if (has_layout_builder(c)) return true;
  return false;
}

// The laid-out (width, height) of every node with the layout-builder flag, in pre-order,
// (0, 0) for one without a rectangle. Like `expand_rec`, a builder inside another
// builder's declared subtree is skipped (expansion replaces that subtree), so the i-th
// size is the i-th builder that expansion calls.
std::vector<std::pair<float, float>> collect_builder_constraints(NodeList nodes,
                                                                 const pintra_layout::ComputedLayout& layout);

// Expands the builders of `v` in pre-order: a view with a builder gets the size at
// `index` ((0, 0) at or past `count`), the index advances, and its children become the
// one view the builder returned, which is not expanded further.
template <class Msg>
View<Msg> expand_rec(View<Msg> v, const std::vector<std::pair<float, float>>& sizes, std::size_t count,
                     std::size_t& index) {
  if (v.rare && v.rare->layout_builder) {
    auto b = std::move(v.rare->layout_builder);
    v.rare->layout_builder.reset();
    std::pair<float, float> s{0, 0};
    if (index < count && index < sizes.size()) s = sizes[index];
    ++index;
    std::vector<View<Msg>> kids;
    kids.push_back((*b)(s.first, s.second));
    v.child_views = std::move(kids);
    return v;
  }
  for (auto& c : v.child_views) c = expand_rec(std::move(c), sizes, count, index);
  return v;
}

// The frame's first pass: builds the tree with `build`; when it has a layout builder,
// mounts it into a scratch layout tree, lays it out at (width, height), collects the
// sizes, builds the tree again and expands it. `build` runs once or twice.
template <class Msg, class Build>
View<Msg> build_expanded(Build&& build, float width, float height, pintra_text::Typesetter& typesetter) {
  View<Msg> v = build();
  if (!has_layout_builder(v)) return v;
  std::vector<std::pair<float, float>> sizes;
  {
    pintra_layout::LayoutTree scratch;
    Mounted<Msg> m = render::montaje::mount(scratch, std::move(v));
    render::medicion::TextMeasurer measure{typesetter, m.text_measures};
    auto laid = scratch.compute_with_measure_reciclando(m.root, width, height, measure, std::nullopt);
    if (laid) sizes = collect_builder_constraints(m.list(), *laid);
  }
  std::size_t index = 0;
  return expand_rec(build(), sizes, sizes.size(), index);
}

}  // namespace pintra_compositor::layout_builder
