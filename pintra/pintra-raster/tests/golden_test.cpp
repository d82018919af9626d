// Golden images: every scene fixture renders within 2/255 of its committed PNG.
// PINTRA_UPDATE_GOLDEN=1 rewrites the PNGs (look at them before committing).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pintra_raster/scene_fixture.hpp"

namespace pintra_raster {
namespace {

namespace fs = std::filesystem;

// Renders each JSON scene in the fixtures directory with a fresh CpuRenderer and compares the
// result with the PNG of the same stem, or writes that PNG in update mode. The other two tests
// cover what this loop leans on: the parser's error texts and the counting in compare_images. The
// paths are relative, so the tests depend on the working directory.
TEST(Golden, SceneFixturesMatchTheirImages) {
  // Only presence is tested, so an empty value or 0 also turns on rewriting.
  const bool update = std::getenv("PINTRA_UPDATE_GOLDEN") != nullptr;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator("tests/fixtures")) {
    if (entry.path().extension() != ".json") continue;
    ++seen;
    const std::string name = entry.path().stem().string();
    auto f = fixture::load_scene_fixture(entry.path().string());
    ASSERT_TRUE(f.has_value()) << f.error();
    CpuRenderer r;
    Pixmap got(f->width, f->height);
    ASSERT_TRUE(r.render(f->scene, got, f->background, {2}).has_value()) << name;
    const std::string golden = "tests/golden/" + name + ".png";
    if (update) {
      ASSERT_TRUE(got.write_png(golden)) << golden;
      // An update run skips the comparison and passes once each image is rendered and written.
      continue;
    }
    auto want = Pixmap::read_png(golden);
    ASSERT_TRUE(want.has_value()) << want.error();
    const auto d = fixture::compare_images(got, *want, 2);
    EXPECT_TRUE(d.same_size) << name;
    EXPECT_EQ(d.differing_pixels, 0u) << name << ": max channel difference " << d.max_channel_diff;
  }
  // Without a minimum count, a directory with no JSON files would pass having compared nothing.
  EXPECT_GE(seen, 7);
}

TEST(Golden, FixtureErrorsNameTheCommand) {
  // The texts are matched exactly. In the svg case "M 0 0 L x" the offset counts from zero, so the
  // x is byte 8.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"width": 10, "height": 10, "commands": [{"op": "fill", "shape": {"rect": [0,0,1]}, "brush": {"color": [1,0,0,1]}}]})",
       "command 0: rect: expected 4 numbers"},
      {R"({"width": 10, "height": 10, "commands": [{"op": "pop_layer"}]})", "command 0: pop_layer with no layer open"},
      {R"({"width": 0, "height": 10})", "command 0: width and height must be 1..8192"},
      {R"({"width": 10, "height": 10, "commands": [{"op": "fill", "brush": {"color": [1,0,0,1]}, "shape": {"svg": "M 0 0 L x"}}]})",
       "command 0: svg path does not parse at byte 8"},
      {R"({"width": 10, "height": 10, "commands": [{"op": "spin"}]})", "command 0: unknown op \"spin\""},
  };
  for (const auto& [json, want] : cases) {
    auto f = fixture::parse_scene_fixture(json, ".");
    ASSERT_FALSE(f.has_value()) << json;
    EXPECT_EQ(f.error(), want);
  }
}

TEST(Golden, CompareImagesCountsPixelsBeyondTheTolerance) {
  Pixmap a(4, 1), b(4, 1);
  a.pixels = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
  // Against a, the largest channel differences are 0, 2, 3 and 10. Tolerance 2 is inclusive, so
  // just the last two pixels count: 2 of 4, a share of 0.5.
  b.pixels = {0xFF000000u, 0xFF000002u, 0xFF000003u, 0xFF0A0000u};
  const auto d = fixture::compare_images(a, b, 2);
  EXPECT_EQ(d.max_channel_diff, 10);
  EXPECT_EQ(d.differing_pixels, 2u);
  EXPECT_DOUBLE_EQ(d.differing_share, 0.5);
  EXPECT_FALSE(fixture::compare_images(a, Pixmap(2, 2), 2).same_size);
}

}  // namespace
}  // namespace pintra_raster
