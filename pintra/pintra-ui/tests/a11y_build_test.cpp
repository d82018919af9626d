// The accessibility tree of mounted views, snapshotted as JSON through the recording
// bridge, and the serving of Click and Focus requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pintra_compositor/montaje.hpp"
#include "pintra_ui/a11y/build.hpp"

using namespace pintra_ui;
using namespace pintra_ui::a11y;
using pintra_compositor::View;

namespace {

using M = std::string;
using V = View<M>;

// Both sides are fixed lengths, so the snapshots do not depend on measured text.
V box(float w, float h) {
  V v;
  v.style.size = {pintra_layout::Dimension::length(w), pintra_layout::Dimension::length(h)};
  return v;
}

// A view tree mounted and laid out in a 400 x 300 window.
struct Frame {
  pintra_layout::LayoutTree tree;
  pintra_compositor::Mounted<M> mounted;
  pintra_layout::ComputedLayout layout;
  explicit Frame(V root) {
    // Mounting fills the tree and gives the root that compute needs, so it has to come first.
    mounted = pintra_compositor::render::montaje::mount(tree, std::move(root));
    auto l = tree.compute(mounted.root, 400, 300);
    EXPECT_TRUE(l.has_value());
    // EXPECT_TRUE does not stop the constructor, so a failed layout must not be dereferenced; the
    // frame then keeps an empty one.
    if (l) layout = std::move(*l);
  }
  NodeSpan<M> nodes() const { return mounted.nodes; }
  // Pushes through a connected recording bridge and returns the update's JSON.
  std::string pushed(std::optional<std::uint64_t> focused = std::nullopt) const {
    // Each call uses a new bridge, so the JSON is that of a first update and does not depend on
    // earlier pushes.
    RecordingAdapter bridge(Handlers{});
    // Without a connected client push_tree returns false and sends nothing, as a test below shows.
    bridge.client_connects();
    EXPECT_TRUE(push_tree(bridge, nodes(), layout, focused));
    return bridge.last_json();
  }
  // The focused key goes in and out: serve_action may change or clear the caller's variable.
  ActionOutcome<M> request(std::uint64_t target, Action a, std::optional<std::uint64_t>& focused) const {
    return serve_action(nodes(), layout, {AccessibilityEvent::Kind::ActionRequested, target, std::uint8_t(a)}, focused);
  }
};

// Compares with tests/a11y/snapshots/<name>.json; PINTRA_A11Y_SNAPSHOTS=write rewrites it.
void expect_snapshot(const std::string& name, const std::string& json) {
  // The path is relative, so the tests must run from the directory that contains tests/.
  const std::string path = "tests/a11y/snapshots/" + name + ".json";
  if (const char* w = std::getenv("PINTRA_A11Y_SNAPSHOTS"); w && std::string_view(w) == "write") {
    std::ofstream(path) << json;
    // In write mode nothing is compared, so such a run passes whatever the JSON holds.
    return;
  }
  std::ifstream in(path);
  // ASSERT_TRUE leaves only this helper; the calling test goes on with its own checks.
  ASSERT_TRUE(in) << "missing snapshot " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(json, ss.str()) << "snapshot " << path;
}

V labelled_button(std::string label, std::vector<V> kids) {
  return box(120, 30).role(0).aria_label(std::move(label)).children(std::move(kids));
}

}  // namespace

TEST(A11yTree, EmptyTreeIsTheRootAloneWithTheFocusOnIt) {
  RecordingAdapter bridge(Handlers{});
  bridge.client_connects();
  std::vector<pintra_compositor::MountedNode<M>> none;
  pintra_layout::ComputedLayout layout;
  // Key 7 belongs to no node here, so the focus has to fall back to the root.
  EXPECT_TRUE(push_tree(bridge, NodeSpan<M>(none), layout, std::uint64_t{7}));
  expect_snapshot("empty", bridge.last_json());
  const TreeUpdate u = bridge.updates().back();
  ASSERT_EQ(u.nodes.size(), 1u);
  EXPECT_TRUE(u.nodes[0].second.children.empty());
  EXPECT_EQ(u.focus, kRootId);
}

TEST(A11yTree, NothingIsBuiltOrSentWithoutAnActiveClient) {
  // The view is clickable, so the empty result comes from the missing client and not from an empty
  // tree.
  Frame f(box(10, 10).on_click("x"));
  RecordingAdapter bridge(Handlers{});
  EXPECT_FALSE(push_tree(bridge, f.nodes(), f.layout, std::nullopt));
  EXPECT_TRUE(bridge.updates().empty());
}

TEST(A11yTree, SemanticRowWithOneClickablePartExposesClickAndDeliversThePartsMessage) {
  // The row's text is plain but not clickable; the icon is the only clickable plain part.
  // A labelled child (role 4) is passed over, but not its clickable-free subtree.
  Frame f(box(400, 300).children(
      [] {
        std::vector<V> kids;
        kids.push_back(labelled_button("Guardar", [] {
          std::vector<V> k;
          k.push_back(box(80, 30).text("Guardar", 14, {}));
          k.push_back(box(30, 30).on_click("guardar"));
          k.push_back(box(10, 30).role(4).aria_label("atajo"));
          return k;
        }()));
        return kids;
      }()));
  expect_snapshot("row_one_clickable", f.pushed());
  // Nodes are numbered in depth-first order: 0 the window box, 1 the button, 2 its text, 3 the
  // icon, 4 the labelled child. The click target of the button is therefore the icon at 3.
  EXPECT_EQ(click_target(f.nodes(), 1), std::optional<std::size_t>(3));
  std::optional<std::uint64_t> focused;
  // In these tests the id of a node is 1000 plus its index, so 1001 is the button. The tree's own
  // root has id 1.
  auto out = f.request(1001, Action::Click, focused);
  EXPECT_EQ(out.deliver, std::optional<M>("guardar"));
  EXPECT_FALSE(out.focus_changed);
}

TEST(A11yTree, SemanticRowWithTwoClickablePartsExposesNoClickAndIgnoresOne) {
  Frame f(box(400, 300).children([] {
    std::vector<V> kids;
    kids.push_back(labelled_button("Mover", [] {
      std::vector<V> k;
      k.push_back(box(30, 30).on_click("izquierda"));
      // Under a semantic child: passed over itself, its plain child still counts.
      k.push_back(box(30, 30).role(8).on_click("no cuenta").children([] {
        std::vector<V> g;
        g.push_back(box(10, 10).on_click("derecha"));
        return g;
      }()));
      return k;
    }()));
    return kids;
  }()));
  expect_snapshot("row_two_clickable", f.pushed());
  // The parts that count are "izquierda" at index 2 and "derecha" at index 4. With two candidates
  // neither is chosen, while the semantic child at 3 does not count.
  EXPECT_EQ(click_target(f.nodes(), 1), std::nullopt);
  // A value is set beforehand so that the checks below can show that an ignored Click leaves the
  // focus alone.
  std::optional<std::uint64_t> focused = 5;
  auto out = f.request(1001, Action::Click, focused);
  EXPECT_EQ(out.deliver, std::nullopt);
  EXPECT_FALSE(out.focus_changed);
  EXPECT_EQ(focused, std::optional<std::uint64_t>(5));
  // The semantic child is clickable itself, so a Click on it is its own message.
  EXPECT_EQ(f.request(1003, Action::Click, focused).deliver, std::optional<M>("no cuenta"));
}

TEST(A11yTree, TooltipLabelsOnlyViewsWithSemantics) {
  Frame f(box(400, 300).children([] {
    std::vector<V> kids;
    kids.push_back(box(20, 20).role(8).tooltip("Abrir carpeta"));  // labelled by the tooltip
    kids.push_back(box(20, 20).tooltip("Sin semántica"));            // no label
    kids.push_back(box(20, 20).role(4).tooltip("ignorado").text("Texto", 12, {}));  // text first
    kids.push_back(box(20, 20).text("Solo texto", 12, {}));          // plain: its text
    kids.push_back(box(20, 20).role(0).aria_label("Etiqueta").tooltip("ignorado").text("t", 12, {}));
    return kids;
  }()));
  const std::string json = f.pushed();
  expect_snapshot("tooltip_fallback", json);
  // The search text stops before the accented letter, so it matches whether the JSON writes that
  // letter directly or as an escape.
  EXPECT_EQ(json.find("Sin sem"), std::string::npos);
  // Two views carry this tooltip, one with a text and one with an aria label; in both the tooltip
  // must lose.
  EXPECT_EQ(json.find("ignorado"), std::string::npos);
}

TEST(A11yTree, ToggledComesFromCheckedElsePressed) {
  struct Row {
    std::optional<bool> checked, pressed, want;
  };
  // The second and third rows set both states to opposite values and expect the checked one. The
  // last row sets neither and expects no toggled state at all.
  const Row rows[] = {
      {std::nullopt, true, true}, {false, true, false}, {true, false, true},
      {std::nullopt, false, false}, {std::nullopt, std::nullopt, std::nullopt},
  };
  Frame f(box(400, 300).children([&] {
    std::vector<V> kids;
    for (const auto& r : rows) {
      V v = box(20, 20).role(3);
      // A state is set only when the row has it, because absent and false give different results.
      if (r.checked) v = std::move(v).aria_checked(*r.checked);
      if (r.pressed) v = std::move(v).aria_pressed(*r.pressed);
      kids.push_back(std::move(v));
    }
    // The other states and flags ride along.
    V other = box(20, 20).role(17).aria_expanded(true).aria_disabled(true).aria_value("3").aria_description("d");
    // These two are written straight into the semantics, which the chain above must already have
    // created.
    other.semantics->read_only = 1;
    other.semantics->required = 1;
    kids.push_back(std::move(other));
    kids.push_back(box(20, 20).role(17).aria_expanded(false).aria_disabled(false));
    return kids;
  }()));
  expect_snapshot("toggled", f.pushed());
  auto u = build_tree(f.nodes(), f.layout, false, 0, "Pintra", {});
  // Entry 0 is the tree's root and entry 1 the window box, so the row with index i is at 2 + i.
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(u.nodes[2 + i].second.toggled, rows[i].want) << i;
}

TEST(A11yTree, FocusRequestOnANodeWithoutAKeyClearsTheFocus) {
  auto keyed = [](std::uint64_t k) {
    V v = box(50, 20).role(1);
    // The key is what the focus variable stores. It is not the id in the tree: key 41 is on the
    // node with id 1001.
    v.rare_mut().focus_key = k;
    return v;
  };
  Frame f(box(400, 300).children([&] {
    std::vector<V> kids;
    kids.push_back(keyed(41));
    kids.push_back(keyed(42));
    kids.push_back(box(50, 20).role(4).aria_label("sin tecla"));
    return kids;
  }()));
  // Starting on 42 makes the first request a real move from one keyed node to another.
  std::optional<std::uint64_t> focused = 42;
  expect_snapshot("focus_keyed", f.pushed(focused));

  auto out = f.request(1001, Action::Focus, focused);
  EXPECT_TRUE(out.focus_changed);
  EXPECT_EQ(focused, std::optional<std::uint64_t>(41));
  // Here the focus goes in as an index, and index 1 comes out as id 1001.
  EXPECT_EQ(build_tree(f.nodes(), f.layout, true, 1, "Pintra", {}).focus, 1001u);

  // Node 1003 has no key, so there is nothing to store: the request still counts as a change, and
  // the old key 41 must not remain.
  out = f.request(1003, Action::Focus, focused);
  EXPECT_TRUE(out.focus_changed);
  EXPECT_EQ(focused, std::nullopt);
  const std::string after = f.pushed(focused);
  // With no key focused the update names the root, id 1, as the focus. The comma in the pattern
  // keeps ids such as 1001 from matching.
  EXPECT_NE(after.find("\"focus\": 1,"), std::string::npos) << after;
}

TEST(A11yTree, ClickOnAPointClickViewPassesItsCentreAndSize) {
  Frame f(box(400, 300).children([] {
    std::vector<V> kids;
    // This box takes up room before the clickable view and moves it off the window's origin, so
    // the expected 50,20 shows that the point is relative to the view.
    kids.push_back(box(7, 7));
    // Both handlers are set on purpose, and the one that takes a point must win.
    kids.push_back(box(100, 40).on_click("plain ignored").on_click_at([](float x, float y, float w, float h) {
      return std::optional<M>(std::to_string(int(x)) + "," + std::to_string(int(y)) + " " + std::to_string(int(w)) +
                              "x" + std::to_string(int(h)));
    }));
    return kids;
  }()));
  expect_snapshot("point_click", f.pushed());
  std::optional<std::uint64_t> focused;
  // The centre of a 100 x 40 view is 50,20, and the view's size follows it.
  EXPECT_EQ(f.request(1002, Action::Click, focused).deliver, std::optional<M>("50,20 100x40"));
}

TEST(A11yTree, RequestsOutsideTheTreeOrOfOtherKindsAreIgnored) {
  Frame f(box(100, 40).on_click("hit"));
  std::optional<std::uint64_t> focused = 9;
  struct Row {
    AccessibilityEvent ev;
  };
  // The tree has one node, so 1000 is the only id that can be served. The last two rows use that
  // id and differ only in the action or in the kind of event.
  const Row rows[] = {
      {{AccessibilityEvent::Kind::ActionRequested, 1, 0}},     // the root
      {{AccessibilityEvent::Kind::ActionRequested, 999, 0}},   // below the first node
      {{AccessibilityEvent::Kind::ActionRequested, 1001, 0}},  // past the last node
      {{AccessibilityEvent::Kind::ActionRequested, 1000, 7}},  // not Click nor Focus
      {{AccessibilityEvent::Kind::Deactivated, 1000, 0}},
  };
  for (const auto& r : rows) {
    auto out = serve_action(f.nodes(), f.layout, r.ev, focused);
    EXPECT_EQ(out.deliver, std::nullopt);
    EXPECT_FALSE(out.focus_changed);
    // The same variable goes through all the rows, so a change made by one of them would show
    // here.
    EXPECT_EQ(focused, std::optional<std::uint64_t>(9));
  }
  // The counterpart of the rows above: the same node with action 0 does deliver, so they were
  // refused for their own values and not because the frame cannot answer.
  EXPECT_EQ(serve_action(f.nodes(), f.layout, {AccessibilityEvent::Kind::ActionRequested, 1000, 0}, focused).deliver,
            std::optional<M>("hit"));
}
