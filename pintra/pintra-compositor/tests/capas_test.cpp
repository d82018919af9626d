// Over layers (box, crop origin, outermost subtrees, diagnostic lines), over and GPU
// painters (the GPU one on the scripted backend) and press ripples on a manual clock.

#include <gtest/gtest.h>

#include <cmath>

#include "paint_fixture.hpp"
#include "pintra_base/clock.hpp"
#include "pintra_compositor/capas.hpp"
#include "pintra_compositor/ripple.hpp"
#include "pintra_hal/gpu.hpp"
#include "pintra_hal/gpu_target.hpp"
#include "pintra_hal/guion.hpp"
#include "pintra_raster/cpu_renderer.hpp"

using namespace paint_fixture;
using namespace pintra_compositor;
using namespace pintra_compositor::render;
using pintra_layout::LengthPercentage;

namespace {
// A root with padding (10, 20) holding one 100 x 50 child, made by `child`.
template <class F>
PV padded_one(F&& child) {
  PV c = box(100, 50);
  child(c);
  PV root = box(300, 200);
  // The padding places the child at (10, 20) with its far corner at (110, 70), as node 1. The
  // expected boxes in the tests below are worked out from these numbers.
  root.style.padding.left = LengthPercentage::length(10);
  root.style.padding.top = LengthPercentage::length(20);
  return with(std::move(root), kids(std::move(c)));
}
// The scene rasterised on the CPU over a transparent base.
pintra_raster::Pixmap rasterised(const pintra_raster::Scene& s, std::uint32_t w, std::uint32_t h) {
  pintra_raster::CpuRenderer cpu;
  pintra_raster::Pixmap px(w, h);
  // With a transparent base a pixel value of 0 means that nothing was painted there.
  EXPECT_TRUE(cpu.render(s, px, pintra_raster::Color{0, 0, 0, 0}));
  return px;
}
}  // namespace

TEST(Capas, NothingOverGivesNoBoxAndPaintsNothing) {
  Laid l(padded_one([](PV&) {}), 300, 200);
  EXPECT_FALSE(capas::over_bbox(l.list(), l.layout));
  pintra_raster::Scene s;
  EXPECT_FALSE(capas::paint_over_layers_at(s, l.list(), l.layout, typesetter(), {}, {}, 0, 0));
  EXPECT_TRUE(s.encoding().empty());
  EXPECT_FALSE(capas::has_over_painter(l.list()));
  EXPECT_FALSE(capas::has_gpu_painter(l.list()));
}

TEST(Capas, OverBoxWithAndWithoutShadow) {
  struct Row {
    bool shadow;
    capas::OverBox want;
  };
  // A box is left, top, right, bottom. Without a shadow it is the node grown by 8 on each side: 10
  // - 8 = 2, 20 - 8 = 12, 110 + 8 = 118, 70 + 8 = 78. The shadow adds 14 more per side, which fits
  // 3 * 4 + 2, and moves that by 6 downwards, so the top grows by 8 and the bottom by 20: 12 - 8 =
  // 4 and 78 + 20 = 98.
  for (const Row& r : {Row{false, {2, 12, 118, 78}}, Row{true, {-12, 4, 132, 98}}}) {
    Laid l(padded_one([&](PV& c) {
             c.over_layer = true;
             if (r.shadow) c.rare_mut().shadow = Shadow{Color{0, 0, 0, 0.5f}, 4, 0, 6, 2};
           }),
           300, 200);
    auto b = capas::over_bbox(l.list(), l.layout);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, r.want) << r.shadow;
  }
}

TEST(Capas, OverPainterAloneContributesItsRectangle) {
  Laid l(padded_one([](PV& c) { c.rare_mut().over_painter = share<PainterFn>([](auto&, auto&, const NodeRect&) {}); }),
         300, 200);
  EXPECT_TRUE(capas::has_over_painter(l.list()));
  EXPECT_EQ(capas::over_bbox(l.list(), l.layout), (capas::OverBox{2, 12, 118, 78}));
}

TEST(Capas, OverLayerPaintedAtCropOrigin) {
  Laid l(padded_one([](PV& c) {
           c.over_layer = true;
           c.fill = Color{1, 0, 0, 1};
         }),
         300, 200);
  // The main pass skips the over-layer subtree.
  EXPECT_EQ(count_prefix(l.paint(), "fill"), 0u);
  pintra_raster::Scene s;
  EXPECT_TRUE(capas::paint_over_layers_at(s, l.list(), l.layout, typesetter(), {}, {}, 64, 32));
  auto lines = scene_dump::dump(s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "fill color=[1 0 0 1] box=[10 20 110 70] xf=[1 0 0 1 -64 -32]");
  // Rasterised: the node lands at (10 - 64, 20 - 32), so only its lower-right part shows.
  const pintra_raster::Pixmap px = rasterised(s, 100, 100);
  EXPECT_EQ(px.at(0, 0), 0xFFFF0000u);
  // The far corner lands at (110 - 64, 70 - 32) = (46, 38), which is exclusive: (45, 37) is the
  // last red pixel.
  EXPECT_EQ(px.at(45, 37), 0xFFFF0000u);
  EXPECT_EQ(px.at(46, 38), 0u);
}

TEST(Capas, OnlyOutermostOverSubtreesAndDiagnosticLines) {
  PV inner = box(20, 20);
  inner.over_layer = true;
  inner.fill = Color{0, 1, 0, 1};
  PV outer = with(box(60, 60), kids(std::move(inner)));
  outer.over_layer = true;
  PV second = box(30, 30);
  second.over_layer = true;
  // Tree order gives root 0, outer 1, inner 2 and second 3, so the outer subtree ends at 3, one
  // past its last node.
  Laid l(with(box(200, 100), kids(std::move(outer), std::move(second))), 200, 100);
  pintra_raster::Scene s;
  std::vector<std::string> lines;
  EXPECT_TRUE(capas::paint_over_layers_logged(s, l.list(), l.layout, typesetter(), {}, {}, 0, 0, &lines));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("[over] capa #0 idx=1 subtree_end=3 rect=Some(", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[over] capa #1 idx=3 subtree_end=4 rect=", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "[over] total capas over pintadas: 2 (nodos=4)");
  // The nested over layer is painted inline with its outer subtree, once.
  EXPECT_EQ(count_prefix(scene_dump::dump(s), "fill color=[0 1 0 1]"), 1u);
}

// Well-formed text switches it on, "0" included, since the content is not read as yes or no. An
// unset variable or bytes that are not valid UTF-8 leave it off.
TEST(Capas, DebugSwitchValues) {
  EXPECT_TRUE(capas::debug_over_from(""));
  EXPECT_TRUE(capas::debug_over_from("0"));
  EXPECT_TRUE(capas::debug_over_from("sí"));
  EXPECT_FALSE(capas::debug_over_from(std::nullopt));
  EXPECT_FALSE(capas::debug_over_from(std::string_view("\xff", 1)));
  EXPECT_FALSE(capas::debug_over_from(std::string_view("\xc3", 1)));
  EXPECT_FALSE(capas::debug_over_from("\xed\xa0\x80"));  // a surrogate
}

TEST(Capas, OverPaintersGetRectanglesMovedByOrigin) {
  std::vector<NodeRect> got;
  Laid l(padded_one([&](PV& c) {
           c.rare_mut().over_painter =
               share<PainterFn>([&](pintra_raster::Scene&, pintra_text::Typesetter&, const NodeRect& r) { got.push_back(r); });
         }),
         300, 200);
  pintra_raster::Scene s;
  EXPECT_TRUE(capas::paint_over_at(s, l.list(), l.layout, typesetter(), 4, 8));
  ASSERT_EQ(got.size(), 1u);
  // The origin is taken off the position only: 10 - 4 = 6 and 20 - 8 = 12, with the size
  // unchanged.
  EXPECT_EQ(got[0], (NodeRect{6, 12, 100, 50}));
}

TEST(Capas, GpuPaintersOnTheScriptedBackend) {
  namespace gpu = pintra_hal::gpu;
  // Installed before the instance is made, and as the first local it is destroyed last, after the
  // objects created on it.
  gpu::guion::Instalado g;
  gpu::Instance inst(gpu::InstanceDescriptor{});
  auto adapter = inst.request_adapter({});
  ASSERT_TRUE(adapter);
  auto dev = adapter->request_device({"pintra-test", {}, gpu::MemoryHints::Performance});
  ASSERT_TRUE(dev);
  gpu::Queue queue = dev->queue();
  gpu::Texture tex = dev->create_texture({"pintra-frame-target", {320, 240, 1}, 1, 1, gpu::TextureFormat::Rgba8Unorm,
                                          gpu::TextureUsage::RenderAttachment});
  gpu::TextureView view = tex.create_view();
  gpu::CommandEncoder enc = dev->create_command_encoder("pintra-frame");

  std::vector<std::pair<NodeRect, std::uint32_t>> got;
  Laid l(padded_one([&](PV& c) {
           c.rare_mut().gpu_painter = share<GpuPainterFn>(
               [&](pintra_hal::GpuTarget& t, const NodeRect& r, std::uint32_t w, std::uint32_t h) {
                 got.emplace_back(r, w * 1000 + h);
                 gpu::RenderPassDescriptor d;
                 d.label = "pintra-gpu-painter";
                 // Load keeps what the target already holds; a clear here would wipe the frame
                 // under the painter.
                 d.color_attachments.push_back(gpu::RenderPassColorAttachment{t.view, gpu::LoadOp::Load, {}, true});
                 gpu::RenderPass pass = t.encoder.begin_render_pass(d);
                 pass.end();
               });
         }),
         300, 200);
  EXPECT_TRUE(capas::has_gpu_painter(l.list()));
  // Empties the log of the setup calls, so the search below sees only what came from here on.
  g->limpiar_registro();
  EXPECT_TRUE(capas::paint_gpu(l.list(), l.layout, *dev, queue, enc, view, 320, 240));
  queue.submit(enc.finish());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, (NodeRect{10, 20, 100, 50}));
  EXPECT_EQ(got[0].second, 320240u);
  bool pass_recorded = false;
  for (const auto& line : g->llamadas_copia()) pass_recorded |= line.find("pintra-gpu-painter") != std::string::npos;
  EXPECT_TRUE(pass_recorded);
}

// ---- ripples ----

namespace {
using namespace std::chrono_literals;

PV rippled(double radius) {
  PV c = box(100, 100);
  c.radius = radius;
  // 77 is the key that ties a triggered ripple to this node; the tests pass the same number to
  // trigger().
  c.rare_mut().ripple = RippleSpec{Color{0, 0, 1, 0.8f}, 77, 400ms};
  return with(box(200, 200), kids(std::move(c)));
}

// The circle's radius and alpha in a painted ripple scene (layer, fill, end).
std::pair<double, double> circle_of(const std::vector<std::string>& lines) {
  for (const auto& l : lines)
    if (l.rfind("fill color=", 0) == 0) {
      double r, g, b, a, x0, y0, x1, y1;
      // Only a line with all eight numbers counts. The box encloses the circle, so half its width
      // is the radius; (-1, -1) means that no such fill was found and fails the checks of the
      // caller.
      if (std::sscanf(l.c_str(), "fill color=[%lf %lf %lf %lf] box=[%lf %lf %lf %lf]", &r, &g, &b, &a, &x0, &y0, &x1,
                      &y1) == 8)
        return {(x1 - x0) / 2, a};
    }
  return {-1, -1};
}
}  // namespace

TEST(Ripple, RadiusAndAlphaOverTime) {
  pintra_base::ManualClock clock;
  Laid l(rippled(0), 200, 200);
  ripple::RippleRegistry reg;
  reg.trigger(77, 50, 50, Color{0, 0, 1, 0.8f}, 400ms, clock.now());
  // The ripple starts in the middle of the 100 x 100 node, so its full radius is the distance to a
  // corner, about 70.71.
  const double full = std::sqrt(50.0 * 50 + 50.0 * 50);
  for (int ms : {100, 200, 399}) {
    pintra_base::ManualClock at;
    at.set(clock.now() + std::chrono::milliseconds(ms));
    pintra_raster::Scene s;
    ASSERT_TRUE(reg.paint(s, l.list(), l.layout, at.now())) << ms;
    const auto [radius, alpha] = circle_of(scene_dump::dump(s));
    // At 100 ms p is 0.25: the radius is (1 - 0.75^3) * 70.71, about 40.88, and the alpha 0.8 *
    // 0.75 = 0.6. The radius is eased while the alpha falls in a straight line.
    const double p = ms / 400.0;
    EXPECT_NEAR(radius, (1 - std::pow(1 - p, 3)) * full, 0.05) << ms;
    EXPECT_NEAR(alpha, 0.8 * (1 - p), 1e-4) << ms;
  }
  EXPECT_NEAR(anim::ease_out_cubic(ripple::Splash{clock.now(), 400ms}.raw(clock.now() + 400ms)) * full, 70.71, 0.01);
  pintra_raster::Scene s;
  // The end itself already counts as finished: at exactly 400 ms nothing is live and the entry is
  // removed.
  EXPECT_FALSE(reg.paint(s, l.list(), l.layout, clock.now() + 400ms));
  EXPECT_TRUE(reg.live.empty());
}

TEST(Ripple, ZeroDurationIsDoneAtOnceAndNotDrawn) {
  pintra_base::ManualClock clock;
  Laid l(rippled(0), 200, 200);
  ripple::RippleRegistry reg;
  reg.trigger(77, 10, 10, Color{1, 1, 1, 1}, 0ms, clock.now());
  pintra_raster::Scene s;
  EXPECT_FALSE(reg.paint(s, l.list(), l.layout, clock.now()));
  EXPECT_TRUE(s.encoding().empty());
}

TEST(Ripple, WithoutItsViewStaysInvisibleUntilItEnds) {
  pintra_base::ManualClock clock;
  Laid l(with(box(200, 200), kids(box(10, 10))), 200, 200);
  ripple::RippleRegistry reg;
  reg.trigger(77, 10, 10, Color{1, 1, 1, 1}, 400ms, clock.now());
  pintra_raster::Scene s;
  // No node carries key 77, so nothing is drawn, yet the result is true: it reports a ripple still
  // running, not that something was painted.
  EXPECT_TRUE(reg.paint(s, l.list(), l.layout, clock.now() + 100ms));
  EXPECT_TRUE(s.encoding().empty());
  EXPECT_EQ(reg.live.size(), 1u);
}

TEST(Ripple, ClippedToRoundedCorners) {
  pintra_base::ManualClock clock;
  Laid l(rippled(30), 200, 200);
  ripple::RippleRegistry reg;
  reg.trigger(77, 50, 50, Color{0, 0, 1, 1}, 400ms, clock.now());
  pintra_raster::Scene s;
  ASSERT_TRUE(reg.paint(s, l.list(), l.layout, clock.now() + 300ms));
  const pintra_raster::Pixmap px = rasterised(s, 200, 200);
  // The circle (radius about 69) covers the corner (1, 1) of the rectangle, but the
  // 30-pixel rounded corner clips it away; the middle of an edge is painted.
  EXPECT_EQ(px.at(1, 1), 0u);
  EXPECT_EQ(px.at(98, 98), 0u);
  EXPECT_NE(px.at(50, 1), 0u);
  // This point is within the circle, about 51 from its centre, but outside the 100-pixel node, so
  // the clip removes it.
  EXPECT_EQ(px.at(101, 50), 0u);
}
