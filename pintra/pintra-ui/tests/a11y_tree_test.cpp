// The tree update value: role table, JSON form, and the recording bridge's handlers.
#include <gtest/gtest.h>

#include "pintra_ui/a11y/adapter.hpp"
#include "pintra_ui/app.hpp"

using namespace pintra_ui;
using namespace pintra_ui::a11y;

// The codes are the raw numbers views pass to role(), such as 16 for a list item, so a role
// inserted mid-table would shift later codes and fail a row here.
TEST(A11yRoles, CodesMapInTableOrderAndUnknownCodesAreGeneric) {
  struct Row {
    std::uint8_t code;
    std::string_view name;
  };
  // 33, the first code after 32, and 255, the largest a uint8_t holds, must fall back to the same
  // name as 32 itself.
  const Row rows[] = {{0, "button"},        {1, "text_input"},  {3, "check_box"},
                      {11, "tab_list"},     {20, "row"},        {22, "column_header"},
                      {27, "switch"},       {29, "multiline_text_input"}, {31, "splitter"},
                      {32, "generic_container"}, {33, "generic_container"}, {255, "generic_container"}};
  // The cast makes a failure print the code as a number, since a uint8_t streams as a character.
  for (const auto& r : rows) EXPECT_EQ(role_name(role_from_code(r.code)), r.name) << int(r.code);
  EXPECT_EQ(role_name(Role::Window), "window");
}

TEST(A11yJson, AbsentFieldsAreOmittedAndTheOrderIsFixed) {
  TreeUpdate u;
  Node root;
  root.role = Role::Window;
  root.label = "Pintra";
  root.children = {1000};
  Node n;
  n.role = Role::CheckBox;
  // Whole coordinates must keep a decimal in the JSON: 1 is written as 1.0, while 11.5 stays as it
  // is.
  n.bounds = Bounds{1, 2, 11.5, 22};
  n.label = "say \"hi\"";
  // A toggled value of false is still a value and is written out; the root never sets one, so its
  // key is left out.
  n.toggled = false;
  n.disabled = true;
  n.actions = action_bit(Action::Click) | action_bit(Action::Focus);
  u.nodes = {{1, root}, {1000, n}};
  u.tree = TreeInfo{};
  u.focus = 1000;
  EXPECT_EQ(to_json(u), R"({
  "tree": {
    "root": 1
  },
  "tree_id": "00000000000000000000000000000000",
  "focus": 1000,
  "nodes": [
    {
      "id": 1,
      "role": "window",
      "label": "Pintra",
      "children": [
        1000
      ]
    },
    {
      "id": 1000,
      "role": "check_box",
      "bounds": [
        1.0,
        2.0,
        11.5,
        22.0
      ],
      "label": "say \"hi\"",
      "toggled": false,
      "disabled": true,
      "actions": [
        "click",
        "focus"
      ]
    }
  ]
}
)");
}

TEST(A11yRecording, HandlersPostThroughTheLoopProxyAndNothingIsServedWhileInactive) {
  auto [tx, rx] = pintra_base::channel<UserEvent<int>>();
  EventLoopProxy<int> proxy(tx, nullptr);
  RecordingAdapter bridge(proxy_handlers<UserEvent<int>>(proxy));
  // Gives nullopt both for an empty queue and for an event of another kind, and takes one event
  // off the queue per call.
  auto next = [&rx]() -> std::optional<AccessibilityEvent> {
    auto ev = rx.try_recv();
    if (!ev) return std::nullopt;
    auto* a = std::get_if<UserEvent<int>::Accessibility>(&ev->v);
    return a ? std::optional(a->event) : std::nullopt;
  };
  EXPECT_FALSE(bridge.active());
  // The tree is passed as a callback so that it is built only on demand; running it here fails the
  // test.
  EXPECT_FALSE(bridge.update_if_active([] { ADD_FAILURE() << "built while inactive"; return TreeUpdate{}; }));
  bridge.client_requests(1000, Action::Click);
  EXPECT_EQ(next(), std::nullopt);

  bridge.client_connects();
  EXPECT_EQ(next(), (AccessibilityEvent{AccessibilityEvent::Kind::InitialTreeRequested, 0, 0}));
  EXPECT_TRUE(bridge.update_if_active([] { return TreeUpdate{}; }));
  EXPECT_EQ(bridge.updates().size(), 1u);
  bridge.client_requests(1003, Action::Focus);
  // The action travels as its number, so Focus arrives as 1.
  EXPECT_EQ(next(), (AccessibilityEvent{AccessibilityEvent::Kind::ActionRequested, 1003, 1}));
  bridge.client_leaves();
  EXPECT_EQ(next(), (AccessibilityEvent{AccessibilityEvent::Kind::Deactivated, 0, 0}));
  EXPECT_FALSE(bridge.active());
}
