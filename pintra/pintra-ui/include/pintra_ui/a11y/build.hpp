#pragma once
// pintra_ui::a11y builder — the tree update of a mounted view tree, and the UI-thread
// side of the bridge's requests: which node a Click activates, the message it yields,
// and what a Focus does. Pure functions of the mounted list and its computed layout
// (plus the focused key); UI thread, since the nodes hold the application's callbacks.
//
// Sections: clickability · apply_semantics · build_tree · click_target · click_message ·
// requests

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/computed_layout.hpp"
#include "pintra_ui/a11y/adapter.hpp"
#include "pintra_ui/a11y/event.hpp"
#include "pintra_ui/a11y/tree.hpp"

namespace pintra_ui::a11y {

template <class Msg>
using NodeSpan = std::span<const pintra_compositor::MountedNode<Msg>>;

// ---- clickability ---------------------------------------------------------------------------

// Clickable: a click message or a point-click handler.
template <class Msg>
bool is_clickable(const pintra_compositor::MountedNode<Msg>& n) {
  return n.click_msg.has_value() || n.on_click_at != nullptr;
}
// Plain: no semantics, or semantics without a particular role.
template <class Msg>
bool is_plain(const pintra_compositor::MountedNode<Msg>& n) {
  return !n.semantics || n.semantics->role == pintra_compositor::semantics::kRoleNone;
}
// The index of the only clickable plain node strictly below `i` (semantic descendants are
// passed over, their own descendants are still looked at); none when there are none or
// more than one.
template <class Msg>
std::optional<std::size_t> only_clickable_plain_below(NodeSpan<Msg> nodes, std::size_t i) {
  std::optional<std::size_t> found;
  for (std::size_t j = i + 1; j < nodes[i].subtree_end; ++j) {
    if (!is_plain(nodes[j]) || !is_clickable(nodes[j])) continue;
    if (found) return std::nullopt;
    found = j;
  }
  return found;
}

// ---- apply_semantics --------------------------------------------------------------------------

// Label, description, value, toggled (checked, else pressed), expanded and the three
// flags (set only when the byte is 1). Tri-state bytes other than 0 and 1 count as unset.
void apply_semantics(Node& node, const pintra_compositor::semantics::SemanticsSpec& s);

// ---- click_target -------------------------------------------------------------------------------

// The node a Click on `i` activates: itself when clickable; for a node with a particular
// role, the only clickable plain node of its subtree; otherwise none. `i` must be in range.
template <class Msg>
std::optional<std::size_t> click_target(NodeSpan<Msg> nodes, std::size_t i) {
  if (is_clickable(nodes[i])) return i;
  if (!is_plain(nodes[i])) return only_clickable_plain_below(nodes, i);
  return std::nullopt;
}

// ---- build_tree -----------------------------------------------------------------------------------

// The complete update: the root window (id 1, `root_label`, child 1000 when the tree is
// not empty) and one node per mounted node (id 1000 + index); the focus is 1000 + the
// focused index when `has_focused`, else the root.
template <class Msg>
TreeUpdate build_tree(NodeSpan<Msg> nodes, const pintra_layout::ComputedLayout& layout, bool has_focused,
                      std::size_t focused_index, std::string_view root_label,
                      const std::array<std::uint8_t, 16>& tree_id) {
  TreeUpdate u;
  u.nodes.reserve(nodes.size() + 1);
  Node root;
  root.role = Role::Window;
  root.label = std::string(root_label);
  if (!nodes.empty()) root.children.push_back(kFirstNodeId);
  u.nodes.emplace_back(kRootId, std::move(root));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& m = nodes[i];
    Node n;
    if (auto r = layout.get(m.layout_node))
      n.bounds = Bounds{double(r->x), double(r->y), double(r->x) + double(r->width), double(r->y) + double(r->height)};
    if (m.semantics) {
      n.role = role_from_code(m.semantics->role);
      apply_semantics(n, *m.semantics);
      if (!n.label) {
        if (m.text) n.label = m.text->content;
        else if (m.tooltip) n.label = *m.tooltip;
      }
    } else if (m.text) {
      n.label = m.text->content;
    }
    if (click_target(nodes, i)) n.actions |= action_bit(Action::Click);
    if (m.focus_key) n.actions |= action_bit(Action::Focus);
    for (std::size_t c = i + 1; c < m.subtree_end; c = nodes[c].subtree_end) n.children.push_back(kFirstNodeId + c);
    u.nodes.emplace_back(kFirstNodeId + i, std::move(n));
  }
  u.tree = TreeInfo{};
  u.tree_id = tree_id;
  u.focus = has_focused && focused_index < nodes.size() ? kFirstNodeId + focused_index : kRootId;
  return u;
}

// ---- click_message --------------------------------------------------------------------------------

// The message of a Click on node `i`: a point-click handler with a laid-out rectangle is
// called with the centre (width / 2, height / 2) and the size; otherwise a copy of the
// click message; otherwise none.
template <class Msg>
std::optional<Msg> click_message(NodeSpan<Msg> nodes, const pintra_layout::ComputedLayout& layout, std::size_t i) {
  const auto& n = nodes[i];
  if (n.on_click_at) {
    if (auto r = layout.get(n.layout_node)) return (*n.on_click_at)(r->width / 2, r->height / 2, r->width, r->height);
  }
  return n.click_msg;
}

// ---- requests -------------------------------------------------------------------------------------

// The first node whose focus key equals `focused`.
template <class Msg>
std::optional<std::size_t> find_focused(NodeSpan<Msg> nodes, std::optional<std::uint64_t> focused) {
  if (!focused) return std::nullopt;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].focus_key == focused) return i;
  return std::nullopt;
}

// What serving an action request asks of the runtime.
template <class Msg>
struct ActionOutcome {
  std::optional<Msg> deliver;  // Click: the message to deliver through update
  bool focus_changed = false;  // Focus: `focused` was rewritten; invalidate and redraw
};

// Serves an action request against the current tree: ids below 1000 or past the last
// node, actions other than Click and Focus, and Clicks without a target are ignored
// (empty outcome). Focus sets `focused` to the node's focus key (none clears it).
template <class Msg>
ActionOutcome<Msg> serve_action(NodeSpan<Msg> nodes, const pintra_layout::ComputedLayout& layout,
                                const AccessibilityEvent& ev, std::optional<std::uint64_t>& focused) {
  ActionOutcome<Msg> out;
  if (ev.kind != AccessibilityEvent::Kind::ActionRequested || ev.target < kFirstNodeId) return out;
  std::uint64_t index = ev.target - kFirstNodeId;
  if (index >= nodes.size()) return out;
  auto i = std::size_t(index);
  if (ev.action == std::uint8_t(Action::Click)) {
    if (auto t = click_target(nodes, i)) out.deliver = click_message(nodes, layout, *t);
  } else if (ev.action == std::uint8_t(Action::Focus)) {
    focused = nodes[i].focus_key;
    out.focus_changed = true;
  }
  return out;
}

// Hands the adapter the tree of `nodes` when a client is active (built only then), with
// the focus on the node whose focus key is `focused`. Returns whether it was sent.
template <class Msg>
bool push_tree(Adapter& adapter, NodeSpan<Msg> nodes, const pintra_layout::ComputedLayout& layout,
               std::optional<std::uint64_t> focused, std::string_view root_label = "Pintra") {
  auto f = find_focused(nodes, focused);
  return adapter.update_if_active(
      [&] { return build_tree(nodes, layout, f.has_value(), f.value_or(0), root_label, std::array<std::uint8_t, 16>{}); });
}

}  // namespace pintra_ui::a11y
