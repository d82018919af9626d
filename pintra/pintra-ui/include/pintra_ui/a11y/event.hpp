#pragma once
// pintra_ui::AccessibilityEvent — one request of the platform accessibility bridge as it
// travels to the UI thread inside UserEvent::Accessibility. A plain value.

#include <cstdint>

namespace pintra_ui {

// A request of the platform accessibility bridge (initial tree, action, deactivation).
// `target` is a node id of the tree update; `action` an a11y::Action code.
struct AccessibilityEvent {
  enum class Kind : std::uint8_t { InitialTreeRequested, ActionRequested, Deactivated };
  Kind kind = Kind::InitialTreeRequested;
  std::uint64_t target = 0;
  std::uint8_t action = 0;
  friend constexpr bool operator==(const AccessibilityEvent&, const AccessibilityEvent&) = default;
};

}  // namespace pintra_ui
