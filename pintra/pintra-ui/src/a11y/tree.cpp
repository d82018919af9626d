// Role table and the JSON rendering of a tree update.
#include "pintra_ui/a11y/tree.hpp"

#include <nlohmann/json.hpp>

namespace pintra_ui::a11y {

namespace {
// Indexed by the numeric value of Role, so the order must follow the enum. An entry left out would
// still compile and leave an empty name at the end of the table.
constexpr std::array<std::string_view, 34> kRoleNames = {
    "button", "text_input", "heading", "check_box", "label", "link", "menu_item", "tab", "image",
    "slider", "group", "tab_list", "toolbar", "menu_bar", "menu", "list", "list_item", "tree",
    "tree_item", "table", "row", "cell", "column_header", "progress_indicator", "alert", "status",
    "tooltip", "switch", "dialog", "multiline_text_input", "terminal", "splitter",
    "generic_container", "window"};
}  // namespace

// An out-of-range code becomes a generic container, so the cast is made only below the limit.
Role role_from_code(std::uint8_t code) {
  return code < kRoleCodeCount ? Role(code) : Role::GenericContainer;
}

std::string_view role_name(Role r) {
  auto i = std::size_t(r);
  return i < kRoleNames.size() ? kRoleNames[i] : "generic_container";
}

// ordered_json keeps insertion order, so the order of the assignments below is the order of the
// keys in the text. Absent optionals are left out.
std::string to_json(const TreeUpdate& u) {
  using J = nlohmann::ordered_json;
  J nodes = J::array();
  for (const auto& [id, n] : u.nodes) {
    J o = J::object();
    o["id"] = id;
    o["role"] = role_name(n.role);
    if (n.bounds) o["bounds"] = J::array({n.bounds->x0, n.bounds->y0, n.bounds->x1, n.bounds->y1});
    if (n.label) o["label"] = *n.label;
    if (n.description) o["description"] = *n.description;
    if (n.value) o["value"] = *n.value;
    if (n.toggled) o["toggled"] = *n.toggled;
    if (n.expanded) o["expanded"] = *n.expanded;
    // These plain flags are written only when true, while toggled and expanded also appear as
    // false, because there absence means that the state does not apply.
    if (n.disabled) o["disabled"] = true;
    if (n.read_only) o["read_only"] = true;
    if (n.required) o["required"] = true;
    J acts = J::array();
    if (n.has(Action::Click)) acts.push_back("click");
    if (n.has(Action::Focus)) acts.push_back("focus");
    if (!acts.empty()) o["actions"] = acts;
    if (!n.children.empty()) o["children"] = n.children;
    nodes.push_back(std::move(o));
  }
  J out = J::object();
  if (u.tree) {
    J t = J::object();
    t["root"] = u.tree->root;
    if (u.tree->toolkit_name) t["toolkit_name"] = *u.tree->toolkit_name;
    if (u.tree->toolkit_version) t["toolkit_version"] = *u.tree->toolkit_version;
    out["tree"] = t;
  }
  std::string tid;
  // The high half of each byte comes first: 0x3f is written as "3f".
  for (auto b : u.tree_id) {
    static constexpr char kHex[] = "0123456789abcdef";
    tid += kHex[b >> 4];
    tid += kHex[b & 15];
  }
  out["tree_id"] = tid;
  out["focus"] = u.focus;
  out["nodes"] = std::move(nodes);
  // dump throws on a string that is not valid UTF-8.
  return out.dump(2) + "\n";
}

}  // namespace pintra_ui::a11y
