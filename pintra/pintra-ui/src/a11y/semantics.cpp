// Semantics onto a tree node.
#include "pintra_compositor/records.hpp"
#include "pintra_ui/a11y/build.hpp"

namespace pintra_ui::a11y {

namespace {
// 0 is false and 1 is true; every other byte means the state does not apply.
std::optional<bool> tri_state(std::uint8_t b) {
  if (b == 0) return false;
  if (b == 1) return true;
  return std::nullopt;
}
}  // namespace

void apply_semantics(Node& node, const pintra_compositor::semantics::SemanticsSpec& s) {
  if (s.label) node.label = *s.label;
  if (s.description) node.description = *s.description;
  if (s.value) node.value = *s.value;
  node.toggled = tri_state(s.checked);
  // A checked value of 0 or 1 wins over pressed: checked 0 with pressed 1 leaves toggled false.
  if (!node.toggled) node.toggled = tri_state(s.pressed);
  node.expanded = tri_state(s.expanded);
  node.disabled = s.disabled == 1;
  node.read_only = s.read_only == 1;
  node.required = s.required == 1;
}

}  // namespace pintra_ui::a11y
