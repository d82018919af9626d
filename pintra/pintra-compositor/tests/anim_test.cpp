// Animations at fixed times on a manual clock: property transitions and retargeting,
// enter animations, ghosts of vanished and replaced content with underlays, size
// transitions and hero flights.

#include <gtest/gtest.h>

#include "paint_fixture.hpp"
#include "pintra_base/clock.hpp"
#include "pintra_compositor/anim.hpp"
#include "pintra_compositor/hero.hpp"

using namespace paint_fixture;
using namespace pintra_compositor;
using namespace std::chrono_literals;
using pintra_base::Affine;
using pintra_base::Instant;

namespace {
const Color kAnimRed{1, 0, 0, 1}, kAnimBlue{0, 0, 1, 1}, kAnimGreen{0, 1, 0, 1};

// One keyed 100 x 40 node under a root; `set` fills in the node and its AnimSpec.
template <class F>
PV keyed(F&& set) {
  PV c = box(100, 40);
  AnimSpec spec;
  // Key and duration are set before the callback runs, so a test can override them, as the
  // zero-duration test does.
  spec.key = 5;
  spec.duration = 300ms;
  set(c, spec);
  // The spec is stored after the callback, so changes made to `spec` count, while an `anim` set
  // directly on the view would be overwritten.
  c.rare_mut().anim = spec;
  return with(box(300, 200), kids(std::move(c)));
}

// A frame: mounts the view and reconciles; returns node 1 after reconciling.
struct AnimFrames {
  // The registry outlives each frame and carries what was shown from one call of run to the next;
  // the layout in `laid` is rebuilt every time.
  anim::AnimRegistry reg = anim::AnimRegistry::new_();
  std::optional<Laid> laid;
  bool running = false;
  // The returned reference points into `laid`, which the next call replaces, so read it before
  // running another frame. When the view has no child, the root is returned instead of node 1.
  const NodeBase& run(PV v, Instant t) {
    laid.emplace(std::move(v), 300, 200);
    running = reg.reconcile(laid->mounted, t);
    return laid->mounted.nodes.size() > 1 ? static_cast<const NodeBase&>(laid->mounted.nodes[1])
                                          : static_cast<const NodeBase&>(laid->mounted.nodes[0]);
  }
};

// A small recorded picture that tests hand to store_live_exit as the last look of a node. Its
// rectangle has the same 100 x 40 size as the keyed node.
std::shared_ptr<const pintra_raster::Scene> fragment(Color c) {
  auto s = std::make_shared<pintra_raster::Scene>();
  s->fill(pintra_raster::Fill::NonZero, Affine{}, pintra_raster::Color{c.r, c.g, c.b, c.a}, std::nullopt,
          pintra_base::Rect{0, 0, 100, 40});
  return s;
}

void expect_color(const std::optional<Color>& got, Color want, const char* what) {
  // A failed ASSERT leaves only this helper, which keeps the lines below from reading an empty
  // optional; the calling test goes on.
  ASSERT_TRUE(got) << what;
  EXPECT_NEAR(got->r, want.r, 1e-4) << what;
  EXPECT_NEAR(got->g, want.g, 1e-4) << what;
  EXPECT_NEAR(got->b, want.b, 1e-4) << what;
  EXPECT_NEAR(got->a, want.a, 1e-4) << what;
}
}  // namespace

TEST(Anim, EaseOutCubic) {
  // Inputs outside 0 to 1 are clamped to the ends. In between, the curve is 1 - (1 - t)^3, so 0.5
  // gives 1 - 0.125 = 0.875.
  EXPECT_EQ(anim::ease_out_cubic(-1), 0.0f);
  EXPECT_EQ(anim::ease_out_cubic(0.5f), 0.875f);
  EXPECT_EQ(anim::ease_out_cubic(2), 1.0f);
}

TEST(Anim, ColourInterpolatesAndRetargetsFromTheShownColour) {
  pintra_base::ManualClock clock;
  const Instant t0 = clock.now();
  AnimFrames f;
  auto fill = [](Color c) { return keyed([c](PV& v, AnimSpec&) { v.fill = c; }); };
  expect_color(f.run(fill(kAnimRed), t0).fill, kAnimRed, "first frame: own colour at once");
  EXPECT_FALSE(f.running);
  const Instant t1 = t0 + 100ms;
  // The frame that first sees a new target still shows the old value: the 300 ms start at this
  // instant, with no progress yet.
  expect_color(f.run(fill(kAnimBlue), t1).fill, kAnimRed, "change starts from red");
  EXPECT_TRUE(f.running);
  expect_color(f.run(fill(kAnimBlue), t1 + 150ms).fill, Color{0.5f, 0, 0.5f, 1}, "half way");
  // A new target at the same instant must not make the colour jump. The shown mix becomes the new
  // start, and a full 300 ms begins here, ending at t1 + 450 ms.
  expect_color(f.run(fill(kAnimGreen), t1 + 150ms).fill, Color{0.5f, 0, 0.5f, 1}, "retarget starts where it was");
  // Half way from (0.5, 0, 0.5) to (0, 1, 0) is (0.25, 0.5, 0.25).
  expect_color(f.run(fill(kAnimGreen), t1 + 300ms).fill, Color{0.25f, 0.5f, 0.25f, 1}, "half way to green");
  expect_color(f.run(fill(kAnimGreen), t1 + 450ms).fill, kAnimGreen, "exactly green at the end");
  EXPECT_FALSE(f.running);
}

TEST(Anim, OpacityFromAbsentToHalfAndBack) {
  pintra_base::ManualClock clock;
  const Instant t0 = clock.now();
  AnimFrames f;
  auto op = [](std::optional<float> o) { return keyed([o](PV& v, AnimSpec&) { v.opacity = o; }); };
  EXPECT_FALSE(f.run(op(std::nullopt), t0).opacity);
  // An absent opacity animates as 1, so the way to 0.5 starts at 1 and passes 0.75 after 150 ms.
  EXPECT_FLOAT_EQ(*f.run(op(0.5f), t0 + 10ms).opacity, 1.0f);
  EXPECT_FLOAT_EQ(*f.run(op(0.5f), t0 + 160ms).opacity, 0.75f);
  EXPECT_FLOAT_EQ(*f.run(op(0.5f), t0 + 310ms).opacity, 0.5f);
  // The first transition ended at t0 + 310 ms, so the way back starts from a settled 0.5.
  EXPECT_FLOAT_EQ(*f.run(op(std::nullopt), t0 + 400ms).opacity, 0.5f);
  EXPECT_FLOAT_EQ(*f.run(op(std::nullopt), t0 + 550ms).opacity, 0.75f);
  // At the end the property is absent again, as in the view, and not left behind as an explicit 1.
  EXPECT_FALSE(f.run(op(std::nullopt), t0 + 700ms).opacity);
}

TEST(Anim, TransformAddedAndRemovedAnimatesAgainstIdentity) {
  pintra_base::ManualClock clock;
  const Instant t0 = clock.now();
  AnimFrames f;
  auto xf = [](std::optional<Affine> a) { return keyed([a](PV& v, AnimSpec&) { v.rare_mut().transform = a; }); };
  f.run(xf(std::nullopt), t0);
  // Same instant as the frame before: the registry compares successive frames, so no time has to
  // pass for a change to be noticed.
  f.run(xf(Affine::translate(40, 0)), t0);
  EXPECT_EQ(f.run(xf(Affine::translate(40, 0)), t0 + 150ms).transform, Affine::translate(20, 0));
  // The first move ends exactly here, so the removal starts from the full 40 and is half way, at
  // 20, 150 ms later.
  f.run(xf(std::nullopt), t0 + 300ms);
  EXPECT_EQ(f.run(xf(std::nullopt), t0 + 450ms).transform, Affine::translate(20, 0));
  EXPECT_FALSE(f.run(xf(std::nullopt), t0 + 600ms).transform);
}

TEST(Anim, EnterFadesInFromItsStartTransform) {
  pintra_base::ManualClock clock;
  const Instant t0 = clock.now();
  auto entering = [](bool enter) {
    return keyed([enter](PV&, AnimSpec& s) {
      s.enter = enter;
      s.enter_from = Affine::translate(0, 20);
    });
  };
  AnimFrames f;
  const NodeBase& first = f.run(entering(true), t0);
  EXPECT_EQ(first.opacity, 0.0f);
  EXPECT_EQ(first.transform, Affine::translate(0, 20));
  // The view sets no transform of its own, so the flag has to be raised along with the animated
  // value.
  EXPECT_TRUE(first.flags & nflag::kTransform);
  const NodeBase& mid = f.run(entering(true), t0 + 150ms);
  EXPECT_FLOAT_EQ(*mid.opacity, 0.5f);
  EXPECT_EQ(mid.transform, Affine::translate(0, 10));
  const NodeBase& end = f.run(entering(true), t0 + 300ms);
  // Once the enter animation is over, both overrides are gone and the node is back to what the
  // view asked for.
  EXPECT_FALSE(end.opacity);
  EXPECT_FALSE(end.transform);

  AnimFrames plain;
  const NodeBase& at_once = plain.run(entering(false), t0);
  EXPECT_FALSE(at_once.opacity);
  EXPECT_FALSE(at_once.transform);
  // A key missing for one frame enters again.
  f.run(with(box(300, 200), kids(box(10, 10))), t0 + 400ms);
  EXPECT_EQ(f.run(entering(true), t0 + 500ms).opacity, 0.0f);
}

TEST(Anim, ExitGhostFadesAndVanishesWhenTheNodeReturns) {
  pintra_base::ManualClock clock;
  const Instant t0 = clock.now();
  AnimFrames f;
  auto exiting = [](bool hold) { return keyed([hold](PV&, AnimSpec& s) { s.exit = true, s.hold = hold; }); };
  // Both rounds share one registry, and the second starts again at t0. That works because the
  // returning node clears its ghost at the end of each round.
  for (bool hold : {false, true}) {
    f.run(exiting(hold), t0);
    auto nodes = anim::AnimRegistry::live_exit_nodes(f.laid->list());
    ASSERT_EQ(nodes.size(), 1u);
    // Here 1 is the index of the keyed child and 5 its key.
    EXPECT_EQ(nodes[0], (anim::LiveExitNode{1, 2, 5}));
    // The picture must be stored while the node is still mounted; the next frame, which lacks the
    // node, turns it into the ghost.
    f.reg.store_live_exit(5, fragment(kAnimRed), 50, 20, *f.laid->mounted.nodes[1].anim);

    f.run(box(300, 200), t0 + 100ms);  // the node is gone
    EXPECT_TRUE(f.running);
    ASSERT_TRUE(f.reg.ghosts.contains(5));
    pintra_raster::Scene s;
    // The ghost started at t0 + 100 ms, so half of its 300 ms has passed: a fading one is at alpha
    // 0.5, a held one still at 1.
    EXPECT_TRUE(f.reg.replay_ghosts(s, t0 + 250ms, 300, 200));
    auto lines = scene_dump::dump(s);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string("layer mix=0 compose=3 alpha=") + (hold ? "1" : "0.5") +
                            " lum=0 box=[0 0 300 200] xf=[1 0 0 1 0 0]");
    EXPECT_EQ(lines[1].rfind("fill color=[1 0 0 1]", 0), 0u);

    // The ghost would have lasted until t0 + 400 ms, so it is the node's return that removes it,
    // not its age.
    f.run(exiting(hold), t0 + 200ms);  // back before the ghost ended
    EXPECT_FALSE(f.reg.ghosts.contains(5));
  }
}

TEST(Anim, IdentityChangeCrossfadesWithUnderlay) {
  pintra_base::ManualClock clock;
  const Instant t0 = clock.now();
  AnimFrames f;
  auto content = [](std::uint64_t id) {
    return keyed([id](PV& v, AnimSpec& s) {
      v.fill = kAnimBlue;
      s.identity = id;
      s.underlay = true;
      s.fade_in = true;
    });
  };
  f.run(content(1), t0);
  // Stored under the old identity, so that the next frame has a picture to fade out when the
  // identity changes from 1 to 2.
  f.reg.store_live_exit(5, fragment(kAnimRed), 50, 20, *f.laid->mounted.nodes[1].anim);
  const NodeBase& replaced = f.run(content(2), t0 + 100ms);
  EXPECT_EQ(replaced.opacity, 0.0f) << "new content fades in";
  ASSERT_TRUE(f.reg.ghosts.contains(5));
  // The stored picture has moved on to the ghost and is no longer held as a live exit.
  EXPECT_FALSE(f.reg.live_exits.contains(5));

  f.run(content(2), t0 + 250ms);
  // Has to follow run, which rebuilds the mounted nodes, and come before painting, which reads the
  // underlay from the node.
  f.reg.prepare_underlays(NodeListMut(f.laid->mounted.nodes), t0 + 250ms);
  EXPECT_EQ(f.reg.underlaid, std::vector<std::uint64_t>{5});
  ASSERT_TRUE(f.laid->mounted.nodes[1].underlay);
  pintra_raster::Scene top;
  // The result is true although nothing is drawn: the ghost is still running, even if its picture
  // is left to the node's underlay.
  EXPECT_TRUE(f.reg.replay_ghosts(top, t0 + 250ms, 300, 200));
  EXPECT_TRUE(top.encoding().empty()) << "an underlaid ghost is not painted above";
  // Painting draws the old picture (half faded) beneath the node's own half-visible fill.
  auto lines = f.laid->paint();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("layer mix=0 compose=3 alpha=0.5 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("fill color=[1 0 0 1]", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "end");
  EXPECT_EQ(lines[3].rfind("layer mix=0 compose=3 alpha=0.5 ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind("fill color=[0 0 1 1]", 0), 0u) << lines[4];
}

TEST(Anim, ZeroDurationIsDoneAtOnceAndGhostsInvisible) {
  pintra_base::ManualClock clock;
  const Instant t0 = clock.now();
  AnimFrames f;
  auto zero = [](Color c) {
    return keyed([c](PV& v, AnimSpec& s) {
      v.fill = c;
      s.duration = 0ms;
      s.exit = true;
    });
  };
  f.run(zero(kAnimRed), t0);
  // The second frame changes the colour, yet with zero duration the new one shows at once and
  // nothing is left running.
  expect_color(f.run(zero(kAnimBlue), t0 + 1ms).fill, kAnimBlue, "done at once");
  EXPECT_FALSE(f.running);
  f.reg.store_live_exit(5, fragment(kAnimRed), 0, 0, *f.laid->mounted.nodes[1].anim);
  f.run(box(300, 200), t0 + 2ms);
  EXPECT_FALSE(f.reg.ghosts.contains(5)) << "a zero-length ghost is done when made";
}

// ---- size transitions ----

namespace {
PV sized_keyed(pintra_layout::Dimension w, float h) {
  PV v;
  v.style.size = {w, pintra_layout::Dimension::length(h)};
  // Key 9 with linear easing over 100 ms, so each millisecond is one percent of the way.
  v.rare_mut().size_anim = SizeAnimSpec{9, anim::linear, 100ms};
  return v;
}
}  // namespace

TEST(SizeAnim, FixedSizesMoveSmoothlyOthersNever) {
  using pintra_layout::Dimension;
  pintra_base::ManualClock clock;
  const Instant t0 = clock.now();
  auto reg = anim::SizeAnimRegistry::new_();
  PV a = sized_keyed(Dimension::length(100), 50);
  EXPECT_FALSE(anim::reconcile_size_anim(a, reg, t0));
  EXPECT_EQ(a.style.size.width, Dimension::length(100));
  // Each step builds a fresh view, because reconcile_size_anim writes the animated size into the
  // style it is given.
  PV b = sized_keyed(Dimension::length(200), 50);
  EXPECT_TRUE(anim::reconcile_size_anim(b, reg, t0 + 10ms));
  EXPECT_EQ(b.style.size.width, Dimension::length(100));
  PV c = sized_keyed(Dimension::length(200), 50);
  EXPECT_TRUE(anim::reconcile_size_anim(c, reg, t0 + 60ms));
  // The change was seen at t0 + 10 ms, so 50 of 100 ms have passed: half way from 100 to 200.
  EXPECT_FLOAT_EQ(c.style.size.width.value, 150);
  EXPECT_TRUE(reg.is_animating(9, t0 + 60ms));
  PV d = sized_keyed(Dimension::length(200), 50);
  // At exactly 100 ms the move counts as finished: the result is false and the width is the
  // requested one.
  EXPECT_FALSE(anim::reconcile_size_anim(d, reg, t0 + 110ms));
  EXPECT_EQ(d.style.size.width, Dimension::length(200));

  // A percentage width never takes part, and its key is forgotten.
  PV e = sized_keyed(Dimension::percent(0.5f), 80);
  EXPECT_FALSE(anim::reconcile_size_anim(e, reg, t0 + 120ms));
  EXPECT_EQ(e.style.size.width, Dimension::percent(0.5f));
  // The height is a fixed length and changed from 50 to 80, yet it does not animate either: one
  // percentage side takes the whole node out.
  EXPECT_EQ(e.style.size.height, Dimension::length(80));
  EXPECT_TRUE(reg.entries.empty());
}

// ---- hero ----

TEST(Hero, BackTransformCoversTheOldRectangle) {
  const pintra_layout::LayoutRect cur{100, 100, 50, 20}, old{0, 0, 100, 40};
  const Affine b = hero::back_transform(cur, old);
  // The scale is 100 / 50 and 40 / 20, so 2 on both axes. The shift leads from the current centre
  // (125, 110) to the old one (50, 20), hence (-75, -90).
  EXPECT_EQ(b, (Affine{{2, 0, 0, 2, -75, -90}}));
  // About the current centre (125, 110), the current corners land on the old ones.
  const Affine about = Affine::translate(125, 110) * b * Affine::translate(-125, -110);
  EXPECT_EQ(about.apply({100, 100}), (pintra_base::Point{0, 0}));
  EXPECT_EQ(about.apply({150, 120}), (pintra_base::Point{100, 40}));
}

TEST(Hero, FlightAndSkippedFrame) {
  pintra_base::ManualClock clock;
  const Instant t0 = clock.now();
  auto at = [](float x) {
    PV c = box(50, 20);
    c.style.margin.left = pintra_layout::Dimension::length(x);
    c.rare_mut().hero = HeroSpec{3, anim::linear, 200ms};
    return with(box(300, 200), kids(std::move(c)));
  };
  auto reg = hero::HeroRegistry::new_();
  auto frame = [&](PV v, Instant t, bool& flying) {
    // The layout lives only for this call, so the transform is returned by value; `reg` alone
    // carries the old rectangles to the next frame.
    Laid l(std::move(v), 300, 200);
    flying = reg.reconcile(l.mounted, l.layout, t);
    return l.mounted.nodes.size() > 1 ? l.mounted.nodes[1].transform : std::nullopt;
  };
  bool flying = false;
  EXPECT_FALSE(frame(at(0), t0, flying));
  EXPECT_FALSE(flying);
  EXPECT_EQ(frame(at(100), t0 + 16ms, flying), Affine::translate(-100, 0)) << "starts on the old rectangle";
  EXPECT_TRUE(flying);
  // The flight began at t0 + 16 ms, so 100 of its 200 ms have passed and half of the 100 shift
  // remains.
  EXPECT_EQ(frame(at(100), t0 + 116ms, flying), Affine::translate(-50, 0));
  EXPECT_FALSE(frame(at(100), t0 + 216ms, flying));
  EXPECT_FALSE(flying);

  // Absent for one frame: drawn at once in the new place.
  frame(box(300, 200), t0 + 300ms, flying);
  // A frame without the key forgets its rectangle. The move from 100 back to 0 below therefore has
  // nothing to start from and gets no flight.
  EXPECT_TRUE(reg.rects.empty());
  EXPECT_FALSE(frame(at(0), t0 + 316ms, flying));
  EXPECT_FALSE(flying);
}
