#pragma once
// Mounting: a View tree into the flat Mounted list plus one layout node per view, either
// afresh (`montaje::mount`) or against the previous frame's layout nodes
// (`retenido::mount_incremental_reciclando`), which keeps the layout engine's caches when
// the tree has the same shape. UI thread only. A layout tree that refuses a node, or a
// retained id that is no longer live, is a broken invariant and stops the program.
//
// Sections: montaje (mount_recursive, mount) · retenido (RetainedLayout, signatures,
// mount_incremental_reciclando)

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "pintra_base/hash.hpp"
#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/layout_tree.hpp"

namespace pintra_compositor::render {

namespace montaje {

// The measuring copy of a text spec (no colour, no coloured runs).
TextMeasure text_measure_of(const TextSpec& t);
// The same into an existing measure, reusing its strings' storage.
void assign_text_measure(TextMeasure& m, const TextSpec& t);
// Stops the program with `what` ("layout leaf", "layout node").
[[noreturn]] void layout_refused(const char* what);
// The live style of a retained node replaced when it differs (node and ancestors dirty);
// nothing marked when equal. A stale id stops the program with "layout node".
void restyle_retained(pintra_layout::LayoutTree& tree, std::uint64_t id, const pintra_layout::LayoutStyle& style);

template <class Msg>
void move_rare(MountedNode<Msg>& n, ViewRare<Msg>&& r) {
  n.radius_corners = r.radius_corners;
  n.shadow = r.shadow;
  n.border = r.border;
  n.drag_payload = r.drag_payload;
  n.focus_key = r.focus_key;
  n.selectable = r.selectable;
  n.transform = r.transform;
  n.translate_fraction = r.translate_fraction;
  n.transform_origin = r.transform_origin;
  n.repaint_boundary = r.repaint_boundary;
  if (r.memo) {
    n.has_memo = true;
    n.memo_key = r.memo->key_a;
  }
  n.anim = std::move(r.anim);
  n.background = std::move(r.background);
  n.image = std::move(r.image);
  n.mask_image = std::move(r.mask_image);
  n.masks = std::move(r.masks);
  n.gpu_painter = std::move(r.gpu_painter);
  n.over_painter = std::move(r.over_painter);
  n.on_click_at = std::move(r.on_click_at);
  n.on_click_screen = std::move(r.on_click_screen);
  n.on_right_click = std::move(r.on_right_click);
  n.on_right_click_at = std::move(r.on_right_click_at);
  n.on_right_click_screen = std::move(r.on_right_click_screen);
  n.on_middle_click = std::move(r.on_middle_click);
  n.draggable = std::move(r.draggable);
  n.draggable_at = std::move(r.draggable_at);
  n.draggable_velocity = std::move(r.draggable_velocity);
  n.on_drop = std::move(r.on_drop);
  n.clip_polygon_fill_rule = r.clip_polygon_fill_rule;
  n.clip_polygon = std::move(r.clip_polygon);
  n.clip_path_fill_rule = r.clip_path_fill_rule;
  n.clip_path = std::move(r.clip_path);
  n.on_pointer_enter = std::move(r.on_pointer_enter);
  n.on_pointer_leave = std::move(r.on_pointer_leave);
  n.on_hover_at = std::move(r.on_hover_at);
  n.on_scroll = std::move(r.on_scroll);
  n.on_scroll_take = std::move(r.on_scroll_take);
  n.on_scale = std::move(r.on_scale);
  n.on_rotate = std::move(r.on_rotate);
  n.on_double_tap = std::move(r.on_double_tap);
  n.on_double_tap_at = std::move(r.on_double_tap_at);
  n.on_long_press = std::move(r.on_long_press);
  n.on_long_press_at = std::move(r.on_long_press_at);
  n.tooltip = std::move(r.tooltip);
  n.has_layout_builder = static_cast<bool>(r.layout_builder);
  n.shadows = std::move(r.shadows);
  n.backdrop_blur = r.backdrop_blur;
  n.sticky = r.sticky;
  n.size_anim = r.size_anim;
  n.hero = r.hero;
  n.ripple = r.ripple;
  n.intrinsic_size = r.intrinsic_size;
  n.drop_hover_fill = r.drop_hover_fill;
  n.clip_inset = r.clip_inset;
  n.clip_ellipse = r.clip_ellipse;
  n.clip_box_inset = r.clip_box_inset;
  n.mask_placement = r.mask_placement;
  n.blend = r.blend;
  n.double_tap_exclusive = r.double_tap_exclusive;
  n.image_fit = r.image_fit;
  n.cursor = r.cursor;
}

// One view, recursively in pre-order (see montaje.cpp's notes for the steps). With
// `retained` the node at pre-order index i takes (*retained)[i]; `child_ids` is scratch
// storage shared by the whole mount. Returns the view's layout node.
template <class Msg>
std::uint64_t mount_recursive(pintra_layout::LayoutTree& tree, View<Msg> view, std::vector<MountedNode<Msg>>& nodes,
                              std::unordered_map<std::uint64_t, TextMeasure>& text_measures,
                              std::unordered_map<std::uint64_t, std::array<float, 2>>& intrinsic_sizes,
                              std::span<const std::uint64_t> retained, bool use_retained,
                              std::vector<std::uint64_t>& child_ids) {
  const std::size_t index = nodes.size();
  {
    MountedNode<Msg>& n = nodes.emplace_back();
    n.text = std::move(view.text_spec);
    n.painter = std::move(view.painter);
    n.semantics = std::move(view.semantics);
    n.click_msg = std::move(view.click_msg);
    n.fill = view.fill;
    n.hover_fill = view.hover_fill;
    n.radius = view.radius;
    n.opacity = view.opacity;
    n.over_layer = view.over_layer;
    n.clip = view.clip;
    if (view.rare) {
      move_rare(n, std::move(*view.rare));
      view.rare.reset();
    }
    n.refresh_hot();
  }
  const bool memo = nodes[index].has_memo;
  const std::size_t mark = child_ids.size();
  if (!memo) {
    for (auto& c : view.child_views)
      mount_recursive(tree, std::move(c), nodes, text_measures, intrinsic_sizes, retained, use_retained, child_ids);
  }
  view.child_views.clear();
  const bool leaf = child_ids.size() == mark;
  std::uint64_t id = 0;
  if (!use_retained) {
    if (leaf) {
      auto r = tree.leaf(view.style);
      if (!r) layout_refused("layout leaf");
      id = *r;
    } else {
      auto r = tree.node(view.style, std::span<const std::uint64_t>(child_ids.data() + mark, child_ids.size() - mark));
      if (!r) layout_refused("layout node");
      id = *r;
    }
  } else {
    if (index >= retained.size()) layout_refused("layout node");
    id = retained[index];
    restyle_retained(tree, id, view.style);
  }
  child_ids.resize(mark);
  MountedNode<Msg>& n = nodes[index];
  n.layout_node = id;
  n.subtree_end = nodes.size();
  if (leaf) {
    if (n.intrinsic_size) intrinsic_sizes[id] = *n.intrinsic_size;
    if (n.text && !n.text->runs) assign_text_measure(text_measures.try_emplace(id).first->second, *n.text);
  }
  child_ids.push_back(id);
  return id;
}

// A full mount: every layout node created anew.
template <class Msg>
Mounted<Msg> mount(pintra_layout::LayoutTree& tree, View<Msg> view) {
  Mounted<Msg> m;
  std::vector<std::uint64_t> child_ids;
  m.root = mount_recursive(tree, std::move(view), m.nodes, m.text_measures, m.intrinsic_sizes, {}, false, child_ids);
  m.index_hot();
  return m;
}

}  // namespace montaje

namespace retenido {

// What the caller keeps between frames to recycle layout nodes.
struct RetainedLayout {
  std::vector<std::uint64_t> node_ids;       // layout node of every mounted node, pre-order
  std::vector<std::uint32_t> child_counts;   // children of every view, pre-order
  std::vector<std::optional<std::uint64_t>> measure_signatures;
  std::vector<std::uint32_t> spare_child_counts;  // storage only
  std::vector<std::optional<std::uint64_t>> spare_signatures;  // storage only
  std::vector<std::uint64_t> child_ids;      // scratch for mounting
  std::uint64_t root = 0;
};

// Appends the view's child count, then its children's, in pre-order. A memo view counts
// as a leaf (its children are not mounted), so pre-order indices never drift.
template <class Msg>
void view_child_counts(const View<Msg>& v, std::vector<std::uint32_t>& out) {
  if (v.rare && v.rare->memo) {
    out.push_back(0);
    return;
  }
  out.push_back(static_cast<std::uint32_t>(v.child_views.size()));
  for (const auto& c : v.child_views) view_child_counts(c, out);
}

// Feeds exactly the text properties that change a text's measured size.
void hash_measured_text(const TextSpec& t, pintra_base::FastHasher& h);

// 0 for no text or coloured runs, none for rich spans, else a hash of exactly the text
// properties that change its measured size.
std::optional<std::uint64_t> measure_sig_of(const NodeBase& n);

// Makes the new lists current; the previous ones become the spares.
void intercambiar_retenido(RetainedLayout& r, std::vector<std::uint32_t>& new_counts,
                           std::vector<std::optional<std::uint64_t>>& new_sigs);

// Marks dirty every node whose signature is new, absent, or changed (same-shape frames).
void mark_changed_text(pintra_layout::LayoutTree& tree, NodeList nodes,
                       const std::vector<std::optional<std::uint64_t>>& prev,
                       std::vector<std::optional<std::uint64_t>>& out);
// Every node's signature (fresh frames).
void all_signatures(NodeList nodes, std::vector<std::optional<std::uint64_t>>& out);

// Mounts `view` reusing the previous frame's layout nodes when the tree has the same
// shape (recycled = true), else clears the layout tree and mounts afresh. `prev_mounted`
// only lends its storage.
template <class Msg>
std::tuple<Mounted<Msg>, RetainedLayout, bool> mount_incremental_reciclando(
    pintra_layout::LayoutTree& tree, View<Msg> view, std::optional<RetainedLayout> previous,
    std::optional<Mounted<Msg>> prev_mounted) {
  RetainedLayout r = previous ? std::move(*previous) : RetainedLayout{};
  std::vector<std::uint32_t> counts = std::move(r.spare_child_counts);
  counts.clear();
  view_child_counts(view, counts);
  const bool same = previous.has_value() && counts == r.child_counts;

  Mounted<Msg> m;
  if (prev_mounted) {
    m = std::move(*prev_mounted);
    m.nodes.clear();
    // On a same-shape frame the text measures keep their entries (the layout ids are the
    // same) and are overwritten in place; entries of leaves that lost their text go below.
    if (!same) m.text_measures.clear();
    m.intrinsic_sizes.clear();
  }
  std::vector<std::optional<std::uint64_t>> sigs = std::move(r.spare_signatures);
  sigs.clear();
  r.child_ids.clear();
  if (same) {
    m.root = montaje::mount_recursive(tree, std::move(view), m.nodes, m.text_measures, m.intrinsic_sizes,
                                      std::span<const std::uint64_t>(r.node_ids), true, r.child_ids);
    mark_changed_text(tree, m.list(), r.measure_signatures, sigs);
    if (!m.text_measures.empty())
      for (std::size_t i = 0; i < m.nodes.size(); ++i)
        if (sigs[i] == std::optional<std::uint64_t>(0)) m.text_measures.erase(m.nodes[i].layout_node);
  } else {
    tree.clear();
    m.root = montaje::mount_recursive(tree, std::move(view), m.nodes, m.text_measures, m.intrinsic_sizes, {}, false,
                                      r.child_ids);
    r.node_ids.clear();
    r.node_ids.reserve(m.nodes.size());
    for (const auto& n : m.nodes) r.node_ids.push_back(n.layout_node);
    all_signatures(m.list(), sigs);
  }
  r.child_ids.clear();
  m.index_hot();
  intercambiar_retenido(r, counts, sigs);
  r.root = m.root;
  return {std::move(m), std::move(r), same};
}

}  // namespace retenido

}  // namespace pintra_compositor::render
