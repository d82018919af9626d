// The ATK objects over the bridge's mirror, in process (no bus): roles, names, states,
// extents, children, object identity across updates, and requests becoming events.
#include <gtest/gtest.h>

#include <vector>

#include "../src/atspi/mirror.hpp"

using namespace pintra_ui;
using namespace pintra_ui::a11y;
using pintra_ui::a11y::atspi::Mirror;

namespace {

// Holds one mirror with its application object and records what it posts. The handlers capture
// this, so a fixture must stay where it was built.
struct Fixture {
  Mirror m;
  std::vector<AccessibilityEvent> events;
  Fixture() {
    // One recorder serves all three handlers, so events of different kinds land in a single list
    // in the order they were posted.
    auto rec = [this](AccessibilityEvent e) { events.push_back(e); };
    m.handlers = Handlers{rec, rec, rec};
    m.app_name = "prueba";
    m.app = atspi::make_app_object(&m);
    atspi::install_util(&m);
  }
  ~Fixture() {
    // ATK's root lookup is process-wide, so it is detached from this mirror before the entries are
    // cleared and the next test installs its own.
    atspi::install_util(nullptr);
    m.clear();
  }
  // The pointer is borrowed from the mirror: take a reference to keep it past an update that drops
  // the node. An id not in the mirror gives null.
  AtkObject* obj(NodeId id) const {
    const atspi::Entry* e = m.find(id);
    return e ? e->obj : nullptr;
  }
};

// Window 1 holds list 1000, which holds check box 1001 and text input 1002. The node order
// matters, because the update test removes the last entry and edits the second by position.
TreeUpdate sample(bool checked) {
  TreeUpdate u;
  Node root;
  root.role = Role::Window;
  root.label = "Pintra";
  root.children = {1000};
  Node list;
  list.role = Role::List;
  list.bounds = Bounds{10, 20, 210, 120};
  list.children = {1001, 1002};
  Node box;
  box.role = Role::CheckBox;
  box.label = "Todo";
  box.bounds = Bounds{10, 20, 110, 40};
  box.toggled = checked;
  box.actions = action_bit(Action::Click);
  Node input;
  input.role = Role::TextInput;
  input.bounds = Bounds{15, 50, 115, 70};
  input.read_only = true;
  input.actions = action_bit(Action::Focus);
  u.nodes = {{1, root}, {1000, list}, {1001, box}, {1002, input}};
  u.focus = 1002;
  return u;
}

// ATK hands back a new reference to the state set, so it is released here after the lookup.
bool has_state(AtkObject* o, AtkStateType s) {
  AtkStateSet* set = atk_object_ref_state_set(o);
  bool out = atk_state_set_contains_state(set, s);
  g_object_unref(set);
  return out;
}

}  // namespace

TEST(AtspiObjects, TheMirrorAnswersThroughAtk) {
  Fixture f;
  f.m.apply(sample(true));
  EXPECT_EQ(atk_get_root(), f.m.app);
  EXPECT_STREQ(atk_object_get_name(f.m.app), "prueba");
  EXPECT_EQ(atk_object_get_role(f.m.app), ATK_ROLE_APPLICATION);
  ASSERT_EQ(atk_object_get_n_accessible_children(f.m.app), 1);

  // Fetching a child returns a reference the caller owns, hence the unref for window and box,
  // whereas pointers from obj() are not released.
  AtkObject* window = atk_object_ref_accessible_child(f.m.app, 0);
  EXPECT_EQ(atk_object_get_role(window), ATK_ROLE_FRAME);
  EXPECT_STREQ(atk_object_get_name(window), "Pintra");
  EXPECT_EQ(atk_object_get_parent(window), f.m.app);
  g_object_unref(window);

  AtkObject* list = f.obj(1000);
  EXPECT_EQ(atk_object_get_role(list), ATK_ROLE_LIST);
  ASSERT_EQ(atk_object_get_n_accessible_children(list), 2);
  AtkObject* box = atk_object_ref_accessible_child(list, 0);
  EXPECT_EQ(box, f.obj(1001));
  EXPECT_EQ(atk_object_get_role(box), ATK_ROLE_CHECK_BOX);
  EXPECT_EQ(atk_object_get_index_in_parent(f.obj(1002)), 1);
  EXPECT_EQ(atk_object_get_parent(box), list);
  EXPECT_TRUE(has_state(box, ATK_STATE_CHECKED));
  EXPECT_TRUE(has_state(box, ATK_STATE_CHECKABLE));
  // The box offers only Click; being focusable follows from the Focus bit, which the input has.
  EXPECT_FALSE(has_state(box, ATK_STATE_FOCUSABLE));
  g_object_unref(box);

  AtkObject* input = f.obj(1002);
  EXPECT_EQ(atk_object_get_role(input), ATK_ROLE_ENTRY);
  EXPECT_TRUE(has_state(input, ATK_STATE_READ_ONLY));
  EXPECT_TRUE(has_state(input, ATK_STATE_FOCUSABLE));
  EXPECT_TRUE(has_state(input, ATK_STATE_FOCUSED));

  gint x, y, w, h;
  atk_component_get_extents(ATK_COMPONENT(input), &x, &y, &w, &h, ATK_XY_WINDOW);
  // Bounds are two corners while ATK wants a size: 115 - 15 gives width 100 and 70 - 50 gives
  // height 20.
  EXPECT_EQ((std::vector<gint>{x, y, w, h}), (std::vector<gint>{15, 50, 100, 20}));
  atk_component_get_extents(ATK_COMPONENT(input), &x, &y, &w, &h, ATK_XY_PARENT);
  // Relative to the parent, the list's corner (10, 20) is subtracted: 15 - 10 = 5 and 50 - 20 =
  // 30.
  EXPECT_EQ((std::vector<gint>{x, y, w, h}), (std::vector<gint>{5, 30, 100, 20}));

  EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(f.obj(1001))), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(f.obj(1001)), 0), "click");
  // Focus is requested through the component interface and is not listed as an ATK action, so the
  // input has none to perform.
  EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(input)), 0);
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(input), 0));
}

TEST(AtspiObjects, TheFirstClientRequestActivatesAndActionsBecomeEvents) {
  Fixture f;
  f.m.apply(sample(true));
  f.m.quiet = false;  // start-up is over: from now on calls are a client's
  EXPECT_FALSE(f.m.active);
  // Merely reading the child count is enough to activate the mirror; the calls that follow add no
  // second initial request.
  EXPECT_EQ(atk_object_get_n_accessible_children(f.m.app), 1);
  EXPECT_TRUE(f.m.active);
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(f.obj(1001)), 0));
  // The list has no Focus bit, yet the grab is accepted and posted with its id, leaving the
  // decision to whoever receives the event.
  EXPECT_TRUE(atk_component_grab_focus(ATK_COMPONENT(f.obj(1000))));
  using K = AccessibilityEvent::Kind;
  EXPECT_EQ(f.events, (std::vector<AccessibilityEvent>{{K::InitialTreeRequested, 0, 0},
                                                       {K::ActionRequested, 1001, std::uint8_t(Action::Click)},
                                                       {K::ActionRequested, 1000, std::uint8_t(Action::Focus)}}));
  f.m.deactivate();
  EXPECT_FALSE(f.m.active);
  EXPECT_EQ(f.events.back().kind, K::Deactivated);
}

TEST(AtspiObjects, UpdatesKeepObjectsByIdAndVanishedOnesGoDefunct) {
  Fixture f;
  f.m.apply(sample(true));
  AtkObject* box = f.obj(1001);
  AtkObject* input = f.obj(1002);
  // Without this reference the object could be freed when the mirror drops node 1002, and the
  // checks on it below would read dead memory.
  g_object_ref(input);  // a client still holds it

  TreeUpdate u = sample(false);
  // Dropping the input takes three matching edits: its node goes, the list stops naming it as a
  // child, and the focus moves off it to the root.
  u.nodes.pop_back();
  u.nodes[1].second.children = {1001};
  u.focus = kRootId;
  f.m.apply(std::move(u));
  // The same pointer with a new state shows that the object was updated in place, so a client's
  // handle on it stays good.
  EXPECT_EQ(f.obj(1001), box);
  EXPECT_FALSE(has_state(box, ATK_STATE_CHECKED));
  EXPECT_EQ(atk_object_get_n_accessible_children(f.obj(1000)), 1);
  EXPECT_EQ(f.m.find(1002), nullptr);
  EXPECT_TRUE(has_state(input, ATK_STATE_DEFUNCT));
  EXPECT_EQ(atk_object_get_name(input), nullptr);
  EXPECT_TRUE(has_state(f.obj(kRootId), ATK_STATE_FOCUSED));
  g_object_unref(input);
}

TEST(AtspiObjects, TheAccessibilityStatusActivatesAndDeactivates) {
  Fixture f;
  f.m.quiet = false;
  auto changed = [&](const char* iface, const char* prop, bool on) {
    // Builds the argument tuple of a D-Bus PropertiesChanged signal: interface name, changed
    // properties, and an empty list of invalidated names, for which the null stands.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", prop, g_variant_new_boolean(on));
    // A new variant starts with a floating reference; sinking it makes this code the owner, which
    // the unref below balances.
    GVariant* params = g_variant_ref_sink(g_variant_new("(sa{sv}as)", iface, &b, nullptr));
    atspi::status_changed(f.m, params);
    g_variant_unref(params);
  };
  using K = AccessibilityEvent::Kind;
  changed("org.a11y.Other", "IsEnabled", true);  // another interface: nothing
  EXPECT_FALSE(f.m.active);
  changed("org.a11y.Status", "ScreenReaderEnabled", true);
  EXPECT_TRUE(f.m.active);
  changed("org.a11y.Status", "IsEnabled", true);  // already active: no second request
  // Turning IsEnabled off deactivates even though ScreenReaderEnabled was last reported as true.
  changed("org.a11y.Status", "IsEnabled", false);
  EXPECT_FALSE(f.m.active);
  EXPECT_EQ(f.events, (std::vector<AccessibilityEvent>{{K::InitialTreeRequested, 0, 0}, {K::Deactivated, 0, 0}}));
}
