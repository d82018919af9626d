// The encoded streams of a scene, read back as a small dump rather than as pixels.

#include <gtest/gtest.h>

#include "colors.hpp"

#include <bit>
#include <sstream>

#include "pintra_raster/scene.hpp"

namespace pintra_raster {
namespace {

using namespace test_colors;

using pintra_base::BezPath;

// One line per path: its markers and segments; then one line per draw object.
std::string dump(const Scene& s) {
  const Encoding& e = s.encoding();
  std::ostringstream o;
  // A tag outside this list prints '?', so it breaks the string match instead of vanishing.
  for (std::uint8_t t : e.path_tags) {
    switch (t) {
      case enc::kMoveTo: o << 'M'; break;
      case enc::kLineTo: o << 'L'; break;
      case enc::kQuadTo: o << 'Q'; break;
      case enc::kCubicTo: o << 'C'; break;
      case enc::kClose: o << 'Z'; break;
      case enc::kTransform: o << 'T'; break;
      case enc::kStyle: o << 'S'; break;
      case enc::kPathEnd: o << '|'; break;
      default: o << '?';
    }
  }
  o << " /";
  for (std::uint32_t t : e.draw_tags) o << ' ' << t;
  o << " / paths " << e.n_paths << " segs " << e.n_path_segments << " clips " << e.n_clips << " open "
    << e.n_open_clips;
  return o.str();
}


// A transform or style marker is written only when its value differs from the one in force, so the
// second rectangle has no T or S, while the third changes both. Each rectangle is three lines plus
// a close, and the close counts as a segment: 3 x 4 = 12.
TEST(SceneEncoding, FillsShareTransformAndStyleUntilOneChanges) {
  Scene s;
  s.fill(Fill::NonZero, Affine::identity(), kRed, std::nullopt, Rect{0, 0, 10, 10});
  s.fill(Fill::NonZero, Affine::identity(), kRed, std::nullopt, Rect{20, 0, 30, 10});
  s.fill(Fill::EvenOdd, Affine::translate(5, 0), kRed, std::nullopt, Rect{0, 0, 1, 1});
  EXPECT_EQ(dump(s), "TSMLLLZ|MLLLZ|TSMLLLZ| / 1 1 1 / paths 3 segs 12 clips 0 open 0");
  EXPECT_EQ(s.encoding().transforms.size(), 2u);
  EXPECT_EQ(s.encoding().styles.size(), 2u);
  EXPECT_EQ(s.encoding().styles[1].flags, enc::kStyleEvenOdd);
  // Colour words are the f32 bit patterns of the straight colour.
  EXPECT_EQ(std::bit_cast<float>(s.encoding().draw_data[0]), 1.0f);
  EXPECT_EQ(std::bit_cast<float>(s.encoding().draw_data[3]), 1.0f);
}

// A push writes its clip shape as a path with draw tag 7; a pop adds draw tag 8 and no path. The
// clip count stays at 2 after both pops, while the open count returns to 0.
TEST(SceneEncoding, LayersBalanceAndCount) {
  Scene s;
  s.push_layer({}, 0.5f, Affine::identity(), Rect{0, 0, 4, 4});
  s.push_luminance_mask_layer(1.0f, Affine::identity(), Rect{0, 0, 4, 4});
  EXPECT_EQ(s.open_layers(), 2u);
  s.pop_layer();
  s.pop_layer();
  EXPECT_EQ(dump(s), "TSMLLLZ|MLLLZ| / 7 7 8 8 / paths 2 segs 8 clips 2 open 0");
  // mix, compose, alpha, kind: the luminance layer says kind 1.
  EXPECT_EQ(s.encoding().draw_data[3], 0u);
  // Each push takes four words of draw data, so the second layer's kind sits at 4 + 3 = 7.
  EXPECT_EQ(s.encoding().draw_data[7], 1u);
  EXPECT_EQ(std::bit_cast<float>(s.encoding().draw_data[2]), 0.5f);
}

TEST(SceneEncoding, LayerAlphaIsClamped) {
  for (float in : {-1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Scene s;
    s.push_layer({}, in, Affine::identity(), Rect{0, 0, 1, 1});
    const float got = std::bit_cast<float>(s.encoding().draw_data[2]);
    // NaN fails both comparisons, so this also catches one slipping through; std::clamp alone
    // would return it unchanged.
    EXPECT_TRUE(got >= 0.0f && got <= 1.0f) << in;
  }
}

TEST(SceneEncodingDeathTest, PopWithoutOpenLayerStops) {
  Scene s;
  // The call runs in a child process whose standard error is matched against the message, so its
  // death does not end the test run.
  EXPECT_DEATH(s.pop_layer(), "pop_layer: no layer is open");
}

// Each dash becomes a subpath with its own move, so counting moves counts dashes. The period is 20
// on a line of 100. Offset 5 starts inside a dash: 0 to 5 is on, then dashes start at 15, 35, 55,
// 75 and 95, which makes 6. A rejected or empty pattern leaves the single move of the solid line.
TEST(SceneEncoding, DashesSplitTheStrokeAndBadPatternsDrawSolid) {
  BezPath line;
  line.move_to({0, 0});
  line.line_to({100, 0});
  struct Case {
    std::vector<double> pattern;
    double offset;
    std::uint32_t subpaths;
  } cases[] = {
      {{10, 10}, 0, 5},   // on at 0, 20, 40, 60, 80
      {{10, 10}, 5, 6},   // half a dash first
      {{10, -1}, 0, 1},   // negative entry: solid
      {{0, 0}, 0, 1},     // zero sum: solid
      {{std::numeric_limits<double>::quiet_NaN()}, 0, 1},
      {{}, 0, 1},
  };
  for (const auto& c : cases) {
    Scene s;
    Stroke st;
    st.dash_pattern = c.pattern;
    st.dash_offset = c.offset;
    s.stroke(st, Affine::identity(), kRed, std::nullopt, line);
    std::uint32_t moves = 0;
    for (std::uint8_t t : s.encoding().path_tags) moves += t == enc::kMoveTo;
    EXPECT_EQ(moves, c.subpaths) << c.pattern.size() << " offset " << c.offset;
  }
}

// Both scenes record the same gradient fill and glyph run, so each brings two patches, two stops,
// two glyphs and one run. The fragment's entries must land after the target's: patches 2 and 3,
// stops and glyphs from 2 to 4, run 1.
TEST(SceneEncoding, AppendRebasesResourcesAndTransforms) {
  Gradient g;
  g.kind = LinearGradient{{0, 0}, {10, 0}};
  g.stops = {{0, kRed}, {1, Color{0, 0, 1, 1}}};
  const FontData font = FontData::make({1, 2, 3});
  const Glyph glyphs[] = {{5, 1, 2}, {6, 3, 4}};

  Scene fragment;
  fragment.fill(Fill::NonZero, Affine::identity(), g, std::nullopt, Rect{0, 0, 10, 10});
  GlyphRunSpec run;
  run.font = font;
  fragment.draw_glyphs(run, glyphs);

  Scene s;
  s.fill(Fill::NonZero, Affine::identity(), g, std::nullopt, Rect{0, 0, 1, 1});
  s.draw_glyphs(run, glyphs);
  // Taken before the append: the gradient is the fragment's first draw, at offset 0 there, so its
  // rebased offset equals this size.
  const auto before_data = static_cast<std::uint32_t>(s.encoding().draw_data.size());
  s.append(fragment, Affine::translate(100, 0));

  const Encoding& e = s.encoding();
  ASSERT_EQ(e.resources.patches.size(), 4u);
  const auto& ramp = std::get<RampPatch>(e.resources.patches[2]);
  EXPECT_EQ(ramp.draw_data_offset, before_data);
  EXPECT_EQ(ramp.stops_begin, 2u);
  EXPECT_EQ(ramp.stops_end, 4u);
  EXPECT_EQ(std::get<GlyphRunPatch>(e.resources.patches[3]).index, 1u);
  ASSERT_EQ(e.resources.glyph_runs.size(), 2u);
  const GlyphRun& moved = e.resources.glyph_runs[1];
  EXPECT_EQ(moved.glyphs_begin, 2u);
  EXPECT_EQ(moved.glyphs_end, 4u);
  EXPECT_EQ(e.draw_data[moved.draw_data_offset], 1u);  // the glyph draw names the rebased run
  EXPECT_EQ(moved.transform.translation[0], 100.0f);
  // The fragment's transforms were premultiplied.
  EXPECT_EQ(e.transforms.back().translation[0], 100.0f);
  EXPECT_EQ(e.n_paths, 4u);
  // A path after the append selects its transform again.
  s.fill(Fill::NonZero, Affine::identity(), kRed, std::nullopt, Rect{0, 0, 1, 1});
  // The target's own last transform was identity too; comparing with that one would skip the
  // marker and leave this rectangle under the fragment's translation. The fill ends the stream
  // with eight tags, T S M L L L Z |, so size - 8 is the T.
  EXPECT_EQ(e.path_tags[e.path_tags.size() - 8], enc::kTransform);
}

TEST(SceneEncoding, ResetEmptiesEverything) {
  Scene s;
  s.push_layer({}, 1, Affine::identity(), Rect{0, 0, 1, 1});
  s.draw_blurred_rounded_rect(Affine::identity(), Rect{0, 0, 5, 5}, kRed, 2, 3);
  // The layer is still open here, so the open count has to be cleared along with the streams.
  s.reset();
  EXPECT_TRUE(s.encoding().empty());
  EXPECT_EQ(dump(s), " / / paths 0 segs 0 clips 0 open 0");
}

TEST(SceneEncoding, BlurredRectPathCoversTheBlurReach) {
  Scene s;
  s.draw_blurred_rounded_rect(Affine::identity(), Rect{10, 10, 20, 20}, kRed, 2, 4);
  const auto& d = s.encoding().path_data;
  EXPECT_EQ(std::bit_cast<float>(d[0]), 0.0f);  // 10 - 2.5 x 4
  EXPECT_EQ(std::bit_cast<float>(d[1]), 0.0f);
  const auto& dd = s.encoding().draw_data;
  // The draw data keeps the rectangle's own width, 20 - 10; the blur reach widens only the path.
  EXPECT_EQ(std::bit_cast<float>(dd[6]), 10.0f);  // width
  EXPECT_EQ(std::bit_cast<float>(dd[9]), 4.0f);   // standard deviation
}

}  // namespace
}  // namespace pintra_raster
