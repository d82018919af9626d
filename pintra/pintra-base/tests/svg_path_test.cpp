/*
 * Feeds path strings to parse_svg_path and checks the resulting verbs, end points and control
 * points, or the exact error and offset. Tables cover the grammar and the malformed input. Arcs
 * are flattened as well, so that their points can be measured against the expected circle.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pintra_base/svg_path.hpp"

using namespace pintra_base;

namespace {
// The path must not be empty. A final Close carries no end point, so the table test substitutes
// the origin, where its closed case starts.
Point end_point(const BezPath& p) {
  const auto& el = p.elements().back();
  switch (el.verb) {
    case PathVerb::QuadTo: return el.p[1];
    case PathVerb::CurveTo: return el.p[2];
    default: return el.p[0];
  }
}
std::string verbs(const BezPath& p) {
  std::string s;
  // Indexes the letters by the verb's numeric value, so they must stay in the order of the enum.
  for (const auto& el : p.elements()) s += "MLQCZ"[static_cast<int>(el.verb)];
  return s;
}
}  // namespace

TEST(SvgPath, EveryCommandAbsoluteAndRelative) {
  struct Case { const char* d; const char* verbs; Point end; };
  // The compact cases test where tokens split: "-1.5.5e1+2-3" is -1.5, 5, 2, -3, so the line ends
  // at (2,-3).
  const Case cases[] = {
      {"M10 20 L30 40", "ML", {30, 40}},
      {"m10 20 l30 40", "ML", {40, 60}},
      {"M0 0 H5 V7 h1 v1", "MLLLL", {6, 8}},
      {"M0,0 10,0 10,10z", "MLLZ", {0, 0}},
      {"m1 1 2 2", "ML", {3, 3}},
      {"M0 0C1 1 2 2 3 3S5 5 6 6", "MCC", {6, 6}},
      {"M0 0c1 1 2 2 3 3s2 2 3 3", "MCC", {6, 6}},
      {"M0 0Q1 1 2 0T4 0", "MQQ", {4, 0}},
      {"M0 0q1 1 2 0t2 0", "MQQ", {4, 0}},
      {"M-1.5.5e1+2-3", "ML", {2, -3}},
      {"M0 0 A10 10 0 0 1 20 0", "MCC", {20, 0}},
      {"M0 0a10 10 0 1120 0", "MCC", {20, 0}},
      {"M0 0 A0 10 0 0 1 20 0", "ML", {20, 0}},
  };
  for (const auto& c : cases) {
    auto p = parse_svg_path(c.d);
    ASSERT_TRUE(p) << c.d;
    EXPECT_EQ(verbs(*p), c.verbs) << c.d;
    Point e = verbs(*p).back() == 'Z' ? Point{0, 0} : end_point(*p);
    EXPECT_NEAR(e.x, c.end.x, 1e-9) << c.d;
    EXPECT_NEAR(e.y, c.end.y, 1e-9) << c.d;
  }
}

TEST(SvgPath, SmoothCurveReflectsPreviousControlPoint) {
  auto p = parse_svg_path("M0 0 C0 10 10 10 10 0 S20 -10 20 0");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->elements()[2].p[0], (Point{10, -10}));
  auto q = parse_svg_path("M0 0 L5 5 S20 -10 20 0");  // no earlier curve: c1 = current point
  ASSERT_TRUE(q);
  EXPECT_EQ(q->elements()[2].p[0], (Point{5, 5}));
}

TEST(SvgPath, ArcsFollowTheCircle) {
  // Semicircle of radius 10 around (10, 0), swept through y < 0 (sweep 1 in y-down coordinates).
  auto p = parse_svg_path("M0 0 A10 10 0 0 1 20 0");
  ASSERT_TRUE(p);
  double min_y = 0;
  p->flatten(0.01, [&](const PathEl& el) {
    if (el.verb == PathVerb::Close) return;
    // The distance is taken from the expected centre, (10,0).
    double r = std::hypot(el.p[0].x - 10, el.p[0].y);
    EXPECT_NEAR(r, 10, 0.02);
    min_y = std::min(min_y, el.p[0].y);
  });
  EXPECT_NEAR(min_y, -10, 0.05);
  // Radii too small are scaled up: the arc still ends at the target.
  auto q = parse_svg_path("M0 0 A1 1 0 0 0 30 0");
  ASSERT_TRUE(q);
  // The ends are 30 apart, so the radius has to grow from 1 to 15.
  EXPECT_NEAR(end_point(*q).x, 30, 1e-9);
  // Large-arc flag picks the 270-degree way round.
  auto big = parse_svg_path("M10 0 A10 10 0 1 1 0 10");
  ASSERT_TRUE(big);
  // One cubic per quarter turn gives three for 270 degrees.
  EXPECT_EQ(verbs(*big), "MCCC");
}

TEST(SvgPath, MalformedDataIsAnError) {
  struct Case { const char* d; SvgPathError err; };
  // Offsets mark the start of the faulty token: "M10" fails at 3, the end of the text, where y is
  // expected, and "1e999" at its first digit.
  const Case cases[] = {
      {"L10 10", {SvgPathErrorKind::MissingMoveTo, 0}},
      {"M10", {SvgPathErrorKind::BadNumber, 3}},
      {"M10 10 X5", {SvgPathErrorKind::UnknownCommand, 7}},
      {"M0 0 A10 10 0 2 1 5 5", {SvgPathErrorKind::BadFlag, 14}},
      {"M0 0 L.", {SvgPathErrorKind::BadNumber, 6}},
      {"M0 0 L1e999 0", {SvgPathErrorKind::BadNumber, 6}},
      {"M0 0 Z 5 5", {SvgPathErrorKind::UnknownCommand, 7}},
      {"M 1 2 L 3 -", {SvgPathErrorKind::BadNumber, 10}},
  };
  for (const auto& c : cases) {
    auto p = parse_svg_path(c.d);
    ASSERT_FALSE(p) << c.d;
    EXPECT_EQ(p.error(), c.err) << c.d;
  }
  // Blank data is a success with an empty path, not MissingMoveTo.
  auto empty = parse_svg_path("  \n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}
