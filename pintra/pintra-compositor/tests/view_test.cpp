/*
 * Checks the chained builders of View and the functions that read a finished view. Text, semantics
 * and the rare record are absent until a builder needs them, and later builders must extend the
 * existing record without resetting it. Several tests move a view through a second chain, then
 * compare pointers or reference counts to see what was kept, shared or released. The remaining
 * ones call stored handlers directly, or check which right-click source wins and how views are
 * counted.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pintra_compositor/view.hpp"

using namespace pintra_compositor;

namespace {
enum class Msg { A, B, C, Right, Screen };
using V = View<Msg>;
const Color kRed{1, 0, 0, 1};
}  // namespace

TEST(View, PlainViewHasNoRareRecord) {
  V v = V{}.text("hola", 12, kRed).on_click(Msg::A);
  EXPECT_FALSE(v.rare);
  ASSERT_TRUE(v.text_spec);
  EXPECT_EQ(v.text_spec->content, "hola");
  EXPECT_EQ(v.text_spec->align, 1);
  EXPECT_EQ(v.text_spec->weight, 400);
  EXPECT_FLOAT_EQ(v.text_spec->line_height, 1.2f);
  EXPECT_EQ(v.click_msg, Msg::A);
  EXPECT_EQ(v.style, pintra_layout::LayoutStyle{});
}

TEST(View, EllipsisRules) {
  // A limit of 0 is raised to one line.
  V t = V{}.text("x", 10, kRed).ellipsis(0);
  EXPECT_EQ(t.text_spec->max_lines, 1u);
  EXPECT_TRUE(t.text_spec->ellipsis);
  V three = V{}.text("x", 10, kRed).ellipsis(3);
  EXPECT_EQ(three.text_spec->max_lines, 3u);
  // Without text there is nothing to shorten, so the call must create neither a text spec nor a
  // rare record.
  V none = V{}.ellipsis(4);
  EXPECT_FALSE(none.text_spec);
  EXPECT_FALSE(none.rare);
}

TEST(View, TextReplacesTheWholeSpec) {
  V v = V{}.text_aligned("uno", 10, kRed, 0).ellipsis(2);
  // Family and spans are filled by hand so that the second text call has something to clear;
  // overwriting only the content would let them leak into the new text.
  v.text_spec->family = "Inter";
  v.text_spec->spans = std::vector<pintra_text::TextSpan>(1);
  V w = std::move(v).text("dos", 11, kRed);
  EXPECT_EQ(w.text_spec->content, "dos");
  EXPECT_FALSE(w.text_spec->ellipsis);
  EXPECT_FALSE(w.text_spec->max_lines);
  EXPECT_FALSE(w.text_spec->family);
  EXPECT_FALSE(w.text_spec->spans);
  EXPECT_EQ(w.text_spec->align, 1);
}

TEST(View, SemanticsCreatedWithDefaultsOnFirstBuilder) {
  // One builder call creates the whole record. In the three-way fields 2 means not set, 1 true and
  // 0 false, so only checked may differ from its default here.
  V v = V{}.aria_checked(true);
  ASSERT_TRUE(v.semantics);
  EXPECT_EQ(v.semantics->role, 32);
  EXPECT_EQ(v.semantics->checked, 1);
  EXPECT_EQ(v.semantics->pressed, 2);
  EXPECT_EQ(v.semantics->expanded, 2);
  EXPECT_EQ(v.semantics->disabled, 2);
  EXPECT_EQ(v.semantics->read_only, 2);
  EXPECT_EQ(v.semantics->required, 2);
  EXPECT_FALSE(v.semantics->label);
  V r = V{}.role(5).aria_label("uno").aria_label(std::string("dos"));
  EXPECT_EQ(r.semantics->role, 5);
  EXPECT_EQ(*r.semantics->label, "dos");
  // This second handle keeps the first label's address for comparison, so a builder that copied
  // the string would show up as a different pointer.
  SharedStr kept = r.semantics->label;
  V moved = std::move(r).aria_pressed(false);
  EXPECT_EQ(kept.get(), moved.semantics->label.get());  // shared, not copied
  EXPECT_EQ(moved.semantics->pressed, 0);
}

TEST(View, BackdropBlurClampsNegativeAndNaN) {
  // NaN is the delicate case because each ordered comparison with it is false: std::max(0.0f, v)
  // gives 0, but std::max(v, 0.0f) would let NaN through.
  for (float bad : {-3.0f, std::nanf(""), 0.0f}) {
    V v = V{}.backdrop_blur(bad);
    ASSERT_TRUE(v.rare);
    EXPECT_EQ(v.rare->backdrop_blur, 0.0f);
  }
  EXPECT_EQ(V{}.backdrop_blur(6.5f).rare->backdrop_blur, 6.5f);
}

TEST(View, OneRareRecordWithItsDefaults) {
  V v = V{}.tooltip("hint").border(2, kRed).cursor(3).drag_payload(9);
  ASSERT_TRUE(v.rare);
  // The address is noted before the view is moved. If a later builder made a fresh record, the
  // cursor, tooltip and payload set earlier would be lost.
  const ViewRare<Msg>* first = v.rare.get();
  V w = std::move(v).double_tap_exclusive().drop_hover_fill(kRed).radius_corners(1, 2, 3, 4);
  EXPECT_EQ(w.rare.get(), first);  // created once
  EXPECT_EQ(w.rare->cursor, 3);
  EXPECT_EQ(w.rare->tooltip, "hint");
  EXPECT_EQ(w.rare->drag_payload, 9u);
  EXPECT_TRUE(w.rare->double_tap_exclusive);
  V fresh = V{}.on_pointer_enter(Msg::B);
  // 19 is the cursor code for none set, so a record created for another reason doesn't force a
  // cursor.
  EXPECT_EQ(fresh.rare->cursor, 19);
  EXPECT_FALSE(fresh.rare->image_fit);
  EXPECT_FALSE(fresh.rare->blend);
  EXPECT_EQ(fresh.rare->on_pointer_enter, Msg::B);
}

TEST(View, ChildrenReplaceAndOldOnesAreDropped) {
  // A token for the painter's lifetime: the count is 2 while the closure holds its copy and
  // returns to 1 once the replaced child is destroyed.
  auto alive = std::make_shared<int>(0);
  std::vector<V> first;
  first.push_back(V{}.paint_with([alive](pintra_raster::Scene&, pintra_text::Typesetter&, const NodeRect&) {}));
  first.push_back(V{});
  V p = V{}.children(std::move(first));
  EXPECT_EQ(alive.use_count(), 2);
  std::vector<V> second;
  second.push_back(V{}.text("solo", 9, kRed));
  V q = std::move(p).children(std::move(second));
  ASSERT_EQ(q.child_views.size(), 1u);
  EXPECT_EQ(q.child_views[0].text_spec->content, "solo");
  EXPECT_EQ(alive.use_count(), 1);  // the painter of the dropped child went with it
}

TEST(View, SharedCallbacksKeepTheirStateAlive) {
  auto counter = std::make_shared<int>(0);
  // Declared outside the block so that the handler outlives its view. The closure then holds the
  // second reference to counter until kept is reset.
  Shared<Handlers<Msg>::At> kept;
  {
    V v = V{}.on_click_at([counter](float x, float, float, float) -> std::optional<Msg> {
      ++*counter;
      return x > 5 ? std::optional<Msg>(Msg::C) : std::nullopt;
    });
    kept = v.rare->on_click_at;  // what a hit cache would hold
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)(6, 0, 10, 10), Msg::C);
  EXPECT_EQ((*kept)(1, 0, 10, 10), std::nullopt);
  // Both calls count, including the one that returned no message.
  EXPECT_EQ(*counter, 2);
  EXPECT_EQ(counter.use_count(), 2);
  kept.reset();
  EXPECT_EQ(counter.use_count(), 1);
}

TEST(View, ScreenRightClickHandlerWins) {
  // The screen handler receives this rectangle unchanged, not the pointer position. The relative
  // handler gets the pointer minus the origin: 110 - 100 = 10 and 55 - 50 = 5.
  NodeRect r{100, 50, 40, 20};
  V both = V{}.on_right_click(Msg::Right)
               .on_right_click_screen([](float x, float y, float w, float h) -> std::optional<Msg> {
                 EXPECT_EQ(x, 100);
                 EXPECT_EQ(y, 50);
                 EXPECT_EQ(w, 40);
                 EXPECT_EQ(h, 20);
                 return Msg::Screen;
               });
  // Set directly on the record so that all three right-click sources exist at once; reaching this
  // one fails the test.
  both.rare_mut().on_right_click_at = share<Handlers<Msg>::At>(
      [](float, float, float, float) -> std::optional<Msg> { ADD_FAILURE() << "relative handler called"; return Msg::A; });
  EXPECT_EQ(right_click_message(both, 110, 55, r), Msg::Screen);
  V at = V{}.on_right_click(Msg::Right);
  at.rare_mut().on_right_click_at = share<Handlers<Msg>::At>(
      [](float x, float y, float, float) -> std::optional<Msg> { return x == 10 && y == 5 ? Msg::B : Msg::A; });
  EXPECT_EQ(right_click_message(at, 110, 55, r), Msg::B);
  // The point (0, 0) lies outside the rectangle and the message still comes back, so the caller
  // has to do the hit test first.
  EXPECT_EQ(right_click_message(V{}.on_right_click(Msg::Right), 0, 0, r), Msg::Right);
  EXPECT_EQ(right_click_message(V{}, 0, 0, r), std::nullopt);
}

TEST(View, CensoCountsViewsAndRareRecords) {
  std::vector<V> kids;
  kids.push_back(V{});
  kids.push_back(V{});
  V root = V{}.tooltip("x").children(std::move(kids));
  // Starting above zero shows that the function adds to the totals: the root and two children make
  // 10 + 3, and the root's tooltip record makes 5 + 1.
  std::uint64_t views = 10, rare = 5;
  censo_rec(root, views, rare);
  EXPECT_EQ(views, 13u);
  EXPECT_EQ(rare, 6u);
}

TEST(View, HandlerBuildersStoreEachSlot) {
  // The first four handlers choose their result from an argument, so a call with swapped or
  // dropped values would give the wrong message.
  V v = V{}.draggable([](std::uint8_t p, float, float) -> std::optional<Msg> { return p ? Msg::B : Msg::A; })
            .draggable_at([](std::uint8_t, float, float, float x, float) -> std::optional<Msg> { return x > 0 ? Msg::C : Msg::A; })
            .on_drop([](std::uint64_t p) -> std::optional<Msg> { return p == 7 ? Msg::B : Msg::A; })
            .on_scroll([](float, float dy) -> std::optional<Msg> { return dy < 0 ? Msg::A : Msg::B; })
            .on_scroll_take([](float dx, float dy) { return std::tuple<std::optional<Msg>, float, float>{Msg::C, dx / 2, dy / 2}; });
  const auto& r = *v.rare;
  EXPECT_EQ((*r.draggable)(1, 0, 0), Msg::B);
  // The fourth argument, 3, is the x being tested; the two 1s before it are ignored.
  EXPECT_EQ((*r.draggable_at)(0, 1, 1, 3, 0), Msg::C);
  EXPECT_EQ((*r.on_drop)(7), Msg::B);
  EXPECT_EQ((*r.on_scroll)(0, -1), Msg::A);
  auto [m, rx, ry] = (*r.on_scroll_take)(4, 8);
  EXPECT_EQ(m, Msg::C);
  EXPECT_EQ(rx, 2);
  EXPECT_EQ(ry, 4);
}
