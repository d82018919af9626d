// CPU rasterisation: pixels of each command kind, layers and blends, caches and bands.

#include <gtest/gtest.h>

#include "colors.hpp"

#include <cmath>
#include <fstream>
#include <iterator>

#include "../src/blend.hpp"
#include "pintra_raster/cpu_renderer.hpp"

namespace pintra_raster {
namespace {

using namespace test_colors;


// Draws small scenes with CpuRenderer and checks single pixels against worked-out colours, or
// whole pixmaps against each other where the bytes must match. Most tests go through render, which
// builds a new renderer and target, then read a pixel with px and compare it with near. Tests
// about state that outlives one call, such as the blur cache or a frame drawn over an older one,
// hold their own renderer and pixmap. The glyph scenes read a font by relative path, so they
// depend on the working directory.
struct Px {
  int r, g, b, a;  // straight, 0..255
};

// Pixmap stores premultiplied ARGB, so each colour channel is divided by alpha, with a / 2 added
// to round. For example, channel 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha 0
// returns 0 to avoid dividing by zero.
Px px(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t v = p.at(x, y);
  const int a = int(v >> 24);
  auto un = [a](std::uint32_t c) { return a == 0 ? 0 : int((c * 255 + a / 2) / a); };
  return {un((v >> 16) & 255), un((v >> 8) & 255), un(v & 255), a};
}

::testing::AssertionResult near(Px got, Px want, int tol = 2) {
  // The tolerance is inclusive and applies to each channel alone; differences are not summed.
  if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol &&
      std::abs(got.a - want.a) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << "," << got.a
                                       << ") want (" << want.r << "," << want.g << "," << want.b << "," << want.a
                                       << ")";
}

Pixmap render(const Scene& s, std::uint32_t w = 64, std::uint32_t h = 64, Color base = kWhite,
              std::uint32_t bands = 1) {
  CpuRenderer r;
  Pixmap p(w, h);
  auto ok = r.render(s, p, base, {bands});
  // A failed render is recorded but the pixmap is still returned, so the caller's pixel checks run
  // too and may add failures of their own.
  EXPECT_TRUE(ok.has_value());
  return p;
}

TEST(CpuRender, SolidFillsAndFillRules) {
  Scene s;
  s.fill(Fill::NonZero, Affine::identity(), kRed, std::nullopt, Rect{8, 8, 24, 24});
  // Two nested squares wound the same way: even-odd leaves a hole, non-zero does not.
  pintra_base::BezPath ring;
  // The squares span 32..60 and 38..54. Pixel (46, 46) is inside both, giving winding 2: even, so
  // even-odd leaves it empty, but not zero, so non-zero fills it. Pixel (34, 34) is inside the
  // outer one alone.
  for (double d : {0.0, 6.0}) {
    ring.move_to({32 + d, 32 + d});
    ring.line_to({60 - d, 32 + d});
    ring.line_to({60 - d, 60 - d});
    ring.line_to({32 + d, 60 - d});
    ring.close();
  }
  s.fill(Fill::EvenOdd, Affine::identity(), kBlue, std::nullopt, ring);
  const Pixmap p = render(s);
  EXPECT_TRUE(near(px(p, 16, 16), {255, 0, 0, 255}));
  EXPECT_TRUE(near(px(p, 4, 4), {255, 255, 255, 255}));
  EXPECT_TRUE(near(px(p, 34, 34), {0, 0, 255, 255}));
  EXPECT_TRUE(near(px(p, 46, 46), {255, 255, 255, 255}));  // the hole

  Scene nz;
  nz.fill(Fill::NonZero, Affine::identity(), kBlue, std::nullopt, ring);
  EXPECT_TRUE(near(px(render(nz), 46, 46), {0, 0, 255, 255}));
}

TEST(CpuRender, StrokeWidthUnderTransform) {
  pintra_base::BezPath line;
  line.move_to({10, 32});
  line.line_to({54, 32});
  Stroke st;
  st.width = 4;
  st.start_cap = st.end_cap = Cap::Butt;
  Scene s;
  s.stroke(st, Affine::scale(1, 2), kRed, std::nullopt, line);
  Scene t;
  t.stroke(st, Affine::identity(), kRed, std::nullopt, line);
  const Pixmap p = render(t);
  // Width 4 centred on y = 32 covers 30 to 34, so rows 31 and 33 are inside and row 35 is outside.
  EXPECT_TRUE(near(px(p, 30, 31), {255, 0, 0, 255}));
  EXPECT_TRUE(near(px(p, 30, 33), {255, 0, 0, 255}));
  EXPECT_TRUE(near(px(p, 30, 35), {255, 255, 255, 255}));
  EXPECT_TRUE(near(px(p, 5, 32), {255, 255, 255, 255}));  // butt caps end at the points
  // Scaled by 2 vertically: the line sits at y = 64 (outside a 64-high target), 8 px thick.
  const Pixmap q = render(s, 64, 80);
  // The transform widens the stroke as well as moving it: it covers 60 to 68, so rows 61 and 67
  // are red. An unscaled width would cover 62 to 66 and miss both.
  EXPECT_TRUE(near(px(q, 30, 61), {255, 0, 0, 255}));
  EXPECT_TRUE(near(px(q, 30, 67), {255, 0, 0, 255}));
  EXPECT_TRUE(near(px(q, 30, 57), {255, 255, 255, 255}));
}

TEST(CpuRender, Gradients) {
  Gradient lin;
  lin.kind = LinearGradient{{0, 0}, {64, 0}};
  lin.stops = {{0, kRed}, {1, kBlue}};
  Scene s;
  s.fill(Fill::NonZero, Affine::identity(), lin, std::nullopt, Rect{0, 0, 64, 16});
  Gradient rad;
  rad.kind = RadialGradient{{32, 40}, 0, {32, 40}, 20};
  rad.stops = {{0, kRed}, {1, kBlue}};
  s.fill(Fill::NonZero, Affine::identity(), rad, std::nullopt, Rect{0, 20, 64, 64});
  const Pixmap p = render(s);
  // Colours are sampled at pixel centres. Column 0 sits at 0.5 / 64 = 0.0078 along the line, which
  // gives red 253 and blue 2.
  EXPECT_TRUE(near(px(p, 0, 8), {253, 0, 2, 255}, 4));
  EXPECT_TRUE(near(px(p, 63, 8), {2, 0, 253, 255}, 4));
  EXPECT_TRUE(near(px(p, 32, 8), {127, 0, 128, 255}, 4));
  // The centre (32.5, 40.5) is about 0.71 from the middle of a radius-20 circle, 3.5% along, or
  // about 9 levels off pure red. That is why the tolerance is 12.
  EXPECT_TRUE(near(px(p, 32, 40), {255, 0, 0, 255}, 12));  // pixel centre half a pixel off
  EXPECT_TRUE(near(px(p, 2, 62), {0, 0, 255, 255}));  // padded past the end circle
}

TEST(CpuRender, SweepGradientFollowsTheAngle) {
  Gradient sw;
  // Angles grow clockwise on screen (y down): 0 at +x, pi/2 at +y.
  sw.kind = SweepGradient{{32, 32}, 0.0f, 6.2831853f};
  // The first and last stops are both red, so there is no colour jump where the sweep closes at
  // angle 0, close to the pixel checked at (62, 32).
  sw.stops = {{0, kRed}, {0.5f, kBlue}, {1, kRed}};
  Scene s;
  s.fill(Fill::NonZero, Affine::identity(), sw, std::nullopt, Rect{0, 0, 64, 64});
  const Pixmap p = render(s);
  EXPECT_TRUE(near(px(p, 62, 32), {255, 0, 0, 255}, 12));  // angle ~0
  EXPECT_TRUE(near(px(p, 2, 32), {0, 0, 255, 255}, 12));   // angle pi
  EXPECT_TRUE(near(px(p, 32, 62), {127, 0, 128, 255}, 12));  // angle pi/2
}

TEST(CpuRender, ImagesScaleWithNearestSampling) {
  // 2x2: red, green / blue, transparent.
  std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};
  ImageBrush img{ImageData::make(rgba, 2, 2)};
  img.quality = ImageQuality::Low;
  Scene s;
  // The right-hand factor applies first: texels grow to 10 px squares, then move by 10. Texel
  // column 0 covers 10..20 and column 1 covers 20..30, so the samples at 14 and 24 fall well
  // inside them.
  s.draw_image(img, Affine::translate(10, 10) * Affine::scale(10, 10));
  const Pixmap p = render(s);
  EXPECT_TRUE(near(px(p, 14, 14), {255, 0, 0, 255}));
  EXPECT_TRUE(near(px(p, 24, 14), {0, 255, 0, 255}));
  EXPECT_TRUE(near(px(p, 14, 24), {0, 0, 255, 255}));
  EXPECT_TRUE(near(px(p, 24, 24), {255, 255, 255, 255}));  // transparent texel shows the base
  EXPECT_TRUE(near(px(p, 5, 5), {255, 255, 255, 255}));
}

TEST(CpuRender, LayerAlphaBlendAndComposition) {
  Scene s;
  s.fill(Fill::NonZero, Affine::identity(), kRed, std::nullopt, Rect{0, 0, 64, 64});
  // Alpha 0.5 of blue over red.
  s.push_layer({}, 0.5f, Affine::identity(), Rect{0, 0, 20, 20});
  // The fill is larger than the layer on purpose: the layer's clip must cut it to the 20 px
  // square, or it would spoil the neighbouring cases.
  s.fill(Fill::NonZero, Affine::identity(), kBlue, std::nullopt, Rect{0, 0, 64, 64});
  s.pop_layer();
  // Multiply white-ish grey over red keeps half the red.
  s.push_layer({Mix::Multiply, Compose::SrcOver}, 1, Affine::identity(), Rect{20, 0, 40, 20});
  s.fill(Fill::NonZero, Affine::identity(), Color{0.5f, 0.5f, 0.5f, 1}, std::nullopt, Rect{0, 0, 64, 64});
  s.pop_layer();
  // Destination-in with a half-transparent source halves the destination's alpha.
  s.push_layer({Mix::Normal, Compose::DestIn}, 1, Affine::identity(), Rect{40, 0, 64, 20});
  s.fill(Fill::NonZero, Affine::identity(), Color{0, 1, 0, 0.5f}, std::nullopt, Rect{0, 0, 64, 64});
  s.pop_layer();
  const Pixmap p = render(s, 64, 64, Color{0, 0, 0, 0});
  EXPECT_TRUE(near(px(p, 10, 10), {128, 0, 127, 255}));
  EXPECT_TRUE(near(px(p, 30, 10), {128, 0, 0, 255}));
  // The source's green must not appear, because destination-in takes just its alpha: 1 * 0.5 gives
  // 128. Red still reads 255 because px undoes the premultiplication.
  EXPECT_TRUE(near(px(p, 50, 10), {255, 0, 0, 128}));
  EXPECT_TRUE(near(px(p, 50, 30), {255, 0, 0, 255}));  // outside every layer's clip
}

TEST(CpuRender, MixWithCompositionMatchesTheFormula) {
  const Color dst{0.8f, 0.2f, 0.4f, 1}, src{0.25f, 0.75f, 0.5f, 0.6f};
  // Over an opaque destination with source alpha 0.6, the resulting alphas are 1 for SrcAtop, 1 -
  // 0.6 = 0.4 for Xor, 1 for DestOver and 0.6 for Copy, so a mixed-up operator shows in alpha or
  // colour.
  for (Compose c : {Compose::SrcAtop, Compose::Xor, Compose::DestOver, Compose::Copy}) {
    Scene s;
    s.fill(Fill::NonZero, Affine::identity(), dst, std::nullopt, Rect{0, 0, 8, 8});
    s.push_layer({Mix::Screen, c}, 1, Affine::identity(), Rect{0, 0, 8, 8});
    s.fill(Fill::NonZero, Affine::identity(), src, std::nullopt, Rect{0, 0, 8, 8});
    s.pop_layer();
    const Pixmap p = render(s, 8, 8, Color{0, 0, 0, 0});
    // The expected value comes from the library's own blend_pixel, so this checks that the
    // renderer agrees with that function. Both colours go in premultiplied: source red is 0.25 *
    // 0.6 = 0.15, while the opaque destination needs no scaling.
    const auto want = detail::pack_argb(detail::blend_pixel(
        Mix::Screen, c, {src.r * src.a, src.g * src.a, src.b * src.a, src.a}, {dst.r, dst.g, dst.b, 1}));
    const std::uint32_t got = p.at(4, 4);
    for (int sh : {0, 8, 16, 24})
      EXPECT_NEAR(int((got >> sh) & 255), int((want >> sh) & 255), 2) << "compose " << int(c) << " shift " << sh;
  }
}

TEST(CpuRender, MixWithCompositionInsideAnOffsetGroup) {
  // The outer layer becomes an offscreen group (a layer inside it composes), so the inner
  // blend reads its destination from a surface with its own origin.
  const Color dst{0.8f, 0.2f, 0.4f, 1}, src{0.25f, 0.75f, 0.5f, 0.6f};
  for (std::uint32_t bands : {1u, 3u}) {
    Scene s;
    s.push_layer({}, 1, Affine::identity(), Rect{20, 20, 60, 60});
    s.fill(Fill::NonZero, Affine::identity(), dst, std::nullopt, Rect{20, 20, 60, 60});
    s.push_layer({Mix::Screen, Compose::SrcAtop}, 1, Affine::identity(), Rect{30, 30, 50, 50});
    s.fill(Fill::NonZero, Affine::identity(), src, std::nullopt, Rect{0, 0, 64, 64});
    s.pop_layer();
    s.pop_layer();
    const Pixmap p = render(s, 64, 64, Color{0, 0, 0, 0}, bands);
    const auto want = detail::pack_argb(detail::blend_pixel(
        Mix::Screen, Compose::SrcAtop, {src.r * src.a, src.g * src.a, src.b * src.a, src.a}, {dst.r, dst.g, dst.b, 1}));
    // These rows lie near the top, middle and bottom of the inner clip, 30..50, so a destination
    // read from the wrong origin or band has three places to show.
    for (std::uint32_t y : {31u, 40u, 48u}) {
      const std::uint32_t got = p.at(40, y);
      for (int sh : {0, 8, 16, 24})
        EXPECT_NEAR(int((got >> sh) & 255), int((want >> sh) & 255), 2) << "bands " << bands << " y " << y;
    }
    // Pixel (25, 25) is inside the outer clip but outside the inner one, so it must keep dst: 0.8,
    // 0.2 and 0.4 times 255 are 204, 51 and 102.
    EXPECT_TRUE(near(px(p, 25, 25), {204, 51, 102, 255}));  // the outer content outside the blend
  }
}

TEST(CpuRender, LuminanceMaskKeepsContentWhereTheMaskIsBright) {
  Scene s;
  s.push_layer({}, 1, Affine::identity(), Rect{0, 0, 64, 64});  // content layer
  s.fill(Fill::NonZero, Affine::identity(), kRed, std::nullopt, Rect{0, 0, 64, 64});
  // The mask is pushed inside the content layer after its content, and popping it applies it to
  // what that layer already holds. Drawn before the red fill, it would have nothing to mask.
  s.push_luminance_mask_layer(1, Affine::identity(), Rect{0, 0, 64, 64});
  s.fill(Fill::NonZero, Affine::identity(), kWhite, std::nullopt, Rect{0, 0, 32, 64});
  // Both halves of the mask are opaque, so brightness alone tells them apart; a mask that used
  // alpha would keep the red on both sides.
  s.fill(Fill::NonZero, Affine::identity(), Color{0, 0, 0, 1}, std::nullopt, Rect{32, 0, 64, 64});
  s.pop_layer();
  s.pop_layer();
  const Pixmap p = render(s, 64, 64, Color{0, 0, 0, 0});
  EXPECT_TRUE(near(px(p, 10, 10), {255, 0, 0, 255}));
  EXPECT_EQ(px(p, 50, 10).a, 0);
}

TEST(CpuRender, BlurredRoundedRectIsSymmetricAndCached) {
  Scene s;
  s.draw_blurred_rounded_rect(Affine::identity(), Rect{16, 16, 48, 48}, Color{0, 0, 0, 1}, 4, 3);
  CpuRenderer r;
  Pixmap p(64, 64);
  ASSERT_TRUE(r.render(s, p, Color{0, 0, 0, 0}).has_value());
  EXPECT_GE(px(p, 32, 32).a, 253);  // deep inside: full coverage
  EXPECT_EQ(px(p, 2, 32).a, 0);     // beyond three deviations
  const int edge = px(p, 16, 32).a;  // on the edge: about half
  EXPECT_NEAR(edge, 128, 20);
  // Columns 16 and 47 are the first and last inside 16..48, with centres at 16.5 and 47.5, each
  // half a pixel in from its edge. The alphas must therefore match exactly.
  EXPECT_EQ(px(p, 47, 32).a, px(p, 16, 32).a);  // left and right edges mirror
  EXPECT_EQ(px(p, 32, 47).a, px(p, 32, 16).a);
  ASSERT_TRUE(r.render(s, p, Color{0, 0, 0, 0}).has_value());
  // The count covers both renders by this renderer, so 1 means the second call reused the mask. A
  // new renderer for the second call would not test that.
  EXPECT_EQ(r.blur_masks_built(), 1u);
}

TEST(CpuRender, GlyphRunsDrawTheFontsOutlines) {
  std::ifstream f("../pintra-text/fonts/DejaVuSans.ttf", std::ios::binary);
  ASSERT_TRUE(f) << "embedded font missing";
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  GlyphRunSpec run;
  run.font = FontData::make(std::move(bytes));
  run.font_size = 40;
  run.brush = Color{0, 0, 0, 1};
  run.transform = Affine::translate(10, 50);
  const Glyph glyphs[] = {{43, 0, 0}};  // "H" in DejaVu Sans
  Scene s;
  s.draw_glyphs(run, glyphs);
  const Pixmap p = render(s);
  int dark = 0, above = 0;
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      // The default white base makes a low red value mean ink, which is why the text is black.
      if (px(p, x, y).r < 128) {
        ++dark;
        if (y < 18) ++above;  // the cap height of 40 px text reaches about y = 21
      }
    }
  // The limit is loose so that small differences in anti-aliasing don't matter; it mainly rules
  // out an empty or missing glyph.
  EXPECT_GT(dark, 150);
  EXPECT_EQ(above, 0);
  EXPECT_LT(px(p, 14, 40).r, 64);  // the left stem
}

TEST(CpuRender, RenderersComeAndGoWhileTheDrawingLibraryKeepsTheirFaces) {
  // The drawing library caches font faces beyond a renderer's life: a later renderer in the
  // same process must still draw text (this used to crash inside FreeType).
  std::ifstream f("../pintra-text/fonts/DejaVuSans.ttf", std::ios::binary);
  ASSERT_TRUE(f) << "embedded font missing";
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  GlyphRunSpec run;
  run.font = FontData::make(std::move(bytes));
  run.font_size = 30;
  run.transform = Affine::translate(8, 40);
  const Glyph glyphs[] = {{43, 0, 0}};
  Scene s;
  s.draw_glyphs(run, glyphs);
  std::vector<std::uint32_t> first;
  for (int i = 0; i < 4; ++i) {
    // The renderer must be created and destroyed inside the loop, while the scene and its font
    // data outlive all four rounds. One renderer kept outside would not exercise the faces that
    // stay cached.
    CpuRenderer r;
    Pixmap p(48, 48);
    // The band count alternates 1, 2, 1, 2, so the exact comparison also covers drawing the same
    // text with a different number of bands.
    ASSERT_TRUE(r.render(s, p, kWhite, {std::uint32_t(1 + i % 2)}).has_value());
    if (i == 0) first = p.pixels;
    EXPECT_EQ(p.pixels, first) << "renderer " << i;
  }
}

TEST(CpuRender, AppendUnderTransformDrawsLikeDrawingUnderIt) {
  Gradient g;
  g.kind = LinearGradient{{0, 0}, {20, 0}};
  g.stops = {{0, kRed}, {1, kBlue}};
  // The gradient fill, the layer clip and the rounded fill all take t, so append has to carry its
  // transform to each of them and not just to plain shapes.
  auto draw = [&](Scene& s, const Affine& t) {
    s.fill(Fill::NonZero, t, g, std::nullopt, Rect{0, 0, 20, 20});
    s.push_layer({}, 0.5f, t, Rect{0, 0, 10, 10});
    s.fill(Fill::NonZero, t, kBlue, std::nullopt, pintra_base::RoundedRect(Rect{0, 0, 10, 10}, 3));
    s.pop_layer();
  };
  const Affine t = Affine::translate(17, 9) * Affine::rotate(0.3);
  Scene fragment, appended, direct;
  draw(fragment, Affine::identity());
  appended.append(fragment, t);
  draw(direct, t);
  const Pixmap a = render(appended), b = render(direct);
  // No tolerance: appending under t must give the very bytes that recording under t gives.
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(CpuRender, BandsGiveTheSamePixels) {
  Scene s;
  // The ellipses overlap and are translucent, so a row painted twice or skipped where two bands
  // meet would change its colour.
  for (int i = 0; i < 12; ++i)
    s.fill(Fill::NonZero, Affine::rotate(0.1 * i), Color{0.1f * i, 0.5f, 1 - 0.07f * i, 0.6f}, std::nullopt,
           pintra_base::Ellipse{{40, 30}, 30, 12, 0});
  s.draw_blurred_rounded_rect(Affine::identity(), Rect{10, 40, 60, 70}, kRed, 5, 4);
  const Pixmap one = render(s, 80, 80, kWhite, 1), four = render(s, 80, 80, kWhite, 4);
  EXPECT_EQ(one.pixels, four.pixels);
}

// A scene of every kind the region render must reproduce: anti-aliased shapes at
// fractional positions, gradients (the sweep is sampled per device pixel), a blurred
// rectangle, a translucent layer, a blend that reads its destination and glyphs.
Scene escena_mezclada(float tono) {
  Scene s;
  for (int i = 0; i < 8; ++i)
    s.fill(Fill::NonZero, Affine::rotate(0.13 * i), Color{tono, 0.1f * i, 1 - tono, 0.7f}, std::nullopt,
           pintra_base::Ellipse{{41.3, 33.7}, 29.5, 11.2, 0});
  Gradient lin;
  lin.kind = LinearGradient{{3, 0}, {77, 0}};
  lin.stops = {{0, kRed}, {1, Color{0, tono, 1, 1}}};
  s.fill(Fill::NonZero, Affine::identity(), lin, std::nullopt, pintra_base::RoundedRect(Rect{2.5, 60.25, 70.5, 78.5}, 6));
  Gradient sw;
  sw.kind = SweepGradient{{60, 20}, 0.0f, 6.2831853f};
  sw.stops = {{0, kBlue}, {0.5f, Color{tono, 1, 0, 1}}, {1, kBlue}};
  s.fill(Fill::NonZero, Affine::identity(), sw, std::nullopt, Rect{48.5, 8.5, 75.5, 31.5});
  s.draw_blurred_rounded_rect(Affine::identity(), Rect{10, 40, 40, 58}, Color{0, 0, 0, tono}, 5, 4);
  s.push_layer({}, 0.6f, Affine::identity(), Rect{20.5, 5.5, 50.5, 45.5});
  s.fill(Fill::NonZero, Affine::translate(0.3, 0.6), Color{0.2f, tono, 0.4f, 1}, std::nullopt, Rect{15, 0, 55, 50});
  s.pop_layer();
  s.push_layer({Mix::Screen, Compose::SrcAtop}, 1, Affine::identity(), Rect{30, 30, 62, 62});
  s.fill(Fill::NonZero, Affine::identity(), Color{0.25f, 0.75f, tono, 0.6f}, std::nullopt, Rect{0, 0, 80, 80});
  s.pop_layer();
  std::ifstream f("../pintra-text/fonts/DejaVuSans.ttf", std::ios::binary);
  // This is EXPECT because gtest's ASSERT macros return without a value and can't be used in a
  // function that returns a Scene.
  EXPECT_TRUE(f) << "embedded font missing";
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  GlyphRunSpec run;
  run.font = FontData::make(std::move(bytes));
  run.font_size = 17;
  run.brush = Color{tono, 0, 0, 1};
  run.transform = Affine::translate(6.4, 74.3);
  const Glyph glyphs[] = {{43, 0, 0}, {43, 11.5, 0}, {43, 23.25, 0}};
  s.draw_glyphs(run, glyphs);
  return s;
}

// A render of some rows over another frame's pixels gives, in those rows, the bytes of a
// whole render of the same scene, and leaves every other row as it was.
TEST(CpuRender, RowsRenderMatchesTheWholeRenderThereAndKeepsTheRest) {
  const Scene antes = escena_mezclada(0.2f), ahora = escena_mezclada(0.9f);
  // A range is a first row and a height: {7, 41} covers rows 7 to 47, and {40, 1} is a single row.
  const struct {
    RowRange rows;
    std::uint32_t bands;
  } casos[] = {
      {{0, 80}, 1}, {{7, 41}, 1}, {{7, 41}, 3}, {{50, 11}, 2}, {{3, 77}, 1},
      {{70, 200}, 1},  // reaching past the target: clamped
      {{40, 1}, 1},
  };
  // One full render of the new scene serves as the reference for all the cases.
  CpuRenderer completo;
  Pixmap entero(80, 80);
  ASSERT_TRUE(completo.render(ahora, entero, kWhite).has_value());
  for (const auto& c : casos) {
    CpuRenderer r;
    Pixmap p(80, 80);
    ASSERT_TRUE(r.render(antes, p, kWhite).has_value());
    // The copy must be taken between the two renders, as it is the sole record of what the rows
    // outside the range should still hold.
    const Pixmap previo = p;
    // The same pixmap is reused with the old frame in it. Inside the range the base colour must
    // replace those pixels first, or the translucent shapes would blend with the old frame.
    ASSERT_TRUE(r.render(ahora, p, kWhite, {c.bands, c.rows}).has_value());
    std::size_t cambiados = 0;
    for (std::uint32_t y = 0; y < 80; ++y)
      for (std::uint32_t x = 0; x < 80; ++x) {
        // y stops at 79, so for {70, 200} this expects new pixels in rows 70 to 79, which is the
        // clamped range.
        const bool in = y >= c.rows.y && y < c.rows.y + c.rows.h;
        const std::uint32_t want = in ? entero.at(x, y) : previo.at(x, y);
        // ASSERT stops at the first wrong pixel; with 6400 pixels per case, EXPECT could flood the
        // log.
        ASSERT_EQ(p.at(x, y), want) << "rows " << c.rows.y << "+" << c.rows.h << " bands " << c.bands << " pixel "
                                    << x << "," << y;
        cambiados += in && previo.at(x, y) != entero.at(x, y);
      }
    EXPECT_GT(cambiados, 0u);  // the two scenes differ there: the rows were drawn
  }
}

TEST(CpuRender, ErrorDisplayTexts) {
  EXPECT_EQ((RasterError{RasterError::Kind::Init, "x"}).display(), "vectorial init: x");
  EXPECT_EQ((RasterError{RasterError::Kind::Render, "y"}).display(), "vectorial render: y");
  CpuRenderer r;
  Pixmap bad;
  bad.width = 4;
  bad.height = 4;  // no buffer
  // A 4 by 4 size with an empty buffer must come back as an error rather than be drawn into.
  EXPECT_FALSE(r.render(Scene{}, bad, kWhite).has_value());
}

}  // namespace
}  // namespace pintra_raster
