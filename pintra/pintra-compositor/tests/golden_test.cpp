// View-tree golden images: each fixture in tests/views renders (view -> mount -> layout ->
// paint -> raster) within 2/255 of its committed PNG. PINTRA_UPDATE_GOLDEN=1 rewrites them
// (look at them before committing).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pintra_compositor/view_fixture.hpp"
#include "pintra_raster/scene_fixture.hpp"

namespace fs = std::filesystem;

TEST(ViewGolden, FixturesMatchTheirImages) {
  // Only the variable's presence counts, so any value, 0 included, rewrites the images.
  const bool update = std::getenv("PINTRA_UPDATE_GOLDEN") != nullptr;
  int seen = 0;
  // The relative paths need the test to run from the directory that holds tests/.
  for (const auto& entry : fs::directory_iterator("tests/views")) {
    if (entry.path().extension() != ".json") continue;
    ++seen;
    const std::string name = entry.path().stem().string();
    auto got = pintra_compositor::fixture::render_view_fixture(entry.path().string());
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error();
    EXPECT_LE(got->width, 256u);
    EXPECT_LE(got->height, 256u);
    const std::string golden = "tests/golden/" + name + ".png";
    if (update) {
      ASSERT_TRUE(got->write_png(golden)) << golden;
      // A fresh image is not compared, since it would only be checked against itself.
      continue;
    }
    auto want = pintra_raster::Pixmap::read_png(golden);
    ASSERT_TRUE(want.has_value()) << want.error();
    // A channel may differ by up to 2; a pixel beyond that counts as differing, and one is enough
    // to fail.
    const auto d = pintra_raster::fixture::compare_images(*got, *want, 2);
    EXPECT_TRUE(d.same_size) << name;
    EXPECT_EQ(d.differing_pixels, 0u) << name << ": max channel difference " << d.max_channel_diff;
  }
  // Guards against fixtures being lost or renamed, which would otherwise pass unseen. Adding one
  // means raising this number.
  EXPECT_EQ(seen, 5);
}

TEST(ViewGolden, FixtureErrorsNameTheKey) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"width": 0, "height": 10, "root": {}})", "width and height must be 1..2048"},
      {R"({"width": 10, "height": 10})", "root: missing"},
      {R"({"width": 10, "height": 10, "root": {"fill": [1, 0]}})", "fill: expected [r, g, b, a]"},
      {R"({"width": 10, "height": 10, "root": {"w": "wide"}})", "w: expected px, \"N%\" or \"auto\""},
      {R"({"width": 10, "height": 10, "root": {"mask": {"image": {"width": 1, "height": 1, "colors": [[0,0,0,255]]},
          "masks": [[{"width": 1, "height": 1, "colors": [[0,0,0,255]]}, "blend"]]}}})",
       "mask: unknown compose \"blend\""},
  };
  // The text form takes JSON directly, so no fixture files are needed. Messages are compared
  // whole, so rewording one in the parser breaks its row.
  for (const auto& [json, want] : cases) {
    auto r = pintra_compositor::fixture::render_view_fixture_text(json);
    ASSERT_FALSE(r.has_value()) << json;
    EXPECT_EQ(r.error(), want);
  }
}
