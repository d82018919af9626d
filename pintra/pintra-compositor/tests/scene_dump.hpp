/*
 * Replays an encoded scene as text so that tests can compare strings. The draw tags drive the
 * walk: each one except an end-of-layer tag uses up one run of path tags and its own words of draw
 * data, read through cursors that only move forward. Nothing in the streams is searched for, so
 * one wrong step garbles each later line. The resulting lines can then be passed to the nesting
 * check at the end.
 */
#pragma once
// A readable dump of an encoded scene for tests: one line per draw object, in order, with
// its path's transform and the bounding box of its path points (in path space).
//   layer mix=M compose=C alpha=A lum=L box=[x0 y0 x1 y1] xf=[a b c d e f]
//   end
//   fill|stroke color=[r g b a]|linear|radial|sweep|image box=[...] xf=[...]
//   blur color=[...] rect=[x y w h] radius=R sd=S xf=[...]
//   glyphs color=[...] xf=[...]

#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "pintra_raster/scene.hpp"

namespace scene_dump {

// Magnitudes under 1e-9 print as 0, which also hides negative zero, so rounding noise can't break
// a string comparison. %g keeps six significant digits: 1234567 prints as 1.23457e+06.
inline std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", std::abs(v) < 1e-9 ? 0.0 : v);
  return b;
}

inline std::vector<std::string> dump(const pintra_raster::Scene& scene) {
  namespace enc = pintra_raster::enc;
  const auto& e = scene.encoding();
  auto f = [&](std::size_t word) { return double(std::bit_cast<float>(e.draw_data[word])); };
  auto pf = [&](std::size_t word) { return double(std::bit_cast<float>(e.path_data[word])); };
  std::vector<std::string> out;
  std::size_t pt = 0, pd = 0, dd = 0;
  // Both start at -1 because a tag advances the index before it is used. They carry over between
  // draws, so a path without its own transform or style tag takes the latest one.
  long ti = -1, si = -1;
  for (std::uint32_t tag : e.draw_tags) {
    if (tag == enc::kEndLayer) {
      out.push_back("end");
      continue;
    }
    // The box starts inverted so that the first point sets all four sides; if no point arrives, x0
    // stays above x1 and the box prints empty.
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    // Control points count too, so the box of a curve can be larger than the curve itself.
    auto pts = [&](int n) {
      for (int k = 0; k < n; ++k) {
        const double x = pf(pd), y = pf(pd + 1);
        pd += 2;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    };
    while (pt < e.path_tags.size() && e.path_tags[pt] != enc::kPathEnd) {
      switch (e.path_tags[pt]) {
        case enc::kTransform: ++ti; break;
        case enc::kStyle: ++si; break;
        case enc::kMoveTo:
        case enc::kLineTo: pts(1); break;
        case enc::kQuadTo: pts(2); break;
        case enc::kCubicTo: pts(3); break;
        default: break;
      }
      ++pt;
    }
    // Steps over the end marker; otherwise the next draw would find an empty path.
    ++pt;
    const auto& t = e.transforms.at(static_cast<std::size_t>(ti));
    const std::string xf = "xf=[" + num(t.matrix[0]) + " " + num(t.matrix[1]) + " " + num(t.matrix[2]) + " " +
                           num(t.matrix[3]) + " " + num(t.translation[0]) + " " + num(t.translation[1]) + "]";
    const std::string box =
        x0 <= x1 ? "box=[" + num(x0) + " " + num(y0) + " " + num(x1) + " " + num(y1) + "]" : std::string("box=[]");
    const bool stroke = si >= 0 && (e.styles.at(static_cast<std::size_t>(si)).flags & enc::kStyleStroke);
    auto color = [&](std::size_t w) {
      return "color=[" + num(f(w)) + " " + num(f(w + 1)) + " " + num(f(w + 2)) + " " + num(f(w + 3)) + "]";
    };
    // A zero word means no brush transform and stands alone; otherwise six more words follow it,
    // hence 7.
    auto brush_xf = [&]() {
      const bool present = e.draw_data[dd] != 0;
      dd += present ? 7 : 1;
    };
    const bool glyphs = tag & enc::kGlyphsFlag;
    const std::uint32_t kind = tag & ~enc::kGlyphsFlag;
    if (glyphs) ++dd;
    std::string what;
    switch (kind) {
      case enc::kBeginLayer:
        what = "layer mix=" + std::to_string(e.draw_data[dd]) + " compose=" + std::to_string(e.draw_data[dd + 1]) +
               " alpha=" + num(f(dd + 2)) + " lum=" + std::to_string(e.draw_data[dd + 3]) + " " + box;
        dd += 4;
        break;
      case enc::kColor:
        what = color(dd);
        dd += 4;
        break;
      case enc::kLinear: what = "linear"; dd += 5; brush_xf(); break;
      case enc::kRadial: what = "radial"; dd += 7; brush_xf(); break;
      case enc::kSweep: what = "sweep"; dd += 5; brush_xf(); break;
      case enc::kImage: what = "image"; dd += 3; brush_xf(); break;
      case enc::kBlurRect:
        what = "blur " + color(dd) + " rect=[" + num(f(dd + 4)) + " " + num(f(dd + 5)) + " " + num(f(dd + 6)) + " " +
               num(f(dd + 7)) + "] radius=" + num(f(dd + 8)) + " sd=" + num(f(dd + 9));
        dd += 10;
        break;
      default: what = "tag" + std::to_string(kind); break;
    }
    if (glyphs) out.push_back("glyphs " + what + " " + xf);
    else if (kind == enc::kBeginLayer || kind == enc::kBlurRect) out.push_back(what + " " + xf);
    else out.push_back(std::string(stroke ? "stroke " : "fill ") + what + " " + box + " " + xf);
  }
  return out;
}

// Whether every layer is closed, and the deepest nesting.
inline std::pair<bool, int> balance(const std::vector<std::string>& lines) {
  int depth = 0, deepest = 0;
  for (const auto& l : lines) {
    if (l.rfind("layer", 0) == 0) deepest = std::max(deepest, ++depth);
    // Stops at the first unmatched end, so "end" followed by "layer" fails although the counts
    // agree.
    if (l == "end" && --depth < 0) return {false, deepest};
  }
  return {depth == 0, deepest};
}

}  // namespace scene_dump
