// pintra-render (--scene-fixture F.json | --view-fixture V.json) --out X.png [--bands N]
// A view fixture goes through view -> mount -> layout -> paint -> raster (embedded fonts).
// Exit codes: 0 written, 1 the fixture or the render failed, 2 usage.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pintra_compositor/view_fixture.hpp"
#include "pintra_raster/scene_fixture.hpp"

namespace {
int usage() {
  std::fprintf(stderr, "usage: pintra-render (--scene-fixture F.json | --view-fixture V.json) --out X.png [--bands N]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string fixture, view_fixture, out;
  unsigned bands = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Each option takes a value, so a last word standing alone is a usage error. This check also
    // keeps every argv[++i] below within bounds.
    if (i + 1 >= argc) return usage();
    if (a == "--scene-fixture") {
      fixture = argv[++i];
    } else if (a == "--view-fixture") {
      view_fixture = argv[++i];
    } else if (a == "--out") {
      out = argv[++i];
    } else if (a == "--bands") {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 10);
      // The lower bound also refuses an empty value, which strtoul reads as 0. "-1" wraps to the
      // largest unsigned long and fails the upper bound.
      if (!end || *end || v < 1 || v > 16) return usage();
      bands = static_cast<unsigned>(v);
    } else {
      return usage();
    }
  }
  // The two emptiness tests are equal both when neither fixture is given and when both are, so
  // exactly one must be present, along with --out.
  if (fixture.empty() == view_fixture.empty() || out.empty()) return usage();
  // The view path gets a finished pixmap from a single call and returns from inside this block;
  // bands is used only by the scene path below.
  if (!view_fixture.empty()) {
    auto p = pintra_compositor::fixture::render_view_fixture(view_fixture);
    if (!p) {
      std::fprintf(stderr, "pintra-render: %s\n", p.error().c_str());
      return 1;
    }
    std::string why;
    if (!p->write_png(out, &why)) {
      std::fprintf(stderr, "pintra-render: %s: %s\n", out.c_str(), why.c_str());
      return 1;
    }
    std::printf("%s %ux%u\n", out.c_str(), p->width, p->height);
    return 0;
  }
  auto f = pintra_raster::fixture::load_scene_fixture(fixture);
  if (!f) {
    std::fprintf(stderr, "pintra-render: %s\n", f.error().c_str());
    return 1;
  }
  pintra_raster::CpuRenderer r;
  // The pixmap takes its size from the fixture and must exist before render, which draws into it.
  pintra_raster::Pixmap p(f->width, f->height);
  // A failed render returns before write_png, so no output file is written for it.
  if (auto ok = r.render(f->scene, p, f->background, {bands}); !ok) {
    std::fprintf(stderr, "pintra-render: %s\n", ok.error().display().c_str());
    return 1;
  }
  std::string why;
  // why is filled in by write_png and is read only when the write fails.
  if (!p.write_png(out, &why)) {
    std::fprintf(stderr, "pintra-render: %s: %s\n", out.c_str(), why.c_str());
    return 1;
  }
  std::printf("%s %ux%u\n", out.c_str(), p.width, p.height);
  return 0;
}
