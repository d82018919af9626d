// Scene fingerprints: equal drawing gives equal values; any visible change changes them.

#include <gtest/gtest.h>

#include "colors.hpp"

#include <functional>

#include "pintra_raster/huella.hpp"

namespace pintra_raster {
namespace {

using namespace test_colors;

using huella::huella_escena;
using huella::huella_por_tramo;

// Records one small scene from a Params value, hashes it, and checks which edits move the hash.
// The tests change a single field of Params and compare against the default scene, as a whole or
// stream by stream. The image and font are shared constants because a fresh ImageData::make would
// give a new identity, and with it a new fingerprint, even for equal bytes.
const ImageData kImage = ImageData::make(std::vector<std::uint8_t>(16, 200), 2, 2);
// Four bytes are enough here because the scenes are recorded and hashed, not rendered.
const FontData kFont = FontData::make({0, 1, 2, 3});

// The defaults describe the base scene. Keep them different from the values set in the change
// list, or an edit would compare equal to the base.
struct Params {
  double x = 10;
  Color color = kRed;
  double xf = 1;
  float glyph_x = 3;
  double clip = 50;
  ImageData image = kImage;
};

void draw(Scene& s, const Params& p) {
  s.push_layer({}, 1, Affine::identity(), Rect{0, 0, p.clip, 50});
  s.fill(Fill::NonZero, Affine::scale(p.xf, 1), p.color, std::nullopt, Rect{p.x, 0, 20, 20});
  s.draw_image(ImageBrush{p.image}, Affine::translate(5, 5));
  GlyphRunSpec run;
  run.font = kFont;
  const Glyph g[] = {{1, p.glyph_x, 4}};
  s.draw_glyphs(run, g);
  s.pop_layer();
}

std::uint64_t fingerprint(const Params& p) {
  Scene s;
  draw(s, p);
  return *huella_escena(s);
}

TEST(Huella, EqualDrawingGivesEqualFingerprints) {
  // Two separately recorded scenes are compared, so equality can't come from sharing one Scene
  // object.
  EXPECT_EQ(fingerprint({}), fingerprint({}));
  Scene a, b;
  EXPECT_EQ(*huella_escena(a), *huella_escena(b));  // the empty scene has one fixed value
  draw(a, {});
  EXPECT_NE(*huella_escena(a), *huella_escena(b));
  // A reset scene must hash like one that was never drawn in, so nothing recorded earlier may
  // linger.
  a.reset();
  EXPECT_EQ(*huella_escena(a), *huella_escena(b));
}

TEST(Huella, EveryVisibleChangeChangesIt) {
  const std::uint64_t base = fingerprint({});
  const std::pair<const char*, std::function<void(Params&)>> changes[] = {
      {"path point", [](Params& p) { p.x = 11; }},
      {"colour", [](Params& p) { p.color.g = 0.5f; }},
      {"transform", [](Params& p) { p.xf = 1.5; }},
      {"glyph position", [](Params& p) { p.glyph_x = 3.25f; }},
      {"clip", [](Params& p) { p.clip = 49; }},
      {"another image", [](Params& p) { p.image = ImageData::make(std::vector<std::uint8_t>(16, 200), 2, 2); }},
  };
  for (const auto& [what, change] : changes) {
    Params p;
    change(p);
    EXPECT_NE(fingerprint(p), base) << what;
  }
}

TEST(Huella, NewPixelsUnderTheSameImageIdentityDoNotChangeIt) {
  Params p;
  // The bytes go from 200 to 7 but with_pixels keeps the identity, the reverse of the "another
  // image" case, where the bytes match and the identity differs.
  p.image = kImage.with_pixels(std::vector<std::uint8_t>(16, 7));
  EXPECT_EQ(fingerprint(p), fingerprint({}));
}

TEST(Huella, PerStreamReportNamesSixStreamsInOrder) {
  Scene empty;
  const auto r = huella_por_tramo(empty);
  const char* names[] = {"path_tags", "path_data", "draw_tags", "draw_data", "transforms", "resources"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(r[i].first, names[i]);
  // Empty top-level streams hash as a hasher fed nothing.
  const std::uint64_t nothing = pintra_base::FastHasher().finish();
  // The loop stops at five: resources is not held to the value of an unfed hasher.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r[i].second, nothing) << names[i];

  Scene a, b;
  draw(a, {});
  Params moved;
  // Moving the left edge from 10 to 12 keeps the same commands, tags and transforms, so index 1
  // alone may differ.
  moved.x = 12;
  draw(b, moved);
  const auto ra = huella_por_tramo(a), rb = huella_por_tramo(b);
  EXPECT_NE(ra[1].second, rb[1].second);  // only the path data moved
  EXPECT_EQ(ra[0].second, rb[0].second);
  EXPECT_EQ(ra[2].second, rb[2].second);
  EXPECT_EQ(ra[3].second, rb[3].second);
  EXPECT_EQ(ra[4].second, rb[4].second);
  EXPECT_EQ(ra[5].second, rb[5].second);
}

TEST(Huella, CoordsDePathsCopiesThePathData) {
  Scene s;
  s.fill(Fill::NonZero, Affine::identity(), kRed, std::nullopt, Rect{1, 2, 3, 4});
  const auto c = huella::coords_de_paths(s);
  // A rectangle gives four corners of two floats each. Indexes 0 and 1 hold the first corner (1,
  // 2), and 4 and 5 the opposite one (3, 4).
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 2.0f);
  EXPECT_EQ(c[4], 3.0f);
  EXPECT_EQ(c[5], 4.0f);
}

}  // namespace
}  // namespace pintra_raster
