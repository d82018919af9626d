#pragma once
// pintra_ui::a11y tree update — the toolkit's own description of the main window for
// assistive technology: every node with its role, bounds, texts, states, actions and
// children, plus the focused node. Backends (recording, AT-SPI) consume it; it is a
// plain value, built on the UI thread and copied freely (a backend keeps its own copy).
//
// Sections: roles · actions · Node · TreeUpdate · JSON

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pintra_ui::a11y {

using NodeId = std::uint64_t;
inline constexpr NodeId kRootId = 1;          // the window
inline constexpr NodeId kFirstNodeId = 1000;  // mounted node i has id 1000 + i

// ---- roles ----------------------------------------------------------------------------

// The semantic role codes 0..32 in code order, then the window of the root.
enum class Role : std::uint8_t {
  Button, TextInput, Heading, CheckBox, Label, Link, MenuItem, Tab, Image, Slider, Group,
  TabList, Toolbar, MenuBar, Menu, List, ListItem, Tree, TreeItem, Table, Row, Cell,
  ColumnHeader, ProgressIndicator, Alert, Status, Tooltip, Switch, Dialog, MultilineTextInput,
  Terminal, Splitter, GenericContainer, Window
};
inline constexpr std::uint8_t kRoleCodeCount = 33;

// The role of a semantic role code; codes past 32 have no particular role.
Role role_from_code(std::uint8_t code);
// Stable snake-case name ("button", "generic_container", "window", ...).
std::string_view role_name(Role r);

// ---- actions --------------------------------------------------------------------------

// Action codes carried by AccessibilityEvent::action.
enum class Action : std::uint8_t { Click = 0, Focus = 1 };
inline constexpr std::uint8_t action_bit(Action a) { return std::uint8_t(1u << std::uint8_t(a)); }

// ---- Node -----------------------------------------------------------------------------

// (x0, y0, x1, y1) in window pixels.
struct Bounds {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend constexpr bool operator==(const Bounds&, const Bounds&) = default;
};

struct Node {
  Role role = Role::GenericContainer;
  std::optional<Bounds> bounds;  // absent when the node was not laid out
  std::optional<std::string> label, description, value;
  std::optional<bool> toggled;   // checked, else pressed
  std::optional<bool> expanded;
  bool disabled = false, read_only = false, required = false;
  std::uint8_t actions = 0;      // action_bit flags
  std::vector<NodeId> children;

  bool has(Action a) const { return (actions & action_bit(a)) != 0; }
  friend bool operator==(const Node&, const Node&) = default;
};

// ---- TreeUpdate -----------------------------------------------------------------------

struct TreeInfo {
  NodeId root = kRootId;
  std::optional<std::string> toolkit_name, toolkit_version;
  friend bool operator==(const TreeInfo&, const TreeInfo&) = default;
};

// A complete tree (never a difference): every node, the root first.
struct TreeUpdate {
  std::vector<std::pair<NodeId, Node>> nodes;
  std::optional<TreeInfo> tree;
  std::array<std::uint8_t, 16> tree_id{};  // all zero: the main tree
  NodeId focus = kRootId;
  friend bool operator==(const TreeUpdate&, const TreeUpdate&) = default;
};

// ---- JSON -----------------------------------------------------------------------------

// A stable, indented JSON rendering (fields in a fixed order, absent fields omitted,
// numbers in shortest round-trip form) for snapshots and dumps.
std::string to_json(const TreeUpdate& u);

}  // namespace pintra_ui::a11y
