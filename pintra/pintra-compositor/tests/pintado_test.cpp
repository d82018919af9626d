// Painting of mounted nodes and mask layers, checked on the scene's readable dump.

#include <gtest/gtest.h>

#include "paint_fixture.hpp"

using namespace pintra_compositor;
using namespace paint_fixture;
using pintra_base::Affine;

namespace {
const Color kBlue{0, 0, 1, 1};
const Color kRedC{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};

// Compares whole lines, so a match fixes the colour, box and transform together.
bool has_line(const std::vector<std::string>& d, const std::string& s) {
  for (const auto& l : d)
    if (l == s) return true;
  return false;
}
std::string joined(const std::vector<std::string>& d) {
  std::string s;
  for (const auto& l : d) s += l + "\n";
  return s;
}
}  // namespace

TEST(Pintado, OpacityLayersAlwaysOpenAndClamp) {
  struct Row {
    float opacity;
    const char* alpha;
  } rows[] = {{1.0f, "1"}, {1.7f, "1"}, {-0.2f, "0"}, {0.5f, "0.5"}};
  for (const auto& r : rows) {
    // The box has no fill, so the dump is just the layer and its end. Even an opacity of 1 opens
    // the layer, and 1.7 and -0.2 are brought back to 1 and 0.
    PV v = box(10, 10);
    v.opacity = r.opacity;
    Laid l(std::move(v), 50, 50);
    auto d = l.paint();
    ASSERT_EQ(d.size(), 2u) << joined(d);
    EXPECT_EQ(d[0], std::string("layer mix=0 compose=3 alpha=") + r.alpha + " lum=0 box=[0 0 10 10] xf=[1 0 0 1 0 0]");
    EXPECT_EQ(d[1], "end");
  }
}

TEST(Pintado, BorderInsideTheNodeAndCornerCaps) {
  PV v = box(100, 40).border(4, kBlue);
  v.radius = 50;  // more than half the smaller side
  Laid l(std::move(v), 200, 200);
  auto d = l.paint();
  ASSERT_EQ(d.size(), 1u) << joined(d);
  // A stroke is centred on its outline, so the outline is moved in by half of the width 4: the 100
  // x 40 box becomes 2..98 by 2..38 and the border stays inside the node.
  EXPECT_EQ(d[0], "stroke color=[0 0 1 1] box=[2 2 98 38] xf=[1 0 0 1 0 0]");
  auto rr = render::geometria::node_rrect(0, 0, 100, 40, 50, std::nullopt, 2);
  EXPECT_DOUBLE_EQ(rr.radii().top_left, 18.0);  // min(50 - 2, 36 / 2)
}

TEST(Pintado, HoverAndDropFillsOverTheBrush) {
  // Mounting consumes the view, so each `Laid` needs a newly made one.
  auto make = [] {
    PV v = box(20, 20);
    v.fill = kBlue;
    v.hover_fill = kRedC;
    Gradient g;
    g.stops = {{0, kBlue}, {1, kGreen}};
    v.rare_mut().background = g;
    return v;
  };
  Laid l(make(), 50, 50);
  // With neither hover nor drop the background gradient wins over the plain blue fill. Index 0 in
  // the next calls is the node itself, and its hover colour then replaces the gradient.
  EXPECT_EQ(l.paint()[0].rfind("fill linear", 0), 0u);
  EXPECT_EQ(l.paint(0)[0].rfind("fill color=[1 0 0 1]", 0), 0u);
  EXPECT_EQ(l.paint(std::nullopt, 0)[0].rfind("fill color=[1 0 0 1]", 0), 0u);  // drop: falls back to hover
  PV dv = make().drop_hover_fill(kGreen);
  Laid ld(std::move(dv), 50, 50);
  EXPECT_EQ(ld.paint(std::nullopt, 0)[0].rfind("fill color=[0 1 0 1]", 0), 0u);
}

TEST(Pintado, EveryClippingNodeClipsHoweverDeep) {
  PV inner = box(10, 10);
  inner.fill = kBlue;
  PV v = std::move(inner);
  // Each turn wraps the view built so far, so the first clipper, 40 wide, ends up innermost and
  // the last, 25 wide, outermost.
  for (int k = 0; k < 4; ++k) {
    PV c = box(40 - k * 5, 40 - k * 5);
    c.clip = true;
    v = with(std::move(c), kids(std::move(v)));
  }
  Laid l(std::move(v), 100, 100);
  auto d = l.paint();
  // In these dumps `mix=16` marks a clip layer. Four layers and a depth of 4 together show that
  // they are nested and that none was left out or closed early.
  EXPECT_EQ(count_prefix(d, "layer mix=16"), 4u) << joined(d);
  auto [balanced, deepest] = scene_dump::balance(d);
  EXPECT_TRUE(balanced);
  EXPECT_EQ(deepest, 4);
}

TEST(Pintado, StickyHeaderInAClippedScroller) {
  // A scroller (clip) whose content is scrolled up by 30; the header sticks at the top.
  PV header = box(100, 20);
  header.fill = kRedC;
  // The four entries are per side, starting with the top; an empty one leaves that side free to
  // scroll.
  header.rare_mut().sticky = std::array<std::optional<float>, 4>{0.0f, std::nullopt, std::nullopt, std::nullopt};
  PV content = with(box(100, 300), kids(std::move(header), box(100, 280)));
  content.style.flex_direction = pintra_layout::FlexDirection::Column;
  content.style.margin.top = pintra_layout::Dimension::length(-30);
  PV scroller = with(box(100, 100), kids(std::move(content)));
  scroller.clip = true;
  scroller.style.margin.top = pintra_layout::Dimension::length(10);
  Laid l(with(box(200, 200), kids(std::move(scroller))), 200, 200);
  auto d = l.paint();
  // The scroller starts at y = 10 and its content is shifted by -30, so the header is laid out
  // from -20 to 0. Sticking to the scroller's top moves it down by 30, as a transform on an
  // unchanged box.
  EXPECT_TRUE(has_line(d, "fill color=[1 0 0 1] box=[0 -20 100 0] xf=[1 0 0 1 0 30]")) << joined(d);

  // Without a clipping ancestor: the top is measured from the window origin.
  PV h2 = box(50, 10);
  h2.fill = kRedC;
  h2.style.margin.top = pintra_layout::Dimension::length(-10);
  h2.rare_mut().sticky = std::array<std::optional<float>, 4>{0.0f, std::nullopt, std::nullopt, std::nullopt};
  Laid l2(with(box(100, 100), kids(std::move(h2))), 100, 100);
  // Laid out at -10 with the window's top as the limit, the box needs a shift of 10.
  EXPECT_TRUE(has_line(l2.paint(), "fill color=[1 0 0 1] box=[0 -10 50 0] xf=[1 0 0 1 0 10]")) << joined(l2.paint());
}

TEST(Pintado, ImageFits) {
  auto img = image(200, 100, {255, 0, 0, 255});
  // The 200 x 100 image goes into a 100 x 100 box. Fit 0 takes the smaller ratio, 0.5, which
  // leaves a height of 50, centred at y = 25. Fit 1 takes the larger ratio, 1, and centres the
  // width of 200 at x = -50. Fit 2 scales each axis by itself, and fit 3 gives the same result as
  // fit 1 for these sizes.
  struct Row {
    std::uint8_t fit;
    const char* xf;
  } rows[] = {{0, "xf=[0.5 0 0 0.5 0 25]"}, {1, "xf=[1 0 0 1 -50 0]"}, {2, "xf=[0.5 0 0 1 0 0]"},
              {3, "xf=[1 0 0 1 -50 0]"}};
  for (const auto& r : rows) {
    PV v = box(100, 100);
    v.rare_mut().image = ImageBrush{img, 1};
    v.rare_mut().image_fit = r.fit;
    Laid l(std::move(v), 100, 100);
    auto d = l.paint();
    // The image is wrapped in a clip layer of the node's box, because with fits 1 and 3 it reaches
    // 50 pixels past either side.
    ASSERT_EQ(d.size(), 3u) << joined(d);
    EXPECT_EQ(d[0], "layer mix=16 compose=3 alpha=1 lum=0 box=[0 0 100 100] xf=[1 0 0 1 0 0]");
    EXPECT_EQ(d[1], std::string("fill image box=[0 0 200 100] ") + r.xf);
    EXPECT_EQ(d[2], "end");
  }
}

TEST(Pintado, ClipShapes) {
  // Paints a clipping 100 x 60 box that has no fill, so the first line is the clip layer itself
  // and an empty result means that no layer was opened.
  auto clipped = [](auto edit) {
    PV v = box(100, 60);
    v.clip = true;
    edit(v.rare_mut());
    return Laid(std::move(v), 100, 60).paint();
  };
  // Ellipse: horizontal closest side, vertical farthest side, centre (20, 30): radii 20 and 80.
  auto e = clipped([](auto& r) {
    ClipEllipse ce;
    ce.cx_pct = 20;
    ce.rx_kind = ClipEllipse::Radius::ClosestSide;
    ce.ry_kind = ClipEllipse::Radius::FarthestSide;
    r.clip_ellipse = ce;
  });
  EXPECT_EQ(e[0], "layer mix=16 compose=3 alpha=1 lum=0 box=[0 -50 40 110] xf=[1 0 0 1 0 0]");
  // An empty polygon clips everything away.
  auto p = clipped([](auto& r) { r.clip_polygon = std::vector<ClipPoint>{}; });
  // The layer is still opened, with an empty shape. Leaving it out would show the content
  // unclipped instead of hiding it.
  EXPECT_EQ(p[0], "layer mix=16 compose=3 alpha=1 lum=0 box=[] xf=[1 0 0 1 0 0]");
  // Insets: the clip box, then the rectangle inset.
  auto i = clipped([](auto& r) {
    // Insets run top, right, bottom, left. The clip box becomes 10..90 by 5..55, and the second
    // set is taken from that box, not from the node: 14..88 by 6..52.
    r.clip_box_inset = std::array<float, 4>{5, 10, 5, 10};
    r.clip_inset = std::array<float, 4>{1, 2, 3, 4};
  });
  EXPECT_EQ(i[0], "layer mix=16 compose=3 alpha=1 lum=0 box=[14 6 88 52] xf=[1 0 0 1 0 0]");
  // A path that does not parse opens nothing.
  auto bad = clipped([](auto& r) { r.clip_path = std::string("M 0 0 L nonsense"); });
  EXPECT_TRUE(bad.empty());
  // Path translated by the clip box origin.
  auto path = clipped([](auto& r) {
    // Top and left insets of 10 put the clip box's origin at (10, 10), so the path's 0..20 range
    // ends up at 10..30.
    r.clip_box_inset = std::array<float, 4>{10, 0, 0, 10};
    r.clip_path = std::string("M0 0 L20 0 L20 20 Z");
  });
  EXPECT_EQ(path[0], "layer mix=16 compose=3 alpha=1 lum=0 box=[10 10 30 30] xf=[1 0 0 1 0 0]");
}

TEST(Pintado, OverLayersSkippedOrPaintedInlineWhenNested) {
  auto filled = [](float w, Color c) {
    PV v = box(w, 10);
    v.fill = c;
    return v;
  };
  PV nested = filled(5, kGreen);
  nested.over_layer = true;
  // Pre-order indices are 0 for the blue base, 1 for the red over layer and 2 for the green one
  // inside it.
  PV over = with(filled(20, kRedC), kids(std::move(nested)));
  over.over_layer = true;
  Laid l(with(filled(50, kBlue), kids(std::move(over))), 100, 100);
  auto main = l.paint();
  EXPECT_EQ(main.size(), 1u) << joined(main);  // both over-layer subtrees skipped
  // Starting at an over layer paints that node instead of skipping it, and whatever is nested in
  // it follows in the same pass. A separate pass for the nested one would paint it twice.
  auto pass = l.paint(std::nullopt, std::nullopt, 1);
  ASSERT_EQ(pass.size(), 2u) << joined(pass);  // the over layer and, inline, the nested one
  EXPECT_EQ(pass[1].rfind("fill color=[0 1 0 1]", 0), 0u);
}

TEST(Pintado, PainterRecordsUnderTheRunningTransform) {
  // The painter records with an identity transform and the node's own rectangle; the scale of 2 in
  // the dump comes from the node's transform, applied around whatever the painter records.
  PV v = box(20, 20).paint_with([](pintra_raster::Scene& s, pintra_text::Typesetter&, const NodeRect& r) {
    s.fill(pintra_raster::Fill::NonZero, Affine{}, pintra_raster::Color{0, 0, 0, 1}, std::nullopt,
           pintra_base::Rect{r.x, r.y, r.x + r.width, r.y + r.height});
  });
  v.rare_mut().transform = Affine::scale(2, 2);
  // An origin at the node's top left corner keeps the scale free of a translation part, hence the
  // zeros at the end of the expected transform.
  v.rare_mut().transform_origin = TransformOrigin{0, 0, 0, 0};
  Laid l(std::move(v), 50, 50);
  auto d = l.paint();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], "fill color=[0 0 0 1] box=[0 0 20 20] xf=[2 0 0 2 0 0]");
}

TEST(Pintado, ShadowsAndTextAndBalance) {
  PV v = box(40, 20).text("Hola", 12, kBlue);
  v.rare_mut().shadow = Shadow{Color{0, 0, 0, 0.5f}, 4, 2, 3, 1};
  FilterEntry drop;
  drop.code = 2;
  drop.drop = Shadow{Color{0, 0, 0, 1}, 2, 0, 0, 0};
  FilterEntry blur;
  blur.code = 0;
  v.rare_mut().shadows = {drop, blur};
  v.radius = 3;
  Laid l(std::move(v), 100, 100);
  auto d = l.paint();
  ASSERT_GE(d.size(), 3u) << joined(d);
  // The rectangle is printed as x, y, width, height. Offsets 2 and 3 less the spread of 1 give (1,
  // 2), and the spread on both sides turns 40 x 20 into 42 x 22. It also raises the corner radius
  // from 3 to 4.
  EXPECT_EQ(d[0], "blur color=[0 0 0 0.5] rect=[1 2 42 22] radius=4 sd=4 xf=[1 0 0 1 0 0]");
  // The drop shadow from the filter list is drawn after the node's own shadow and ahead of the
  // text; with no offset or spread it keeps the box and radius 3.
  EXPECT_EQ(d[1], "blur color=[0 0 0 1] rect=[0 0 40 20] radius=3 sd=2 xf=[1 0 0 1 0 0]");
  EXPECT_GE(count_prefix(d, "glyphs color=[0 0 1 1]"), 1u);
}

TEST(Mascaras, TilesAndPositions) {
  auto img = image(10, 10, {0, 0, 0, 255});
  MaskPlacement p;
  // Contain scales the 10 x 10 image by min(100 / 10, 50 / 10) = 5, so tiles are 50 x 50. Two fit
  // across, at 0 and 50, and one row fills the height, so repeating on y adds nothing.
  p.size = MaskPlacement::SizeKind::Contain;
  p.repeat_x = p.repeat_y = true;
  pintra_raster::Scene s;
  render::pintado::draw_mask_layer(s, ImageBrush{img, 1}, pintra_base::Rect{0, 0, 100, 50}, Affine{}, p);
  auto d = scene_dump::dump(s);
  ASSERT_EQ(d.size(), 2u) << joined(d);
  EXPECT_EQ(d[0], "fill image box=[0 0 10 10] xf=[5 0 0 5 0 0]");
  EXPECT_EQ(d[1], "fill image box=[0 0 10 10] xf=[5 0 0 5 50 0]");

  MaskPlacement q;
  q.size = MaskPlacement::SizeKind::Explicit;
  // The height is left unset and follows the image's proportions, so a width of 40 gives a scale
  // of 4 both ways. Repeating from position 30 also has to go backwards: tiles at -10, 30 and 70
  // cover the width of 100.
  q.size_w = {MaskLength::Kind::Pixels, 40};
  q.position_x = {MaskLength::Kind::Pixels, 30};
  q.repeat_x = true;
  pintra_raster::Scene s2;
  render::pintado::draw_mask_layer(s2, ImageBrush{img, 1}, pintra_base::Rect{0, 0, 100, 40}, Affine{}, q);
  auto d2 = scene_dump::dump(s2);
  ASSERT_EQ(d2.size(), 3u) << joined(d2);
  EXPECT_EQ(d2[0], "fill image box=[0 0 10 10] xf=[4 0 0 4 -10 0]");

  // A tile of half a pixel draws nothing.
  MaskPlacement tiny;
  tiny.size_w = {MaskLength::Kind::Pixels, 0.5f};
  pintra_raster::Scene s3;
  render::pintado::draw_mask_layer(s3, ImageBrush{img, 1}, pintra_base::Rect{0, 0, 100, 40}, Affine{}, tiny);
  EXPECT_TRUE(scene_dump::dump(s3).empty());
}

TEST(Mascaras, ComposeLayersAndLuminanceByDefault) {
  auto img = image(4, 4, {255, 255, 255, 255});
  PV v = box(40, 40);
  v.fill = kBlue;
  v.rare_mut().mask_image = ImageBrush{img, 1};
  // The base mask and the added one are drawn straight into the mask layer. The other three modes
  // depend on what is already there, so each gets a layer of its own whose `compose` value
  // combines it with the masks before it; their order therefore matters.
  v.rare_mut().masks = {{ImageBrush{img, 1}, MaskCompose::Add}, {ImageBrush{img, 1}, MaskCompose::Subtract},
                        {ImageBrush{img, 1}, MaskCompose::Intersect}, {ImageBrush{img, 1}, MaskCompose::Exclude}};
  Laid l(std::move(v), 100, 100);
  auto d = l.paint();
  std::vector<std::string> kinds;
  // Cutting at " box" drops the geometry and keeps the kind of line with its layer settings. An
  // "end" line has no box and is kept whole.
  for (const auto& line : d) kinds.push_back(line.substr(0, line.find(" box")));
  const std::vector<std::string> want = {
      "layer mix=0 compose=3 alpha=1 lum=0",  // content layer
      "fill color=[0 0 1 1]",
      "layer mix=0 compose=3 alpha=1 lum=1",  // luminance mask layer
      "fill image", "fill image",
      "layer mix=0 compose=7 alpha=1 lum=0", "fill image", "end",   // subtract: source-out
      "layer mix=0 compose=5 alpha=1 lum=0", "fill image", "end",   // intersect: source-in
      "layer mix=0 compose=11 alpha=1 lum=0", "fill image", "end",  // exclude: xor
      "end", "end"};
  // The last two ends close the mask layer and then the content layer: the mask has to sit inside
  // the content layer, after the fill, to act on it.
  EXPECT_EQ(kinds, want) << joined(d);
}
