/*
 * Checks the geometry helpers against values worked out by hand and, for curves, against sampled
 * points. Affine cases pin the order of multiplication and the round trip through the inverse.
 * Shape cases probe points on either side of a boundary, while path cases collect what flatten()
 * emits and measure it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pintra_base/geometry.hpp"

using namespace pintra_base;

TEST(Affine, ProductAppliesRightOperandFirst) {
  // Scaling first takes (1,1) to (2,3), and the shift gives (12,3). In the other order (11,1) is
  // scaled to (22,3).
  Affine t = Affine::translate(10, 0) * Affine::scale(2, 3);
  EXPECT_EQ(t.apply({1, 1}), (Point{12, 3}));
  Affine u = Affine::scale(2, 3) * Affine::translate(10, 0);
  EXPECT_EQ(u.apply({1, 1}), (Point{22, 3}));
}

TEST(Affine, InverseAndDeterminant) {
  struct Case { Affine a; double det; };
  // Determinants multiply, and rotation and translation each contribute 1, so the third case is 3
  // * 0.5 = 1.5. The last is 1*4 - 2*3 = -2.
  const Case cases[] = {
      {Affine::identity(), 1},
      {Affine::scale(2, 4), 8},
      {Affine::rotate(0.7) * Affine::scale(3, 0.5) * Affine::translate(5, -2), 1.5},
      {Affine{{1, 2, 3, 4, 5, 6}}, -2},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.a.determinant(), c.det, 1e-12);
    auto inv = c.a.inverse();
    ASSERT_TRUE(inv);
    Point p{7.5, -3.25};
    Point q = inv->apply(c.a.apply(p));
    EXPECT_NEAR(q.x, p.x, 1e-9);
    EXPECT_NEAR(q.y, p.y, 1e-9);
    Affine id = c.a * *inv;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(id.m[i], Affine::identity().m[i], 1e-12);
  }
  // Here 1*4 - 2*2 is exactly 0; the next case has a NaN determinant.
  EXPECT_FALSE((Affine{{1, 2, 2, 4, 0, 0}}).inverse());
  EXPECT_FALSE((Affine{{NAN, 0, 0, 1, 0, 0}}).inverse());
}

TEST(RoundedRect, RadiiClampedToHalfTheSmallerSide) {
  RoundedRect rr(Rect{0, 0, 100, 40}, RoundedRectRadii{50, -3, 10, NAN});
  EXPECT_EQ(rr.radii(), (RoundedRectRadii{20, 0, 10, 0}));
  RoundedRect pill(Rect{0, 0, 100, 40}, 1000);
  // The radius is cut to 20, so the arc centre is (20,20), and 19² + 19² = 722 exceeds 400.
  EXPECT_FALSE(pill.contains({1, 1}));   // cut off by the top-left arc
  EXPECT_TRUE(pill.contains({20, 1}));   // on the flat top edge
  EXPECT_TRUE(pill.contains({50, 20}));
  EXPECT_FALSE(pill.contains({99, 39}));
}

TEST(Shapes, EllipseAndPolygonContainment) {
  // After the quarter turn the radius of 5 lies along y, so a point 4 away is inside vertically
  // but outside horizontally, where the radius is 2.
  Ellipse e{{10, 10}, 5, 2, std::numbers::pi / 2};
  EXPECT_TRUE(e.contains({10, 14}));   // rotated: long axis vertical
  EXPECT_FALSE(e.contains({14, 10}));
  // The repeated first point and the spur above the square must not matter: a ray from (5,5)
  // crosses only the right edge.
  Polygon star{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, -5}}};
  EXPECT_TRUE(star.contains({5, 5}));
  // A pentagram: centre has winding 2, inside for non-zero, outside for even-odd.
  Polygon pent;
  for (int i = 0; i < 5; ++i) {
    // Steps of 144 degrees join every second vertex, which makes the outline cross itself.
    double a = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
    pent.points.push_back({std::cos(a) * 10, std::sin(a) * 10});
  }
  EXPECT_TRUE(pent.contains({0, 0}, true));
  EXPECT_FALSE(pent.contains({0, 0}, false));
}

namespace {
// Largest distance from points sampled on the curve to the flattened polyline.
double max_deviation(const BezPath& curve, const std::vector<Point>& poly) {
  auto seg_dist = [](Point p, Point a, Point b) {
    Vec2 ab = b - a, ap = p - a;
    // A zero-length segment uses its start point instead of dividing by zero. The clamp keeps the
    // nearest point within the segment.
    double t = ab.dot(ab) == 0 ? 0 : std::clamp(ap.dot(ab) / ab.dot(ab), 0.0, 1.0);
    return p.distance(a + ab * t);
  };
  double worst = 0;
  Point cur{};
  for (const auto& el : curve.elements()) {
    if (el.verb == PathVerb::MoveTo) { cur = el.p[0]; continue; }
    // Other verbs are skipped without moving cur, so the curve passed in should consist of moves
    // and cubics only.
    if (el.verb != PathVerb::CurveTo) continue;
    for (int i = 0; i <= 400; ++i) {
      double t = i / 400.0, u = 1 - t;
      Point q{u * u * u * cur.x + 3 * u * u * t * el.p[0].x + 3 * u * t * t * el.p[1].x + t * t * t * el.p[2].x,
              u * u * u * cur.y + 3 * u * u * t * el.p[0].y + 3 * u * t * t * el.p[1].y + t * t * t * el.p[2].y};
      double best = 1e9;
      for (std::size_t k = 1; k < poly.size(); ++k) best = std::min(best, seg_dist(q, poly[k - 1], poly[k]));
      worst = std::max(worst, best);
    }
    cur = el.p[2];
  }
  return worst;
}
}  // namespace

TEST(BezPath, FlatteningStaysWithinTolerance) {
  BezPath p;
  p.move_to({0, 0});
  p.curve_to({0, 300}, {400, -200}, {400, 100});
  std::vector<Point> pts;
  int lines = 0;
  p.flatten(BezPath::kDefaultTolerance, [&](const PathEl& el) {
    EXPECT_NE(el.verb, PathVerb::CurveTo);
    pts.push_back(el.p[0]);
    lines += el.verb == PathVerb::LineTo;
  });
  EXPECT_LE(max_deviation(p, pts), 0.1);
  EXPECT_GT(lines, 10);
  EXPECT_EQ(pts.back(), (Point{400, 100}));
  // A straight "curve" needs one chord.
  BezPath s;
  s.move_to({0, 0});
  s.curve_to({1, 1}, {2, 2}, {3, 3});
  int n = 0;
  s.flatten(0.1, [&](const PathEl&) { ++n; });
  // One MoveTo and one LineTo: both second differences are zero.
  EXPECT_EQ(n, 2);
}

TEST(BezPath, RoundedRectOutlineAndEllipse) {
  BezPath p;
  p.add_rounded_rect(RoundedRect(Rect{0, 0, 100, 50}, 10));
  Rect box = p.control_box();
  EXPECT_EQ(box, (Rect{0, 0, 100, 50}));
  BezPath e;
  e.add_ellipse({{0, 0}, 10, 5, 0});
  std::vector<Point> pts;
  e.flatten(0.1, [&](const PathEl& el) { if (el.verb != PathVerb::Close) pts.push_back(el.p[0]); });
  // The flattened points lie on the cubics, not between them, so the slack is for the cubics'
  // departure from a true ellipse.
  for (auto q : pts) EXPECT_NEAR(q.x * q.x / 100 + q.y * q.y / 25, 1.0, 0.03);
}

TEST(Rect, IntersectUnionContains) {
  Rect a{0, 0, 10, 10}, b{5, 5, 20, 20};
  EXPECT_EQ(a.intersect(b), (Rect{5, 5, 10, 10}));
  EXPECT_EQ(a.union_with(b), (Rect{0, 0, 20, 20}));
  EXPECT_EQ(a.intersect(Rect{30, 30, 40, 40}).width(), 0);
  EXPECT_TRUE(a.contains({0, 0}));
  // The right edge is outside, although the top-left corner is inside.
  EXPECT_FALSE(a.contains({10, 5}));
  // A quarter turn maps (x, y) to (-y, x), so corner (0,10) lands at x = -10.
  EXPECT_EQ(Affine::rotate(std::numbers::pi / 2).transform_rect_bbox(a).x0, -10);
}
