// pintra-imgdiff A.png B.png [--tol N] [--diff-out D.png]
// Prints the largest channel difference and the pixels beyond the tolerance.
// Exit codes: 0 equal within the tolerance, 1 different (or sizes differ), 2 usage or unreadable.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pintra_raster/scene_fixture.hpp"

namespace {
// Returns the exit code, so that a caller can print the usage and leave in one statement.
int usage() {
  std::fprintf(stderr, "usage: pintra-imgdiff A.png B.png [--tol N] [--diff-out D.png]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string a, b, diff_out;
  int tol = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    if (s == "--tol" && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      // Trailing characters ("12x") are refused, and so is a number too large for long, because
      // strtol then returns the limit of the type, far above 255.
      if (!end || *end || v < 0 || v > 255) return usage();
      tol = static_cast<int>(v);
    } else if (s == "--diff-out" && i + 1 < argc) {
      diff_out = argv[++i];
    } else if (a.empty()) {
      a = s;
    } else if (b.empty()) {
      b = s;
    } else {
      return usage();
    }
  }
  if (a.empty() || b.empty()) return usage();
  auto pa = pintra_raster::Pixmap::read_png(a), pb = pintra_raster::Pixmap::read_png(b);
  // When both files fail to read, only the first one's error is shown.
  if (!pa || !pb) {
    std::fprintf(stderr, "pintra-imgdiff: %s\n", (!pa ? pa.error() : pb.error()).c_str());
    return 2;
  }
  const auto d = pintra_raster::fixture::compare_images(*pa, *pb, tol);
  // Images of different sizes end here with code 1, before any diff image is written.
  if (!d.same_size) {
    std::printf("sizes differ: %ux%u vs %ux%u\n", pa->width, pa->height, pb->width, pb->height);
    return 1;
  }
  // differing_share is a fraction: 0.25 prints as 25.0000%.
  std::printf("max channel difference %d, %llu pixels beyond %d (%.4f%%)\n", d.max_channel_diff,
              static_cast<unsigned long long>(d.differing_pixels), tol, d.differing_share * 100);
  // The diff image is written even when the images match, and failing to write it gives 2 whatever
  // the comparison found.
  if (!diff_out.empty() && !d.diff.write_png(diff_out)) {
    std::fprintf(stderr, "pintra-imgdiff: cannot write %s\n", diff_out.c_str());
    return 2;
  }
  // The verdict rests on the pixels beyond the tolerance, not on the largest difference: with
  // --tol 3 and a largest difference of 2 the result is still 0.
  return d.differing_pixels == 0 ? 0 : 1;
}
